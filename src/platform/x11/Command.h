// Runs a program with an argument vector (never through a shell) and collects what it prints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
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

} // namespace velmora::x11
