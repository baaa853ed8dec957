// The built-in switcher guard: hot keys off and on, the stored flag, and the watchdog process.
#include "app/input/NativeSwitcherGuard.h"

#include "app/log/Log.h"
#include "platform/Platform.h"
#include "platform/SpawnAttributes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmora::NativeSwitcherGuard {

namespace {

// The running watchdog of this process, if any.
std::optional<pid_t> watcher;

// Started from this very executable, even if its file has been replaced since.
constexpr const char* ownExecutable = "/proc/self/exe";

std::optional<pid_t> startWatchdog() {
    std::string program(ownExecutable);
    std::string flag(watchdogArgument);
    std::string pid = std::to_string(getpid());
    char* const argv[] = {program.data(), flag.data(), pid.data(), nullptr};

    // The application ignores or blocks its termination signals to handle them on the main loop;
    // the watchdog must die of them, so that restoreNative() can end it. Its own process group
    // keeps the terminal's signals (Ctrl-\ crashing the application) from taking it along.
    const SpawnAttributes attributes(SpawnAttributes::Grouping::ownGroup);
    if (!attributes.isValid())
        return std::nullopt;
    // Only standard input, output and error: a descriptor the application left open (a lock, a
    // socket) must not outlive it in the watchdog.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = -1;
    const int error = posix_spawn(&child, ownExecutable, &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::nullopt;
    Log::debug([&] { return "native switcher watchdog " + std::to_string(child) + " started"; });
    return child;
}

void endWatchdog(pid_t pid) {
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
}

bool hasEnded(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A process that has exited but whose parent has not collected it yet is still found by
    // kill(); its state in /proc tells.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size())
        return false;
    const char state = line[nameEnd + 2];
    return state == 'Z' || state == 'X';
}

bool isAnyStillOff(const Platform& platform) {
    const auto& isEnabled = platform.privateFunctions.isSymbolicHotKeyEnabled;
    return isEnabled && std::any_of(std::begin(hotKeys), std::end(hotKeys), [&](std::int32_t hotKey) {
        return !isEnabled(hotKey);
    });
}

// Restores once the application has ended; tries again a few times, since a desktop's settings
// service can be busy for a moment. What stays off is restored at the next start.
void restoreAfterExit(const SymbolicHotKeySwitch& setSymbolicHotKey) {
    using std::chrono::milliseconds;
    for (const milliseconds pause :
        {milliseconds(0), milliseconds(250), milliseconds(500), milliseconds(1000), milliseconds(2000)}) {
        std::this_thread::sleep_for(pause);
        bool isRestored = true;
        for (const std::int32_t hotKey : hotKeys)
            isRestored = setSymbolicHotKey(hotKey, true) == 0 && isRestored;
        if (isRestored)
            return;
        Log::debug([] { return std::string("restoring the native switcher failed"); });
    }
    Log::debug([] { return std::string("the native switcher could not be restored"); });
}

} // namespace

bool disableNative() {
    const Platform& platform = Platform::current();
    const auto& setSymbolicHotKey = platform.privateFunctions.setSymbolicHotKey;
    if (!setSymbolicHotKey)
        return false;
    // First, so that a crash from here on is still repaired at the next start.
    if (platform.defaults)
        platform.defaults->setValue(disabledFlagKey, true);
    bool isAnyOff = false;
    for (const std::int32_t hotKey : hotKeys)
        isAnyOff = setSymbolicHotKey(hotKey, false) == 0 || isAnyOff;
    // A desktop whose bindings are unknown switches nothing off; a failure half-way may have.
    if (!isAnyOff && !isAnyStillOff(platform)) {
        if (platform.defaults)
            platform.defaults->setValue(disabledFlagKey, false);
        return false;
    }
    if (!watcher)
        watcher = startWatchdog();
    return true;
}

bool restoreNative() {
    const Platform& platform = Platform::current();
    const auto& setSymbolicHotKey = platform.privateFunctions.setSymbolicHotKey;
    if (!setSymbolicHotKey)
        return false;
    bool isRestored = true;
    for (const std::int32_t hotKey : hotKeys)
        isRestored = setSymbolicHotKey(hotKey, true) == 0 && isRestored;
    // Until the system confirms, the flag and the watchdog stay: a later try, the watchdog at the
    // end or the next start restores.
    if (!isRestored || isAnyStillOff(platform)) {
        Log::debug([] { return std::string("native switcher not confirmed back on"); });
        return false;
    }
    if (platform.defaults)
        platform.defaults->setValue(disabledFlagKey, false);
    if (watcher) {
        endWatchdog(*watcher);
        watcher.reset();
    }
    return true;
}

void repairAtStart() {
    const Platform& platform = Platform::current();
    if (!platform.privateFunctions.setSymbolicHotKey)
        return;
    const bool isFlagged
        = platform.defaults && platform.defaults->value(disabledFlagKey) == DefaultsValue(true);
    if (isFlagged || isAnyStillOff(platform))
        restoreNative();
}

std::optional<std::int32_t> watchdogTarget(std::span<const std::string_view> arguments) {
    if (arguments.size() != 3 || arguments[1] != watchdogArgument)
        return std::nullopt;
    std::string_view number = arguments[2];
    const bool isNegative = number.starts_with('-');
    if (isNegative || number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    const std::uint64_t limit
        = std::uint64_t(std::numeric_limits<std::int32_t>::max()) + (isNegative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(isNegative ? -value : value);
}

bool runIfRequested(
    int argc, const char* const* argv, const std::function<SymbolicHotKeySwitch()>& makeSwitch) {
    const std::vector<std::string_view> arguments(argv, argv + argc);
    const std::optional<std::int32_t> pid = watchdogTarget(arguments);
    if (!pid)
        return false;
    waitForExit(*pid);
    Log::debug([&] { return "process " + std::to_string(*pid) + " ended: restoring the native switcher"; });
    if (const SymbolicHotKeySwitch setSymbolicHotKey = makeSwitch ? makeSwitch() : SymbolicHotKeySwitch())
        restoreAfterExit(setSymbolicHotKey);
    return true;
}

void waitForExit(std::int32_t pid) {
    // Zero and negative numbers name process groups, never the application.
    if (pid <= 0)
        return;
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        pollfd exited {descriptor, POLLIN, 0};
        while (poll(&exited, 1, -1) < 0 && errno == EINTR) { }
        close(descriptor);
        return;
    }
    if (errno == ESRCH)
        return;
    waitForExitByPolling(pid, std::chrono::milliseconds(250));
}

void waitForExitByPolling(std::int32_t pid, std::chrono::milliseconds interval) {
    if (pid <= 0)
        return;
    while (!hasEnded(pid))
        std::this_thread::sleep_for(interval);
}

} // namespace velmora::NativeSwitcherGuard
