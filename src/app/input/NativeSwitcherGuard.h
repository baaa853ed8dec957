// The built-in switcher guard: the desktop's own switcher off while Velmora uses its keys.
// It comes back however the process ends: a stored flag, a watchdog process and a repair at the
// next start.
#pragma once

#include "platform/HotKeySwitch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::NativeSwitcherGuard {

// True from just before the hot keys go off until just after this application turns them on.
inline constexpr std::string_view disabledFlagKey = "nativeSwitcherDisabledByVelmora";
inline constexpr std::string_view watchdogArgument = "--restore-native-switcher-after";
// The hot keys of the desktop's switcher: forwards, backwards, within one application.
inline constexpr std::int32_t hotKeys[] = {1, 2, 6};

// All use the installed platform's symbolic hot-key switch and defaults store, on the main
// thread, and do nothing when the platform has no switch.
// True when the hot keys are off and the watchdog watches.
bool disableNative();
// True when the hot keys are confirmed on again; until then the flag and the watchdog stay.
bool restoreNative();
// At start: restores whatever an earlier run left off, by the flag or by what the platform reads.
void repairAtStart();

// The process a watchdog command line names: exactly the program, `watchdogArgument` and a
// decimal number that fits 32 bits (an optional sign, nothing else); absent for any other.
std::optional<std::int32_t> watchdogTarget(std::span<const std::string_view> arguments);

// Called first in main. True when this process was started as a watchdog: it has waited for its
// application to end and turned the hot keys back on with the switch `makeSwitch` gives then.
bool runIfRequested(
    int argc, const char* const* argv, const std::function<SymbolicHotKeySwitch()>& makeSwitch);

// Blocks until the process has ended; returns at once for a number that names no single process.
void waitForExit(std::int32_t pid);
// The way of waiting where process descriptors are unavailable: looks every `interval`.
void waitForExitByPolling(std::int32_t pid, std::chrono::milliseconds interval);

} // namespace velmora::NativeSwitcherGuard
