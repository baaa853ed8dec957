// Runs the test window client (tools/testwin) as a child process and reads what it reports.
#include "TestClient.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace velmora::test {

TestClient::TestClient(const std::vector<std::string>& options, std::chrono::milliseconds timeout) {
    // The build's own testwin unless the environment names another.
    const char* path = std::getenv("VELMORA_TESTWIN");
    if (!path)
        path = VELMORA_TESTWIN_PATH;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    std::vector<char*> argv {const_cast<char*>(path)};
    for (const std::string& option : options)
        argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    if (posix_spawn(&m_pid, path, &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    m_output = pipeEnds[0];
    if (m_pid < 0)
        return;

    // One window per group of options (they are separated by --next), or --count of them.
    long windowCount = 0;
    long groupCount = 1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--next") {
            windowCount += std::exchange(groupCount, 1);
        } else if (options[i] == "--count" && i + 1 < options.size()) {
            groupCount = std::stol(options[++i]);
        }
    }
    windowCount += groupCount;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint32_t> ready;
    while (static_cast<long>(ready.size()) < windowCount) {
        const auto line = nextLine(deadline);
        if (!line)
            return;
        if (line->starts_with("ready "))
            ready.push_back(static_cast<std::uint32_t>(std::stoul(line->substr(6))));
    }
    // Windows become ready in the order the window manager gets to them (one on another desktop
    // or minimised only once it is listed); a client's ids grow in creation order, so sorting
    // gives the order of the options.
    std::sort(ready.begin(), ready.end());
    m_windows = std::move(ready);
}

TestClient::~TestClient() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
}

std::optional<std::string> TestClient::nextLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_output < 0 || m_hasOutputEnded)
            return std::nullopt;
        pollfd fd {m_output, POLLIN, 0};
        const int polled = poll(&fd, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t count = read(m_output, chunk, sizeof chunk);
        if (count <= 0) {
            m_hasOutputEnded = true;
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> TestClient::waitForLine(
    const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = nextLine(deadline)) {
        if (line->starts_with(prefix))
            return line;
    }
    return std::nullopt;
}

std::optional<int> TestClient::waitForExit(std::chrono::milliseconds timeout) {
    // The output ends when the client exits; only then is waiting for it bounded.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (nextLine(deadline)) { }
    if (!m_hasOutputEnded || m_pid <= 0)
        return std::nullopt;
    int status = 0;
    if (waitpid(m_pid, &status, 0) != m_pid)
        return std::nullopt;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace velmora::test
