// Whether this copy updates itself, and the two things the rest of the application asks of
// updates: a manual check and the automatic-check switch.
#include "app/shell/UpdaterManager.h"

#include "app/log/Log.h"
#include "app/settings/Preferences.h"

#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>

namespace velmora {

// Decides at construction whether this copy gets an update controller, and routes the manual check
// and the automatic switch to it. A packaged configuration hands its environment to an
// UpdateController; without one, a manual check shows an alert and the switch reads as off. The
// shared instance is built from the built-in configuration on first use.
UpdaterManager& UpdaterManager::shared(Dispatch& dispatch) {
    // The lambda runs once, so the dispatch of the first call is the one used and later arguments
    // are ignored. The instance is a child of qApp and is deleted with it, so QApplication must
    // exist before the first call.
    static UpdaterManager* instance = [&dispatch] {
        UpdateController::Environment environment;
        environment.settingsPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + "/Velmora/Updates.conf";
        environment.installedExecutable = QCoreApplication::applicationFilePath();
        environment.systemDirectory = QStringLiteral(VELMORA_INSTALLED_BINDIR);
        environment.language = [] { return Preferences::language(); };
        environment.relauncher = makeAppRelauncher();
        return new UpdaterManager(UpdateConfiguration::builtIn(), std::move(environment), dispatch, qApp);
    }();
    return *instance;
}

UpdaterManager::UpdaterManager(const UpdateConfiguration& configuration,
    UpdateController::Environment environment, Dispatch& dispatch, QObject* parent)
    : QObject(parent)
    , presentAlert([](QMessageBox& alert) {
        QApplication::setActiveWindow(&alert);
        alert.exec();
    })
    , m_language(environment.language) {
    // The initialiser list has already copied environment.language into m_language, which must
    // happen before the environment is moved from here.
    if (configuration.isPackaged())
        m_controller = std::make_unique<UpdateController>(configuration, std::move(environment), dispatch);
    else
        Log::debug([] { return std::string("update: development build, no updater"); });
}

UpdaterManager::~UpdaterManager() = default;

std::unique_ptr<QMessageBox> UpdaterManager::makeDevelopmentBuildAlert(AppLanguage language) {
    auto alert = std::make_unique<QMessageBox>();
    alert->setIcon(QMessageBox::Information);
    alert->setText(QString::fromStdString(Translations::text(UiTexts::developmentBuild, language)));
    alert->setInformativeText(
        QString::fromStdString(Translations::text(UiTexts::updatesOnlyInPackagedApp, language)));
    alert->setStandardButtons(QMessageBox::Ok);
    return alert;
}

void UpdaterManager::checkForUpdates() {
    if (m_controller) {
        m_controller->checkForUpdates();
        return;
    }
    // An environment may come without a language function; the alert is then in English.
    const std::unique_ptr<QMessageBox> alert
        = makeDevelopmentBuildAlert(m_language ? m_language() : AppLanguage::english);
    if (presentAlert)
        presentAlert(*alert);
}

bool UpdaterManager::automaticallyChecksForUpdates() const {
    return m_controller && m_controller->automaticallyChecksForUpdates();
}

void UpdaterManager::setAutomaticallyChecksForUpdates(bool isOn) {
    if (m_controller)
        m_controller->setAutomaticallyChecksForUpdates(isOn);
    // Sent even without a controller, so that a switch the user has just flipped reads the value
    // again and falls back to off.
    emit changed();
}

} // namespace velmora
