// Deterministic Dispatch for tests: every queue runs on the test's thread, in virtual time order.
#pragma once

#include "platform/Dispatch.h"

#include <cstdint>
#include <vector>

namespace velmora {

// Items run one at a time, only inside `advance` and `runUntilIdle`, ordered by the virtual time
// they become ready (submission order among equal times). The test's own code counts as the main
// thread. An item's code runs at its start; an item that calls `spend` keeps its place on the
// queue busy for that long, which is how serial order and the width of concurrent queues become
// observable. `syncOnMain` from an item runs inline: only one item runs at a time, so the main
// queue is free to take it.
//
// Single-threaded: everything, the queues' `async` included, is called on the test's thread.
class VirtualDispatch final : public Dispatch {
public:
    VirtualDispatch();
    ~VirtualDispatch() override;
    VirtualDispatch(const VirtualDispatch&) = delete;
    VirtualDispatch& operator=(const VirtualDispatch&) = delete;

    std::shared_ptr<Queue> mainQueue() const override;
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QueuePriority priority) override;
    std::shared_ptr<Queue> makeConcurrentQueue(std::string label, int width, QueuePriority priority) override;
    // The clock starts at the epoch of TimePoint. Inside an item: its start plus what it spent.
    TimePoint now() const override;
    WorkItem after(Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) override;
    Timer every(Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) override;

    // Moves the clock forward by `by`, running every item that starts until then. Not from an item.
    void advance(Duration by);
    // Runs every item that can start without the clock moving, including those they submit.
    void runUntilIdle();
    // Called by a running item: it occupies its queue for `duration` more virtual time; its own
    // `now()` and what it submits afterwards move on by as much.
    void spend(Duration duration);

    // Items submitted and neither run nor cancelled; a timer counts as one.
    std::size_t pendingCount() const;
    // The most items of `queue` that were running at the same virtual time.
    int peakConcurrency(const Queue& queue) const;

private:
    class VirtualQueue;
    struct Item {
        TimePoint readyAt;
        std::uint64_t sequence = 0;
        std::shared_ptr<VirtualQueue> queue;
        std::function<void()> work;
        CancelFlag cancelled;
        Duration interval {}; // repeating timers only
    };
    struct Choice {
        std::size_t index;
        TimePoint start;
    };

    void runOnMainAndWait(const std::function<void()>& work) override;
    std::shared_ptr<VirtualQueue> adopt(const std::shared_ptr<Queue>& queue) const;
    void submit(std::shared_ptr<VirtualQueue> queue, TimePoint readyAt, std::function<void()> work,
        CancelFlag cancelled, Duration interval);
    void dropCancelled();
    std::optional<Choice> next() const;
    void run(const Choice& choice);

    std::shared_ptr<VirtualQueue> m_main;
    TimePoint m_clock {};
    std::uint64_t m_nextSequence = 0;
    std::vector<Item> m_pending;
    // The item that is running, if any, and its own clock.
    const VirtualQueue* m_current = nullptr;
    TimePoint m_currentNow {};
};

} // namespace velmora
