// Switching the window manager's own window-switching bindings off and back on: the desktop
// that runs picks the bindings, the state file keeps what to restore on any desktop.
#include "platform/x11/WindowManagerBindings.h"

#include "platform/x11/BindingsStateFile.h"
#include "platform/x11/GSettingsBindings.h"
#include "platform/x11/KdeBindings.h"
#include "platform/x11/OpenboxBindings.h"
#include "platform/x11/XfceBindings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace velmora::x11 {

using nlohmann::json;

namespace {

// Whether the desktop's own records of the hot key are in the state.
bool hasRecords(const json& state, Desktop desktop, std::int32_t hotKey) {
    switch (desktop) {
    case Desktop::gnome:
        return BindingsStateFile::hasRecords(state, "gsettings", hotKey);
    case Desktop::xfce:
        return BindingsStateFile::hasRecords(state, "xfconf", hotKey);
    case Desktop::openbox:
        return OpenboxBindings::hasRecords(state, hotKey);
    case Desktop::kde:
        return BindingsStateFile::hasRecords(state, "kglobalaccel", hotKey);
    }
    return false;
}

bool hasRecords(const json& state, std::int32_t hotKey) {
    return std::any_of(std::begin(allDesktops), std::end(allDesktops),
        [&](Desktop desktop) { return hasRecords(state, desktop, hotKey); });
}

std::filesystem::path userDirectory(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallbackUnderHome;
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

std::optional<Desktop> recogniseDesktop(std::string_view windowManagerName, std::string_view currentDesktop) {
    // Whole names only: forks that keep their parent's name inside their own ("Mutter (Muffin)",
    // "Metacity (Marco)") read their bindings from settings of their own.
    const std::string name = lowercase(windowManagerName);
    if (name == "openbox")
        return Desktop::openbox;
    if (name == "xfwm4")
        return Desktop::xfce;
    if (name == "kwin")
        return Desktop::kde;
    for (const char* gnomeManager : {"gnome shell", "mutter", "metacity", "mutter (budgie)"})
        if (name == gnomeManager)
            return Desktop::gnome;
    if (!name.empty())
        return std::nullopt;
    std::istringstream desktops(lowercase(currentDesktop));
    for (std::string desktop; std::getline(desktops, desktop, ':');) {
        if (desktop == "gnome")
            return Desktop::gnome;
        if (desktop == "xfce")
            return Desktop::xfce;
        if (desktop == "lxde" || desktop == "openbox")
            return Desktop::openbox;
        if (desktop == "kde")
            return Desktop::kde;
    }
    return std::nullopt;
}

std::int32_t WindowManagerBindings::disable(std::int32_t hotKey) const {
    if (!BindingsStateFile::isHotKey(hotKey) || !desktop)
        return -1;
    const BindingsStateFile::Lock lock(lockFile());
    if (!lock.isHeld())
        return -1;
    json state = BindingsStateFile::read(stateFile);
    // Records of another desktop (left by a run there whose restore failed) do not switch this
    // one's bindings off.
    if (hasRecords(state, *desktop, hotKey))
        return 0;
    switch (*desktop) {
    case Desktop::gnome:
        return GSettingsBindings::disable(state, stateFile, hotKey);
    case Desktop::xfce:
        return XfceBindings::disable(state, stateFile, hotKey);
    case Desktop::openbox:
        return OpenboxBindings::disable(state, *this, hotKey);
    case Desktop::kde:
        return KdeBindings::disable(state, stateFile, hotKey);
    }
    return -1;
}

std::int32_t WindowManagerBindings::restore(std::int32_t hotKey) const {
    if (!BindingsStateFile::isHotKey(hotKey))
        return -1;
    const BindingsStateFile::Lock lock(lockFile());
    if (!lock.isHeld())
        return -1;
    json state = BindingsStateFile::read(stateFile);
    if (!hasRecords(state, hotKey))
        return 0;
    bool isDone = GSettingsBindings::restore(state, hotKey);
    isDone = XfceBindings::restore(state, hotKey) && isDone;
    isDone = KdeBindings::restore(state, hotKey) && isDone;
    isDone = OpenboxBindings::restore(state, *this, hotKey) && isDone;
    return BindingsStateFile::write(stateFile, state) && isDone ? 0 : -1;
}

bool WindowManagerBindings::hasSwitchedOff() const {
    const BindingsStateFile::Lock lock(lockFile());
    return !BindingsStateFile::isEmpty(BindingsStateFile::read(stateFile));
}

bool WindowManagerBindings::isSwitchedOff(std::int32_t hotKey) const {
    const BindingsStateFile::Lock lock(lockFile());
    return hasRecords(BindingsStateFile::read(stateFile), hotKey);
}

WindowManagerBindings WindowManagerBindings::forUser(
    std::optional<Desktop> desktop, const std::optional<std::filesystem::path>& openboxConfigFile) {
    WindowManagerBindings bindings;
    bindings.desktop = desktop;
    bindings.stateFile
        = userDirectory("XDG_STATE_HOME", ".local/state") / "velmora" / "window-manager-bindings.json";
    bindings.openboxConfig
        = openboxConfigFile.value_or(userDirectory("XDG_CONFIG_HOME", ".config") / "openbox" / "rc.xml");
    const char* configDirectories = std::getenv("XDG_CONFIG_DIRS");
    std::istringstream directories(
        configDirectories && configDirectories[0] ? configDirectories : "/etc/xdg");
    bindings.openboxSystemConfig = "/etc/xdg/openbox/rc.xml";
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / "openbox" / "rc.xml";
        std::error_code error;
        if (directory.starts_with('/') && std::filesystem::exists(candidate, error)) {
            bindings.openboxSystemConfig = candidate;
            break;
        }
    }
    return bindings;
}

} // namespace velmora::x11
