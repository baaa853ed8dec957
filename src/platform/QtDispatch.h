// Production Dispatch: the Qt event loop is the main queue; work queues run on named worker threads.
#pragma once

#include "platform/Dispatch.h"

namespace velmora {

namespace detail {
struct QtDispatchShared;
}

// Create it on the main thread once the QCoreApplication exists, and destroy it there before the
// application object. Work for the main queue runs when the main thread's event loop runs.
// Destruction drops work that has not started, lets running items finish (answering their
// `syncOnMain` calls meanwhile) and joins every thread it started; queue handles that outlive it
// accept work and drop it.
class QtDispatch final : public Dispatch {
public:
    QtDispatch();
    ~QtDispatch() override;
    QtDispatch(const QtDispatch&) = delete;
    QtDispatch& operator=(const QtDispatch&) = delete;

    std::shared_ptr<Queue> mainQueue() const override;
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QueuePriority priority) override;
    // Threads are started as work arrives, up to `width`, and end after a while without work.
    std::shared_ptr<Queue> makeConcurrentQueue(std::string label, int width, QueuePriority priority) override;
    TimePoint now() const override;
    WorkItem after(Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) override;
    Timer every(Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) override;

private:
    void runOnMainAndWait(const std::function<void()>& work) override;

    std::shared_ptr<detail::QtDispatchShared> m_shared;
    std::shared_ptr<Queue> m_main;
};

} // namespace velmora
