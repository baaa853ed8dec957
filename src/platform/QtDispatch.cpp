// Production Dispatch: the Qt event loop is the main queue; work queues run on named worker threads.
#include "platform/QtDispatch.h"

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <queue>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora {

namespace {

using namespace std::chrono_literals;

// A worker thread without work for this long ends; the queue starts a new one when work comes.
constexpr auto idleThreadLifetime = 10s;

void nameCurrentThread(const std::string& label) {
    // The kernel keeps 15 bytes of a thread name; the end of a label says the most.
    constexpr std::size_t limit = 15;
    // A longer name would make pthread_setname_np fail and leave the thread unnamed. The 20
    // characters of "Velmora keyboard tap" become "ra keyboard tap".
    const std::string name = label.size() > limit ? label.substr(label.size() - limit) : label;
    pthread_setname_np(pthread_self(), name.c_str());
}

// On Linux, setpriority with a thread id changes that thread alone. The value is never reset,
// which is fine because a worker thread serves a single Worker until it ends.
void prioritiseCurrentThread(QueuePriority priority) {
    // Only lowering is allowed without privileges: the urgent queues keep the default.
    if (priority == QueuePriority::utility)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

// The worker queue whose item the current thread runs.
thread_local const void* currentWorker = nullptr;

// State shared by a WorkerQueue and its threads, each holding it by shared_ptr, so items still
// waiting can run after the queue object is gone. `threads` counts places taken, including threads
// about to start, and stays within `width`.
struct Worker {
    std::string label;
    int width;
    QueuePriority priority;

    std::mutex mutex; // guards the fields below
    std::condition_variable wake;
    std::deque<std::function<void()>> items;
    int threads = 0;
    int idleThreads = 0;
    bool isClosed = false;

    // The threads end once the waiting items have run.
    void close() {
        std::lock_guard lock(mutex);
        isClosed = true;
        wake.notify_all();
    }

    // Moves the waiting items out, so that they are destroyed without the lock held.
    std::deque<std::function<void()>> closeAndDrop() {
        std::lock_guard lock(mutex);
        isClosed = true;
        wake.notify_all();
        return std::move(items);
    }
};

// One entry of the timeline. The shared pointer to the queue keeps that queue open until the entry
// is gone; the work is shared too, so copying an entry never copies the callable.
struct Scheduled {
    TimePoint when;
    std::uint64_t sequence;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<const std::function<void()>> work;
    CancelFlag cancelled;
    Duration interval; // repeating timers only
    // A tick of this timer waits on its queue; the next one is absorbed meanwhile.
    std::shared_ptr<std::atomic<bool>> tickWaiting;

    // With std::greater the priority queue puts the earliest time on top; among equal times the
    // lower sequence number comes first, so timers due together fire in the order they were
    // scheduled.
    bool operator>(const Scheduled& other) const {
        return std::tie(when, sequence) > std::tie(other.when, other.sequence);
    }
};

} // namespace

namespace detail {

// What the dispatch, its queues and its threads share. The mutex guards every field below it.
struct QtDispatchShared {
    // Written once in the dispatch's constructor and only read afterwards, hence outside the
    // mutex.
    std::thread::id mainThread;

    std::mutex mutex;
    // Signalled when a sync request arrives, a thread ends, the timeline changes or stopping starts.
    std::condition_variable changed;
    bool isStopping = false;
    QObject* context = nullptr; // lives on the main thread; null once stopped
    // Both pointers lead into the stack frame of a thread blocked in runOnMainAndWait, so they
    // hold only until its flag is set.
    std::deque<std::pair<const std::function<void()>*, bool*>> syncRequests;
    std::map<std::thread::id, std::thread> threads;
    // Ids of threads whose body has returned but which are not joined yet; each is still a key of
    // `threads`.
    std::vector<std::thread::id> endedThreads;
    // Weak, so that this list does not keep a Worker alive; the destructor uses it to reach those
    // that remain.
    std::vector<std::weak_ptr<Worker>> workers;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> timeline;
    std::uint64_t nextSequence = 0;
    std::thread timerThread;

    void postToMain(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (context && !isStopping)
            QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }

    // Main thread: runs the waiting sync requests in arrival order.
    void answerSyncRequests() {
        std::unique_lock lock(mutex);
        while (!syncRequests.empty()) {
            const auto [work, done] = syncRequests.front();
            syncRequests.pop_front();
            // The work runs unlocked because it may itself post, schedule or start threads, all of
            // which take this mutex. The flag is set under the lock again, as the waiting thread
            // tests it there.
            lock.unlock();
            (*work)();
            lock.lock();
            *done = true;
            changed.notify_all();
        }
    }

    // Starts a thread unless stopping; joins the threads that ended since the last call.
    bool startThread(std::function<void()> body) {
        std::vector<std::thread> ended;
        bool started = false;
        {
            std::lock_guard lock(mutex);
            for (const auto id : endedThreads) {
                ended.push_back(std::move(threads.at(id)));
                threads.erase(id);
            }
            endedThreads.clear();
            if (!isStopping) {
                // Created with the mutex held: a body that returns at once must wait for the lock
                // before reporting its end, so its id is in `threads` by the time it appears in
                // `endedThreads`.
                std::thread thread([this, body = std::move(body)] {
                    body();
                    std::lock_guard endLock(mutex);
                    endedThreads.push_back(std::this_thread::get_id());
                    changed.notify_all();
                });
                const auto id = thread.get_id();
                threads.emplace(id, std::move(thread));
                started = true;
            }
        }
        // Joined after the lock is released, so that no other thread has to wait for these to
        // exit.
        for (auto& thread : ended)
            thread.join();
        return started;
    }

    void schedule(Scheduled entry) {
        std::lock_guard lock(mutex);
        if (isStopping)
            return;
        entry.sequence = nextSequence++;
        timeline.push(std::move(entry));
        // The timer thread starts with the first timer. Once stopping has begun the check above
        // returns first, so no new thread can appear after the destructor has taken this one.
        if (!timerThread.joinable())
            timerThread = std::thread([this] { runTimers(); });
        changed.notify_all();
    }

    void runTimers() {
        nameCurrentThread("Velmora timers");
        std::unique_lock lock(mutex);
        while (!isStopping) {
            if (timeline.empty()) {
                changed.wait(lock);
                continue;
            }
            if (timeline.top().when > DispatchClock::now()) {
                changed.wait_until(lock, timeline.top().when);
                continue;
            }
            // top() gives const access only, so the entry is copied before it is popped. It fires
            // without the lock, because posting to the main queue and rescheduling both lock this
            // mutex.
            Scheduled entry = timeline.top();
            timeline.pop();
            lock.unlock();
            fire(std::move(entry));
            lock.lock();
        }
    }

    // Hands due work to its queue and never runs it on the timer thread. The cancel flag is read
    // here and again when the item runs, so cancelling still works while the item waits in the
    // queue.
    void fire(Scheduled entry) {
        if (*entry.cancelled)
            return;
        if (entry.interval <= Duration::zero()) {
            entry.queue->async([work = entry.work, cancelled = entry.cancelled] {
                if (!*cancelled)
                    (*work)();
            });
            return;
        }
        // At most one tick waits per timer. The flag is cleared before the work starts, so a tick
        // that falls due during a long run is queued once and later ones are absorbed.
        if (!entry.tickWaiting->exchange(true)) {
            entry.queue->async([work = entry.work, cancelled = entry.cancelled, waiting = entry.tickWaiting] {
                *waiting = false;
                if (!*cancelled)
                    (*work)();
            });
        }
        // Steps along the original grid past the present, so missed ticks are skipped and the
        // timer does not drift. Due at 100 ms with an interval of 10 ms and fired at 135 ms, it is
        // next due at 140 ms.
        const TimePoint now = DispatchClock::now();
        while (entry.when <= now)
            entry.when += entry.interval;
        schedule(std::move(entry));
    }
};

} // namespace detail

namespace {

using Shared = detail::QtDispatchShared;

class MainQueue final : public Queue {
public:
    explicit MainQueue(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared)) { }

    void async(std::function<void()> work) override { m_shared->postToMain(std::move(work)); }
    bool isCurrent() const override { return std::this_thread::get_id() == m_shared->mainThread; }
    const std::string& label() const override { return m_label; }

private:
    std::shared_ptr<Shared> m_shared;
    std::string m_label = "main";
};

// Body of a worker thread: takes items from the front until the queue is closed and empty, or
// until nothing has come for the idle lifetime. A closed queue with items left keeps the loop
// going.
void runWorker(const std::shared_ptr<Worker>& worker) {
    nameCurrentThread(worker->label);
    prioritiseCurrentThread(worker->priority);
    currentWorker = worker.get();
    std::unique_lock lock(worker->mutex);
    for (;;) {
        ++worker->idleThreads;
        const bool hasWork = worker->wake.wait_for(
            lock, idleThreadLifetime, [&] { return !worker->items.empty() || worker->isClosed; });
        --worker->idleThreads;
        if (!hasWork || worker->items.empty())
            break;
        auto item = std::move(worker->items.front());
        worker->items.pop_front();
        lock.unlock();
        item();
        // Destroys the callable before locking again: its captures may hold the last reference to
        // this queue, whose destructor calls close() and locks the same mutex.
        item = nullptr;
        lock.lock();
    }
    // Still under the lock that found no items, so an async() that comes next sees the place free
    // and starts a thread; no item is left to a thread that is leaving.
    --worker->threads;
}

class WorkerQueue final : public Queue {
public:
    WorkerQueue(std::shared_ptr<Shared> shared, std::shared_ptr<Worker> worker)
        : m_shared(std::move(shared))
        , m_worker(std::move(worker)) { }
    ~WorkerQueue() override { m_worker->close(); }

    void async(std::function<void()> work) override {
        bool needsThread = false;
        {
            std::lock_guard lock(m_worker->mutex);
            if (m_worker->isClosed)
                return;
            m_worker->items.push_back(std::move(work));
            // A notified thread that has not woken yet still counts as idle and its item as
            // waiting, so the two numbers stay comparable. With width 4, one idle thread and two
            // items waiting, a second thread starts; with width 1 and its thread busy, the item
            // waits for that thread's next pass.
            needsThread = static_cast<int>(m_worker->items.size()) > m_worker->idleThreads
                && m_worker->threads < m_worker->width;
            if (needsThread)
                ++m_worker->threads;
            else
                m_worker->wake.notify_one();
        }
        // The place was reserved under the lock, so concurrent callers cannot exceed the width; it
        // is given back when stopping prevents the start.
        if (needsThread && !m_shared->startThread([worker = m_worker] { runWorker(worker); })) {
            std::lock_guard lock(m_worker->mutex);
            --m_worker->threads;
        }
    }
    bool isCurrent() const override { return currentWorker == m_worker.get(); }
    const std::string& label() const override { return m_worker->label; }

private:
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Worker> m_worker;
};

std::shared_ptr<Queue> makeWorkerQueue(
    const std::shared_ptr<Shared>& shared, std::string label, int width, QueuePriority priority) {
    auto worker = std::make_shared<Worker>();
    worker->label = std::move(label);
    // With a width below 1, async() would never start a thread and the items would never run.
    worker->width = std::max(width, 1);
    worker->priority = priority;
    {
        std::lock_guard lock(shared->mutex);
        std::erase_if(shared->workers, [](const std::weak_ptr<Worker>& known) { return known.expired(); });
        shared->workers.push_back(worker);
    }
    return std::make_shared<WorkerQueue>(shared, std::move(worker));
}

} // namespace

QtDispatch::QtDispatch()
    : m_shared(std::make_shared<Shared>())
    , m_main(std::make_shared<MainQueue>(m_shared)) {
    // The constructing thread becomes the main thread: its id is recorded, and the context object
    // belongs to it, so queued calls run in its event loop.
    m_shared->mainThread = std::this_thread::get_id();
    m_shared->context = new QObject;
}

QtDispatch::~QtDispatch() {
    std::thread timerThread;
    std::vector<std::shared_ptr<Worker>> workers;
    decltype(m_shared->timeline) timeline;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->isStopping = true;
        m_shared->changed.notify_all();
        timerThread = std::move(m_shared->timerThread);
        for (const auto& known : m_shared->workers) {
            if (auto worker = known.lock())
                workers.push_back(std::move(worker));
        }
    }
    // Joined without the lock, which the timer thread needs to see that stopping has begun.
    if (timerThread.joinable())
        timerThread.join();
    {
        std::lock_guard lock(m_shared->mutex);
        // Entries own queues, which own the shared state, which owns the timeline; emptying it
        // breaks that cycle. The local copy is destroyed on return, with the lock released, since
        // destroying entries can run other destructors.
        std::swap(timeline, m_shared->timeline);
    }
    for (const auto& worker : workers)
        worker->closeAndDrop();
    workers.clear();

    // Running items may still wait for the main thread; answer them until every thread ended.
    std::unique_lock lock(m_shared->mutex);
    // An ended thread is listed in both containers, so equal sizes mean that none is still
    // running. Sync requests are served first, because a worker blocked on one could never end.
    while (m_shared->endedThreads.size() < m_shared->threads.size() || !m_shared->syncRequests.empty()) {
        if (!m_shared->syncRequests.empty()) {
            lock.unlock();
            m_shared->answerSyncRequests();
            lock.lock();
            continue;
        }
        m_shared->changed.wait(lock);
    }
    auto threads = std::move(m_shared->threads);
    m_shared->endedThreads.clear();
    QObject* context = std::exchange(m_shared->context, nullptr);
    lock.unlock();
    for (auto& [id, thread] : threads)
        thread.join();
    // Deleted last, on the main thread, once no worker is left; Qt discards the calls still queued
    // for it.
    delete context;
}

std::shared_ptr<Queue> QtDispatch::mainQueue() const {
    return m_main;
}

std::shared_ptr<Queue> QtDispatch::makeSerialQueue(std::string label, QueuePriority priority) {
    return makeWorkerQueue(m_shared, std::move(label), 1, priority);
}

std::shared_ptr<Queue> QtDispatch::makeConcurrentQueue(std::string label, int width, QueuePriority priority) {
    return makeWorkerQueue(m_shared, std::move(label), width, priority);
}

TimePoint QtDispatch::now() const {
    return DispatchClock::now();
}

WorkItem QtDispatch::after(Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<const std::function<void()>>(std::move(work));
    // Work without delay goes straight to the queue, keeping its place among the caller's other
    // async() calls instead of passing through the timer thread.
    if (delay <= Duration::zero()) {
        queue->async([shared, cancelled] {
            if (!*cancelled)
                (*shared)();
        });
    } else {
        m_shared->schedule(
            {now() + delay, 0, queue, std::move(shared), cancelled, Duration::zero(), nullptr});
    }
    return WorkItem(cancelled);
}

Timer QtDispatch::every(Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    // fire() treats an interval of zero or less as a single shot, so such a timer would not
    // repeat. The first tick comes one interval from now.
    if (interval <= Duration::zero())
        throw std::invalid_argument("timer interval must be positive");
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_shared->schedule(
        {now() + interval, 0, queue, std::make_shared<const std::function<void()>>(std::move(work)),
            cancelled, interval, std::make_shared<std::atomic<bool>>(false)});
    return Timer(cancelled);
}

void QtDispatch::runOnMainAndWait(const std::function<void()>& work) {
    // Waiting here on the main thread would block the very thread that answers requests.
    if (m_main->isCurrent()) {
        work();
        return;
    }
    bool done = false;
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->context)
        throw std::runtime_error("the main queue has stopped");
    m_shared->syncRequests.emplace_back(&work, &done);
    // Posted even while stopping: the destructor answers the request, and the event finds nothing.
    QMetaObject::invokeMethod(
        m_shared->context, [shared = m_shared] { shared->answerSyncRequests(); }, Qt::QueuedConnection);
    // Wakes the destructor too, which may be waiting on `changed` for the threads to end and then
    // answers the request itself.
    m_shared->changed.notify_all();
    m_shared->changed.wait(lock, [&] { return done; });
}

} // namespace velmora
