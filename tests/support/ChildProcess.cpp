// Child processes for tests: posix_spawn with an optional pipe, pidfd waits.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child, optionally with its standard output on a pipe, and waits for its output or its
// end through poll, so that a hanging child cannot hang the test. The descriptor that spawn hands
// out goes to firstLine, which closes it. The pid goes to exitStatusWithin, which reaps the child
// if it ended in time.
extern char** environ;

namespace velmora::test {

pid_t spawn(const std::vector<std::string>& argv, int* output) {
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    if (output) {
        // Both ends close in the child at exec; the dup2 copy on standard output does not inherit
        // the flag and stays open.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, pointers.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The parent must drop its writing end, or reading would never reach end of file after the
        // child exits.
        close(pipeEnds[1]);
        *output = pipeEnds[0];
    }
    return pid;
}

std::string firstLine(int output) {
    std::string said;
    char buffer[64];
    pollfd readable {output, POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&readable, 1, 10000) == 1) {
        const ssize_t count = read(output, buffer, sizeof buffer);
        if (count <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(count));
    }
    close(output);
    // Without a newline, find gives npos and substr keeps all that was read.
    return said.substr(0, said.find('\n'));
}

std::optional<int> exitStatusWithin(pid_t pid, std::chrono::milliseconds timeout) {
    // A pidfd polls readable once its process has ended, which gives waiting for a child a timeout
    // that waitpid lacks.
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended {descriptor, POLLIN, 0};
    const bool hasEnded = descriptor >= 0 && poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
    if (descriptor >= 0)
        close(descriptor);
    int status = 0;
    // waitpid runs only after the child has ended, so it does not block; a child killed by a
    // signal is reaped here but yields nothing.
    if (!hasEnded || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace velmora::test
