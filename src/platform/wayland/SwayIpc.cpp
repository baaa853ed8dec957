// Sway's IPC: the i3-ipc framing, requests with a deadline, replies with a size cap, events.
#include "platform/wayland/SwayIpc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::wayland {

namespace {

constexpr std::string_view magic = "i3-ipc";
// 6 bytes of magic, then two 32-bit numbers, the payload's length and the message type: 14 bytes.
constexpr std::size_t headerBytes = magic.size() + 2 * sizeof(std::uint32_t);

using Clock = std::chrono::steady_clock;

// Rounded up, so that a fraction of a millisecond left still makes poll() wait instead of
// returning at once. A passed deadline gives 0, not a negative number, which would make poll()
// wait without limit.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A non-blocking, close-on-exec stream socket connected to `path`; -1 on failure or after the
// deadline.
int connectSocket(const std::string& path, Clock::time_point deadline) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path is refused, so the zeroed address keeps a terminating zero after
    // the copied bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A local connect waits while the listener's queue is full (a sway that has stopped accepting
    // holds every connection it has not taken, also those given up): the send timeout bounds it.
    const auto left = std::max(
        std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()), std::chrono::microseconds(1));
    const timeval timeout {
        static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        close(fd);
        return -1;
    }
    // Set only after connecting: a non-blocking connect would fail at once on a full queue instead
    // of waiting. From here on sendAll() and receiveFrame() wait in poll() and keep the deadline
    // themselves.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it the process would get
        // SIGPIPE.
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // send() may take only part of the bytes; the loop goes on with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd wait {fd, POLLOUT, 0};
        if (poll(&wait, 1, remainingMilliseconds(deadline)) <= 0)
            return false;
    }
    return true;
}

// Reads into `reader` until it holds a whole frame; absent on failure or after the deadline.
std::optional<SwayFrame> receiveFrame(int fd, SwayFrameReader& reader, Clock::time_point deadline) {
    char buffer[65536];
    for (;;) {
        // Asked before receiving, so a frame already complete in the reader is returned without
        // touching the socket.
        if (std::optional<SwayFrame> frame = reader.next())
            return frame;
        if (reader.broken())
            return std::nullopt;
        // Never asks for more than the current frame lacks, so bytes of a following frame stay in
        // the socket.
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, reader.missingBytes()), 0);
        if (got > 0) {
            reader.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        // Zero bytes mean that the peer has closed the connection; errno is looked at only for a
        // negative result.
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return std::nullopt;
        pollfd wait {fd, POLLIN, 0};
        if (poll(&wait, 1, remainingMilliseconds(deadline)) <= 0)
            return std::nullopt;
    }
}

std::optional<nlohmann::json> parse(const std::string& payload) {
    // With exceptions off, invalid JSON gives a discarded value, which becomes an absent result
    // here.
    nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace

// The numbers are in the machine's own byte order, as the protocol has them. A payload of 3 bytes
// makes a message of 6 + 4 + 4 + 3 = 17 bytes.
std::string encodeSwayMessage(std::uint32_t type, std::string_view payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string bytes(magic);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    bytes.append(payload);
    return bytes;
}

// Counts first towards the header and, once that is there, towards the payload: 14 for an empty
// buffer, and 94 when 20 bytes are held of a frame with a 100-byte payload.
std::size_t SwayFrameReader::missingBytes() const {
    if (m_buffer.size() < headerBytes)
        return headerBytes - m_buffer.size();
    std::uint32_t length = 0;
    std::memcpy(&length, m_buffer.data() + magic.size(), sizeof length);
    const std::size_t total = headerBytes + length;
    // At least 1, since a recv() of 0 bytes would return 0 and look like a closed connection.
    return total > m_buffer.size() ? total - m_buffer.size() : 1;
}

// Takes one whole frame off the front of the buffer and leaves what follows for the next call.
// Once broken the reader gives no more frames, as there is no way to find the next frame's start.
// An absent result therefore means either "not yet" or "broken", and callers ask broken() to tell
// them apart.
std::optional<SwayFrame> SwayFrameReader::next() {
    if (m_broken || m_buffer.size() < headerBytes)
        return std::nullopt;
    if (std::string_view(m_buffer).substr(0, magic.size()) != magic) {
        m_broken = true;
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, m_buffer.data() + magic.size(), sizeof length);
    std::memcpy(&type, m_buffer.data() + magic.size() + sizeof length, sizeof type);
    // Checked as soon as the header is in, before waiting for the payload, so an excessive length
    // does not make the buffer grow towards it.
    if (length > m_maxPayload) {
        m_broken = true;
        return std::nullopt;
    }
    if (m_buffer.size() < headerBytes + length)
        return std::nullopt;
    SwayFrame frame {type, m_buffer.substr(headerBytes, length)};
    m_buffer.erase(0, headerBytes + length);
    return frame;
}

std::optional<std::string> swaySocketPath() {
    const char* path = std::getenv("SWAYSOCK");
    // The same length limit as in connectSocket(), so a path returned here is one that it accepts.
    if (!path || !*path || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    return std::string(path);
}

std::unique_ptr<SwayIpc> SwayIpc::connect(std::string socketPath) {
    const int fd = connectSocket(socketPath, Clock::now() + defaultDeadline);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<SwayIpc>(new SwayIpc(std::move(socketPath), fd));
}

SwayIpc::SwayIpc(std::string socketPath, int fd)
    : m_socketPath(std::move(socketPath))
    , m_fd(fd) {
}

SwayIpc::~SwayIpc() {
    if (m_fd >= 0)
        close(m_fd);
}

std::optional<nlohmann::json> SwayIpc::request(
    SwayMessage type, std::string_view payload, std::chrono::milliseconds deadline) {
    // Taken before the lock, so time spent waiting for another thread's request counts against the
    // deadline. The lock keeps one request and its reply together on the shared socket.
    const Clock::time_point end = Clock::now() + deadline;
    std::lock_guard lock(m_mutex);
    // The socket is closed after a failed request; the next one connects again here, within its
    // own deadline.
    if (m_fd < 0)
        m_fd = connectSocket(m_socketPath, end);
    if (m_fd < 0)
        return std::nullopt;
    const auto wanted = static_cast<std::uint32_t>(type);
    SwayFrameReader reader;
    std::optional<SwayFrame> reply;
    if (sendAll(m_fd, encodeSwayMessage(wanted, payload), end)) {
        reply = receiveFrame(m_fd, reader, end);
        // Events come only on a subscribed socket, but should one arrive, it is no reply.
        while (reply && reply->type != wanted && (reply->type & 0x80000000u))
            reply = receiveFrame(m_fd, reader, end);
    }
    if (!reply || reply->type != wanted) {
        // A late reply would answer the next request: start afresh.
        close(m_fd);
        m_fd = -1;
        return std::nullopt;
    }
    // A reply that is whole but not valid JSON gives an absent result and keeps the connection,
    // since the stream is still at a frame boundary.
    return parse(reply->payload);
}

std::optional<bool> SwayIpc::runCommand(std::string_view command, std::chrono::milliseconds deadline) {
    const std::optional<nlohmann::json> reply = request(SwayMessage::runCommand, command, deadline);
    if (!reply || !reply->is_array())
        return std::nullopt;
    // One message can hold several commands and sway answers with a result for each, so a single
    // failure makes the whole false. A result without "success" counts as failed.
    for (const nlohmann::json& result : *reply)
        if (!result.is_object() || result.value("success", false) != true)
            return false;
    return true;
}

std::unique_ptr<SwayEvents> SwayEvents::subscribe(
    std::string socketPath, const std::vector<std::string>& events, std::chrono::milliseconds deadline) {
    const Clock::time_point end = Clock::now() + deadline;
    const int fd = connectSocket(socketPath, end);
    if (fd < 0)
        return nullptr;
    // Owns the socket from here on, so each early return below closes it.
    std::unique_ptr<SwayEvents> subscription(new SwayEvents(fd));
    const auto type = static_cast<std::uint32_t>(SwayMessage::subscribe);
    if (!sendAll(fd, encodeSwayMessage(type, nlohmann::json(events).dump()), end))
        return nullptr;
    // Uses the subscription's own reader, which readAvailable() goes on with afterwards.
    const std::optional<SwayFrame> reply = receiveFrame(fd, subscription->m_reader, end);
    if (!reply || reply->type != type)
        return nullptr;
    const std::optional<nlohmann::json> answer = parse(reply->payload);
    if (!answer || !answer->is_object() || answer->value("success", false) != true)
        return nullptr;
    return subscription;
}

SwayEvents::~SwayEvents() {
    if (m_fd >= 0)
        close(m_fd);
}

// First empties the socket, then hands over the whole frames. The tail of an unfinished frame
// stays in m_reader until a later call completes it.
bool SwayEvents::readAvailable(
    const std::function<void(std::uint32_t type, const nlohmann::json& event)>& handler) {
    char buffer[65536];
    bool open = true;
    for (;;) {
        const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_reader.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN only means that nothing more is waiting; a closed connection or another error
        // ends the subscription.
        open = got < 0 && errno == EAGAIN;
        break;
    }
    // Runs also when the connection has just closed, so events received before that still reach
    // the handler. Frames that are not valid JSON are skipped.
    while (std::optional<SwayFrame> frame = m_reader.next())
        if (const std::optional<nlohmann::json> event = parse(frame->payload))
            handler(frame->type, *event);
    return open && !m_reader.broken();
}

} // namespace velmora::wayland
