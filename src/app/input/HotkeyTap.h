// The keyboard event tap: puts the shortcut state machine into the system's key event stream and
// hands its commands to the main thread.
#pragma once

#include "core/ShortcutStateMachine.h"
#include "platform/Dispatch.h"
#include "platform/KeyEventSource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

// The state machine runs on the source's thread, under `lock`, one step at a time; the owner
// changes its configuration and resets it from the main thread under the same lock. The lock is
// never held across a call into the source or a dispatch, and it is the only one, so there is no
// lock order. The keyboard stays grabbed exactly while the machine is active.
//
// Lives on the main thread: construct, start, stop, configure and destroy it there.
class HotkeyTap {
public:
    HotkeyTap(ShortcutConfig config, std::shared_ptr<KeyEventSource> source, Dispatch& dispatch);
    // Stops the tap; commands already posted are dropped.
    ~HotkeyTap();
    HotkeyTap(const HotkeyTap&) = delete;
    HotkeyTap& operator=(const HotkeyTap&) = delete;

    // Called on the main thread for every command, in the order of the key events.
    std::function<void(const SwitcherCommand&)> onCommand;

    // Grabs the begin combinations and starts taking key events. True on success and when
    // already running; otherwise `failure()` says why, and nothing is grabbed.
    bool start();
    // Why the last start failed; absent after a successful one.
    const std::optional<KeyGrabFailure>& failure() const { return m_failure; }
    // Lets go of every grab, ends the source's thread and resets the machine. Does nothing when
    // not running.
    void stop();
    bool isRunning() const { return m_source->isStarted(); }

    // An open switcher keeps running under the new keys; the begin combinations are grabbed anew
    // at once. Absent, or why a new combination could not be grabbed (the others still are).
    std::optional<KeyGrabFailure> setConfig(const ShortcutConfig& config);
    ShortcutConfig config() const;
    // While paused (a key recorder records the next key) nothing is grabbed, so the shortcut's
    // keys reach the focused window; resuming grabs the current configuration's keys again.
    void setPaused(bool isPaused);
    bool isPaused() const { return m_isPaused; }
    // For a switcher that closed for a reason the machine did not see: the machine goes idle and
    // the keyboard is let go.
    void deactivate();

    // The key presses that begin switching and so are grabbed while idle: each shortcut key with
    // the hold modifier, with and without Shift.
    static std::vector<KeyCombination> beginCombinations(const ShortcutConfig& config);

private:
    bool handle(const KeyInput& input);
    std::vector<KeyCombination> grabbedCombinations(const ShortcutConfig& config) const;
    void post(const ShortcutStateMachine::Outcome& outcome);
    bool isActive() const;

    mutable std::mutex m_lock;
    ShortcutStateMachine m_machine;
    std::shared_ptr<KeyEventSource> m_source;
    std::shared_ptr<Queue> m_mainQueue;
    std::optional<KeyGrabFailure> m_failure;
    bool m_isPaused = false;
    // Posted commands hold it weakly and are dropped once the tap is gone.
    std::shared_ptr<HotkeyTap*> m_self;
};

} // namespace velmora
