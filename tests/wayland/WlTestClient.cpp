// Runs the Wayland test client (tools/wltestwin) as a child process.
#include "WlTestClient.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The constructor spawns the client with a pipe on each of its standard input and output and
// counts "ready " lines; afterwards send() writes commands to one pipe and waitForLine() reads
// reports from the other. Both waits go through nextLine(), which keeps text beyond the returned
// line in m_buffer for the next call. The destructor ends and collects the child.
extern char** environ;

namespace velmora::test {

WlTestClient::WlTestClient(
    const std::vector<std::string>& options, int windows, std::chrono::milliseconds timeout) {
    const char* path = VELMORA_WLTESTWIN_PATH;
    int output[2];
    int input[2];
    // The original descriptors close at exec, while the copies made by dup2 stay open as the
    // child's standard streams.
    if (pipe2(output, O_CLOEXEC) != 0)
        return;
    if (pipe2(input, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return;
    }
    std::vector<char*> argv {const_cast<char*>(path)};
    for (const std::string& option : options)
        argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    if (posix_spawn(&m_pid, path, &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read() could not report end of file after the client
    // exits.
    close(output[1]);
    close(input[0]);
    // Stored before the check for a failed spawn, so that the destructor closes them in that case
    // too.
    m_output = output[0];
    m_input = input[1];
    if (m_pid < 0)
        return;
    // One deadline covers all windows together, not each in turn.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int ready = 0;
    while (ready < windows) {
        const auto line = nextLine(deadline);
        if (!line)
            return;
        if (line->starts_with("ready "))
            ++ready;
    }
    m_isReady = true;
}

WlTestClient::~WlTestClient() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
    if (m_input >= 0)
        close(m_input);
}

void WlTestClient::send(const std::string& command) {
    const std::string line = command + "\n";
    [[maybe_unused]] const ssize_t written = write(m_input, line.data(), line.size());
}

std::optional<std::string> WlTestClient::nextLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        // Rounded up, so 0.4 ms left polls for 1 ms instead of giving up early.
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_output < 0)
            return std::nullopt;
        pollfd fd {m_output, POLLIN, 0};
        const int polled = poll(&fd, 1, static_cast<int>(left.count()));
        // A signal cut the wait short; the next round computes the remaining time afresh.
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t count = read(m_output, chunk, sizeof chunk);
        // At end of file, an unfinished last line stays in m_buffer and is not returned.
        if (count <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> WlTestClient::waitForLine(
    const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = nextLine(deadline))
        if (line->starts_with(prefix))
            return line;
    return std::nullopt;
}

} // namespace velmora::test
