// Running applications on X11: the applications (desktop entries, else WM_CLASS classes) of the
// processes that own client windows, with their commands (activate, hide, unhide, terminate),
// launching entries and the workspace notifications.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "platform/x11/X11ClientWindows.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventThread.h"

#include <memory>
#include <optional>

namespace velmora::x11 {

struct X11WorkspaceState;

// Thread-safe. Notifications arrive on the main queue while `events` runs; `dispatch` must outlive
// the workspace and every application object it handed out.
class X11Workspace final : public Workspace {
public:
    // `events` may be null: the workspace then sends no notifications.
    X11Workspace(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events,
        Dispatch& dispatch);
    ~X11Workspace() override;

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    std::shared_ptr<RunningApplication> frontmostApplication() override;
    std::int32_t currentProcessIdentifier() override;
    void activateCurrentApplication() override;
    // False: a window takes focus and grabs the keyboard itself.
    bool keyboardNeedsActiveApplication() override { return false; }
    // Launches the entry's Exec without a shell; the completion gets the application once a new
    // window of it (of the launched process, or of a running instance of the entry) appears, or at
    // the latest after ten seconds the entry's running instance, if any.
    void openApplication(const std::string& bundleLocation,
        std::function<void(std::shared_ptr<RunningApplication>)> completion) override;
    // Through xdg-open, without a shell.
    bool openURL(const std::string& url) override;
    std::uint64_t addObserver(WorkspaceNotification notification, WorkspaceCallback callback) override;
    void removeObserver(std::uint64_t token) override;

private:
    std::shared_ptr<X11WorkspaceState> m_state;
    X11EventThread::Subscription m_subscription;
};

} // namespace velmora::x11
