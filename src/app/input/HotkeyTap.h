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
    // Called on the source's thread as soon as a key ends the switch, before the activation is
    // asked for and before the commit is posted: what the open switcher started stops there. Set
    // it before start().
    std::function<void()> onCommitSeen;

    // The window a commit would activate now, as the owner of the switcher knows it after the
    // commands delivered so far; absent when a commit needs the main thread's own steps (nothing
    // selected, a minimised window, one on another desktop). While it is current, a commit key
    // asks for its activation at once, on the source's thread, and the commit command says so.
    void setCommitTarget(std::optional<std::uint32_t> window);
    // Asks for the window's activation on the source's connection, for a commit the main thread
    // makes: it does not wait behind the requests of the shared connection. False when the
    // source cannot.
    bool activateWindow(std::uint32_t window);

    // Begins a switch that the compositor's own binding caught (`velmora --trigger`): the source
    // delivers the begin combination the trigger stands for as a key it read. False when the tap
    // is not running or paused, the trigger's shortcut is off, or the source has no such route.
    bool trigger(SwitchTrigger trigger);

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
    struct CommitTarget {
        std::uint32_t window = 0;
        // The number of commands delivered when it was set.
        std::uint64_t delivered = 0;
    };

    bool handle(const KeyInput& input);
    std::vector<KeyCombination> grabbedCombinations(const ShortcutConfig& config) const;
    // Numbers the outcome's command; a commit takes the current target's window. Under the lock.
    std::optional<std::uint64_t> prepare(ShortcutStateMachine::Outcome& outcome);
    void post(const ShortcutStateMachine::Outcome& outcome, std::uint64_t number);
    bool isActive() const;

    mutable std::mutex m_lock;
    ShortcutStateMachine m_machine;
    std::shared_ptr<KeyEventSource> m_source;
    std::shared_ptr<Queue> m_mainQueue;
    std::optional<KeyGrabFailure> m_failure;
    bool m_isPaused = false;
    // Commands are numbered as they are posted and noted as they are delivered; a target is
    // current while no command is on its way to the main thread.
    std::uint64_t m_posted = 0;
    std::uint64_t m_delivered = 0;
    std::optional<CommitTarget> m_commitTarget;
    // Posted commands hold it weakly and are dropped once the tap is gone.
    std::shared_ptr<HotkeyTap*> m_self;
};

} // namespace velmora
