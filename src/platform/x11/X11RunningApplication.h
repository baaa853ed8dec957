// A running application on X11: the client windows of one application (its .desktop entry, else
// its WM_CLASS class) in one process, with its commands (activate, hide, unhide, terminate) and
// its icon.
#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace velmora::x11 {

struct X11WorkspaceState;

// A process of several applications (an office suite's) has an object for each; the processes of
// one application (terminals, browsers) have objects with the same application key. Thread-safe:
// its mutable fields are guarded by the workspace state's mutex.
class X11RunningApplication final : public RunningApplication {
public:
    struct Identity {
        // The desktop-file id, else the WM_CLASS class, else the command name; empty when none is
        // known, the process then being the application.
        std::string key;
        std::optional<std::string> name;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> bundleLocation;
        std::string iconName;
        bool hasVisibleEntry = false;
    };

    X11RunningApplication(std::int32_t pid, Identity identity, std::weak_ptr<X11WorkspaceState> state)
        : m_pid(pid)
        , m_identity(std::move(identity))
        , m_state(std::move(state)) { }

    std::int32_t processIdentifier() const override { return m_pid; }
    std::optional<std::string> localizedName() const override { return m_identity.name; }
    std::optional<std::string> bundleIdentifier() const override { return m_identity.bundleIdentifier; }
    std::optional<std::string> bundleLocation() const override { return m_identity.bundleLocation; }
    std::optional<std::string> applicationKey() const override;
    bool ownsWindow(std::uint32_t windowNumber) const override;

    std::optional<Image> icon() const override;
    ActivationPolicy activationPolicy() const override;
    bool isHidden() const override;
    bool isTerminated() const override;
    bool activate() override;
    bool hide() override;
    bool unhide() override;
    // Closes its windows politely; a process of docks, desktops and notifications only, which have
    // nothing to close, is sent SIGTERM.
    bool terminate() override;

    const std::string& key() const { return m_identity.key; }

    // Its client windows as the last look at the client list found them.
    struct Windows {
        std::vector<xcb_window_t> all;
        // Those that are no docks, desktops or notifications.
        std::vector<xcb_window_t> closable;
        bool hasNormalWindow = false;
    };
    // Called with the state's mutex held.
    void update(Windows windows);
    void markTerminated();
    bool owns(xcb_window_t window) const;
    // Whether the application stopped being hidden because one of the windows Velmora hid came
    // back; it then no longer counts as hidden. Called without the mutex.
    bool noticeRestored(X11WorkspaceState& state, xcb_window_t window);

    void setSelf(const std::weak_ptr<X11RunningApplication>& self) { m_self = self; }

private:
    std::unique_lock<std::mutex> guard(const std::shared_ptr<X11WorkspaceState>& state) const;
    std::shared_ptr<RunningApplication> shared() const { return m_self.lock(); }

    // The state, after a fresh look at the client list, when the application still runs.
    std::shared_ptr<X11WorkspaceState> live() const;
    std::vector<xcb_window_t> windows() const;

    // The one of its windows that was active last and is not iconified, else the topmost that is
    // not iconified, else its topmost window.
    std::optional<xcb_window_t> mostRecentWindow(const X11WorkspaceState& state) const;

    const std::int32_t m_pid;
    const Identity m_identity;
    const std::weak_ptr<X11WorkspaceState> m_state;
    std::weak_ptr<X11RunningApplication> m_self;
    // Guarded by the state's mutex.
    Windows m_windows;
    bool m_isTerminated = false;
    bool m_isHiddenByUs = false;
    std::set<xcb_window_t> m_hiddenWindows;
    mutable std::optional<Image> m_windowIcon;
};

} // namespace velmora::x11
