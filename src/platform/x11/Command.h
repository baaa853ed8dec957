// Runs a program with an argument vector (never through a shell) and collects what it prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::x11 {

struct CommandResult {
    int exitStatus = -1; // -1 when the program did not exit normally
    std::string output; // standard output; standard error is discarded
};

// Blocks until the program has ended. Absent when it could not be started; argv[0] is looked up
// in PATH.
std::optional<CommandResult> runCommand(const std::vector<std::string>& argv);

} // namespace velmora::x11
