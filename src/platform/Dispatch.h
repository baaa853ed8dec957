// Threads and queues: the main queue, serial and bounded concurrent work queues, delayed work,
// repeating timers and the clock they share, behind one interface with a production and a
// deterministic implementation.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace velmora {

using DispatchClock = std::chrono::steady_clock;
using Duration = DispatchClock::duration;
using TimePoint = DispatchClock::time_point;

// How urgent a work queue's items are; the production implementation lowers the threads of the
// less urgent queues.
enum class QueuePriority { userInteractive, userInitiated, utility };

// A place to submit work to. Items of one queue never run before the items submitted to it
// earlier have started; a serial queue also runs them one at a time. Work still waiting when the
// last handle goes away still runs. Thread-safe: any thread may submit.
class Queue {
public:
    virtual ~Queue() = default;

    virtual void async(std::function<void()> work) = 0;
    // True while the calling code runs as an item of this queue (for the main queue: on the main
    // thread).
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

// The cancellation flag shared by a scheduled item and its handles. Any thread may set or read it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Handle of a delayed item. Copies share the item; dropping every handle does not cancel it.
class WorkItem {
public:
    WorkItem() = default;
    explicit WorkItem(CancelFlag flag)
        : m_flag(std::move(flag)) { }

    // The item will not start after this returns; an item already running finishes.
    void cancel() const {
        if (m_flag)
            m_flag->store(true);
    }
    bool isCancelled() const { return m_flag && m_flag->load(); }

private:
    CancelFlag m_flag;
};

// Owning handle of a repeating timer: the timer stops when the handle is cancelled, reassigned or
// destroyed.
class Timer {
public:
    Timer() = default;
    explicit Timer(CancelFlag flag)
        : m_flag(std::move(flag)) { }
    Timer(Timer&& other) noexcept
        : m_flag(std::move(other.m_flag)) { }
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            m_flag = std::move(other.m_flag);
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel() {
        if (m_flag)
            m_flag->store(true);
        m_flag.reset();
    }
    bool isActive() const { return m_flag && !m_flag->load(); }

private:
    CancelFlag m_flag;
};

// The threads and queues of the process and the clock that times them. Code that needs the time
// reads `now()` here, so that it and its tests agree on one (possibly virtual) clock. Thread-safe.
class Dispatch {
public:
    virtual ~Dispatch() = default;

    virtual std::shared_ptr<Queue> mainQueue() const = 0;
    virtual std::shared_ptr<Queue> makeSerialQueue(std::string label, QueuePriority priority) = 0;
    // At most `width` items (at least 1) of the queue run at the same time.
    virtual std::shared_ptr<Queue> makeConcurrentQueue(std::string label, int width, QueuePriority priority)
        = 0;

    virtual TimePoint now() const = 0;

    // Submits `work` to `queue` once `delay` has passed (at once for a delay of zero or less).
    virtual WorkItem after(Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work)
        = 0;
    // Submits `work` to `queue` every `interval` (> 0), first one interval from now, until the
    // returned handle stops the timer. A tick that is still waiting on its queue when the next is
    // due absorbs it, so a slow queue never piles up ticks.
    virtual Timer every(Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work)
        = 0;

    bool isMainThread() const { return mainQueue()->isCurrent(); }

    // Runs `work` on the main thread, waits for it and returns its result (or rethrows what it
    // threw). Called on the main thread it runs `work` inline. The main thread itself must never
    // wait for a work queue, or the two would wait for each other.
    template<std::invocable F> std::invoke_result_t<F> syncOnMain(F&& work) {
        using Result = std::invoke_result_t<F>;
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            runOnMainAndWait([&] {
                try {
                    std::invoke(work);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<Result> result;
            runOnMainAndWait([&] {
                try {
                    result.emplace(std::invoke(work));
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure)
                std::rethrow_exception(failure);
            return std::move(*result);
        }
    }

protected:
    // Runs `work` on the main thread and returns once it has run; inline on the main thread.
    virtual void runOnMainAndWait(const std::function<void()>& work) = 0;
};

} // namespace velmora
