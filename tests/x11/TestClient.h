// Runs the test window client (tools/testwin) as a child process and reads what it reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::test {

using namespace std::chrono_literals;

class TestClient {
public:
    // Starts testwin with these options (see tools/testwin.cpp) and waits until every window it
    // opens is ready; windows() is empty if that did not happen within the timeout, which is long
    // because a loaded machine can take seconds to start a first client.
    explicit TestClient(const std::vector<std::string>& options, std::chrono::milliseconds timeout = 15s);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    pid_t pid() const { return m_pid; }
    // The windows in the order of the options, as X window ids.
    const std::vector<std::uint32_t>& windows() const { return m_windows; }

    // The next line of output that starts with the prefix (earlier lines are dropped), or nothing
    // when none comes within the timeout or the client ended.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout = 5s);
    // The exit status once the client has ended by itself, or nothing within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = 5s);

private:
    std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_output = -1;
    bool m_hasOutputEnded = false;
    std::string m_buffer;
    std::vector<std::uint32_t> m_windows;
};

} // namespace velmora::test
