// The two permissions the switcher depends on, polled while the application runs, and the
// requests that let the user grant them.
#include "app/settings/Permissions.h"

#include "app/log/Log.h"
#include "platform/Platform.h"

#include <string>

namespace velmora {

// The first call fixes the dispatch, checks and workspace; a later call's `dispatch` is ignored.
// main installs the platform before that first call.
Permissions& Permissions::shared(Dispatch& dispatch) {
    static Permissions instance(dispatch, Platform::current().permissions, Platform::current().workspace);
    return instance;
}

Permissions::Permissions(
    Dispatch& dispatch, std::shared_ptr<PermissionChecks> checks, std::shared_ptr<Workspace> workspace)
    : m_checks(std::move(checks))
    , m_workspace(std::move(workspace)) {
    // This first reading notifies nobody; polls report only differences from it. Without checks
    // both flags stay false.
    if (m_checks) {
        m_accessibility = m_checks->isAccessibilityTrusted();
        m_screenRecording = m_checks->preflightScreenCapture();
    }
    m_timer = dispatch.every(pollInterval, dispatch.mainQueue(), [this] { poll(); });
}

// Ids count up and are not reused, so removing a stale id cannot hit a newer observer. The map's
// key order makes observers run in order of registration.
Permissions::ObserverID Permissions::addObserver(std::function<void()> observer) {
    const ObserverID id = m_nextObserverID++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void Permissions::removeObserver(ObserverID id) {
    m_observers.erase(id);
}

void Permissions::notifyObservers() {
    // An observer may remove itself or others.
    const auto observers = m_observers;
    // The copy keeps the iteration and the running callable valid, while the lookup in the live
    // map respects removals: if observer 1 removes observer 2, 2 is still in the copy but is
    // skipped. One added meanwhile waits for the next change.
    for (const auto& [id, observer] : observers) {
        if (m_observers.contains(id))
            observer();
    }
}

void Permissions::poll() {
    if (!m_checks)
        return;
    const bool accessibility = m_checks->isAccessibilityTrusted();
    const bool screenRecording = m_checks->preflightScreenCapture();
    const bool accessibilityChanged = accessibility != m_accessibility;
    if (!accessibilityChanged && screenRecording == m_screenRecording)
        return;
    // Stored before anyone is told, so observers read the new values and a poll from inside a
    // callback does not report the same change again.
    m_accessibility = accessibility;
    m_screenRecording = screenRecording;
    Log::debug([&] {
        return std::string("permissions: accessibility ") + (accessibility ? "granted" : "missing")
            + ", screen recording " + (screenRecording ? "granted" : "missing");
    });
    notifyObservers();
    if (accessibilityChanged && onAccessibilityChange)
        onAccessibilityChange(accessibility);
}

Permissions::RequestOutcome Permissions::requestAccessibility() {
    return afterRequest(m_checks && m_checks->requestAccessibility(), Permission::accessibility);
}

Permissions::RequestOutcome Permissions::requestScreenRecording() {
    return afterRequest(m_checks && m_checks->requestScreenCapture(), Permission::screenRecording);
}

Permissions::RequestOutcome Permissions::afterRequest(bool isGranted, Permission permission) {
    // Polling first brings flags and observers up to date before the caller gets the outcome,
    // whatever the request answered.
    poll();
    if (isGranted)
        return RequestOutcome::granted;
    if (m_checks && m_workspace) {
        if (const std::optional<std::string> pane = m_checks->settingsPane(permission)) {
            m_workspace->openURL(*pane);
            return RequestOutcome::paneOpened;
        }
    }
    return RequestOutcome::explanationNeeded;
}

std::optional<PermissionRequirement> Permissions::missingRequirement(Permission permission) const {
    return m_checks ? m_checks->missingRequirement(permission) : std::nullopt;
}

bool Permissions::hasSettingsPanes() const {
    // The accessibility pane stands for both permissions here.
    return m_checks && m_checks->settingsPane(Permission::accessibility).has_value();
}

} // namespace velmora
