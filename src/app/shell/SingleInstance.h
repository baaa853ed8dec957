// One Velmora per user: the first instance holds a lock and listens on a private socket; a later
// launch asks it to reopen and ends; `velmora --trigger` asks it to begin a switch.
#pragma once

#include "core/KeyModel.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>

class QLocalServer;

namespace velmora {

class SingleInstance : public QObject {
public:
    enum class Role {
        // This process is the one instance: the lock is taken and the socket listens.
        primary,
        // Another instance runs; it was asked to reopen when it could be reached.
        secondary,
    };

    // $XDG_RUNTIME_DIR/velmora, else /tmp/velmora-UID; made with mode 0700 when missing. Absent
    // when it cannot be made or belongs to someone else or is open to others.
    static std::optional<std::filesystem::path> privateDirectory();

    // `directory` must be private to the user (privateDirectory()).
    explicit SingleInstance(std::filesystem::path directory);
    ~SingleInstance() override;

    // Before the application object exists: takes the lock, or asks the instance that holds it to
    // reopen (waiting 2 s at most for it to listen and answer). Listening starts with listen().
    Role claim();
    // For the primary, on the main thread once the application object exists: a socket left by an
    // instance that was killed is replaced. False when the socket cannot be made.
    bool listen();

    // Called on the main thread when another launch asks this instance to reopen.
    std::function<void()> onReopen;
    // Called on the main thread when `velmora --trigger` asks this instance to begin a switch.
    std::function<void(SwitchTrigger)> onTrigger;

    // Asks the instance that listens in `directory` to begin a switch. False when none answered
    // within half a second (none runs): a compositor's binding must not hang on it.
    static bool sendTrigger(const std::filesystem::path& directory, SwitchTrigger trigger);

    static std::filesystem::path socketPath(const std::filesystem::path& directory) {
        return directory / "instance.socket";
    }
    std::filesystem::path socketPath() const { return socketPath(m_directory); }
    std::filesystem::path lockPath() const { return m_directory / "instance.lock"; }

private:
    void accept();

    std::filesystem::path m_directory;
    int m_lock = -1;
    QLocalServer* m_server = nullptr;
};

} // namespace velmora
