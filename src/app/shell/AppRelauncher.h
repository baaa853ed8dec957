// Restarting the application: a child that outlives it starts the executable again.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace velmora::AppRelauncher {

// The file this process runs from, even when its path holds spaces or quotes; absent when it
// cannot be told or the file is gone.
std::optional<std::filesystem::path> ownExecutable();

// Starts a child that waits for this process to end (10 s at most) and then starts `ownExecutable()`
// again with this process's arguments, and calls `terminate`, the application's normal way out. Without an
// executable to start, or when the child cannot be started, it only terminates.
void relaunch(const std::function<void()>& terminate);

} // namespace velmora::AppRelauncher
