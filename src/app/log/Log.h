// Opt-in debug trace on standard error, switched on by VELMORA_LOG=1; free when off.
#pragma once

#include "platform/LineOutput.h"

#include <string>
#include <string_view>
#include <utility>

namespace velmora::Log {

// Read once from the environment, at first use, thread-safely; later changes have no effect.
bool isEnabled();

// Only the exact value "1" switches logging on; `value` is null when the variable is unset.
bool isEnabledBy(const char* value);

// Seconds since 1 January 2001 00:00:00 UTC, the reference date of the timestamps.
double secondsSinceReferenceDate();

// "%.3f " of the time modulo 1000: orders and spaces nearby lines, says nothing about the hour.
std::string linePrefix(double secondsSinceReferenceDate);

// `debug` with the flag and the destination given; the seam for tests.
template<typename Message, typename Sink> void debugTo(bool enabled, Sink&& sink, Message&& message) {
    if (!enabled)
        return;
    // The time is taken before the message is built, which may be slow.
    std::string line = linePrefix(secondsSinceReferenceDate());
    line += std::forward<Message>(message)();
    line += '\n';
    sink(std::string_view(line));
}

// `message` is a callable returning the text; it is evaluated only when logging is on, so callers
// may build expensive messages inline: Log::debug([&] { return "focus " + label; });
template<typename Message> void debug(Message&& message) {
    debugTo(isEnabled(), writeLineToStandardError, std::forward<Message>(message));
}

} // namespace velmora::Log
