// The production Dispatch on real threads, with the test's QCoreApplication as the main thread.
#include "platform/QtDispatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace velmora {
namespace {

// Runs the main thread's event loop until `done` holds; false if it does not within 5 seconds.
template<class Predicate> bool runMainLoopUntil(Predicate done) {
    QTimer wakeUp; // so that conditions set by workers without a post are seen too
    wakeUp.start(2);
    const QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Blocks until some event arrives. The 2 ms timer supplies one even when nothing is
        // posted, so the condition and the deadline keep being looked at.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TEST(QtDispatch, MainQueueReceivesPostsFromWorkersInOrder) {
    QtDispatch dispatch;
    const auto mainThread = std::this_thread::get_id();
    constexpr int postsPerWorker = 200;
    // One list per worker queue. They and the counter need no lock as long as the posts all run on
    // the main thread, which is what receivedOffMain checks.
    std::vector<std::vector<int>> received(2);
    int receivedOffMain = 0;

    std::vector<std::shared_ptr<Queue>> workers {
        dispatch.makeSerialQueue("one", QueuePriority::userInteractive),
        dispatch.makeConcurrentQueue("two", 4, QueuePriority::utility)};
    for (std::size_t source = 0; source < workers.size(); ++source) {
        // A single item makes all 200 posts of its queue, so even the queue of width 4 has one
        // poster and its numbers must arrive ascending. The index is copied because the loop
        // variable changes and ends before the item may run.
        workers[source]->async([&, source] {
            for (int number = 0; number < postsPerWorker; ++number) {
                dispatch.mainQueue()->async([&, source, number] {
                    receivedOffMain += std::this_thread::get_id() != mainThread;
                    received[source].push_back(number);
                });
            }
        });
    }

    ASSERT_TRUE(runMainLoopUntil(
        [&] { return received[0].size() == postsPerWorker && received[1].size() == postsPerWorker; }));
    for (const auto& numbers : received)
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(receivedOffMain, 0);
}

TEST(QtDispatch, SyncOnMainFromAWorkerRunsOnTheMainThreadAndReturnsItsResult) {
    QtDispatch dispatch;
    const auto mainThread = std::this_thread::get_id();
    EXPECT_EQ(dispatch.syncOnMain([] { return 3; }), 3); // inline, no event loop needed

    auto worker
        = dispatch.makeConcurrentQueue("org.velmora.Velmora.focus", 2, QueuePriority::userInteractive);
    std::atomic<bool> finished = false;
    std::thread::id ranOn;
    int result = 0;
    bool rethrown = false;
    worker->async([&] {
        // The worker waits here until the main thread's loop, run further below, has executed the
        // closure.
        result = dispatch.syncOnMain([&] {
            ranOn = std::this_thread::get_id();
            return 501;
        });
        try {
            // The exception is thrown on the main thread and has to surface in the worker that is
            // waiting for the call.
            dispatch.syncOnMain([] { throw std::runtime_error("no front application"); });
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
        // Set last: once the main thread loads true, the plain variables written before this store
        // are visible to it without a lock.
        finished = true;
    });

    ASSERT_TRUE(runMainLoopUntil([&] { return finished.load(); }));
    EXPECT_EQ(result, 501);
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_TRUE(rethrown);
}

TEST(QtDispatch, SerialQueueRunsInOrderOnItsOwnNamedThread) {
    QtDispatch dispatch;
    auto queue = dispatch.makeSerialQueue("org.velmora.Velmora.windows", QueuePriority::userInteractive);
    std::vector<int> order; // touched only by the queue's items: the queue is the lock
    std::atomic<bool> finished = false;
    std::string threadName;
    bool wasCurrent = false;

    for (int number = 0; number < 100; ++number)
        queue->async([&, number] { order.push_back(number); });
    // Submitted after the 100 numbers to a serial queue, so when it sets the flag all of them have
    // been appended.
    queue->async([&] {
        // A Linux thread name holds at most 15 characters and a terminator. The 27 characters of
        // the queue's name do not fit; the name expected below, "Velmora.windows", is exactly its
        // last 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        wasCurrent = queue->isCurrent() && !dispatch.isMainThread();
        finished = true;
    });

    ASSERT_TRUE(runMainLoopUntil([&] { return finished.load(); }));
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threadName, "Velmora.windows");
    EXPECT_TRUE(wasCurrent);
    // Asked from the main thread, which is not running an item of the queue, the same question
    // must give false.
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_TRUE(dispatch.isMainThread());
}

TEST(QtDispatch, ConcurrentQueueRunsAtMostItsWidthAtOnce) {
    QtDispatch dispatch;
    constexpr int width = 3;
    constexpr int items = 9;
    auto queue = dispatch.makeConcurrentQueue("thumbnails", width, QueuePriority::userInitiated);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
    int done = 0;
    bool released = false;

    for (int item = 0; item < items; ++item) {
        queue->async([&] {
            // Counting happens under the mutex, but the wait gives the mutex up, so further items
            // can enter and be counted while this one still counts as running. The peak is
            // therefore the number of items that were inside together.
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            --running;
            ++done;
            changed.notify_all();
        });
    }
    // Whatever fails below, the items are let go, or the queue's threads would never end.
    struct ReleaseOnExit {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& released;
        ~ReleaseOnExit() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    } releaseOnExit {mutex, changed, released};

    // Declared after releaseOnExit and so destroyed before it: when a failed assertion leaves the
    // test, the mutex is already free for that destructor to lock. In the other order it would
    // lock a mutex its own thread holds.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return running >= width; }));
    // Give a queue that ignores its width the chance to start more than it may.
    changed.wait_for(lock, 20ms, [&] { return running > width; });
    // From here the wait inside the items returns at once, so the remaining six of the nine pass
    // through without being let go one by one.
    released = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return done == items; }));
    // Not below 3, since three were seen running together, and not above, although nine were
    // submitted.
    EXPECT_EQ(peak, width);
}

TEST(QtDispatch, DelayedItemsAndTimersKeepTimeAndStopWhenCancelled) {
    QtDispatch dispatch;
    auto main = dispatch.mainQueue();
    // Taken before anything is scheduled, so the measured time can be longer than the delay but
    // not shorter.
    const TimePoint start = dispatch.now();
    std::optional<Duration> delayedRanAfter;
    bool cancelledRan = false;
    int ticks = 0;
    // Declared ahead of its callback, which captures it by reference to cancel the timer from
    // inside a tick.
    Timer timer;

    WorkItem cancelled = dispatch.after(10ms, main, [&] { cancelledRan = true; });
    // The returned handle is dropped on purpose: letting go of it must not cancel the item, whose
    // run the loop below waits for.
    dispatch.after(20ms, main, [&] { delayedRanAfter = dispatch.now() - start; });
    cancelled.cancel();
    bool markerRan = false;
    timer = dispatch.every(5ms, main, [&] {
        if (++ticks == 3) {
            timer.cancel();
            // Long enough for several more ticks, had the cancel not stopped the timer.
            dispatch.after(30ms, main, [&] { markerRan = true; });
        }
    });

    // However slow the machine, the delayed item comes after the cancelled one would have.
    ASSERT_TRUE(runMainLoopUntil([&] { return markerRan && delayedRanAfter; }));
    EXPECT_GE(*delayedRanAfter, 20ms);
    EXPECT_FALSE(cancelledRan);
    EXPECT_EQ(ticks, 3);
}

TEST(QtDispatch, DestructionAnswersWaitingSyncCallsAndDropsWorkNotStarted) {
    std::atomic<bool> started = false;
    std::atomic<bool> proceed = false;
    std::atomic<int> answer = 0;
    std::atomic<bool> droppedRan = false;
    {
        QtDispatch dispatch;
        auto queue = dispatch.makeSerialQueue("store", QueuePriority::userInteractive);
        // Occupies the serial queue, so the two items submitted behind it cannot start while it is
        // held.
        queue->async([&] {
            started = true;
            while (!proceed)
                std::this_thread::yield();
            // The main thread has no event loop running, so this call stays blocked until the
            // dispatch's destructor answers it. The value 42 shows that the closure really ran and
            // was not merely abandoned.
            answer = dispatch.syncOnMain([] { return 42; });
        });
        queue->async([&] { droppedRan = true; });
        dispatch.after(1ms, queue, [&] { droppedRan = true; });
        // Without this wait the first item might itself count as work not started and be dropped.
        while (!started)
            std::this_thread::yield();
        proceed = true;
        // The main thread never runs its event loop again: the destructor must answer the worker.
    }
    // Read after the destructor has returned, so it must also have let the worker's item store its
    // result. The variables live outside the block because that item still uses them during
    // destruction.
    EXPECT_EQ(answer, 42);
    EXPECT_FALSE(droppedRan);
}

} // namespace
} // namespace velmora
