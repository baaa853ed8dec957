// The user's own sway key bindings on the switching keys: read from sway's configuration, taken
// away while Velmora switches, and given back exactly, also by the watchdog.
#pragma once

#include "core/KeyModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wayland {

// One `bindsym` or `bindcode` of the default mode, with the configuration's variables expanded.
struct SwayBinding {
    // The options before the combination, as written ("--release", "--to-code", ...).
    std::vector<std::string> flags;
    // As written: "Mod1+Shift+Tab", "$mod+Tab" once expanded; "Mod1+23" for a key code.
    std::string combination;
    std::string command;
    // A `bindcode` names its key by xkb key code (evdev code + 8), a `bindsym` by keysym.
    bool isKeyCode = false;

    // "bindsym" or "bindcode", and the command that takes the binding away.
    const char* bindCommand() const { return isKeyCode ? "bindcode" : "bindsym"; }
    const char* unbindCommand() const { return isKeyCode ? "unbindcode" : "unbindsym"; }

    friend bool operator==(const SwayBinding&, const SwayBinding&) = default;
};

// The `bindsym` and `bindcode` lines of sway's configuration text that act in the default mode, in
// order: plain lines and those of `bindsym { ... }` and `bindcode { ... }` blocks, not those of
// `mode` blocks. `set $name value`
// lines define the variables that later lines use; comments and continued lines are read as sway
// reads them. Lines it cannot read are skipped.
std::vector<SwayBinding> parseSwayBindings(std::string_view config);

// Whether a combination in sway's syntax is exactly these modifiers and this key (an xkb keysym
// name, compared as sway does, ignoring case). Alt is Mod1, Super Mod4; a combination with any
// other modifier (Mod3, a bound key code) is none of the switcher's.
bool isCombination(std::string_view combination, KeyModifiers modifiers, std::string_view keysymName);

// The same for a `bindcode` combination, whose key is an xkb key code: "Mod1+23" is Alt and the key
// with code 23 (Tab's position).
bool isKeyCodeCombination(std::string_view combination, KeyModifiers modifiers, std::uint8_t xkbKeyCode);

// Whether the binding is on exactly these modifiers and this key, given by keysym name and, for
// `bindcode` lines, by its xkb key code (none: a `bindcode` line is not on it).
bool isBindingOn(const SwayBinding& binding, KeyModifiers modifiers, std::string_view keysymName,
    std::optional<std::uint8_t> xkbKeyCode);

// The combination in sway's syntax: "Mod1+Shift+Tab".
std::string swayCombination(KeyModifiers modifiers, std::string_view keysymName);

// The takeover, as a symbolic hot-key switch: disable() records the user's bindings of the hot
// key's combination in the state file (section "sway") and then unbinds them; restore() binds
// each recorded one again and forgets it. 0 on success, -1 otherwise; a hot key the user has not
// bound is switched off with nothing to record.
struct SwayBindings {
    struct Chord {
        KeyModifiers modifiers;
        const char* keysymName;
        // The key's position (a virtual key code), which `bindcode` lines name.
        std::uint16_t keyCode;
    };
    // The combinations of the switcher's hot keys (1 forwards, 2 backwards, 6 within one
    // application) that sway users bind to their own switching: Alt+Tab, Alt+Shift+Tab, Alt+`.
    static std::optional<Chord> hotKeyChord(std::int32_t hotKey);

    std::filesystem::path stateFile;
    // The configuration's text (sway's get_config); absent when sway does not answer.
    std::function<std::optional<std::string>()> readConfig;
    // Runs one sway command; absent when sway does not answer, else whether it succeeded.
    std::function<std::optional<bool>(const std::string& command)> runCommand;

    std::int32_t disable(std::int32_t hotKey) const;
    std::int32_t restore(std::int32_t hotKey) const;
    std::int32_t set(std::int32_t hotKey, bool enabled) const {
        return enabled ? restore(hotKey) : disable(hotKey);
    }
    bool isSwitchedOff(std::int32_t hotKey) const;
    // Whether a binding of this combination (as the configuration writes it) is recorded.
    bool isRecorded(std::string_view combination) const;

    // Velmora's own bindings, the ones that begin a switch. They are recorded in the state file
    // (section "swayOwn") for as long as they are bound, so that the watchdog can take them away
    // when Velmora ends without doing so.
    struct OwnBinding {
        KeyModifiers modifiers;
        std::string keysymName;
        // The key's xkb key code, for the user's `bindcode` lines on it.
        std::optional<std::uint8_t> xkbKeyCode = std::nullopt;
    };
    // Replaces the record with these; false when it cannot be written.
    bool recordOwn(const std::vector<OwnBinding>& bindings) const;
    // Unbinds these, and binds again the user's configured bindings on the same keys that are not
    // recorded as taken over (restore() brings those back).
    void unbindOwn(const std::vector<OwnBinding>& bindings) const;
    // unbindOwn() of the recorded ones, which are then forgotten. 0 on success.
    std::int32_t removeRecordedOwn() const;

    std::filesystem::path lockFile() const {
        return stateFile.parent_path() / "window-manager-bindings.lock";
    }

    // Over the IPC socket that $SWAYSOCK names, with the state file of the X11 desktops
    // ($XDG_STATE_HOME/velmora/window-manager-bindings.json).
    static SwayBindings forUser();
};

} // namespace velmora::wayland
