// Running applications on Wayland: the processes that own toplevels (sway tells the pid), one
// application per desktop entry or app id in each, and the notifications of their coming, going
// and activation.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "platform/wayland/WaylandRunningApplication.h"

#include <map>
#include <mutex>

namespace velmora::x11 {
class DesktopEntryIndex;
}

namespace velmora::wayland {

class WaylandWorkspace final : public Workspace {
public:
    // Notifications are delivered on `dispatch`'s main queue, which must outlive this object.
    WaylandWorkspace(
        std::shared_ptr<WaylandToplevels> toplevels, bool compositorMinimizes, Dispatch& dispatch);
    ~WaylandWorkspace() override;

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    std::shared_ptr<RunningApplication> frontmostApplication() override;
    std::int32_t currentProcessIdentifier() override;
    // Velmora's panel is a layer surface that takes the keyboard itself: nothing to activate.
    void activateCurrentApplication() override { }
    bool keyboardNeedsActiveApplication() override { return false; }
    void openApplication(const std::string& bundleLocation,
        std::function<void(std::shared_ptr<RunningApplication>)> completion) override;
    bool openURL(const std::string& url) override;
    std::uint64_t addObserver(WorkspaceNotification notification, WorkspaceCallback callback) override;
    void removeObserver(std::uint64_t token) override;

    // The application key of an app id: the id of the desktop entry it matches, else the app id.
    static WaylandRunningApplication::Identity identify(
        const x11::DesktopEntryIndex& entries, const std::string& appId);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::uint64_t m_toplevelsToken = 0;
};

} // namespace velmora::wayland
