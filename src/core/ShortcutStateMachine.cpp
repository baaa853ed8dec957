// Transition function of the shortcut state machine.
#include "core/ShortcutStateMachine.h"

namespace velmora {

namespace {

using Kind = SwitcherCommand::Kind;
using Outcome = ShortcutStateMachine::Outcome;

// Turns key events into switcher commands and tells for each event whether it is kept from the
// application. While idle, only a configured key with the hold modifier opens a session; while
// active, every key press is swallowed, with or without a command. Releasing the hold modifier, a
// confirming key, Escape or the start of a search ends the session. The swallowed presses are
// remembered beyond that, so events must be fed in the order they occur.
Outcome swallowed(std::optional<SwitcherCommand> command = std::nullopt) {
    return {command, true};
}

} // namespace

ShortcutStateMachine::ShortcutStateMachine(ShortcutConfig config)
    : m_config(config) {
}

Outcome ShortcutStateMachine::handle(const KeyInput& input) {
    switch (input.kind) {
    case KeyInput::Kind::up:
        return handleKeyUp(input.keyCode);
    case KeyInput::Kind::flagsChanged:
        // Modifier changes always reach the application, so it never sees a modifier stuck down.
        if (m_isActive && !input.modifiers.contains(modifiers(m_config.hold))) {
            // Cleared together with the commit, so later modifier changes cannot commit again.
            // Extra modifiers do not end the session as long as the hold modifier is down.
            m_isActive = false;
            return {SwitcherCommand(Kind::commit), false};
        }
        return Outcome::pass;
    case KeyInput::Kind::down:
        return m_isActive ? handleActiveKeyDown(input) : handleIdleKeyDown(input);
    }
    return Outcome::pass;
}

Outcome ShortcutStateMachine::handleKeyUp(std::uint16_t keyCode) {
    // Read before the reset below. The Escape that cancels a session is released after it has
    // ended, and this bit still swallows that release.
    const bool wasSwallowed = m_swallowedKeys.test(keyCode);
    m_swallowedKeys.reset(keyCode);
    return {std::nullopt, wasSwallowed || m_isActive};
}

Outcome ShortcutStateMachine::handleIdleKeyDown(const KeyInput& input) {
    // Any modifier besides the hold modifier and Shift makes it some other application's shortcut.
    if (input.modifiers.subtracting(KeyModifiers::shift) != modifiers(m_config.hold))
        return Outcome::pass;
    SwitcherScope scope;
    // Tested first, so all windows win if both settings name the same key.
    if (input.keyCode == m_config.allWindowsKey)
        scope = SwitcherScope::allWindows;
    else if (m_config.sameAppKey == input.keyCode)
        scope = SwitcherScope::frontmostApp;
    else
        return Outcome::pass;
    m_isActive = true;
    // The opening press is swallowed, so its release must be too, even if the session is over by
    // then.
    m_swallowedKeys.set(input.keyCode);
    return swallowed(SwitcherCommand::begin(scope, input.modifiers.contains(KeyModifiers::shift)));
}

Outcome ShortcutStateMachine::handleActiveKeyDown(const KeyInput& input) {
    // Set before any return below, so that keys without a command are covered as well.
    m_swallowedKeys.set(input.keyCode);
    // The configured keys go before the fixed ones: if Q were the shortcut key, it would move the
    // selection and not quit an application.
    if (isShortcutKey(input.keyCode))
        return swallowed(input.modifiers.contains(KeyModifiers::shift) ? Kind::previous : Kind::next);

    // Movement repeats while the key is held; an action acts once per press and its repeats are eaten.
    const auto action
        = [&](Kind kind) { return swallowed(input.isRepeat ? std::nullopt : std::optional(kind)); };
    // With vim keys on, H moves left and hides nothing; with them off, J, K and L are swallowed
    // without effect.
    const bool vimKeys = m_config.vimKeys;
    switch (input.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::space:
    case KeyCode::keypadEnter:
        // Ending the session here keeps the later release of the hold modifier from committing a
        // second time.
        m_isActive = false;
        return swallowed(Kind::commit);
    case KeyCode::escape:
        m_isActive = false;
        return swallowed(Kind::cancel);
    case KeyCode::left:
        return swallowed(Kind::left);
    case KeyCode::right:
        return swallowed(Kind::right);
    case KeyCode::down:
        return swallowed(Kind::down);
    case KeyCode::up:
        return swallowed(Kind::up);
    case KeyCode::h:
        return vimKeys ? swallowed(Kind::left) : action(Kind::hideApp);
    case KeyCode::j:
        return vimKeys ? swallowed(Kind::down) : swallowed();
    case KeyCode::k:
        return vimKeys ? swallowed(Kind::up) : swallowed();
    case KeyCode::l:
        return vimKeys ? swallowed(Kind::right) : swallowed();
    case KeyCode::w:
        return action(Kind::closeWindow);
    case KeyCode::m:
        return action(Kind::minimizeWindow);
    case KeyCode::q:
        return action(Kind::quitApp);
    case KeyCode::f:
        return action(Kind::toggleFullscreen);
    case KeyCode::s:
    case KeyCode::slash:
        // Only a fresh press starts the search; a repeat leaves the session active.
        if (input.isRepeat)
            return swallowed();
        // The search field takes the keyboard from here; typed keys must reach it.
        m_isActive = false;
        return swallowed(Kind::startSearch);
    default:
        // Unassigned keys are eaten too, so stray typing during a session does not reach the
        // application.
        return swallowed();
    }
}

bool ShortcutStateMachine::isShortcutKey(std::uint16_t keyCode) const {
    return keyCode == m_config.allWindowsKey || m_config.sameAppKey == keyCode;
}

} // namespace velmora
