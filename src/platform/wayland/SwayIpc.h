// Sway's IPC: the i3-ipc framing over the socket that $SWAYSOCK names, requests with a deadline
// and replies with a size cap, and a second socket subscribed to events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wayland {

// Message types of requests (and of their replies).
enum class SwayMessage : std::uint32_t {
    runCommand = 0,
    getWorkspaces = 1,
    subscribe = 2,
    getOutputs = 3,
    getTree = 4,
    getVersion = 7,
    getConfig = 9,
};

// Event types: the high bit set on the message type.
namespace SwayEvent {
inline constexpr std::uint32_t workspace = 0x80000000;
inline constexpr std::uint32_t window = 0x80000003;
inline constexpr std::uint32_t binding = 0x80000005;
inline constexpr std::uint32_t shutdown = 0x80000006;
} // namespace SwayEvent

// Far more than the tree of a desktop with hundreds of windows (about 2 KB each).
inline constexpr std::size_t swayMaxPayloadBytes = 16 * 1024 * 1024;

// "i3-ipc", the payload's length and the type, in the machine's byte order, then the payload.
std::string encodeSwayMessage(std::uint32_t type, std::string_view payload);

struct SwayFrame {
    std::uint32_t type = 0;
    std::string payload;
};

// Cuts a byte stream into frames. A frame with a wrong magic or a payload above the cap breaks
// the stream for good: the socket must be dropped.
class SwayFrameReader {
public:
    explicit SwayFrameReader(std::size_t maxPayloadBytes = swayMaxPayloadBytes)
        : m_maxPayload(maxPayloadBytes) { }

    void append(std::string_view bytes) { m_buffer.append(bytes); }
    // The next whole frame; absent until one has arrived, and for good once broken().
    std::optional<SwayFrame> next();
    bool broken() const { return m_broken; }
    // Bytes still needed for the frame under way (at least 1 while none is complete).
    std::size_t missingBytes() const;

private:
    std::string m_buffer;
    std::size_t m_maxPayload;
    bool m_broken = false;
};

// Where sway's IPC socket is: $SWAYSOCK; absent when unset or not a usable socket path.
std::optional<std::string> swaySocketPath();

// Requests on one socket. Thread-safe: requests from several threads go one after the other.
// A request that fails (deadline, broken frame, sway gone) drops the socket; the next request
// connects again.
class SwayIpc {
public:
    // Null when the socket cannot be reached.
    static std::unique_ptr<SwayIpc> connect(std::string socketPath);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    static constexpr std::chrono::milliseconds defaultDeadline {1000};

    // The reply's JSON; absent on failure, on a reply that is no JSON, or after the deadline.
    std::optional<nlohmann::json> request(SwayMessage type, std::string_view payload = {},
        std::chrono::milliseconds deadline = defaultDeadline);

    // Runs sway commands (";"- or ","-separated); true when every one succeeded, absent when
    // sway did not answer.
    std::optional<bool> runCommand(
        std::string_view command, std::chrono::milliseconds deadline = defaultDeadline);
    std::optional<nlohmann::json> getTree(std::chrono::milliseconds deadline = defaultDeadline) {
        return request(SwayMessage::getTree, {}, deadline);
    }
    std::optional<nlohmann::json> getWorkspaces(std::chrono::milliseconds deadline = defaultDeadline) {
        return request(SwayMessage::getWorkspaces, {}, deadline);
    }
    std::optional<nlohmann::json> getOutputs(std::chrono::milliseconds deadline = defaultDeadline) {
        return request(SwayMessage::getOutputs, {}, deadline);
    }
    // {"config": text of the loaded configuration}.
    std::optional<nlohmann::json> getConfig(std::chrono::milliseconds deadline = defaultDeadline) {
        return request(SwayMessage::getConfig, {}, deadline);
    }

private:
    explicit SwayIpc(std::string socketPath, int fd);

    std::string m_socketPath;
    std::mutex m_mutex;
    int m_fd = -1;
};

// A socket subscribed to events ("window", "workspace", "binding", ...). Its fd is read when it
// becomes readable (WaylandThread::watch); only that one thread reads it.
class SwayEvents {
public:
    // Null when sway cannot be reached or refuses the subscription before the deadline.
    static std::unique_ptr<SwayEvents> subscribe(std::string socketPath,
        const std::vector<std::string>& events,
        std::chrono::milliseconds deadline = SwayIpc::defaultDeadline);
    ~SwayEvents();
    SwayEvents(const SwayEvents&) = delete;
    SwayEvents& operator=(const SwayEvents&) = delete;

    int fd() const { return m_fd; }
    // Reads what has arrived without blocking and calls `handler` for each whole event (its
    // type and JSON; events that are no JSON are skipped). False once sway closed the socket or
    // the stream broke: drop this object then.
    bool readAvailable(const std::function<void(std::uint32_t type, const nlohmann::json& event)>& handler);

private:
    explicit SwayEvents(int fd)
        : m_fd(fd) { }

    int m_fd = -1;
    SwayFrameReader m_reader;
};

} // namespace velmora::wayland
