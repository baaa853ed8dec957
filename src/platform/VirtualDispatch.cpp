// Deterministic Dispatch for tests: every queue runs on the test's thread, in virtual time order.
#include "platform/VirtualDispatch.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace velmora {

// Runs queued work on the calling thread against a simulated clock. Work from async, after and
// every lands in the one list m_pending; advance and runUntilIdle keep asking next for the item
// that can start earliest and hand it to run, which moves m_clock to that start. While an item
// runs, m_current names its queue and m_currentNow is its own clock, which spend pushes forward.
// The queue records the resulting end, and earliestStart uses those ends to hold back later items
// once the width is used up.
class VirtualDispatch::VirtualQueue final : public Queue, public std::enable_shared_from_this<VirtualQueue> {
public:
    VirtualQueue(VirtualDispatch& owner, std::string label, int width)
        : m_owner(owner)
        , m_label(std::move(label))
        , m_width(std::max(width, 1)) { }

    void async(std::function<void()> work) override {
        m_owner.submit(shared_from_this(), m_owner.now(), std::move(work), nullptr, {});
    }
    bool isCurrent() const override {
        // With no item running, the test's own code counts as being on the main queue.
        return m_owner.m_current == this || (m_owner.m_current == nullptr && this == m_owner.m_main.get());
    }
    const std::string& label() const override { return m_label; }

    const VirtualDispatch& owner() const { return m_owner; }

    // When an item that is ready at `readyAt` can start: once fewer than `width` items still run.
    TimePoint earliestStart(TimePoint readyAt) const {
        if (m_busyUntil.size() < static_cast<std::size_t>(m_width))
            return readyAt;
        std::vector<TimePoint> ends;
        std::copy_if(m_busyUntil.begin(), m_busyUntil.end(), std::back_inserter(ends),
            [&](TimePoint end) { return end > readyAt; });
        if (ends.size() < static_cast<std::size_t>(m_width))
            return readyAt;
        std::sort(ends.begin(), ends.end());
        // The item must wait until only width - 1 of these are left. With width 2 and ends at 5
        // and 9, an item ready at 4 starts at 5, the entry at index 0.
        return ends[ends.size() - static_cast<std::size_t>(m_width)];
    }

    void started(TimePoint at) {
        std::erase_if(m_busyUntil, [&](TimePoint end) { return end <= at; });
        // The item about to run is not in the list yet, hence the added one.
        m_peak = std::max(m_peak, static_cast<int>(m_busyUntil.size()) + 1);
    }
    void finished(TimePoint start, TimePoint end) {
        // An item that spent no time never holds a place, so any number of them can share one
        // instant.
        if (end > start)
            m_busyUntil.push_back(end);
    }
    int peak() const { return m_peak; }

private:
    VirtualDispatch& m_owner;
    std::string m_label;
    int m_width;
    // Ends of the items that spent virtual time and may still be running.
    std::vector<TimePoint> m_busyUntil;
    int m_peak = 0;
};

VirtualDispatch::VirtualDispatch()
    : m_main(std::make_shared<VirtualQueue>(*this, "main", 1)) {
}

VirtualDispatch::~VirtualDispatch() = default;

std::shared_ptr<Queue> VirtualDispatch::mainQueue() const {
    return m_main;
}

std::shared_ptr<Queue> VirtualDispatch::makeSerialQueue(std::string label, QueuePriority) {
    return std::make_shared<VirtualQueue>(*this, std::move(label), 1);
}

std::shared_ptr<Queue> VirtualDispatch::makeConcurrentQueue(std::string label, int width, QueuePriority) {
    return std::make_shared<VirtualQueue>(*this, std::move(label), width);
}

TimePoint VirtualDispatch::now() const {
    return m_current ? m_currentNow : m_clock;
}

WorkItem VirtualDispatch::after(
    Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The pending item and the returned handle share the flag; once it is set, next skips the
    // item. A negative delay counts as none.
    submit(adopt(queue), now() + std::max(delay, Duration::zero()), std::move(work), flag, {});
    return WorkItem(flag);
}

Timer VirtualDispatch::every(
    Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    // A zero interval marks one-shot items in run, and the loop there that skips missed ticks
    // needs a positive step to end.
    if (interval <= Duration::zero())
        throw std::invalid_argument("timer interval must be positive");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    submit(adopt(queue), now() + interval, std::move(work), flag, interval);
    return Timer(flag);
}

void VirtualDispatch::advance(Duration by) {
    if (m_current)
        throw std::logic_error("advance called from a running item");
    if (by < Duration::zero())
        throw std::invalid_argument("the virtual clock never goes back");
    const TimePoint target = m_clock + by;
    // The choice is made afresh after each item, since running one can submit, cancel or delay
    // others. Advancing by 10 from 0 with a timer of 4 runs ticks at 4 and 8, then leaves the
    // clock at 10.
    for (auto choice = next(); choice && choice->start <= target; choice = next())
        run(*choice);
    m_clock = target;
}

void VirtualDispatch::runUntilIdle() {
    if (m_current)
        throw std::logic_error("runUntilIdle called from a running item");
    // An item held back by time another one spent starts later than the clock and stays pending.
    for (auto choice = next(); choice && choice->start <= m_clock; choice = next())
        run(*choice);
}

void VirtualDispatch::spend(Duration duration) {
    if (!m_current)
        throw std::logic_error("spend called outside a running item");
    // Only the item's own clock moves. Items on other queues can still start at virtual times
    // within this span.
    m_currentNow += std::max(duration, Duration::zero());
}

std::size_t VirtualDispatch::pendingCount() const {
    // Cancelled items stay in the list until the next run, so they are left out here.
    return static_cast<std::size_t>(std::count_if(m_pending.begin(), m_pending.end(),
        [](const Item& item) { return !item.cancelled || !*item.cancelled; }));
}

int VirtualDispatch::peakConcurrency(const Queue& queue) const {
    const auto* virtualQueue = dynamic_cast<const VirtualQueue*>(&queue);
    return virtualQueue && &virtualQueue->owner() == this ? virtualQueue->peak() : 0;
}

void VirtualDispatch::runOnMainAndWait(const std::function<void()>& work) {
    const VirtualQueue* outer = m_current;
    // Only the current queue changes: m_currentNow carries on, so time spent in this work is
    // charged to the calling item and its queue. The previous queue comes back even if the work
    // throws.
    if (outer)
        m_current = m_main.get();
    struct Restore {
        VirtualDispatch& dispatch;
        const VirtualQueue* queue;
        ~Restore() { dispatch.m_current = queue; }
    } restore {*this, outer};
    work();
}

std::shared_ptr<VirtualDispatch::VirtualQueue> VirtualDispatch::adopt(
    const std::shared_ptr<Queue>& queue) const {
    auto virtualQueue = std::dynamic_pointer_cast<VirtualQueue>(queue);
    // The failed cast also turns away a null queue.
    if (!virtualQueue || &virtualQueue->owner() != this)
        throw std::invalid_argument("queue belongs to another dispatch");
    return virtualQueue;
}

void VirtualDispatch::submit(std::shared_ptr<VirtualQueue> queue, TimePoint readyAt,
    std::function<void()> work, CancelFlag cancelled, Duration interval) {
    m_pending.push_back(
        {readyAt, m_nextSequence++, std::move(queue), std::move(work), std::move(cancelled), interval});
}

void VirtualDispatch::dropCancelled() {
    std::erase_if(m_pending, [](const Item& item) { return item.cancelled && *item.cancelled; });
}

std::optional<VirtualDispatch::Choice> VirtualDispatch::next() const {
    std::optional<Choice> best;
    auto key = [&](std::size_t index, TimePoint start) {
        // Items that could start together go by readiness, then by submission. If a serial queue
        // is busy until 10, an item ready at 3 goes before one ready at 5.
        return std::tuple(start, m_pending[index].readyAt, m_pending[index].sequence);
    };
    for (std::size_t index = 0; index < m_pending.size(); ++index) {
        const Item& item = m_pending[index];
        if (item.cancelled && *item.cancelled)
            continue;
        // An item that became ready in the past starts now, so the clock never runs backwards.
        const TimePoint start = std::max(item.queue->earliestStart(item.readyAt), m_clock);
        if (!best || key(index, start) < key(best->index, best->start))
            best = Choice {index, start};
    }
    return best;
}

void VirtualDispatch::run(const Choice& choice) {
    // Taken out of the list before it runs, because its work may submit more and reallocate
    // m_pending. The local item also keeps the queue alive meanwhile.
    Item item = std::move(m_pending[choice.index]);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(choice.index));
    dropCancelled();

    m_clock = choice.start;
    VirtualQueue& queue = *item.queue;
    queue.started(m_clock);
    m_current = &queue;
    m_currentNow = m_clock;
    struct Finish {
        VirtualDispatch& dispatch;
        VirtualQueue& queue;
        TimePoint start;
        // Runs on an exception too, so the queue's end time is recorded and no item is left marked
        // as running.
        ~Finish() {
            queue.finished(start, dispatch.m_currentNow);
            dispatch.m_current = nullptr;
        }
    };
    {
        Finish finish {*this, queue, m_clock};
        item.work();
    }

    // Checked after the work, so a timer cancelled during its own tick is not submitted again.
    // Repeating items come from every and have a flag to read.
    if (item.interval > Duration::zero() && !*item.cancelled) {
        // Ticks missed while the queue was busy are dropped, not run late in a burst.
        TimePoint nextTick = item.readyAt + item.interval;
        // Counting from the due time keeps the rhythm: a tick due at 10 with interval 10 that
        // starts at 35 is followed by one at 40.
        while (nextTick <= choice.start)
            nextTick += item.interval;
        submit(
            std::move(item.queue), nextTick, std::move(item.work), std::move(item.cancelled), item.interval);
    }
}

} // namespace velmora
