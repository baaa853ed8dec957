// The two permissions the switcher depends on, polled while the application runs, and the
// requests that let the user grant them.
#pragma once

#include "platform/Dispatch.h"
#include "platform/PermissionChecks.h"
#include "platform/Workspace.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

// Lives on the main thread: constructed, polled, asked and observed there.
class Permissions {
public:
    using ObserverID = std::uint64_t;

    static constexpr std::chrono::milliseconds pollInterval {1500};

    // What became of a request the permission did not follow at once.
    enum class RequestOutcome {
        granted,
        // The system's settings pane for it was opened.
        paneOpened,
        // No pane can grant it: the user has to be told what is missing.
        explanationNeeded,
    };

    // The application's one instance, made by the first call with the installed platform's
    // checks and workspace and that call's dispatch (which must outlive it).
    static Permissions& shared(Dispatch& dispatch);

    // Reads both permissions and starts polling them every `pollInterval` on the main queue.
    Permissions(
        Dispatch& dispatch, std::shared_ptr<PermissionChecks> checks, std::shared_ptr<Workspace> workspace);
    Permissions(const Permissions&) = delete;
    Permissions& operator=(const Permissions&) = delete;

    bool accessibility() const { return m_accessibility; }
    bool screenRecording() const { return m_screenRecording; }

    // Called with the new value when a poll sees the accessibility permission change.
    std::function<void(bool)> onAccessibilityChange;

    // Called after either flag changed (before onAccessibilityChange); observers stay until removed.
    ObserverID addObserver(std::function<void()> observer);
    void removeObserver(ObserverID id);

    // Reads both permissions again; the flags change only here.
    void poll();

    // Asks the system for the permission and looks again at once. When it is still missing, the
    // system's pane for it is opened where there is one.
    RequestOutcome requestAccessibility();
    RequestOutcome requestScreenRecording();
    // What the system lacks for the permission where no pane grants it; absent when not known.
    std::optional<PermissionRequirement> missingRequirement(Permission permission) const;
    // Whether the system has settings panes for its permissions.
    bool hasSettingsPanes() const;

private:
    RequestOutcome afterRequest(bool isGranted, Permission permission);
    void notifyObservers();

    std::shared_ptr<PermissionChecks> m_checks;
    std::shared_ptr<Workspace> m_workspace;
    bool m_accessibility = false;
    bool m_screenRecording = false;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_nextObserverID = 1;
    // Stops with the instance, so a tick never reaches one that is gone.
    Timer m_timer;
};

} // namespace velmora
