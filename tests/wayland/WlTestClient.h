// Runs the Wayland test client (tools/wltestwin) as a child process, tells it what to do and reads
// what it reports, with bounded waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::test {

using namespace std::chrono_literals;

class WlTestClient {
public:
    // Starts wltestwin with these options and waits until its `windows` windows are ready;
    // isReady() is false if that did not happen within the timeout.
    explicit WlTestClient(
        const std::vector<std::string>& options, int windows = 1, std::chrono::milliseconds timeout = 5s);
    ~WlTestClient();
    WlTestClient(const WlTestClient&) = delete;
    WlTestClient& operator=(const WlTestClient&) = delete;

    bool isReady() const { return m_isReady; }
    pid_t pid() const { return m_pid; }
    // One command line on its standard input ("title TEXT", "close").
    void send(const std::string& command);
    // The next line of output that starts with the prefix (earlier lines are dropped), or nothing
    // when none comes within the timeout or the client ended.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout = 5s);

private:
    std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_isReady = false;
    std::string m_buffer;
};

} // namespace velmora::test
