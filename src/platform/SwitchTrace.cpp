// The switch trace: origins, steps and their lines.
#include "platform/SwitchTrace.h"

#include "core/EnvironmentFlag.h"
#include "platform/LineOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora {

// Measures a switch from the key read that caused it. A key read only stores its time; keyStarts
// copies that time into m_origin, and later steps print their distance from it until
// activeWindowChanged clears it. The two atomics are the only state that changes, so threads can
// report steps without a lock.
SwitchTrace& SwitchTrace::shared() {
    static SwitchTrace trace(isEnabledBy(std::getenv("VELMORA_TRACE")), writeLineToStandardError);
    return trace;
}

bool SwitchTrace::isEnabledBy(const char* value) {
    return isFlagOn(value);
}

SwitchTrace::SwitchTrace(bool isEnabled, Sink sink, std::function<Clock::time_point()> now)
    : m_isEnabled(isEnabled)
    , m_sink(std::move(sink))
    , m_now(std::move(now)) {
}

std::int64_t SwitchTrace::nanoseconds() const {
    // Never 0, which stands for "no switch traced".
    return std::max<std::int64_t>(1, std::chrono::nanoseconds(m_now().time_since_epoch()).count());
}

void SwitchTrace::keyRead() {
    if (m_isEnabled)
        m_lastKeyRead.store(nanoseconds(), std::memory_order_relaxed);
}

void SwitchTrace::keyStarts(std::string_view what) {
    if (!m_isEnabled)
        return;
    const std::int64_t origin = m_lastKeyRead.load(std::memory_order_relaxed);
    // Still 0 when no key has been read since tracing began, so there is nothing to measure from.
    if (origin == 0)
        return;
    m_origin.store(origin, std::memory_order_relaxed);
    print(origin, origin, "key read: " + std::string(what));
}

void SwitchTrace::step(std::string_view name) {
    if (!m_isEnabled)
        return;
    // Taken before anything is formatted or written, so the cost of printing stays out of this
    // step's time.
    const std::int64_t at = nanoseconds();
    if (const std::int64_t origin = m_origin.load(std::memory_order_relaxed))
        print(origin, at, name);
}

void SwitchTrace::activeWindowChanged() {
    if (!m_isEnabled)
        return;
    const std::int64_t at = nanoseconds();
    // Reading and clearing in one operation lets just one of several simultaneous callers print
    // the last step.
    if (const std::int64_t origin = m_origin.exchange(0, std::memory_order_relaxed))
        print(origin, at, "active window changed");
}

void SwitchTrace::print(std::int64_t origin, std::int64_t at, std::string_view name) const {
    char line[160];
    // The explicit length is needed because a string_view need not end in a null character.
    const int length = std::snprintf(line, sizeof line, "trace: +%lld us %.*s\n",
        static_cast<long long>((at - origin) / 1000), static_cast<int>(name.size()), name.data());
    // snprintf returns the untruncated length, so a result of 200 is cut to the 159 characters the
    // buffer holds.
    if (length > 0)
        m_sink(
            std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1)));
}

} // namespace velmora
