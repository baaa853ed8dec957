// A running application on X11 and its commands.
#include "platform/x11/X11RunningApplication.h"

#include "platform/x11/Icons.h"
#include "platform/x11/X11Windows.h"
#include "platform/x11/X11WorkspaceState.h"

#include <algorithm>
#include <csignal>

namespace velmora::x11 {

namespace {

// _NET_WM_ICON is read up to 16 MiB (a 2048 px icon and its smaller sizes).
constexpr std::uint32_t maximumIconLength32 = 1u << 22;
// ICCCM WM_STATE values.
constexpr std::uint32_t iconicState = 3;
// _NET_CLOSE_WINDOW from a pager, as the focus route sends _NET_ACTIVE_WINDOW.
constexpr std::uint32_t pagerSource = 2;

} // namespace

std::optional<Image> X11RunningApplication::icon() const {
    const auto state = m_state.lock();
    if (!state)
        return std::nullopt;
    if (!m_identity.iconName.empty()) {
        if (auto image = state->themeIcon(m_identity.iconName))
            return image;
    }
    {
        const std::lock_guard lock(state->mutex);
        if (m_windowIcon)
            return m_windowIcon;
    }
    // The window's own icon, read anew until one is there (clients may set it late). What
    // could not be read is not read again until the window sets another one.
    for (const xcb_window_t window : windows()) {
        {
            const std::lock_guard lock(state->mutex);
            if (state->unreadableIcons.contains(window))
                continue;
        }
        const auto data = state->connection->property(
            window, state->connection->atoms().netWmIcon, XCB_ATOM_CARDINAL, maximumIconLength32);
        auto image = imageFromNetWmIcon(data.values32(), applicationIconSize);
        const std::lock_guard lock(state->mutex);
        if (image) {
            m_windowIcon = image;
            return image;
        }
        if (data.exists())
            state->unreadableIcons.insert(window);
    }
    return std::nullopt;
}

std::optional<std::string> X11RunningApplication::applicationKey() const {
    if (m_identity.key.empty())
        return std::nullopt;
    return m_identity.key;
}

bool X11RunningApplication::ownsWindow(std::uint32_t windowNumber) const {
    const auto state = m_state.lock();
    const auto lock = guard(state);
    return owns(windowNumber);
}

ActivationPolicy X11RunningApplication::activationPolicy() const {
    const auto state = m_state.lock();
    const auto lock = guard(state);
    // Panels, docks, desktops and notification daemons are the desktop itself, entry or not.
    const bool isDesktopPart = !m_windows.all.empty() && m_windows.closable.empty();
    return !isDesktopPart && (m_windows.hasNormalWindow || m_identity.hasVisibleEntry)
        ? ActivationPolicy::regular
        : ActivationPolicy::accessory;
}

bool X11RunningApplication::isHidden() const {
    const auto state = m_state.lock();
    if (!state)
        return false;
    std::vector<xcb_window_t> remembered;
    {
        const std::lock_guard lock(state->mutex);
        if (!m_isHiddenByUs)
            return false;
        // A window closed meanwhile neither keeps the application hidden nor ends the hiding.
        for (const xcb_window_t window : m_hiddenWindows) {
            if (owns(window))
                remembered.push_back(window);
        }
    }
    return std::all_of(remembered.begin(), remembered.end(),
        [&](xcb_window_t window) { return state->iconState(window).value_or(true); });
}

bool X11RunningApplication::isTerminated() const {
    const auto state = m_state.lock();
    const auto lock = guard(state);
    return m_isTerminated || !state;
}

bool X11RunningApplication::activate() {
    const auto state = live();
    if (!state)
        return false;
    if (isHidden())
        unhide();
    const auto window = mostRecentWindow(*state);
    if (!window)
        return false;
    return activateWindow(*state->connection, *window);
}

bool X11RunningApplication::hide() {
    const auto state = live();
    if (!state)
        return false;
    const std::vector<xcb_window_t> all = windows();
    std::set<xcb_window_t> iconified;
    for (const xcb_window_t window : all) {
        if (state->isIconified(window))
            continue;
        // ICCCM: a client message to the root asks the window manager to iconify.
        state->connection->sendClientMessage(
            window, state->connection->atoms().WM_CHANGE_STATE, {iconicState, 0, 0, 0, 0});
        iconified.insert(window);
    }
    state->connection->flush();
    {
        const std::lock_guard lock(state->mutex);
        if (m_isHiddenByUs)
            m_hiddenWindows.insert(iconified.begin(), iconified.end());
        else
            m_hiddenWindows = std::move(iconified);
        m_isHiddenByUs = true;
    }
    state->post(WorkspaceNotification::didHideApplication, shared());
    return true;
}

bool X11RunningApplication::unhide() {
    const auto state = live();
    if (!state)
        return false;
    std::set<xcb_window_t> remembered;
    {
        const std::lock_guard lock(state->mutex);
        if (!m_isHiddenByUs)
            return true;
        m_isHiddenByUs = false;
        remembered = std::exchange(m_hiddenWindows, {});
    }
    // Activation restores an iconified window (a map request is not reliably honoured);
    // bottom first, so that the stacking order stays as it was.
    const auto stacking = state->connection->windows(
        state->connection->root(), state->connection->atoms().netClientListStacking);
    for (const xcb_window_t window : stacking) {
        if (remembered.contains(window))
            activateWindow(*state->connection, window);
    }
    state->post(WorkspaceNotification::didUnhideApplication, shared());
    return true;
}

bool X11RunningApplication::terminate() {
    const auto state = live();
    if (!state)
        return false;
    std::vector<xcb_window_t> closable;
    {
        const std::lock_guard lock(state->mutex);
        closable = m_windows.closable;
    }
    if (closable.empty()) {
        // Nothing of it has a close button: the process is asked to end, as a session would.
        return m_pid > 1 && m_pid != state->ownPid && kill(m_pid, SIGTERM) == 0;
    }
    for (const xcb_window_t window : closable) {
        state->connection->sendClientMessage(window, state->connection->atoms().netCloseWindow,
            {state->connection->lastServerTime(), pagerSource, 0, 0, 0});
    }
    // A round trip, so that the requests cannot be lost if the connection closes next.
    state->connection->sync();
    return true;
}

void X11RunningApplication::update(Windows windows) {
    m_windows = std::move(windows);
}

void X11RunningApplication::markTerminated() {
    m_isTerminated = true;
    m_windows = {};
}

bool X11RunningApplication::owns(xcb_window_t window) const {
    return std::find(m_windows.all.begin(), m_windows.all.end(), window) != m_windows.all.end();
}

bool X11RunningApplication::noticeRestored(X11WorkspaceState& state, xcb_window_t window) {
    {
        const std::lock_guard lock(state.mutex);
        if (!m_isHiddenByUs || !m_hiddenWindows.contains(window))
            return false;
    }
    // A window that is gone has not come back either.
    if (state.iconState(window).value_or(true))
        return false;
    const std::lock_guard lock(state.mutex);
    if (!m_isHiddenByUs)
        return false;
    m_isHiddenByUs = false;
    m_hiddenWindows.clear();
    return true;
}

std::unique_lock<std::mutex> X11RunningApplication::guard(
    const std::shared_ptr<X11WorkspaceState>& state) const {
    return state ? std::unique_lock(state->mutex) : std::unique_lock<std::mutex>();
}

std::shared_ptr<X11WorkspaceState> X11RunningApplication::live() const {
    auto state = m_state.lock();
    if (!state)
        return nullptr;
    state->refresh();
    const std::lock_guard lock(state->mutex);
    return m_isTerminated ? nullptr : state;
}

std::vector<xcb_window_t> X11RunningApplication::windows() const {
    const auto state = m_state.lock();
    const auto lock = guard(state);
    return m_windows.all;
}

std::optional<xcb_window_t> X11RunningApplication::mostRecentWindow(const X11WorkspaceState& state) const {
    const std::vector<xcb_window_t> own = windows();
    // The stacking of i3, Fluxbox and IceWM does not follow the focus: the window active last tells.
    for (const xcb_window_t window : state.connection->activeHistory()) {
        if (std::find(own.begin(), own.end(), window) != own.end() && !state.isIconified(window))
            return window;
    }
    const auto stacking = clientStacking(*state.connection);
    std::optional<xcb_window_t> topmost;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        if (std::find(own.begin(), own.end(), *it) == own.end())
            continue;
        if (!state.isIconified(*it))
            return *it;
        if (!topmost)
            topmost = *it;
    }
    if (!topmost && !own.empty())
        topmost = own.back();
    return topmost;
}

} // namespace velmora::x11
