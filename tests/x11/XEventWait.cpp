/*
 * Waits for a condition that X events bring about, by turns testing it, passing received events to
 * an optional observer and sleeping in poll() until more arrive or the time is up.
 */
#include "XEventWait.h"

#include <cstdlib>
#include <poll.h>

namespace velmora::test {

bool waitForXEvents(xcb_connection_t* connection, const std::function<bool()>& condition,
    std::chrono::milliseconds timeout, const std::function<void(const xcb_generic_event_t&)>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto take = [&](xcb_generic_event_t* event) {
        if (seen)
            seen(*event);
        std::free(event);
    };
    while (!condition()) {
        // The condition's own replies may have pulled events off the socket into xcb's queue,
        // where poll() cannot see them: look there first.
        bool hadQueued = false;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
            take(event);
            hadQueued = true;
        }
        if (hadQueued)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd {xcb_get_file_descriptor(connection), POLLIN, 0};
        // When the time is up, or poll() fails, as when a signal interrupts it, the condition gets
        // one last look, so a change that came without an event still counts.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return condition();
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            take(event);
    }
    return true;
}

} // namespace velmora::test
