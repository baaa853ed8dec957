// Bounded waits on a test's own X connection: its events are read (and shown to whoever looks at
// them) until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <xcb/xcb.h>

namespace velmora::test {

// Reads the connection's events, each shown to `seen`, until the condition holds; false after the
// timeout.
bool waitForXEvents(xcb_connection_t* connection, const std::function<bool()>& condition,
    std::chrono::milliseconds timeout, const std::function<void(const xcb_generic_event_t&)>& seen = {});

} // namespace velmora::test
