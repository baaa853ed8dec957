// The keyboard grammar of the switcher: decides for every key event whether it is swallowed and which
// command, if any, the switcher carries out.
#pragma once

#include "core/KeyModel.h"

#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora {

// Which windows an open switcher covers.
enum class SwitcherScope { allWindows, frontmostApp };

// What the switcher is asked to do. Only `begin` carries values; they take part in equality only there.
struct SwitcherCommand {
    enum class Kind {
        begin,
        next,
        previous,
        left,
        right,
        up,
        down,
        commit,
        cancel,
        closeWindow,
        minimizeWindow,
        quitApp,
        hideApp,
        toggleFullscreen,
        startSearch,
    };

    Kind kind;
    // Meaningful for `begin` only.
    SwitcherScope scope = SwitcherScope::allWindows;
    // For `begin`: Shift was held, so the first move goes backwards.
    bool reverse = false;
    // For `commit`: the window whose activation the keyboard tap has already asked for (0: none).
    // A note about the command's delivery, not part of what it means, so equality ignores it.
    std::uint32_t activatedWindow = 0;

    // Any command without values; use `begin(scope, reverse)` for the one with them.
    constexpr SwitcherCommand(Kind commandKind)
        : kind(commandKind) { }

    static constexpr SwitcherCommand begin(SwitcherScope scope, bool reverse) {
        SwitcherCommand command(Kind::begin);
        command.scope = scope;
        command.reverse = reverse;
        return command;
    }

    friend constexpr bool operator==(const SwitcherCommand& a, const SwitcherCommand& b) {
        if (a.kind != b.kind)
            return false;
        return a.kind != Kind::begin || (a.scope == b.scope && a.reverse == b.reverse);
    }
};

// A plain value without locking; its owner serialises `handle`, `setConfig` and `deactivate`.
class ShortcutStateMachine {
public:
    // The answer for one event.
    struct Outcome {
        std::optional<SwitcherCommand> command;
        // Keep the event from the application that has keyboard focus.
        bool swallow = false;

        // No command, not swallowed: the event goes on untouched.
        static const Outcome pass;

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    explicit ShortcutStateMachine(ShortcutConfig config);

    const ShortcutConfig& config() const { return m_config; }
    // An open switcher keeps running under the new keys.
    void setConfig(const ShortcutConfig& config) { m_config = config; }

    // True from the key-down that opened the switcher until the machine ends it (commit, cancel,
    // search) or `deactivate()` is called.
    bool isActive() const { return m_isActive; }

    Outcome handle(const KeyInput& input);

    // For a switcher that closed for a reason the machine did not see. Keys still down keep their
    // key-ups swallowed, so the focused application never sees a key-up without its key-down.
    void deactivate() { m_isActive = false; }

private:
    Outcome handleKeyUp(std::uint16_t keyCode);
    Outcome handleIdleKeyDown(const KeyInput& input);
    Outcome handleActiveKeyDown(const KeyInput& input);
    bool isShortcutKey(std::uint16_t keyCode) const;

    ShortcutConfig m_config;
    bool m_isActive = false;
    // Key codes whose key-down was swallowed and whose key-up has not come yet. One bit per
    // possible code keeps every step free of allocation on the keyboard event path.
    std::bitset<std::numeric_limits<std::uint16_t>::max() + 1> m_swallowedKeys;
};

inline constexpr ShortcutStateMachine::Outcome ShortcutStateMachine::Outcome::pass {};

} // namespace velmora
