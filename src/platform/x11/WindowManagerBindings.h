// The window manager's own window-switching key bindings, switched off and restored.
// Restored to exactly what the user had, also by another process (the watchdog).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::x11 {

// Desktops whose bindings are known: GNOME and its window managers (GSettings keys of
// org.gnome.desktop.wm.keybindings), Metacity (the same keys, which it lets go of only for a
// non-empty list), MATE's Marco and Cinnamon's Muffin (GSettings schemas of their own), Xfce
// (xfwm4 shortcuts in xfconf), Openbox (its rc.xml), KDE Plasma (KWin's global shortcuts in
// kglobalaccel), and the window managers configured by a file of their own: Fluxbox (its keys
// file), IceWM (its prefoverride file) and i3 (its configuration's key bindings).
enum class Desktop { gnome, metacity, mate, cinnamon, xfce, openbox, kde, fluxbox, icewm, i3 };
inline constexpr Desktop allDesktops[] = {Desktop::gnome, Desktop::metacity, Desktop::mate, Desktop::cinnamon,
    Desktop::xfce, Desktop::openbox, Desktop::kde, Desktop::fluxbox, Desktop::icewm, Desktop::i3};

// The desktop the running window manager (its _NET_WM_NAME) stands for, else the one
// XDG_CURRENT_DESKTOP names; absent when neither is known.
std::optional<Desktop> recogniseDesktop(std::string_view windowManagerName, std::string_view currentDesktop);

struct WindowManagerBindings {
    // The bindings that disable() switches off; restore() works from the state file whatever
    // it is, so that bindings switched off on one desktop come back from another.
    std::optional<Desktop> desktop;
    // What was switched off and the user's values before, written before anything changes.
    std::filesystem::path stateFile;
    // The configuration the running Openbox reads, and the system-wide one it reads instead while
    // that file does not exist.
    std::filesystem::path openboxConfig;
    std::filesystem::path openboxSystemConfig;
    // Asks the running Openbox to read its configuration again; without it, `openbox
    // --reconfigure` does (a program that takes a few tenths of a second).
    std::function<void()> reconfigureOpenbox;
    // The files the window managers configured by a file read: Fluxbox's keys file, IceWM's
    // prefoverride and i3's configuration, and the files they read while the user has none.
    std::filesystem::path fluxboxKeys;
    std::filesystem::path fluxboxSystemKeys;
    std::filesystem::path icewmPreferenceOverrides;
    std::filesystem::path i3Config;
    std::filesystem::path i3SystemConfig;
    // Has the running Fluxbox read its files again; empty where none runs (its next start reads
    // them). IceWM and i3 are asked through their own commands.
    std::function<void()> reloadFluxbox;
    // Has IceWM restart and returns once it manages the windows again; without it, `icewm
    // --restart` is run and not waited for.
    std::function<void()> restartIcewm;

    // Hot key 1 is switching forwards, 2 backwards, 6 among the windows of one application. Both
    // return 0 on success, -1 when something could not be done. Switching off what is already
    // off keeps the remembered values; restoring what is not off does nothing.
    std::int32_t disable(std::int32_t hotKey) const;
    std::int32_t restore(std::int32_t hotKey) const;
    std::int32_t set(std::int32_t hotKey, bool enabled) const {
        return enabled ? restore(hotKey) : disable(hotKey);
    }

    // True while the state file holds bindings to restore: of any hot key, of this one.
    bool hasSwitchedOff() const;
    bool isSwitchedOff(std::int32_t hotKey) const;

    // Held (flock) while the state file and the bindings change, by this process or a watchdog.
    std::filesystem::path lockFile() const {
        return stateFile.parent_path() / "window-manager-bindings.lock";
    }

    // The places of the current user: $XDG_STATE_HOME/velmora, $XDG_CONFIG_HOME/openbox/rc.xml
    // unless `openboxConfigFile` (the running Openbox's _OB_CONFIG_FILE) names another file, and
    // the first openbox/rc.xml of $XDG_CONFIG_DIRS; ~/.fluxbox/keys; $ICEWM_PRIVCFG/prefoverride
    // (else ~/.icewm's); $XDG_CONFIG_HOME/i3/config unless `i3ConfigFile` (the running i3's
    // I3_CONFIG_PATH) names another.
    static WindowManagerBindings forUser(std::optional<Desktop> desktop,
        const std::optional<std::filesystem::path>& openboxConfigFile,
        const std::optional<std::filesystem::path>& i3ConfigFile = std::nullopt);
};

} // namespace velmora::x11
