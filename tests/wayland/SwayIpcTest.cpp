// Sway's IPC framing and the request deadline, against a small local server that answers as told.
#include "platform/wayland/SwayIpc.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;

// Exercises the frame reader on bytes in memory, then the IPC client over real Unix sockets.
// FakeSway listens on a socket in the temporary directory and runs its own thread, which cuts
// requests into frames with the same reader and writes back whatever the test's callback returns.
// Its connection count shows whether the client kept its socket or opened a new one. The remaining
// tests cover connections that cannot be made: a full queue, a missing path and an overlong one.
TEST(SwayFrameReader, CutsAStreamIntoFramesWhateverTheChunks) {
    const std::string stream = encodeSwayMessage(4, R"({"a":1})") + encodeSwayMessage(0x80000003, "")
        + encodeSwayMessage(9, "tail");
    SwayFrameReader reader;
    std::vector<SwayFrame> frames;
    // One byte at a time: headers and payloads split anywhere.
    for (char byte : stream) {
        // The inner loop has drained each complete frame, so the reader always lacks at least one
        // byte here.
        EXPECT_GE(reader.missingBytes(), 1u);
        reader.append(std::string_view(&byte, 1));
        while (std::optional<SwayFrame> frame = reader.next())
            frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, 4u);
    EXPECT_EQ(frames[0].payload, R"({"a":1})");
    EXPECT_EQ(frames[1].type, 0x80000003u);
    EXPECT_EQ(frames[1].payload, "");
    EXPECT_EQ(frames[2].payload, "tail");
    EXPECT_FALSE(reader.broken());
}

TEST(SwayFrameReader, AWrongMagicOrAnOversizedPayloadBreaksTheStream) {
    SwayFrameReader wrongMagic;
    wrongMagic.append("i3-ipX" + encodeSwayMessage(1, "").substr(6));
    // The magic is the six bytes "i3-ipc"; substr(6) keeps the rest of a valid header, so only the
    // magic's last letter is wrong.
    EXPECT_FALSE(wrongMagic.next());
    EXPECT_TRUE(wrongMagic.broken());

    // The header alone announces the size: nothing of the payload is waited for or kept.
    SwayFrameReader oversized(1024);
    // The header is 14 bytes: six of magic, four of length, four of type. It announces 1025 bytes,
    // one more than the limit given to this reader.
    oversized.append(encodeSwayMessage(4, std::string(1025, 'x')).substr(0, 14));
    EXPECT_FALSE(oversized.next());
    EXPECT_TRUE(oversized.broken());
    // A broken reader stays broken: even a well-formed message appended afterwards gives no frame.
    oversized.append(encodeSwayMessage(4, "{}"));
    EXPECT_FALSE(oversized.next());
}

// Accepts one connection after another and answers each request with what `answer` gives for
// its type (nothing: stay silent).
class FakeSway {
public:
    // The socket listens before the thread starts and before the constructor returns, so a test
    // can connect at once. The pid in the name keeps test processes running side by side apart,
    // and a file left at that path is removed first because bind fails on an existing one.
    explicit FakeSway(std::function<std::optional<std::string>(std::uint32_t type)> answer)
        : m_answer(std::move(answer)) {
        m_path = std::filesystem::temp_directory_path() / ("velmora-fake-sway-" + std::to_string(getpid()));
        std::filesystem::remove(m_path);
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listener, 4), 0);
        m_thread = std::thread([this] { serve(); });
    }
    // The shutdown wakes the thread out of accept, which then fails and ends serve(). A thread
    // still reading from a client leaves that loop only when the client's end closes; the tests
    // declare `ipc` after the server, so it is destroyed first and the join can finish.
    ~FakeSway() {
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
        std::filesystem::remove(m_path);
    }
    std::string path() const { return m_path; }
    int connections() const { return m_connections; }

private:
    // Serves one client at a time: a further connection waits in the listen queue until the
    // current client closes. Each connection gets a fresh reader, so half a frame from an earlier
    // socket cannot spill into the next.
    void serve() {
        for (;;) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            ++m_connections;
            SwayFrameReader reader;
            char buffer[4096];
            ssize_t got;
            while ((got = read(client, buffer, sizeof buffer)) > 0) {
                reader.append(std::string_view(buffer, static_cast<std::size_t>(got)));
                while (std::optional<SwayFrame> frame = reader.next())
                    if (std::optional<std::string> reply = m_answer(frame->type)) [[maybe_unused]]
                        auto sent = write(client, reply->data(), reply->size());
            }
            close(client);
        }
    }

    // Called on the server thread, so state that a test captures must outlive the server and
    // tolerate access from there.
    std::function<std::optional<std::string>(std::uint32_t)> m_answer;
    std::string m_path;
    int m_listener = -1;
    std::atomic<int> m_connections {0};
    std::thread m_thread;
};

TEST(SwayIpc, RunsCommandsAndReadsReplies) {
    FakeSway sway([](std::uint32_t type) -> std::optional<std::string> {
        // One result per command in the list: the second failed, so runCommand reports false for
        // the whole although the first succeeded.
        if (type == 0)
            return encodeSwayMessage(0, R"([{"success":true},{"success":false,"error":"no"}])");
        return encodeSwayMessage(type, R"({"nodes":[]})");
    });
    const auto ipc = SwayIpc::connect(sway.path());
    ASSERT_TRUE(ipc);
    EXPECT_EQ(ipc->runCommand("focus; nop"), false);
    EXPECT_EQ(ipc->getTree(), nlohmann::json::parse(R"({"nodes":[]})"));
    // Both requests went over the one socket; a good reply does not cost the connection.
    EXPECT_EQ(sway.connections(), 1);
}

TEST(SwayIpc, ASilentOrOversizedReplyEndsAtTheDeadlineAndTheNextRequestStartsAfresh) {
    std::atomic<int> requests {0};
    FakeSway sway([&](std::uint32_t type) -> std::optional<std::string> {
        // The counter gives its old value: request 0 gets silence, request 1 a bad header, and
        // later ones an empty array.
        switch (requests++) {
        case 0:
            return std::nullopt; // silent
        case 1:
            return encodeSwayMessage(type, std::string(swayMaxPayloadBytes + 1, ' ')).substr(0, 14);
        default:
            return encodeSwayMessage(type, "[]");
        }
    });
    const auto ipc = SwayIpc::connect(sway.path());
    ASSERT_TRUE(ipc);
    EXPECT_FALSE(ipc->getWorkspaces(100ms));
    EXPECT_FALSE(ipc->getWorkspaces(5s));
    EXPECT_EQ(ipc->getWorkspaces(), nlohmann::json::array());
    // The silent and the broken reply each cost their socket: no late reply answers a later request.
    EXPECT_EQ(sway.connections(), 3);
}

// A sway that has stopped accepting: its listening socket's queue is full, and connecting to it
// waits until the deadline, not for ever.
TEST(SwayIpc, ASwayThatAcceptsNoMoreConnectionsIsNoConnectionAtTheDeadline) {
    const std::string path
        = std::filesystem::temp_directory_path() / ("velmora-full-sway-" + std::to_string(getpid()));
    std::filesystem::remove(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a backlog of 0 still admits one waiting connection; the next blocking connect has
    // to wait for room.
    ASSERT_EQ(listen(listener, 0), 0);
    // The one connection the queue holds, never accepted.
    const int queued = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Both attempts run on threads of their own, so that one without a working deadline leaves
    // this thread free to notice and release it.
    auto connecting = std::async(std::launch::async, [&] { return SwayIpc::connect(path) != nullptr; });
    auto subscribing = std::async(
        std::launch::async, [&] { return SwayEvents::subscribe(path, {"window"}, 200ms) != nullptr; });
    // Both results are taken before the listener closes, since closing it would also end an
    // unbounded wait and hide the failure.
    const bool isConnectBounded = connecting.wait_for(5s) == std::future_status::ready;
    const bool isSubscribeBounded = subscribing.wait_for(5s) == std::future_status::ready;
    // Closing the listener releases a connect that still waits, so that the test ends either way.
    close(listener);
    EXPECT_TRUE(isConnectBounded);
    EXPECT_TRUE(isSubscribeBounded);
    EXPECT_FALSE(connecting.get());
    EXPECT_FALSE(subscribing.get());
    close(queued);
    std::filesystem::remove(path);
}

TEST(SwayIpc, AnUnreachableSocketIsNoConnection) {
    EXPECT_FALSE(SwayIpc::connect("/nonexistent/velmora/sway.sock"));
    // 200 characters do not fit in sun_path, which holds 108 bytes on Linux, so such a path must
    // be refused, not cut short.
    EXPECT_FALSE(SwayIpc::connect(std::string(200, 'x')));
    EXPECT_FALSE(SwayEvents::subscribe("/nonexistent/velmora/sway.sock", {"window"}));
}

} // namespace
} // namespace velmora::wayland
