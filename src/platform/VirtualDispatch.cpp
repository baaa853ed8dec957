// Deterministic Dispatch for tests: every queue runs on the test's thread, in virtual time order.
#include "platform/VirtualDispatch.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace velmora {

class VirtualDispatch::VirtualQueue final : public Queue, public std::enable_shared_from_this<VirtualQueue> {
public:
    VirtualQueue(VirtualDispatch& owner, std::string label, int width)
        : owner_(owner)
        , label_(std::move(label))
        , width_(std::max(width, 1)) { }

    void async(std::function<void()> work) override {
        owner_.submit(shared_from_this(), owner_.now(), std::move(work), nullptr, {});
    }
    bool isCurrent() const override {
        return owner_.current_ == this || (owner_.current_ == nullptr && this == owner_.main_.get());
    }
    const std::string& label() const override { return label_; }

    const VirtualDispatch& owner() const { return owner_; }

    // When an item that is ready at `readyAt` can start: once fewer than `width` items still run.
    TimePoint earliestStart(TimePoint readyAt) const {
        if (busyUntil_.size() < static_cast<std::size_t>(width_))
            return readyAt;
        std::vector<TimePoint> ends;
        std::copy_if(busyUntil_.begin(), busyUntil_.end(), std::back_inserter(ends),
            [&](TimePoint end) { return end > readyAt; });
        if (ends.size() < static_cast<std::size_t>(width_))
            return readyAt;
        std::sort(ends.begin(), ends.end());
        return ends[ends.size() - static_cast<std::size_t>(width_)];
    }

    void started(TimePoint at) {
        std::erase_if(busyUntil_, [&](TimePoint end) { return end <= at; });
        peak_ = std::max(peak_, static_cast<int>(busyUntil_.size()) + 1);
    }
    void finished(TimePoint start, TimePoint end) {
        if (end > start)
            busyUntil_.push_back(end);
    }
    int peak() const { return peak_; }

private:
    VirtualDispatch& owner_;
    std::string label_;
    int width_;
    // Ends of the items that spent virtual time and may still be running.
    std::vector<TimePoint> busyUntil_;
    int peak_ = 0;
};

VirtualDispatch::VirtualDispatch()
    : main_(std::make_shared<VirtualQueue>(*this, "main", 1)) {
}

VirtualDispatch::~VirtualDispatch() = default;

std::shared_ptr<Queue> VirtualDispatch::mainQueue() const {
    return main_;
}

std::shared_ptr<Queue> VirtualDispatch::makeSerialQueue(std::string label, QueuePriority) {
    return std::make_shared<VirtualQueue>(*this, std::move(label), 1);
}

std::shared_ptr<Queue> VirtualDispatch::makeConcurrentQueue(std::string label, int width, QueuePriority) {
    return std::make_shared<VirtualQueue>(*this, std::move(label), width);
}

TimePoint VirtualDispatch::now() const {
    return current_ ? currentNow_ : clock_;
}

WorkItem VirtualDispatch::after(
    Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    submit(adopt(queue), now() + std::max(delay, Duration::zero()), std::move(work), flag, {});
    return WorkItem(flag);
}

Timer VirtualDispatch::every(
    Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    if (interval <= Duration::zero())
        throw std::invalid_argument("timer interval must be positive");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    submit(adopt(queue), now() + interval, std::move(work), flag, interval);
    return Timer(flag);
}

void VirtualDispatch::advance(Duration by) {
    if (current_)
        throw std::logic_error("advance called from a running item");
    if (by < Duration::zero())
        throw std::invalid_argument("the virtual clock never goes back");
    const TimePoint target = clock_ + by;
    for (auto choice = next(); choice && choice->start <= target; choice = next())
        run(*choice);
    clock_ = target;
}

void VirtualDispatch::runUntilIdle() {
    if (current_)
        throw std::logic_error("runUntilIdle called from a running item");
    for (auto choice = next(); choice && choice->start <= clock_; choice = next())
        run(*choice);
}

void VirtualDispatch::spend(Duration duration) {
    if (!current_)
        throw std::logic_error("spend called outside a running item");
    currentNow_ += std::max(duration, Duration::zero());
}

std::size_t VirtualDispatch::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(pending_.begin(), pending_.end(),
        [](const Item& item) { return !item.cancelled || !*item.cancelled; }));
}

int VirtualDispatch::peakConcurrency(const Queue& queue) const {
    const auto* virtualQueue = dynamic_cast<const VirtualQueue*>(&queue);
    return virtualQueue && &virtualQueue->owner() == this ? virtualQueue->peak() : 0;
}

void VirtualDispatch::runOnMainAndWait(const std::function<void()>& work) {
    const VirtualQueue* outer = current_;
    if (outer)
        current_ = main_.get();
    struct Restore {
        VirtualDispatch& dispatch;
        const VirtualQueue* queue;
        ~Restore() { dispatch.current_ = queue; }
    } restore {*this, outer};
    work();
}

std::shared_ptr<VirtualDispatch::VirtualQueue> VirtualDispatch::adopt(
    const std::shared_ptr<Queue>& queue) const {
    auto virtualQueue = std::dynamic_pointer_cast<VirtualQueue>(queue);
    if (!virtualQueue || &virtualQueue->owner() != this)
        throw std::invalid_argument("queue belongs to another dispatch");
    return virtualQueue;
}

void VirtualDispatch::submit(std::shared_ptr<VirtualQueue> queue, TimePoint readyAt,
    std::function<void()> work, CancelFlag cancelled, Duration interval) {
    pending_.push_back(
        {readyAt, nextSequence_++, std::move(queue), std::move(work), std::move(cancelled), interval});
}

void VirtualDispatch::dropCancelled() {
    std::erase_if(pending_, [](const Item& item) { return item.cancelled && *item.cancelled; });
}

std::optional<VirtualDispatch::Choice> VirtualDispatch::next() const {
    std::optional<Choice> best;
    auto key = [&](std::size_t index, TimePoint start) {
        return std::tuple(start, pending_[index].readyAt, pending_[index].sequence);
    };
    for (std::size_t index = 0; index < pending_.size(); ++index) {
        const Item& item = pending_[index];
        if (item.cancelled && *item.cancelled)
            continue;
        const TimePoint start = std::max(item.queue->earliestStart(item.readyAt), clock_);
        if (!best || key(index, start) < key(best->index, best->start))
            best = Choice {index, start};
    }
    return best;
}

void VirtualDispatch::run(const Choice& choice) {
    Item item = std::move(pending_[choice.index]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(choice.index));
    dropCancelled();

    clock_ = choice.start;
    VirtualQueue& queue = *item.queue;
    queue.started(clock_);
    current_ = &queue;
    currentNow_ = clock_;
    struct Finish {
        VirtualDispatch& dispatch;
        VirtualQueue& queue;
        TimePoint start;
        ~Finish() {
            queue.finished(start, dispatch.currentNow_);
            dispatch.current_ = nullptr;
        }
    };
    {
        Finish finish {*this, queue, clock_};
        item.work();
    }

    if (item.interval > Duration::zero() && !*item.cancelled) {
        // Ticks missed while the queue was busy are dropped, not run late in a burst.
        TimePoint nextTick = item.readyAt + item.interval;
        while (nextTick <= choice.start)
            nextTick += item.interval;
        submit(
            std::move(item.queue), nextTick, std::move(item.work), std::move(item.cancelled), item.interval);
    }
}

} // namespace velmora
