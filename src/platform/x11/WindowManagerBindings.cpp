// Switching the window manager's own window-switching bindings off and back on: the desktop
// that runs picks the bindings, the state file keeps what to restore on any desktop.
#include "platform/x11/WindowManagerBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/x11/ConfigFileBindings.h"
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
    // GSettings desktops and those with a configuration file of their own share the default case,
    // so both kinds of record are asked for; a desktop has them in one place or the other.
    switch (desktop) {
    case Desktop::xfce:
        return BindingsStateFile::hasRecords(state, "xfconf", hotKey);
    case Desktop::openbox:
        return OpenboxBindings::hasRecords(state, hotKey);
    case Desktop::kde:
        return BindingsStateFile::hasRecords(state, "kglobalaccel", hotKey);
    default:
        return GSettingsBindings::hasRecords(state, desktop, hotKey)
            || ConfigFileBindings::hasRecords(state, desktop, hotKey);
    }
}

// One hot key's records under any desktop are enough here, unlike the overload above, which looks
// at a single desktop.
bool hasRecords(const json& state, std::int32_t hotKey) {
    return std::any_of(std::begin(allDesktops), std::end(allDesktops),
        [&](Desktop desktop) { return hasRecords(state, desktop, hotKey); });
}

// The variable counts only when it holds an absolute path; unset, empty or relative, it gives way
// to the fallback. With XDG_STATE_HOME unset and HOME=/home/u, ".local/state" gives
// /home/u/.local/state; without HOME it gives /.local/state.
std::filesystem::path userDirectory(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallbackUnderHome;
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    // The parameter is an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold, as in the bytes of non-ASCII names.
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

// The window manager's name decides whenever there is one; the desktop's names are looked at only
// when it is empty. Both are compared in lower case.
std::optional<Desktop> recogniseDesktop(std::string_view windowManagerName, std::string_view currentDesktop) {
    // Whole names only: forks that keep their parent's name inside their own ("Mutter (Muffin)",
    // "Metacity (Marco)") read their bindings from settings of their own.
    const std::string name = lowercase(windowManagerName);
    static const std::pair<const char*, Desktop> managers[]
        = {{"openbox", Desktop::openbox}, {"xfwm4", Desktop::xfce}, {"kwin", Desktop::kde},
            {"gnome shell", Desktop::gnome}, {"mutter", Desktop::gnome}, {"mutter (budgie)", Desktop::gnome},
            {"metacity", Desktop::metacity}, {"metacity (marco)", Desktop::mate},
            {"mutter (muffin)", Desktop::cinnamon}, {"fluxbox", Desktop::fluxbox}, {"i3", Desktop::i3}};
    for (const auto& [manager, desktop] : managers)
        if (name == manager)
            return desktop;
    // "IceWM 3.3.1 (Linux/x86_64)"
    if (name.starts_with("icewm "))
        return Desktop::icewm;
    // A window manager that gives an unknown name ends the search: the desktop variable could only
    // name bindings that this window manager may not read.
    if (!name.empty())
        return std::nullopt;
    static const std::pair<const char*, Desktop> desktops[] = {{"gnome", Desktop::gnome},
        {"xfce", Desktop::xfce}, {"lxde", Desktop::openbox}, {"openbox", Desktop::openbox},
        {"kde", Desktop::kde}, {"mate", Desktop::mate}, {"x-cinnamon", Desktop::cinnamon}};
    // The variable is a list separated by colons, and its first known entry wins: "ubuntu:GNOME"
    // is lowered, "ubuntu" matches nothing, and "gnome" gives Desktop::gnome.
    std::istringstream names(lowercase(currentDesktop));
    for (std::string current; std::getline(names, current, ':');)
        for (const auto& [desktopName, desktop] : desktops)
            if (current == desktopName)
                return desktop;
    return std::nullopt;
}

// Refuses an unknown hot key or an absent desktop before touching the lock or the state file.
std::int32_t WindowManagerBindings::disable(std::int32_t hotKey) const {
    if (!BindingsStateFile::isHotKey(hotKey) || !desktop)
        return -1;
    // Held until the method returns, so that the state read below is still current when the
    // desktop's own disable() records values and changes the bindings.
    const BindingsStateFile::Lock lock(lockFile());
    if (!lock.isHeld())
        return -1;
    json state = BindingsStateFile::read(stateFile);
    // Records of another desktop (left by a run there whose restore failed) do not switch this
    // one's bindings off.
    if (hasRecords(state, *desktop, hotKey))
        return 0;
    switch (*desktop) {
    case Desktop::xfce:
        return XfceBindings::disable(state, stateFile, hotKey);
    case Desktop::openbox:
        return OpenboxBindings::disable(state, *this, hotKey);
    case Desktop::kde:
        return KdeBindings::disable(state, stateFile, hotKey);
    default:
        if (GSettingsBindings::isKeptIn(*desktop))
            return GSettingsBindings::disable(state, stateFile, *desktop, hotKey);
        return ConfigFileBindings::disable(state, *this, *desktop, hotKey);
    }
}

std::int32_t WindowManagerBindings::restore(std::int32_t hotKey) const {
    // Only the hot key is checked, not the desktop: records can be put back even when the desktop
    // that runs was not recognised.
    if (!BindingsStateFile::isHotKey(hotKey))
        return -1;
    const BindingsStateFile::Lock lock(lockFile());
    if (!lock.isHeld())
        return -1;
    json state = BindingsStateFile::read(stateFile);
    if (!hasRecords(state, hotKey))
        return 0;
    // Each later call stands to the left of `&& isDone`, so it runs even after an earlier one
    // failed. The other way round, one failure would leave the remaining desktops' bindings
    // switched off.
    bool isDone = GSettingsBindings::restore(state, hotKey);
    isDone = XfceBindings::restore(state, hotKey, desktop == Desktop::xfce) && isDone;
    isDone = KdeBindings::restore(state, hotKey) && isDone;
    isDone = OpenboxBindings::restore(state, *this, hotKey) && isDone;
    isDone = ConfigFileBindings::restore(state, *this, hotKey) && isDone;
    // The state is written even when a restore failed, so that records erased by the ones that
    // succeeded do not stay in the file. A failed write also gives -1.
    return BindingsStateFile::write(stateFile, state) && isDone ? 0 : -1;
}

bool WindowManagerBindings::hasSwitchedOff() const {
    const BindingsStateFile::Lock lock(lockFile());
    return !BindingsStateFile::isEmpty(BindingsStateFile::read(stateFile));
}

bool WindowManagerBindings::isSwitchedOff(std::int32_t hotKey) const {
    const BindingsStateFile::Lock lock(lockFile());
    // Counts records of every desktop, so this can be true while disable() still has work to do on
    // the present one.
    return hasRecords(BindingsStateFile::read(stateFile), hotKey);
}

// Fills in the paths only. The three callbacks stay empty, so their documented fallbacks apply
// until the caller sets them.
WindowManagerBindings WindowManagerBindings::forUser(std::optional<Desktop> desktop,
    const std::optional<std::filesystem::path>& openboxConfigFile,
    const std::optional<std::filesystem::path>& i3ConfigFile) {
    WindowManagerBindings bindings;
    bindings.desktop = desktop;
    bindings.stateFile
        = userDirectory("XDG_STATE_HOME", ".local/state") / "velmora" / "window-manager-bindings.json";
    bindings.openboxConfig
        = openboxConfigFile.value_or(userDirectory("XDG_CONFIG_HOME", ".config") / "openbox" / "rc.xml");
    const char* configDirectories = std::getenv("XDG_CONFIG_DIRS");
    std::istringstream directories(
        configDirectories && configDirectories[0] ? configDirectories : "/etc/xdg");
    // Stands when no listed directory has the file, so the path is never left empty.
    bindings.openboxSystemConfig = "/etc/xdg/openbox/rc.xml";
    // The first directory that has the file wins: of "/a:/b", /b is used only if /a/openbox/rc.xml
    // does not exist. Relative and empty entries are passed over.
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / "openbox" / "rc.xml";
        // With an error code, a directory that cannot be examined counts as one without the file
        // instead of throwing.
        std::error_code error;
        if (directory.starts_with('/') && std::filesystem::exists(candidate, error)) {
            bindings.openboxSystemConfig = candidate;
            break;
        }
    }
    const std::filesystem::path home = userDirectory("HOME", "");
    bindings.fluxboxKeys = home / ".fluxbox" / "keys";
    bindings.fluxboxSystemKeys = "/etc/X11/fluxbox/keys";
    const char* icewmDirectory = std::getenv("ICEWM_PRIVCFG");
    bindings.icewmPreferenceOverrides
        = (icewmDirectory && icewmDirectory[0] == '/' ? std::filesystem::path(icewmDirectory)
                                                      : home / ".icewm")
        / "prefoverride";
    bindings.i3Config = i3ConfigFile.value_or(userDirectory("XDG_CONFIG_HOME", ".config") / "i3" / "config");
    bindings.i3SystemConfig = "/etc/i3/config";
    return bindings;
}

} // namespace velmora::x11
