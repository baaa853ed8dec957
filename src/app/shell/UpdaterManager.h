// Whether this copy updates itself, and the two things the rest of the application asks of
// updates: a manual check and the automatic-check switch.
//
// Entry points:
// - `UpdaterManager::shared(dispatch)`: created on first use; the application touches it at launch, right
//   after the single-instance check, so that a packaged build's scheduler runs from then on.
// - `checkForUpdates()`: the "Check for Updates…" menu item and the settings window's button.
// - `canCheckForUpdates()`, `automaticallyChecksForUpdates()`, `setAutomaticallyChecksForUpdates()`
//   and the `changed` signal: the settings window's automatic-check switch (disabled when
//   `canCheckForUpdates()` is false).
// Main thread only.
#pragma once

#include "app/shell/UpdateController.h"
#include "platform/Dispatch.h"

#include <QObject>
#include <functional>
#include <memory>

class QMessageBox;

namespace velmora {

class UpdaterManager : public QObject {
    Q_OBJECT
public:
    // The built-in configuration, the updater's settings file in the XDG config directory, this
    // executable, the interface language of the preferences. `dispatch` runs the installation's work.
    static UpdaterManager& shared(Dispatch& dispatch);

    // A controller exists only when `configuration` is packaged.
    UpdaterManager(const UpdateConfiguration& configuration, UpdateController::Environment environment,
        Dispatch& dispatch, QObject* parent = nullptr);
    ~UpdaterManager() override;

    // Absent in a development build.
    UpdateController* controller() const { return m_controller.get(); }
    bool canCheckForUpdates() const { return m_controller != nullptr; }

    // With a controller, its update window; without one, the development-build alert.
    void checkForUpdates();

    // False in a development build.
    bool automaticallyChecksForUpdates() const;
    // Ignored in a development build, but observers are told in every case.
    void setAutomaticallyChecksForUpdates(bool isOn);

    // The alert of a development build, not yet shown.
    static std::unique_ptr<QMessageBox> makeDevelopmentBuildAlert(AppLanguage language);
    // Shows an alert modally; tests answer it instead.
    std::function<void(QMessageBox&)> presentAlert;

signals:
    void changed();

private:
    std::function<AppLanguage()> m_language;
    std::unique_ptr<UpdateController> m_controller;
};

} // namespace velmora
