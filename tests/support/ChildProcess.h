// Child processes for tests: start one, read the first line it prints, collect its exit status,
// all with bounded waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::test {

// Starts argv[0] (looked up in PATH unless it holds a '/') with the arguments; its standard
// output goes to a pipe whose reading end is stored in `output` when given. -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, int* output = nullptr);

// The first line the child prints on `output` within ten seconds, without its newline; closes
// `output`.
std::string firstLine(int output);

// The exit status of a child, collected once it has ended within the timeout; nothing when it
// did not end in time or did not exit normally.
std::optional<int> exitStatusWithin(pid_t pid, std::chrono::milliseconds timeout);

} // namespace velmora::test
