// SIGTERM, SIGINT and SIGHUP delivered on the main loop instead of inside a signal handler.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace velmora {

// The handlers only write the signal's number into a pipe that the main loop watches, so that
// what follows a signal (restoring the desktop's switcher) runs as ordinary main-thread code. One
// instance at a time; its destruction puts the default actions back.
class TerminationSignals : public QObject {
public:
    static constexpr int signalNumbers[] = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */};

    // `onSignal` runs on the main thread with the signal's number.
    explicit TerminationSignals(std::function<void(int)> onSignal);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

private:
    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace velmora
