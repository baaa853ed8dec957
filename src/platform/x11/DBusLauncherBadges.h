// Launcher-entry badges from the session bus: the counts that applications publish with the
// com.canonical.Unity.LauncherEntry Update signal, by the path of their desktop file.
#pragma once

#include "platform/LauncherBadges.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::x11 {

class LauncherEntryReceiver;

// "firefox.desktop" of "application://firefox.desktop"; absent for any other kind of URI and for
// ids that could leave the applications directory (a '/' in them).
std::optional<std::string> desktopFileId(std::string_view appUri);

// The desktop file with this id in the first of the applications directories that has it; a '-' of the id may
// stand for a subdirectory ("kde4-okular.desktop" is kde4/okular.desktop). Absent when none has it.
std::optional<std::filesystem::path> findDesktopFile(
    std::string_view id, const std::vector<std::filesystem::path>& directories);

class DBusLauncherBadges final : public LauncherBadges {
public:
    // Listens on the message bus at `address` (absent or unreachable: listens nowhere and stays
    // empty, without waiting). Signals are handled by the Qt event loop of the thread that
    // creates the object, which is also the thread that destroys it.
    explicit DBusLauncherBadges(const std::optional<std::string>& address);
    ~DBusLauncherBadges() override;
    DBusLauncherBadges(const DBusLauncherBadges&) = delete;
    DBusLauncherBadges& operator=(const DBusLauncherBadges&) = delete;

    // DBUS_SESSION_BUS_ADDRESS, else the bus socket in $XDG_RUNTIME_DIR when there is one. Never
    // a bus started on demand: nobody would publish badges on it.
    static std::optional<std::string> sessionBusAddress();

    bool isListening() const;
    std::map<std::string, std::string> badges() const override;

private:
    std::unique_ptr<LauncherEntryReceiver> m_receiver;
};

} // namespace velmora::x11
