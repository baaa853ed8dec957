// The system-wide keyboard event stream: key events on a thread of their own, and the grabs that
// keep them from the application with keyboard focus.
#pragma once

#include "core/KeyModel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A key pressed while exactly these modifiers are held (Caps Lock and Num Lock do not count).
struct KeyCombination {
    KeyModifiers modifiers;
    std::uint16_t keyCode = 0;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// Why the keyboard could not be taken.
struct KeyGrabFailure {
    // The combination that another application holds or that this keyboard cannot type; absent
    // when the keyboard could not be reached at all.
    std::optional<KeyCombination> combination;
    // One English sentence naming the cause, for the log and for the user.
    std::string reason;

    friend bool operator==(const KeyGrabFailure&, const KeyGrabFailure&) = default;
};

// Delivers every key event it receives to one client, in the order they happened, on a thread of
// its own ("Velmora keyboard tap"). It translates and grabs; it never decides what a key means.
//
// While the client wants the keyboard, the source receives every key event and no other
// application sees any. Otherwise it receives only the presses of the grabbed combinations (which
// no other application sees either) and what follows them until the pressed key is released.
//
// `start`, `setCombinations`, `updateKeyboardGrab` and `stop` are called from the owner's thread.
class KeyEventSource {
public:
    struct Client {
        // One key event, on the source's thread. The answer says whether the client wants this
        // event kept from the focused application; a source that cannot drop single events
        // relies on `wantsKeyboard` instead.
        std::function<bool(const KeyInput&)> onKey;
        // Asked on the source's thread after every `onKey` and after `updateKeyboardGrab()`:
        // whether the whole keyboard is to be held now.
        std::function<bool()> wantsKeyboard;
    };

    virtual ~KeyEventSource() = default;

    // Grabs the combinations and starts the thread, which serves `client` until `stop()`.
    // Returns nothing on success, and also when already started (then nothing changes). On
    // failure nothing stays grabbed and no thread runs.
    virtual std::optional<KeyGrabFailure> start(
        const std::vector<KeyCombination>& combinations, Client client)
        = 0;

    // Replaces the grabbed combinations. On failure the combinations that could be grabbed stay
    // grabbed and the first one that could not is reported. Ignored (nothing returned) when not
    // started.
    virtual std::optional<KeyGrabFailure> setCombinations(const std::vector<KeyCombination>& combinations)
        = 0;

    // Asks the source's thread to consult `wantsKeyboard` again, for a client whose wish changed
    // outside `onKey`. Returns at once; ignored when not started.
    virtual void updateKeyboardGrab() = 0;

    // Releases every grab and ends the thread; the client is not called once this returns. Does
    // nothing when not started.
    virtual void stop() = 0;

    virtual bool isStarted() const = 0;

    // Asks the window manager to make `window` the active window, on the source's own connection
    // and with the time of the latest key event, so that nothing else the application sends gets
    // there first. From `onKey` the request has gone out when this returns; from another thread
    // the source's thread sends it as soon as it wakes. False when the source cannot (not
    // started, or no such facility).
    virtual bool activateWindow(std::uint32_t /*window*/) { return false; }

    // A press of `combination` that the compositor's own key binding caught, so the source never
    // read it (`velmora --trigger`): the source's thread delivers it to `onKey` as a key press
    // with those modifiers held, then takes the keyboard if the client wants it, where it sees
    // the rest of the switch. Returns at once. False when the source cannot (not started, or it
    // reads the begin keys itself).
    virtual bool deliverBinding(const KeyCombination& /*combination*/) { return false; }
};

} // namespace velmora
