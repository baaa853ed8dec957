// A Dispatch for tests of code that posts from its own threads: the test's thread is the main
// thread and runs the main queue's items when the test waits for something.
#pragma once

#include "platform/Dispatch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::test {

// Work queues run their items one at a time on a thread of their own; delayed items and timers
// are started by one timer thread. Thread-safe, as Dispatch requires.
class ThreadedDispatch final : public Dispatch {
public:
    ThreadedDispatch();
    ~ThreadedDispatch() override;
    ThreadedDispatch(const ThreadedDispatch&) = delete;
    ThreadedDispatch& operator=(const ThreadedDispatch&) = delete;

    std::shared_ptr<Queue> mainQueue() const override;
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QueuePriority priority) override;
    std::shared_ptr<Queue> makeConcurrentQueue(std::string label, int width, QueuePriority priority) override;
    TimePoint now() const override { return DispatchClock::now(); }
    WorkItem after(Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) override;
    Timer every(Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) override;

    // Runs main-queue items on the calling (main) thread until `condition` holds after an item,
    // or the timeout passes; returns whether it holds.
    bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

protected:
    void runOnMainAndWait(const std::function<void()>& work) override;

private:
    class MainQueue;
    class WorkerQueue;
    struct Delayed {
        std::shared_ptr<Queue> queue;
        std::function<void()> work;
        CancelFlag cancelled;
        Duration interval {};
    };

    void runTimers();

    std::shared_ptr<MainQueue> m_main;
    std::mutex m_timerMutex;
    std::condition_variable m_timerChanged;
    std::multimap<TimePoint, Delayed> m_delayed;
    bool m_isStopping = false;
    std::thread m_timerThread;
};

} // namespace velmora::test
