// Running applications, the frontmost one, workspace notifications and opening applications.
#pragma once

#include "platform/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class ActivationPolicy {
    regular, // an ordinary application with windows (a Dock icon on macOS)
    accessory, // agents and tool processes without an entry in the application switcher
    prohibited, // background processes
};

// One running application. The object stays valid after the process ends: it then reports
// isTerminated() and ignores commands.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;

    virtual std::int32_t processIdentifier() const = 0;
    // Absent when the application has no name of its own.
    virtual std::optional<std::string> localizedName() const = 0;
    // Absent when unknown (on X11: the desktop-file id, else the WM_CLASS class).
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // File-system path of the bundle (on X11: the .desktop file); absent when unknown.
    virtual std::optional<std::string> bundleLocation() const = 0;
    // Absent when the application has no icon.
    virtual std::optional<Image> icon() const = 0;
    // What makes processes one application for the user (same-app shortcut, one window per application,
    // hide, quit): equal for the processes of one application. Absent where the process is the
    // application (macOS); on X11 the desktop-file id, else the WM_CLASS class.
    virtual std::optional<std::string> applicationKey() const { return std::nullopt; }
    // Whether the window with this window-server number is one of this application's. A process that
    // hosts several applications has an object for each, which splits its windows among them.
    virtual bool ownsWindow(std::uint32_t /*windowNumber*/) const { return true; }
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual bool isHidden() const = 0;
    virtual bool isTerminated() const = 0;

    // Each returns false when the request was not made (terminated, refused); callers that do
    // not care ignore the result.
    // Makes the application frontmost, without options (its most recent window comes forward).
    virtual bool activate() = 0;
    virtual bool hide() = 0;
    virtual bool unhide() = 0;
    // A polite request; the application may ask to save and may refuse.
    virtual bool terminate() = 0;
};

enum class WorkspaceNotification {
    didLaunchApplication,
    didTerminateApplication,
    didActivateApplication,
    didHideApplication,
    didUnhideApplication,
    activeSpaceDidChange,
    // Another window became the active one (the one with the keyboard), once the window manager
    // has made it so; the application is its owner, null when unknown.
    activeWindowDidChange,
};

// Runs on the main thread; the application is null for activeSpaceDidChange.
using WorkspaceCallback
    = std::function<void(WorkspaceNotification notification, const std::shared_ptr<RunningApplication>& app)>;

class Workspace {
public:
    virtual ~Workspace() = default;

    // Every running application, this one included; empty when the list cannot be read.
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications() = 0;
    // Null when no application is frontmost.
    virtual std::shared_ptr<RunningApplication> frontmostApplication() = 0;
    // The process id of this application.
    virtual std::int32_t currentProcessIdentifier() = 0;
    // Brings this application forward, ignoring other applications.
    virtual void activateCurrentApplication() = 0;
    // Whether a window of this application gets the keys only while the application is active,
    // so that it must activate the application before it takes the keyboard. Where a window
    // takes the keyboard by itself (X11), activating the application would instead raise and
    // focus another of its windows.
    virtual bool keyboardNeedsActiveApplication() = 0;

    // Opens (or, when it runs, asks to reopen) the application at this bundle location. The
    // completion runs once, on any thread, with the application or null on failure.
    virtual void openApplication(const std::string& bundleLocation,
        std::function<void(std::shared_ptr<RunningApplication>)> completion)
        = 0;
    // Opens a URL with its handler; false when it cannot be opened.
    virtual bool openURL(const std::string& url) = 0;

    // Registers for one notification; returns the token to remove it with. Whoever registers
    // removes its registrations when it stops.
    virtual std::uint64_t addObserver(WorkspaceNotification notification, WorkspaceCallback callback) = 0;
    // Ignores unknown tokens.
    virtual void removeObserver(std::uint64_t token) = 0;
};

} // namespace velmora
