// Runs a program with an argument vector (never through a shell) and collects what it prints.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::x11 {

struct CommandResult {
    int exitStatus = -1; // -1 when the program did not exit normally
    std::string output; // standard output; standard error is discarded
    bool isTimedOut = false; // killed at the deadline, with what it had printed by then
};

// How long a desktop's settings tool may take before it counts as hung.
inline constexpr std::chrono::milliseconds commandDeadline {5000};

// Blocks until the program has ended, at most until the deadline: then the program and whatever it
// started are killed. Absent when it could not be started; argv[0] is looked up in PATH.
std::optional<CommandResult> runCommand(
    const std::vector<std::string>& argv, std::chrono::milliseconds deadline = commandDeadline);

// Runs in-process work that talks to a desktop service (dconf, kglobalaccel) on a thread of its
// own and waits until the deadline: a stopped or hung session bus would otherwise hold the caller.
// Past the deadline the result is absent and the thread is left to finish on its own.
template<typename Result, typename Work> std::optional<Result> withDeadline(Work work) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(commandDeadline) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace velmora::x11
