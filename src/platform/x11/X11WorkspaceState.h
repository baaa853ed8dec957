// The state of the X11 workspace: the client windows seen, the applications made of them, the
// observers and the launches in flight, and the refresh that brings them up to date.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "platform/x11/DesktopEntries.h"
#include "platform/x11/Icons.h"
#include "platform/x11/X11ClientWindows.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11RunningApplication.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace velmora::x11 {

// What the workspace, its application objects and its event handling share. Thread-safe through
// its two mutexes.
struct X11WorkspaceState : std::enable_shared_from_this<X11WorkspaceState> {
    struct Observer {
        WorkspaceNotification notification;
        WorkspaceCallback callback;
    };
    // A client window and the application it belongs to, told once when the window is first seen.
    struct Client {
        ClientWindow facts;
        X11RunningApplication::Identity identity;
    };
    // An application in one process: the process and the application's key.
    using Slot = std::pair<std::int32_t, std::string>;
    struct Launch {
        std::string location;
        std::int32_t pid = 0;
        std::function<void(std::shared_ptr<RunningApplication>)> completion;
    };

    X11WorkspaceState(std::shared_ptr<X11Connection> c, Dispatch& d);

    // Reads the client list and brings the applications up to date; posts the launches and
    // terminations it finds.
    void refresh();
    // The application a client window belongs to; null when the window is no client of a known process.
    std::shared_ptr<X11RunningApplication> owner(xcb_window_t window);
    // Who a window is: its desktop entry, else its WM_CLASS class, else its process's command.
    X11RunningApplication::Identity identify(
        const ClientWindow& window, const ProcessIdentity& process) const;
    std::shared_ptr<X11RunningApplication> makeApplication(
        std::int32_t pid, X11RunningApplication::Identity identity);
    void post(WorkspaceNotification notification, std::shared_ptr<RunningApplication> app);
    void finishLaunch(std::uint64_t id, const std::shared_ptr<RunningApplication>& app);
    std::optional<Image> themeIcon(const std::string& name);

    // Whether the window manager keeps the window iconified; absent when the window is gone.
    std::optional<bool> iconState(xcb_window_t window) const;
    bool isIconified(xcb_window_t window) const { return iconState(window).value_or(false); }

    const std::shared_ptr<X11Connection> connection;
    Dispatch& dispatch;
    const std::shared_ptr<Queue> mainQueue;
    const IconTheme icons;
    const std::int32_t ownPid = static_cast<std::int32_t>(getpid());

    // Held through a whole refresh, so that a list read earlier is never applied after a later
    // one. Taken before `mutex`, never while holding it.
    std::mutex refreshMutex;
    mutable std::mutex mutex;
    // Replaced under both mutexes; read under either.
    DesktopEntryIndex entries;
    bool hasScannedEntries = false;
    std::map<xcb_window_t, Client> clients;
    std::map<Slot, std::shared_ptr<X11RunningApplication>> applications;
    std::shared_ptr<X11RunningApplication> self;
    std::map<std::string, std::optional<Image>> themeIcons;
    // Windows whose _NET_WM_ICON could not be decoded, until they change it.
    std::set<xcb_window_t> unreadableIcons;
    std::map<std::uint64_t, Observer> observers;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, Launch> launches;
    std::uint64_t nextLaunch = 1;
    // The owner of the active window when it last changed.
    std::weak_ptr<X11RunningApplication> activeApplication;
    xcb_window_t activeWindow = XCB_WINDOW_NONE;
    std::optional<std::uint32_t> currentDesktop;
};

} // namespace velmora::x11
