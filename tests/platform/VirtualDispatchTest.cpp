// The deterministic Dispatch: time order, serial order, bounded width, delays, timers, sync on main.
#include "platform/VirtualDispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace velmora {
namespace {

// The virtual clock starts at its epoch, so a time turns into a plain offset from the start of the
// test; fractions of a millisecond are cut off.
std::chrono::milliseconds ms(TimePoint at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
}

// Records what ran, as "name@milliseconds" of the virtual time it started at.
struct RunLog {
    VirtualDispatch& dispatch;
    std::vector<std::string> entries;

    // The entry is logged before the time is spent, so "a" with 30 ms is logged as "a@0". The
    // closure keeps this log's address, so the log must outlive the items.
    std::function<void()> entry(std::string name, Duration spending = {}) {
        return [this, name, spending] {
            entries.push_back(name + "@" + std::to_string(ms(dispatch.now()).count()));
            if (spending > Duration::zero())
                dispatch.spend(spending);
        };
    }
};

TEST(VirtualDispatch, SerialQueueRunsItemsInSubmissionOrderOneAtATime) {
    VirtualDispatch dispatch;
    RunLog log {dispatch, {}};
    auto serial = dispatch.makeSerialQueue("serial", QueuePriority::userInteractive);
    auto other = dispatch.makeSerialQueue("other", QueuePriority::userInteractive);

    serial->async(log.entry("a", 30ms));
    // A zero delay still takes its place in submission order, between "a" and "c".
    dispatch.after(0ms, serial, log.entry("b"));
    serial->async(log.entry("c", 5ms));
    other->async(log.entry("x"));
    dispatch.after(10ms, serial, log.entry("d"));
    dispatch.runUntilIdle();
    // Only what starts at time 0 has run: "b" waits for "a" to finish.
    EXPECT_THAT(log.entries, ElementsAre("a@0", "x@0"));

    // "a" holds the queue until 30; "b" takes no time, so "c" starts at 30 too, and its 5 ms put
    // "d" at 35.
    dispatch.advance(100ms);
    // "d" became ready at 10 but queues behind the earlier submissions.
    EXPECT_THAT(log.entries, ElementsAre("a@0", "x@0", "b@30", "c@30", "d@35"));
    EXPECT_EQ(dispatch.peakConcurrency(*serial), 1);
    EXPECT_EQ(ms(dispatch.now()), 100ms);
}

TEST(VirtualDispatch, ConcurrentQueueRunsAtMostItsWidthAtOnce) {
    for (const int width : {1, 2, 4}) {
        SCOPED_TRACE(width);
        VirtualDispatch dispatch;
        auto queue = dispatch.makeConcurrentQueue("captures", width, QueuePriority::userInitiated);
        std::vector<std::chrono::milliseconds> starts;
        for (int item = 0; item < 6; ++item) {
            queue->async([&] {
                starts.push_back(ms(dispatch.now()));
                dispatch.spend(10ms);
            });
        }
        // More than enough for the slowest case: six items of 10 ms one after another take 60 ms.
        dispatch.advance(1s);

        ASSERT_EQ(starts.size(), 6u);
        // Items start in groups as large as the width. With width 4, items 0 to 3 start at 0 and
        // items 4 and 5 at 10 ms; with width 1, item 5 starts at 50 ms.
        for (std::size_t item = 0; item < starts.size(); ++item)
            EXPECT_EQ(starts[item], 10ms * (static_cast<int>(item) / width)) << "item " << item;
        EXPECT_EQ(dispatch.peakConcurrency(*queue), width);
    }
}

TEST(VirtualDispatch, WorkSubmittedAfterSpendingStartsWhenTheSpendingEnds) {
    VirtualDispatch dispatch;
    RunLog log {dispatch, {}};
    auto queue = dispatch.makeConcurrentQueue("focus", 4, QueuePriority::userInteractive);
    queue->async([&] {
        // Spending moves the time this item sees, so what it submits next is due at 20, not at 0
        // when the item began. The main queue is not held up meanwhile: "earlier" runs at 0.
        dispatch.spend(20ms);
        dispatch.mainQueue()->async(log.entry("result"));
    });
    dispatch.mainQueue()->async(log.entry("earlier"));

    dispatch.advance(19ms);
    EXPECT_THAT(log.entries, ElementsAre("earlier@0"));
    // The end of an advance is included: an item due at exactly 20 runs in the step from 19 to 20.
    dispatch.advance(1ms);
    EXPECT_THAT(log.entries, ElementsAre("earlier@0", "result@20"));
}

TEST(VirtualDispatch, CancelledDelayedItemNeverRuns) {
    VirtualDispatch dispatch;
    RunLog log {dispatch, {}};
    auto main = dispatch.mainQueue();

    WorkItem cancelledEarly = dispatch.after(100ms, main, log.entry("early"));
    WorkItem cancelledBySibling;
    // Submitted before its sibling with the same due time, so it runs first and the sibling is
    // cancelled at the last moment. It captures the handle by reference, because the handle is
    // assigned only on the next line.
    dispatch.after(200ms, main, [&] { cancelledBySibling.cancel(); });
    cancelledBySibling = dispatch.after(200ms, main, log.entry("sibling"));
    // Same due time, submitted earlier: runs before the canceller gets to it.
    WorkItem ranFirst = dispatch.after(150ms, main, log.entry("ran"));
    dispatch.after(150ms, main, [&] { ranFirst.cancel(); });
    dispatch.advance(50ms);
    cancelledEarly.cancel();

    EXPECT_TRUE(cancelledEarly.isCancelled());
    dispatch.advance(1s);
    EXPECT_THAT(log.entries, ElementsAre("ran@150"));
    // Cancelled items must not linger in the count of pending ones.
    EXPECT_EQ(dispatch.pendingCount(), 0u);
    // An empty handle accepts a cancel, which lets callers cancel without first checking whether
    // anything was scheduled.
    EXPECT_NO_THROW(WorkItem().cancel());
}

// A debounce in the manner of the window store's refresh: each request replaces the pending one.
TEST(VirtualDispatch, BurstOfDelayedRequestsGivesOneRunAfterTheLast) {
    VirtualDispatch dispatch;
    std::vector<std::chrono::milliseconds> refreshes;
    WorkItem pending;
    auto scheduleRefresh = [&](Duration delay) {
        // On the first request the handle is still empty. Requests at 0, 50 and 100 would be due
        // at 100, 150 and 200; each of the first two is cancelled 50 ms before its time, which
        // leaves the run at 200.
        pending.cancel();
        pending
            = dispatch.after(delay, dispatch.mainQueue(), [&] { refreshes.push_back(ms(dispatch.now())); });
    };

    scheduleRefresh(100ms);
    dispatch.advance(50ms);
    scheduleRefresh(100ms);
    dispatch.advance(50ms);
    scheduleRefresh(100ms);
    dispatch.advance(99ms);
    EXPECT_TRUE(refreshes.empty());
    dispatch.advance(1s);
    EXPECT_THAT(refreshes, ElementsAre(200ms));
}

TEST(VirtualDispatch, TimerFiresEveryIntervalUntilStopped) {
    VirtualDispatch dispatch;
    std::vector<std::chrono::milliseconds> ticks;
    // The first tick comes one full interval after the start, not at once.
    Timer timer = dispatch.every(100ms, dispatch.mainQueue(), [&] { ticks.push_back(ms(dispatch.now())); });
    dispatch.advance(350ms);
    EXPECT_THAT(ticks, ElementsAre(100ms, 200ms, 300ms));
    EXPECT_TRUE(timer.isActive());

    timer.cancel();
    EXPECT_FALSE(timer.isActive());
    dispatch.advance(1s);
    EXPECT_EQ(ticks.size(), 3u);

    {
        // Leaving the block destroys the handle, which stops the timer. It was started at 350 +
        // 1000 = 1350, so its single tick falls at 1360.
        Timer scoped
            = dispatch.every(10ms, dispatch.mainQueue(), [&] { ticks.push_back(ms(dispatch.now())); });
        dispatch.advance(10ms);
    }
    dispatch.advance(1s);
    EXPECT_THAT(ticks, ElementsAre(100ms, 200ms, 300ms, 1360ms));
    EXPECT_EQ(dispatch.pendingCount(), 0u);

    Timer reassigned = dispatch.every(10ms, dispatch.mainQueue(), [&] { ticks.push_back(0ms); });
    // Assigning over an active handle stops the timer it held, before it has ticked once.
    reassigned = Timer();
    dispatch.advance(1s);
    EXPECT_EQ(ticks.size(), 4u);
    // An interval of zero is refused, since such a timer would be due again without time moving
    // on.
    EXPECT_THROW(dispatch.every(0ms, dispatch.mainQueue(), [] {}), std::invalid_argument);
}

TEST(VirtualDispatch, TimerOnABusyQueueDropsMissedTicks) {
    VirtualDispatch dispatch;
    auto queue = dispatch.makeSerialQueue("work", QueuePriority::userInteractive);
    std::vector<std::chrono::milliseconds> ticks;
    queue->async([&] { dispatch.spend(250ms); });
    // The ticks of 100 and 200 find the queue busy until 250 and are merged into one run there.
    // The timer then returns to its original grid, 300 and 400, instead of counting from the late
    // run.
    Timer timer = dispatch.every(100ms, queue, [&] { ticks.push_back(ms(dispatch.now())); });
    dispatch.advance(450ms);
    EXPECT_THAT(ticks, ElementsAre(250ms, 300ms, 400ms));
}

// The focus job's checks: each one is due at a fixed offset from the end of the raise, however
// long the steps before it took.
TEST(VirtualDispatch, ChecksScheduledFromAFixedStartLandOnTheirMilliseconds) {
    VirtualDispatch dispatch;
    auto queue = dispatch.makeConcurrentQueue("focus", 64, QueuePriority::userInteractive);
    const std::vector<Duration> checkpoints {150ms, 400ms, 800ms, 1300ms};
    std::vector<std::chrono::milliseconds> checks;

    // A std::function held in a named variable, so that the scheduled item can call it again for
    // the next checkpoint. It is captured by reference and must live until the last check has run.
    std::function<void(std::size_t, TimePoint)> scheduleCheck = [&](std::size_t checkpoint, TimePoint since) {
        if (checkpoint >= checkpoints.size())
            return;
        // Measured from the fixed start, not from the previous check. The first check runs at 170
        // and ends at 200, so the second gets 20 + 400 - 200 = 220 ms and lands on 420. A
        // checkpoint already past gives a delay of zero, not a negative one.
        const Duration delay = std::max(since + checkpoints[checkpoint] - dispatch.now(), Duration::zero());
        // The two parameters are copied because they are gone by the time the item runs.
        dispatch.after(delay, queue, [&, checkpoint, since] {
            checks.push_back(ms(dispatch.now()));
            dispatch.spend(30ms);
            scheduleCheck(checkpoint + 1, since);
        });
    };
    queue->async([&] {
        dispatch.spend(20ms); // un-minimise, bring forward, raise
        scheduleCheck(0, dispatch.now());
    });
    dispatch.advance(2s);
    EXPECT_THAT(checks, ElementsAre(170ms, 420ms, 820ms, 1320ms));
}

TEST(VirtualDispatch, SyncOnMainFromAWorkerRunsAsTheMainThreadAndReturnsTheResult) {
    VirtualDispatch dispatch;
    auto worker = dispatch.makeSerialQueue("worker", QueuePriority::userInteractive);
    EXPECT_TRUE(dispatch.isMainThread());
    EXPECT_EQ(dispatch.syncOnMain([] { return 7; }), 7);

    std::optional<int> frontmost;
    bool sawMain = false;
    bool workerWasCurrentInside = true;
    bool threw = false;
    worker->async([&] {
        EXPECT_FALSE(dispatch.isMainThread());
        frontmost = dispatch.syncOnMain([&] {
            sawMain = dispatch.isMainThread();
            // During the call the dispatch must pose as the main thread, so the worker's queue is
            // not current; after the call returns it has to be current again.
            workerWasCurrentInside = worker->isCurrent();
            return 501;
        });
        EXPECT_TRUE(worker->isCurrent());
        try {
            // The explicit return type makes this the variant that returns a value, so the
            // exception has to get through where a result is expected.
            dispatch.syncOnMain([]() -> int { throw std::runtime_error("no front application"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    dispatch.runUntilIdle();
    EXPECT_EQ(frontmost, 501);
    EXPECT_TRUE(sawMain);
    EXPECT_FALSE(workerWasCurrentInside);
    EXPECT_TRUE(threw);
}

TEST(VirtualDispatch, RunUntilIdleRunsOnlyWhatIsDueNow) {
    VirtualDispatch dispatch;
    RunLog log {dispatch, {}};
    auto main = dispatch.mainQueue();
    main->async([&] {
        log.entry("first")();
        // Submitted during the run but due at the present time, so the same runUntilIdle still
        // picks it up. The item 1 ms ahead stays behind as the one pending, because the clock does
        // not move.
        main->async(log.entry("chained"));
        dispatch.after(1ms, main, log.entry("later"));
    });
    dispatch.runUntilIdle();
    EXPECT_THAT(log.entries, ElementsAre("first@0", "chained@0"));
    EXPECT_EQ(dispatch.pendingCount(), 1u);
    EXPECT_EQ(ms(dispatch.now()), 0ms);
}

TEST(VirtualDispatch, RejectsMisuse) {
    VirtualDispatch dispatch;
    VirtualDispatch another;
    // Time can be spent only from inside an item, and the test body is not one.
    EXPECT_THROW(dispatch.spend(1ms), std::logic_error);
    EXPECT_THROW(dispatch.advance(-1ms), std::invalid_argument);
    // A queue belongs to the dispatch that made it, and another one refuses it.
    EXPECT_THROW(dispatch.after(1ms, another.mainQueue(), [] {}), std::invalid_argument);
    bool threw = false;
    // The reverse misuse: an item may not advance the clock that is running it. The exception is
    // caught inside the item and reported through the flag.
    dispatch.mainQueue()->async([&] {
        try {
            dispatch.advance(1ms);
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    dispatch.runUntilIdle();
    EXPECT_TRUE(threw);
}

} // namespace
} // namespace velmora
