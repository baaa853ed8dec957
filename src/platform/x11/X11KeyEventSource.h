// The keyboard event tap on X11: passive key grabs on the root window, the whole keyboard on
// request, and a thread reading key events on a connection of its own.
#pragma once

#include "platform/KeyEventSource.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyTranslation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velmora::x11 {

// Each combination is grabbed on the root for every state of Caps Lock and Num Lock, so the locks
// never stop a shortcut. X cannot drop single events, so `onKey`'s answer is not used: while the
// client wants the keyboard, an active keyboard grab keeps every key event here, and it is let go
// as soon as the client no longer wants it.
//
// Right after the keyboard grab takes effect the keys down are read: a modifier released before
// the grab (the passive grab ends with the release of its key, and the release of the modifier
// that follows may reach the focused window first) reaches the client as the `flagsChanged` it
// missed. Other keys pressed in that gap, well under a millisecond, reach the focused window.
//
// A modifier latched or locked through XKB (sticky keys) counts as held: no key event tells of
// it, so XKB's state is read with the keys down and its changes are followed; the client hears
// `flagsChanged` when the modifier is unlocked.
class X11KeyEventSource final : public KeyEventSource {
public:
    // The thread's name; Linux keeps the first 15 bytes of it.
    static constexpr const char* threadName = "Velmora keyboard tap";

    // An empty display name means $DISPLAY. Key event times are noted on `timeKeeper` when given,
    // so that focus requests can carry the time of the key that committed.
    explicit X11KeyEventSource(
        std::string displayName = {}, std::shared_ptr<X11Connection> timeKeeper = nullptr);
    ~X11KeyEventSource() override;
    X11KeyEventSource(const X11KeyEventSource&) = delete;
    X11KeyEventSource& operator=(const X11KeyEventSource&) = delete;

    std::optional<KeyGrabFailure> start(
        const std::vector<KeyCombination>& combinations, Client client) override;
    std::optional<KeyGrabFailure> setCombinations(const std::vector<KeyCombination>& combinations) override;
    void updateKeyboardGrab() override;
    void stop() override;
    bool isStarted() const override { return m_connection != nullptr; }
    bool activateWindow(std::uint32_t window) override;

private:
    std::optional<KeyGrabFailure> grabCombinations(const std::vector<KeyCombination>& combinations);
    void wake();
    void run();
    void handleKeyEvent(const XKeyEvent& event);
    // A change of the latched or locked modifiers (sticky keys) reaches the client as `flagsChanged`.
    void handleXkbEvent(const xcb_generic_event_t& event);
    void deliver(const KeyInput& input);
    // Takes or lets go of the keyboard until it matches what the client wants.
    void settleKeyboardGrab();
    void sendActivation(xcb_window_t window);

    std::string m_displayName;
    std::shared_ptr<X11Connection> m_timeKeeper;
    std::shared_ptr<X11Connection> m_connection;
    Client m_client;
    int m_wakeFd = -1;
    std::atomic<bool> m_isStopping {false};
    std::atomic<bool> m_isGrabCheckDue {false};
    // Asked for from another thread; sent by the thread when it wakes.
    std::atomic<xcb_window_t> m_pendingActivation {XCB_NONE};
    std::thread m_thread;
    // Set by the thread itself as it starts: m_thread may not be assigned yet when it runs.
    std::atomic<std::thread::id> m_threadID;

    // Used by the thread only, once it runs.
    ModifierMap m_modifierMap;
    // The code of XKB's events on the tap's connection; absent without XKB.
    std::optional<std::uint8_t> m_xkbEvent;
    // The modifier bits latched or locked through XKB, which count as held.
    std::uint16_t m_latchedOrLocked = 0;
    // Known while the keyboard is held; forgotten when it is let go, since the events stop coming.
    KeysDown m_keysDown;
    KeyModifiers m_lastReported;
    bool m_hasKeyboard = false;
    xcb_timestamp_t m_lastKeyTime = XCB_CURRENT_TIME;
};

} // namespace velmora::x11
