// Restarting the application: a child that outlives it starts the executable again.
#include "app/shell/AppRelauncher.h"

#include "app/log/Log.h"
#include "platform/SpawnAttributes.h"

#include <fstream>
#include <spawn.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmora::AppRelauncher {

namespace {

// The process to wait for, the executable and its arguments come in as $1, $0 and the rest, never
// as part of the script, so no path can change what the shell does. A new instance started while
// this one still runs would find it and end, hence the wait, which also ends when only the
// process's exit status is left for its parent to collect.
constexpr const char* relaunchScript
    = "pid=$1; shift; n=0; "
      "while [ -d \"/proc/$pid\" ] && [ \"$(sed 's/.*) //' \"/proc/$pid/stat\" 2>/dev/null | cut -c1)\" != Z "
      "] "
      "&& [ \"$n\" -lt 100 ]; do sleep 0.1; n=$((n+1)); done; exec \"$0\" \"$@\"";

// The arguments this process was started with, without the program.
std::vector<std::string> ownArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');)
        arguments.push_back(argument);
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

bool startRelauncher(const std::filesystem::path& executable) {
    std::string shell("/bin/sh");
    std::string command("-c");
    std::string script(relaunchScript);
    std::string path = executable.string();
    std::string pid = std::to_string(getpid());
    std::vector<std::string> arguments = ownArguments();
    std::vector<char*> argv {shell.data(), command.data(), script.data(), path.data(), pid.data()};
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Its own session, so the terminal's hang-up that may end the application does not end it; the
    // signal handling of the application is not the new instance's.
    const SpawnAttributes attributes(SpawnAttributes::Grouping::ownSession);
    if (!attributes.isValid())
        return false;
    // The application's descriptors (its instance lock and socket among them) stay with it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = -1;
    const int error = posix_spawn(&child, shell.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    Log::debug(
        [&] { return "relaunch: " + std::to_string(child) + " starts " + path + " once this process ends"; });
    return true;
}

} // namespace

std::optional<std::filesystem::path> ownExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // A file replaced since it was started (an update) reads with this suffix; the new one at the
    // same place is the one to start.
    constexpr std::string_view deleted = " (deleted)";
    std::string text = path.string();
    if (text.ends_with(deleted))
        path = text.substr(0, text.size() - deleted.size());
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

void relaunch(const std::function<void()>& terminate) {
    if (const std::optional<std::filesystem::path> executable = ownExecutable()) {
        if (!startRelauncher(*executable))
            Log::debug([] { return std::string("relaunch: the child could not be started"); });
    }
    terminate();
}

} // namespace velmora::AppRelauncher
