// SIGTERM, SIGINT and SIGHUP delivered on the main loop instead of inside a signal handler.
#include "app/shell/TerminationSignals.h"

#include "app/log/Log.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace velmora {

namespace {

// Written by the handler, which may run on any thread.
volatile sig_atomic_t writeEnd = -1;

// Runs inside the signal handler, so it is limited to async-signal-safe calls: write() is one,
// logging or allocating is not.
void relay(int signalNumber) {
    // write() may change errno, and the interrupted code may be about to read its own value.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    if (writeEnd >= 0) [[maybe_unused]]
        const auto written = write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal)) {
    // Without a pipe no handler is installed: the signals keep their actions and isInstalled()
    // stays false.
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // One activation may stand for several signals, so the pipe is read until empty; being
        // non-blocking, it then returns -1 instead of stalling the main loop.
        while (read(m_pipe[0], &byte, 1) == 1) {
            Log::debug([&] { return "signal " + std::to_string(int(byte)) + " received"; });
            if (m_onSignal)
                m_onSignal(byte);
        }
    });
    struct sigaction action { };
    action.sa_handler = relay;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Last, so that the pipe and its notifier are ready before the first signal can reach relay().
    for (const int signalNumber : signalNumbers)
        sigaction(signalNumber, &action, nullptr);
}

// The reverse order of the constructor: handlers go first, then writeEnd, then the descriptors, so
// a later signal does not write to a closed pipe.
TerminationSignals::~TerminationSignals() {
    for (const int signalNumber : signalNumbers)
        std::signal(signalNumber, SIG_DFL);
    writeEnd = -1;
    for (const int descriptor : m_pipe) {
        if (descriptor >= 0)
            close(descriptor);
    }
}

} // namespace velmora
