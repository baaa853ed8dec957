// The steps of one switch with their times in microseconds, on standard error when VELMORA_TRACE=1:
// how an Alt release becomes an active window, step by step and thread by thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora {

// Every key read is noted; a key that begins or ends a switch opens a trace with that read as its
// origin, and each step after it prints one line, "trace: +1234 us request sent", until the next
// such key or until the active window changes. Any thread; without the flag every call returns at
// once.
class SwitchTrace {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(std::string_view line)>;

    // The process's trace, switched on by the exact value "1" of VELMORA_TRACE, read once.
    static SwitchTrace& shared();
    static bool isEnabledBy(const char* value);

    SwitchTrace(bool isEnabled, Sink sink, std::function<Clock::time_point()> now = Clock::now);

    bool isEnabled() const { return m_isEnabled; }
    // A key event was read (the keyboard tap's thread, as soon as it has it).
    void keyRead();
    // The key read last begins a switch (`what` is "begin") or ends it ("commit"): its trace
    // starts, with "key read: begin" or "key read: commit" at +0.
    void keyStarts(std::string_view what);
    // A step of the switch being traced; nothing when none is.
    void step(std::string_view name);
    // The active window changed: the last step of the switch being traced, which ends its trace.
    void activeWindowChanged();

private:
    void print(std::int64_t origin, std::int64_t at, std::string_view name) const;
    std::int64_t nanoseconds() const;

    const bool m_isEnabled;
    const Sink m_sink;
    const std::function<Clock::time_point()> m_now;
    std::atomic<std::int64_t> m_lastKeyRead {0};
    // The key read of the switch being traced; 0 while none is.
    std::atomic<std::int64_t> m_origin {0};
};

} // namespace velmora
