// The updater of a packaged build: scheduled checks while its automatic flag is on, the
// user-initiated check with its window, and the installation with a relaunch.
#pragma once

#include "app/shell/Appcast.h"
#include "app/shell/UpdateDialog.h"
#include "app/shell/UpdateFetcher.h"
#include "core/Localization.h"
#include "platform/Dispatch.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// Starts the installed program again once this process has ended.
class Relauncher {
public:
    virtual ~Relauncher() = default;
    // Returns the error, empty when the relaunch is under way (this process is then quitting).
    virtual QString relaunch(const QString& executable) = 0;
};

// The application's relauncher: starts this executable again once this process has quit.
std::unique_ptr<Relauncher> makeAppRelauncher();

struct UpdateConfiguration {
    QString feedUrl;
    QString publicKey; // Ed25519, base64
    QString currentVersion; // dotted numbers

    // What this executable was built with.
    static UpdateConfiguration builtIn();
    // An https feed and a key: anything else is a development build, which never updates itself.
    bool isPackaged() const;
};

// The delay before the next scheduled check: one interval after the last check, but never sooner
// than the start-up delay, and never later than one interval from now (a clock set back).
std::chrono::milliseconds delayUntilNextCheck(const std::optional<QDateTime>& lastCheck, const QDateTime& now,
    std::chrono::milliseconds startupDelay, std::chrono::milliseconds interval);

class UpdateController : public QObject {
    Q_OBJECT
public:
    struct Environment {
        QString settingsPath; // the updater's own INI file: its flag and the last check's time
        QString installedExecutable;
        QString systemDirectory; // where the package installs the program; see UpdateInstaller::canReplace
        std::function<AppLanguage()> language;
        std::unique_ptr<Relauncher> relauncher;
        std::chrono::milliseconds startupDelay {std::chrono::minutes(1)};
        std::chrono::milliseconds interval {std::chrono::hours(24)};
    };

    // Archives above this size are refused whatever the feed announces.
    static constexpr qint64 maxArchiveBytes = 256ll << 20;

    // Starts the scheduler at once when the automatic flag is on. `configuration` must be packaged.
    // The installation's work runs on a queue of `dispatch`.
    UpdateController(UpdateConfiguration configuration, Environment environment, Dispatch& dispatch,
        QObject* parent = nullptr);
    ~UpdateController() override;

    // Opens the update window and checks; while it is open, brings it to the front instead.
    void checkForUpdates();

    // Kept in the updater's own settings file; on by default.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool isOn);

    bool isCheckScheduled() const { return m_schedule.isActive(); }
    std::chrono::milliseconds scheduledDelay() const {
        return std::chrono::milliseconds(m_schedule.interval());
    }
    std::optional<QDateTime> lastCheckTime() const;

    UpdateFetcher& fetcher() { return *m_fetcher; }
    UpdateDialog* dialog() const { return m_dialog; }

signals:
    // A check or an installation ended with nothing installed; `error` is empty when the check
    // found this version up to date.
    void finishedWithoutInstalling(const QString& error);

private:
    void schedule();
    void runScheduledCheck();
    void fetchFeed();
    void handleFeed(const FetchResult& result);
    void install();
    void handleArchive(const FetchResult& result);
    void finishInstalling(const QString& version, QString error);
    void fail(bool isInstalling, const QString& reason);
    UpdateDialog* openDialog(UpdateDialog::Opening opening);
    AppLanguage language() const;

    UpdateConfiguration m_configuration;
    Environment m_environment;
    QSettings m_settings;
    QTimer m_schedule;
    UpdateFetcher* m_fetcher;
    QPointer<UpdateDialog> m_dialog;
    std::optional<AppcastItem> m_offered;
    bool m_isInstalling = false;
    std::shared_ptr<Queue> m_mainQueue;
    std::shared_ptr<Queue> m_installQueue;
    // The installation's result comes back to the main thread only while this lives.
    std::shared_ptr<const bool> m_lifetime = std::make_shared<const bool>(true);
};

} // namespace velmora
