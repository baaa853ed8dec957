// The velmora executable as the end-to-end tests run it: a home and XDG directories of its own
// (the user's settings are never touched; under tests/e2e/wm-session those of the private
// session), settings written before it starts, the debug log on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::e2e {

using namespace std::chrono_literals;

class VelmoraProcess {
public:
    // Creates the private directories and stores the integer settings (for example
    // {"showDelayMs", 0}) where the program's preferences read them. Does not start it.
    explicit VelmoraProcess(const std::map<std::string, std::int64_t>& settings = {});
    ~VelmoraProcess();
    VelmoraProcess(const VelmoraProcess&) = delete;
    VelmoraProcess& operator=(const VelmoraProcess&) = delete;

    // Starts the program with VELMORA_LOG=1; its standard error goes to the log file.
    bool start();
    pid_t pid() const { return m_pid; }
    bool isRunning();

    // A second copy with the same environment; its exit status, or nothing if it is still
    // running at the timeout (it is then killed).
    std::optional<int> launchAgain(std::chrono::milliseconds timeout = 5s);

    // Every line the program has logged so far.
    std::vector<std::string> logLines() const;
    std::string logText() const;
    // Waits until a logged line, from the line numbered `from` (counted from 0) on, satisfies
    // the predicate; the line, or nothing at the timeout or when the program ended first.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches,
        std::chrono::milliseconds timeout = 5s, std::size_t from = 0);
    // Logged lines whose message (after the time prefix) starts with the text.
    std::vector<std::string> linesStartingWith(const std::string& text) const;

    // SIGTERM, then the exit status (SIGKILL after the timeout).
    std::optional<int> stop(std::chrono::milliseconds timeout = 5s);

    const std::string& directory() const { return m_directory; }

private:
    pid_t spawn(const std::string& logPath);
    std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout);

    std::string m_directory;
    std::string m_logPath;
    // Set by tests/e2e/wm-session: the session's home and settings stand in for private ones.
    bool m_usesSessionHome = false;
    pid_t m_pid = -1;
    std::optional<int> m_exitStatus;
};

// The message of a log line: what follows the "123.456 " time prefix.
std::string logMessage(const std::string& line);

} // namespace velmora::e2e
