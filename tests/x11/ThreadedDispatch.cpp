// A Dispatch for tests of code that posts from its own threads: the test's thread is the main
// thread and runs the main queue's items when the test waits for something.
#include "ThreadedDispatch.h"

#include <future>

namespace velmora::test {

// Implements queues, delayed work and timers with real threads. Posting to the main queue stores
// an item that runs when the test's thread calls runMainUntil, while a worker queue runs its items
// in order on its own thread. Delayed work sits in a map sorted by due time; the timer thread
// sleeps until the earliest entry and then posts it to its target queue, so it does not run the
// work itself. Cancelling works through a flag shared by the returned handle and the stored entry.
class ThreadedDispatch::MainQueue final : public Queue {
public:
    void async(std::function<void()> work) override {
        {
            const std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(work));
        }
        m_changed.notify_all();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == m_thread; }
    const std::string& label() const override { return m_label; }

    // Runs one item, waiting for it until the deadline; false when none came.
    bool runOne(TimePoint deadline) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            // The predicate is tested before the deadline counts, so an item already queued is run
            // even when the deadline has passed.
            if (!m_changed.wait_until(lock, deadline, [&] { return !m_items.empty(); }))
                return false;
            work = std::move(m_items.front());
            m_items.pop_front();
        }
        // Runs with the mutex released, so the item can post to this same queue without deadlock.
        work();
        return true;
    }

private:
    // Whichever thread constructs the ThreadedDispatch becomes the main thread.
    const std::thread::id m_thread = std::this_thread::get_id();
    const std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_items;
};

// The thread owns the queue's state with the queue, so the queue may be destroyed by its own last
// item (a work item that held the last reference to it): the thread then finishes on its own.
class ThreadedDispatch::WorkerQueue final : public Queue {
public:
    // The thread captures the shared state and not `this`, which lets it outlive the queue object.
    explicit WorkerQueue(std::string label)
        : m_label(std::move(label))
        , m_state(std::make_shared<State>())
        , m_thread([state = m_state] { run(*state); }) { }
    ~WorkerQueue() override {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->isStopping = true;
        }
        m_state->changed.notify_all();
        // A thread cannot join itself, so the queue's own thread is detached. From elsewhere the
        // join waits until the items still queued have run.
        if (isCurrent())
            m_thread.detach();
        else
            m_thread.join();
    }
    void async(std::function<void()> work) override {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->items.push_back(std::move(work));
        }
        m_state->changed.notify_all();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == m_thread.get_id(); }
    const std::string& label() const override { return m_label; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> items;
        bool isStopping = false;
    };

    static void run(State& state) {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(state.mutex);
                state.changed.wait(lock, [&] { return state.isStopping || !state.items.empty(); });
                // Empty after the wait means stopping. Testing the items and not the flag lets
                // work posted before the destructor still run.
                if (state.items.empty())
                    return;
                work = std::move(state.items.front());
                state.items.pop_front();
            }
            work();
        }
    }

    const std::string m_label;
    // Declared before m_thread, whose initialiser copies it.
    const std::shared_ptr<State> m_state;
    std::thread m_thread;
};

ThreadedDispatch::ThreadedDispatch()
    : m_main(std::make_shared<MainQueue>())
    , m_timerThread([this] { runTimers(); }) {
}

ThreadedDispatch::~ThreadedDispatch() {
    {
        // The flag is set under the mutex so that the timer thread cannot miss it between its
        // check and its wait. Entries not yet due are dropped.
        const std::lock_guard lock(m_timerMutex);
        m_isStopping = true;
    }
    m_timerChanged.notify_all();
    m_timerThread.join();
}

std::shared_ptr<Queue> ThreadedDispatch::mainQueue() const {
    return m_main;
}

std::shared_ptr<Queue> ThreadedDispatch::makeSerialQueue(std::string label, QueuePriority) {
    return std::make_shared<WorkerQueue>(std::move(label));
}

// The width is ignored: items run one at a time here as well.
std::shared_ptr<Queue> ThreadedDispatch::makeConcurrentQueue(std::string label, int, QueuePriority) {
    return std::make_shared<WorkerQueue>(std::move(label));
}

WorkItem ThreadedDispatch::after(
    Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        const std::lock_guard lock(m_timerMutex);
        // The empty interval marks the entry as one-shot. The map allows several entries with the
        // same due time.
        m_delayed.emplace(now() + delay, Delayed {queue, std::move(work), cancelled, {}});
    }
    // The new entry may be due before the one the timer thread is sleeping for, so it must look
    // again.
    m_timerChanged.notify_all();
    return WorkItem(cancelled);
}

Timer ThreadedDispatch::every(
    Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        const std::lock_guard lock(m_timerMutex);
        // The first run comes after one full interval. An interval of zero would be treated as
        // one-shot.
        m_delayed.emplace(now() + interval, Delayed {queue, std::move(work), cancelled, interval});
    }
    m_timerChanged.notify_all();
    return Timer(cancelled);
}

void ThreadedDispatch::runTimers() {
    std::unique_lock lock(m_timerMutex);
    while (!m_isStopping) {
        if (m_delayed.empty()) {
            m_timerChanged.wait(lock);
            continue;
        }
        const auto next = m_delayed.begin();
        if (next->first > now()) {
            m_timerChanged.wait_until(lock, next->first);
            continue;
        }
        Delayed item = std::move(next->second);
        m_delayed.erase(next);
        // A cancelled entry stays in the map until it is due; dropping it here also ends a
        // repeating timer.
        if (*item.cancelled)
            continue;
        // Counted from now, not from the missed due time, so a late timer does not fire in a
        // burst: with a 100 ms interval, an entry due at 100 and handled at 130 comes next at 230.
        if (item.interval > Duration::zero())
            m_delayed.emplace(now() + item.interval, item);
        // The flag is read again when the item runs, so cancelling still works after the item was
        // posted.
        item.queue->async([work = item.work, cancelled = item.cancelled] {
            if (!*cancelled)
                work();
        });
    }
}

bool ThreadedDispatch::runMainUntil(
    const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const TimePoint deadline = now() + timeout;
    while (!condition()) {
        // After a timeout the condition gets one last check, since another thread may have made it
        // true meanwhile.
        if (!m_main->runOne(deadline))
            return condition();
    }
    return true;
}

void ThreadedDispatch::runOnMainAndWait(const std::function<void()>& work) {
    // Waiting on the main thread for its own queue would never end, so the work runs directly.
    if (m_main->isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    // Capturing by reference is fine because this call blocks until the item has run, which needs
    // the main thread to be inside runMainUntil.
    m_main->async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace velmora::test
