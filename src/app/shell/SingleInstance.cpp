// One Velmora per user: the first instance holds a lock and listens on a private socket; a later
// launch asks it to reopen and ends; `velmora --trigger` asks it to begin a switch.
#include "app/shell/SingleInstance.h"

#include "app/log/Log.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmora {

namespace {

// The newline ends the request: the listening side acts only once a whole line has arrived, and
// compares it with this text, newline included.
constexpr std::string_view reopenRequest = "reopen\n";
// Followed by the trigger's name and a newline.
constexpr std::string_view triggerRequest = "trigger ";
constexpr std::string_view answer = "ok\n";
// Every exchange on the socket is one short line, and has this long.
constexpr int exchangeTimeoutMs = 2000;
// Shorter than exchangeTimeoutMs because the caller of a trigger is a key binding that must not
// hang.
constexpr int triggerTimeoutMs = 500;

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait forever". Part of a millisecond
// is cut off, so 0.4 ms left counts as 0 and ends the wait.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Owned by this user and closed to everyone else.
bool isPrivate(const std::filesystem::path& directory) {
    struct stat status { };
    // lstat() judges the entry itself, so a symbolic link fails the directory test below even when
    // it points to a private directory.
    if (lstat(directory.c_str(), &status) != 0)
        return false;
    // The mask 077 covers the group's and others' bits: mode 0700 gives 0 and passes, 0750 leaves
    // 050 and is refused.
    return S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

// Sends the request and waits for the answer; false when the instance cannot be reached in time.
bool ask(const std::filesystem::path& socketPath, std::string_view request, Clock::time_point deadline) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // A path as long as sun_path is refused too, since the zeroed address must keep one byte after
    // the copy as the terminating null.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::copy(path.begin(), path.end(), address.sun_path);

    // The instance may hold the lock and not listen yet: try again until the deadline.
    while (true) {
        // Each attempt gets a new socket, since one whose connect() failed cannot portably be used
        // again.
        const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            bool answered = false;
            // MSG_NOSIGNAL turns a connection closed by the other side into an error return;
            // without it SIGPIPE would end this process. A partly sent request counts as
            // unanswered.
            if (send(descriptor, request.data(), request.size(), MSG_NOSIGNAL)
                == static_cast<ssize_t>(request.size())) {
                std::string received;
                char buffer[16];
                pollfd readable {descriptor, POLLIN, 0};
                // A stream may deliver the answer in pieces, such as "o" and then "k\n", so
                // reading goes on until enough bytes are in, the deadline passes or the other side
                // closes.
                while (received.size() < answer.size() && poll(&readable, 1, remainingMs(deadline)) > 0) {
                    const ssize_t count = read(descriptor, buffer, sizeof(buffer));
                    if (count <= 0)
                        break;
                    received.append(buffer, static_cast<std::size_t>(count));
                }
                answered = received == answer;
            }
            close(descriptor);
            // Only a failed connect is retried. Once connected, the result is final, so an
            // instance that drops the request is not asked again.
            return answered;
        }
        close(descriptor);
        // Checked after the attempt, so even a deadline already past allows one try.
        if (remainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Asks the kernel who is at the other end of the socket, so the answer does not depend on anything
// the client sends. A failed query counts as another user.
bool isSameUser(qintptr descriptor) {
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

} // namespace

std::optional<std::filesystem::path> SingleInstance::privateDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path directory
        = runtime && *runtime && std::filesystem::path(runtime).is_absolute()
        ? std::filesystem::path(runtime) / "velmora"
        : std::filesystem::path("/tmp") / ("velmora-" + std::to_string(getuid()));
    // An existing entry is no error here, since a previous start usually made it; isPrivate() then
    // decides whether it may be used. mkdir() makes only the last path component.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isPrivate(directory))
        return std::nullopt;
    return directory;
}

SingleInstance::SingleInstance(std::filesystem::path directory)
    : m_directory(std::move(directory)) {
}

// Closing the descriptor releases the flock() lock; the lock file itself stays and is locked again
// by the next instance.
SingleInstance::~SingleInstance() {
    if (m_lock >= 0)
        close(m_lock);
}

SingleInstance::Role SingleInstance::claim() {
    // The lock ends with the process however it ends, so a killed instance never blocks the next.
    m_lock = open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the launch. On success
    // the descriptor stays open in m_lock, since closing it would give up the role.
    if (m_lock >= 0 && flock(m_lock, LOCK_EX | LOCK_NB) == 0)
        return Role::primary;
    if (m_lock >= 0) {
        close(m_lock);
        // Back to -1 so that the destructor does not close the same number again, which could by
        // then belong to another file.
        m_lock = -1;
    }
    // The result only chooses the log line: the role is secondary whether or not the other
    // instance answered.
    const bool reached
        = ask(socketPath(), reopenRequest, Clock::now() + std::chrono::milliseconds(exchangeTimeoutMs));
    Log::debug([&] {
        return std::string(reached ? "another instance runs: asked it to reopen"
                                   : "another instance runs but did not answer");
    });
    return Role::secondary;
}

// Needs neither an instance nor the lock, so the triggering process never competes for the primary
// role.
bool SingleInstance::sendTrigger(const std::filesystem::path& directory, SwitchTrigger trigger) {
    const std::string request = std::string(triggerRequest) + std::string(name(trigger)) + "\n";
    return ask(socketPath(directory), request, Clock::now() + std::chrono::milliseconds(triggerTimeoutMs));
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    // Limits access to the socket file to this user; accept() checks the peer's user as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QString::fromStdString(socketPath().string());
    // Only the lock holder gets here, so a socket file that exists was left by a killed instance.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        Log::debug([&] { return "instance socket: " + m_server->errorString().toStdString(); });
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
}

// Runs for newConnection and takes all waiting connections. Each then lives on its own signals:
// one request line is read, answered and acted on, and the socket deletes itself when it
// disconnects.
void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Connected before the user check, so that a socket aborted there is deleted too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // The socket is the timer's context, so the timer dies with it and never touches a deleted
        // socket. A client that connects and sends nothing is cut off here.
        QTimer::singleShot(exchangeTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // An incomplete line waits for the next readyRead, unless more than 64 bytes have come
            // without a newline; that bounds what a client can make this process buffer.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const std::string line = socket->readLine(64).toStdString();
            std::optional<SwitchTrigger> trigger;
            // The name lies between the prefix and the newline. For "trigger abc\n", 12 characters
            // with a prefix of 8, substr(8, 3) gives "abc". Prefix and newline together make the
            // line at least 9 long, so the length cannot wrap below zero.
            if (line.starts_with(triggerRequest) && line.ends_with('\n'))
                trigger = switchTriggerFromName(std::string_view(line).substr(
                    triggerRequest.size(), line.size() - triggerRequest.size() - 1));
            // Dropped without an answer, so ask() on the other side returns false.
            if (line != reopenRequest && !trigger) {
                socket->abort();
                return;
            }
            // The answer goes out before the callback runs, so the time the callback takes does
            // not count against the caller's deadline.
            socket->write(answer.data(), static_cast<qint64>(answer.size()));
            socket->flush();
            socket->disconnectFromServer();
            if (trigger) {
                Log::debug([&] { return "asked to begin a switch: " + std::string(name(*trigger)); });
                if (onTrigger)
                    onTrigger(*trigger);
                return;
            }
            Log::debug([] { return std::string("another launch asked this instance to reopen"); });
            if (onReopen)
                onReopen();
        });
    }
}

} // namespace velmora
