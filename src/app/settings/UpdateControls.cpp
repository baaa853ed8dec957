// What the settings window needs of the updater: its automatic-check switch and the manual check.
#include "app/settings/UpdateControls.h"

#include "app/settings/Preferences.h"

#include <QApplication>
#include <QMessageBox>

namespace velmora {

DevelopmentBuildUpdates::DevelopmentBuildUpdates(Alert alert)
    : m_alert(std::move(alert)) {
    if (!m_alert) {
        m_alert = [](const QString& message, const QString& informativeText) {
            QMessageBox box;
            box.setText(message);
            box.setInformativeText(informativeText);
            box.setStandardButtons(QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            box.activateWindow();
            box.exec();
        };
    }
}

void DevelopmentBuildUpdates::setAutomaticallyChecks(bool) {
    // Nothing to apply without an updater, but the switch still redraws from the real flag.
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers)
        observer();
}

void DevelopmentBuildUpdates::checkForUpdates() {
    const AppLanguage language = Preferences::language();
    m_alert(QString::fromStdString(Translations::text(UiTexts::developmentBuild, language)),
        QString::fromStdString(Translations::text(UiTexts::updatesOnlyInPackagedApp, language)));
}

UpdateControls::ObserverID DevelopmentBuildUpdates::addObserver(std::function<void()> observer) {
    const ObserverID id = m_nextObserverID++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void DevelopmentBuildUpdates::removeObserver(ObserverID id) {
    m_observers.erase(id);
}

} // namespace velmora
