// A running application on Wayland: the toplevels of one application (its desktop entry, matched
// by app id, else the app id) in one process, with its commands and its icon.
#pragma once

#include "platform/Workspace.h"
#include "platform/wayland/WaylandToplevels.h"

#include <mutex>
#include <set>

namespace velmora::x11 {
class IconTheme;
}

namespace velmora::wayland {

class WaylandRunningApplication final : public RunningApplication {
public:
    struct Identity {
        // The desktop-file id, else the app id; empty for a process without windows (Velmora
        // itself), which is then the application.
        std::string key;
        std::optional<std::string> name;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> bundleLocation;
        std::string iconName;
    };

    // `compositorMinimizes`: whether hiding (minimising its windows) can work.
    WaylandRunningApplication(std::int32_t pid, Identity identity,
        std::shared_ptr<WaylandToplevels> toplevels, std::shared_ptr<const x11::IconTheme> icons,
        bool compositorMinimizes);

    std::int32_t processIdentifier() const override { return m_pid; }
    std::optional<std::string> localizedName() const override { return m_identity.name; }
    std::optional<std::string> bundleIdentifier() const override { return m_identity.bundleIdentifier; }
    std::optional<std::string> bundleLocation() const override { return m_identity.bundleLocation; }
    std::optional<std::string> applicationKey() const override;
    bool ownsWindow(std::uint32_t windowNumber) const override;
    // From the icon theme, looked up once.
    std::optional<Image> icon() const override;
    ActivationPolicy activationPolicy() const override { return ActivationPolicy::regular; }
    bool isHidden() const override { return false; }
    bool isTerminated() const override;
    // Activates its most recently used window.
    bool activate() override;
    // Minimises its windows; false where the compositor does not minimise (sway).
    bool hide() override;
    bool unhide() override { return activate(); }
    // Closes its windows politely.
    bool terminate() override;

    const std::string& key() const { return m_identity.key; }
    // The windows it has, as the workspace last saw them.
    void setWindows(std::set<std::uint32_t> windows);
    void markTerminated();

private:
    std::vector<std::uint32_t> currentWindows() const;

    const std::int32_t m_pid;
    const Identity m_identity;
    std::shared_ptr<WaylandToplevels> m_toplevels;
    std::shared_ptr<const x11::IconTheme> m_icons;
    const bool m_compositorMinimizes;
    mutable std::mutex m_mutex;
    std::set<std::uint32_t> m_windows;
    bool m_isTerminated = false;
    mutable std::optional<std::optional<Image>> m_icon;
};

} // namespace velmora::wayland
