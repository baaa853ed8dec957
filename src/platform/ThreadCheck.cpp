// Checks that code meant for one thread runs there.
#include "platform/ThreadCheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace velmora::ThreadCheck {

namespace {

// Passes a violation to the installed handler, or aborts in a debug build when there is none. Both
// checks end in expectOwningThread, which returns before building any text or taking the lock when
// the thread is right.
std::mutex handlerMutex;
ViolationHandler& handler() {
    static ViolationHandler installed;
    return installed;
}

} // namespace

void setViolationHandler(ViolationHandler newHandler) {
    const std::lock_guard lock(handlerMutex);
    handler() = std::move(newHandler);
}

void expectMainThread(const Dispatch& dispatch, std::source_location where) {
    expectOwningThread(dispatch.isMainThread(), where);
}

void expectOwningThread(bool isOwningThread, std::source_location where) {
    if (isOwningThread)
        return;
    const std::string place = std::string(where.function_name()) + " (" + where.file_name() + ":"
        + std::to_string(where.line()) + ")";
    ViolationHandler current;
    {
        // The handler is copied under the lock and called after its release, so a handler that
        // itself calls setViolationHandler does not deadlock.
        const std::lock_guard lock(handlerMutex);
        current = handler();
    }
    if (current) {
        current(place);
        return;
    }
#ifndef NDEBUG
    std::fprintf(stderr, "code called on a thread that does not own what it touches: %s\n", place.c_str());
    std::abort();
#endif
}

} // namespace velmora::ThreadCheck
