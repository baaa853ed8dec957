// A running application on Wayland.
#include "platform/wayland/WaylandRunningApplication.h"

#include "platform/x11/Icons.h"

#include <cerrno>
#include <signal.h>

namespace velmora::wayland {

// The identity stays fixed for the object's life; only the window set, the terminated mark and the
// cached icon change, and m_mutex guards those.
WaylandRunningApplication::WaylandRunningApplication(std::int32_t pid, Identity identity,
    std::shared_ptr<WaylandToplevels> toplevels, std::shared_ptr<const x11::IconTheme> icons,
    bool compositorMinimizes)
    : m_pid(pid)
    , m_identity(std::move(identity))
    , m_toplevels(std::move(toplevels))
    , m_icons(std::move(icons))
    , m_compositorMinimizes(compositorMinimizes) {
}

std::optional<std::string> WaylandRunningApplication::applicationKey() const {
    if (m_identity.key.empty())
        return std::nullopt;
    return m_identity.key;
}

bool WaylandRunningApplication::ownsWindow(std::uint32_t windowNumber) const {
    const std::lock_guard lock(m_mutex);
    return m_windows.contains(windowNumber);
}

std::optional<Image> WaylandRunningApplication::icon() const {
    const std::lock_guard lock(m_mutex);
    if (!m_icon) {
        // The outer optional records that the lookup has been made, the inner one its result. It
        // is engaged before the search, so a missing icon is remembered too and the theme is not
        // searched again on each call.
        m_icon.emplace();
        if (m_icons && !m_identity.iconName.empty())
            if (const auto file = m_icons->find(m_identity.iconName, x11::applicationIconSize))
                *m_icon = x11::imageFromFile(*file, x11::applicationIconSize);
    }
    return *m_icon;
}

// Signal 0 sends nothing and only asks whether the process exists; EPERM means that it does but
// belongs to another user, so it counts as running.
bool WaylandRunningApplication::isTerminated() const {
    {
        const std::lock_guard lock(m_mutex);
        if (m_isTerminated)
            return true;
    }
    // A stand-in for an unknown process ends with its windows (markTerminated).
    return !WaylandToplevels::isStandInPid(m_pid) && kill(m_pid, 0) != 0 && errno != EPERM;
}

void WaylandRunningApplication::setWindows(std::set<std::uint32_t> windows) {
    const std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
}

void WaylandRunningApplication::markTerminated() {
    const std::lock_guard lock(m_mutex);
    m_isTerminated = true;
    m_windows.clear();
}

// Must be called without m_mutex held: ownsWindow() takes it for each window, and it is not
// recursive. A window still in the set but already closed is missing from the protocol list and so
// drops out.
std::vector<std::uint32_t> WaylandRunningApplication::currentWindows() const {
    // Most recent first, from the list as it is now.
    std::vector<std::uint32_t> windows;
    for (const WaylandWindow& window : m_toplevels->protocolWindows())
        if (ownsWindow(window.number))
            windows.push_back(window.number);
    return windows;
}

bool WaylandRunningApplication::activate() {
    if (isTerminated())
        return false;
    const std::vector<std::uint32_t> windows = currentWindows();
    return !windows.empty() && m_toplevels->activate(windows.front());
}

bool WaylandRunningApplication::hide() {
    if (!m_compositorMinimizes || isTerminated())
        return false;
    bool sent = false;
    // The request stands left of ||, so it is made for every window even after one has succeeded;
    // the result says that at least one request was handed over.
    for (const std::uint32_t window : currentWindows())
        sent = m_toplevels->setMinimized(window, true) || sent;
    return sent;
}

bool WaylandRunningApplication::terminate() {
    if (isTerminated())
        return false;
    bool sent = false;
    for (const std::uint32_t window : currentWindows())
        sent = m_toplevels->close(window) || sent;
    return sent;
}

} // namespace velmora::wayland
