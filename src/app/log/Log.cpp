// The debug log's flag, clock and prefix.
#include "app/log/Log.h"

#include "core/EnvironmentFlag.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::Log {

namespace {

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr double referenceDateUnixSeconds = 978307200;

} // namespace

bool isEnabledBy(const char* value) {
    return isFlagOn(value);
}

bool isEnabled() {
    static const bool enabled = isEnabledBy(std::getenv("VELMORA_LOG"));
    return enabled;
}

double secondsSinceReferenceDate() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - referenceDateUnixSeconds;
}

std::string linePrefix(double seconds) {
    double remainder = std::fmod(seconds, 1000.0);
    if (!std::isfinite(remainder))
        remainder = 0;
    // Counted in whole milliseconds so that a time just under a wrap reads 0.000, not 1000.000, and
    // a clock set before 2001 still gives a number in [0, 1000).
    long long millis = std::llround(remainder * 1000.0) % 1000000;
    if (millis < 0)
        millis += 1000000;
    char text[16];
    std::snprintf(text, sizeof text, "%lld.%03lld ", millis / 1000, millis % 1000);
    return text;
}

} // namespace velmora::Log
