// Runs a program with an argument vector and collects what it prints.
#include "platform/x11/Command.h"

#include "platform/SpawnAttributes.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::x11 {

std::optional<CommandResult> runCommand(
    const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    if (argv.empty())
        return std::nullopt;
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    // The application ignores or blocks some signals for its own handling; the program starts
    // with the ordinary dispositions, in a group of its own, so that what it starts is killed with
    // it at the deadline.
    const SpawnAttributes attributes(SpawnAttributes::Grouping::ownGroup);
    int output[2];
    if (!attributes.isValid() || pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int error
        = posix_spawnp(&child, argv[0].c_str(), &actions, attributes.get(), arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (error != 0) {
        close(output[0]);
        return std::nullopt;
    }

    CommandResult result;
    char buffer[4096];
    // Until the output closes: the program has ended, or handed its output to what it started.
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd readable {output[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            result.isTimedOut = true;
            break;
        }
        const ssize_t count = read(output[0], buffer, sizeof buffer);
        if (count > 0)
            result.output.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    if (result.isTimedOut)
        kill(-child, SIGKILL);
    for (;;) {
        const pid_t ended = waitpid(child, &status, result.isTimedOut ? 0 : WNOHANG);
        if (ended == child)
            break;
        if (ended < 0) {
            if (errno == EINTR)
                continue;
            return result;
        }
        // Its output is closed but it still runs: it has the rest of the deadline.
        if (std::chrono::steady_clock::now() >= end) {
            result.isTimedOut = true;
            kill(-child, SIGKILL);
        } else {
            usleep(10000);
        }
    }
    if (result.isTimedOut)
        return result;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

} // namespace velmora::x11
