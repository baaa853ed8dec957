// The workspace's reading of X events.
#include "platform/x11/X11WorkspaceEvents.h"

#include "platform/x11/X11RunningApplication.h"
#include "platform/x11/X11WorkspaceState.h"

#include <utility>

namespace velmora::x11::X11WorkspaceEvents {

namespace {

// Compares the newly read window and its owner with the stored ones and posts what differs. Going
// from one window to another of the same application posts only activeWindowDidChange.
void activeWindowChanged(X11WorkspaceState& state) {
    const X11Connection& connection = *state.connection;
    const auto window = connection.windowProperty(connection.root(), connection.atoms().netActiveWindow);
    // The property reads 0 for a moment during every switch: no application became active then.
    if (!window || *window == XCB_WINDOW_NONE)
        return;
    state.connection->noteActiveWindow(*window);
    const auto app = state.owner(*window);
    bool isNewWindow = false;
    bool isNewApplication = false;
    {
        const std::lock_guard lock(state.mutex);
        isNewWindow = std::exchange(state.activeWindow, *window) != *window;
        // A window without a known owner leaves activeApplication as it was, yet still counts as a
        // new window, whose notification then carries null. A stored application that no longer
        // exists locks to null, so the next owner counts as new.
        isNewApplication = app && state.activeApplication.lock() != app;
        if (isNewApplication)
            state.activeApplication = app;
    }
    // Posted after the mutex is released, the application before its window.
    if (isNewApplication)
        state.post(WorkspaceNotification::didActivateApplication, app);
    if (isNewWindow)
        state.post(WorkspaceNotification::activeWindowDidChange, app);
}

// Searches the applications already known, without a refresh; a window that none of them owns is
// ignored. noticeRestored decides whether the change amounts to an unhide.
void stateChanged(X11WorkspaceState& state, xcb_window_t window) {
    std::shared_ptr<X11RunningApplication> owner;
    {
        const std::lock_guard lock(state.mutex);
        for (const auto& [slot, app] : state.applications) {
            if (app->owns(window)) {
                owner = app;
                break;
            }
        }
    }
    if (owner && owner->noticeRestored(state, window))
        state.post(WorkspaceNotification::didUnhideApplication, owner);
}

void currentDesktopChanged(X11WorkspaceState& state) {
    const X11Connection& connection = *state.connection;
    const auto desktop = connection.cardinal(connection.root(), connection.atoms().netCurrentDesktop);
    bool hasChanged = false;
    {
        const std::lock_guard lock(state.mutex);
        // A failed read neither posts nor overwrites the stored desktop. Going from 0 to 1 posts
        // once, and a repeated 1 posts nothing.
        hasChanged = desktop && desktop != state.currentDesktop;
        if (desktop)
            state.currentDesktop = desktop;
    }
    if (hasChanged)
        state.post(WorkspaceNotification::activeSpaceDidChange, nullptr);
}

} // namespace

void handle(X11WorkspaceState& state, const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client with SendEvent; masking it treats those like
    // the server's own. The cast below is valid only after this check.
    if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    const Atoms& atoms = state.connection->atoms();
    if (property.window != state.connection->root()) {
        if (property.atom == atoms.netWmState || property.atom == atoms.WM_STATE) {
            stateChanged(state, property.window);
        } else if (property.atom == atoms.netWmIcon) {
            const std::lock_guard lock(state.mutex);
            // A changed icon property clears the window's mark as unreadable.
            state.unreadableIcons.erase(property.window);
        }
        return;
    }
    if (property.atom == atoms.netClientList)
        state.refresh();
    else if (property.atom == atoms.netActiveWindow)
        activeWindowChanged(state);
    else if (property.atom == atoms.netCurrentDesktop)
        currentDesktopChanged(state);
}

} // namespace velmora::x11::X11WorkspaceEvents
