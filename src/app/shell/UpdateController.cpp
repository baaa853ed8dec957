// The updater of a packaged build: scheduled checks while its automatic flag is on, the
// user-initiated check with its window, and the installation with a relaunch.
#include "app/shell/UpdateController.h"

#include "app/log/Log.h"
#include "app/shell/AppRelauncher.h"
#include "app/shell/UpdateBuildConfiguration.h"
#include "app/shell/UpdateDialog.h"
#include "app/shell/UpdateInstaller.h"
#include "core/KoreanTexts.h"

#include <QCoreApplication>
#include <filesystem>

namespace velmora {

namespace {

constexpr auto automaticKey = "Updates/automaticallyChecksForUpdates";
constexpr auto lastCheckKey = "Updates/lastCheckTime";

// Turns a text of the translation tables into a QString for the dialog.
QString localized(const UiText& text, AppLanguage language) {
    return QString::fromStdString(Translations::text(text, language));
}

class ApplicationRelauncher final : public Relauncher {
public:
    // Returns an empty string once the relaunch is under way, else the reason it was refused;
    // finishInstalling() shows that reason to the user.
    QString relaunch(const QString& executable) override {
        // The relauncher starts the file this process runs from; it must be the one just replaced.
        const std::optional<std::filesystem::path> own = AppRelauncher::ownExecutable();
        if (!own || QString::fromStdString(own->string()) != executable)
            return QStringLiteral("this process does not run from %1").arg(executable);
        // Quitting is handed over as a callback, so AppRelauncher decides when this process ends.
        AppRelauncher::relaunch([] { QCoreApplication::quit(); });
        return {};
    }
};

} // namespace

std::unique_ptr<Relauncher> makeAppRelauncher() {
    return std::make_unique<ApplicationRelauncher>();
}

UpdateConfiguration UpdateConfiguration::builtIn() {
    return {QString::fromUtf8(UpdateBuild::feedUrl), QString::fromUtf8(UpdateBuild::publicKey),
        QString::fromUtf8(UpdateBuild::version)};
}

// Both are needed: a feed that is not https or a missing key makes the build count as unpackaged.
// The prefix comparison is case-sensitive.
bool UpdateConfiguration::isPackaged() const {
    return feedUrl.startsWith(u"https://") && !publicKey.isEmpty();
}

// Time left until the last check plus the interval, kept within bounds. With a startup delay of 10
// s and an interval of 24 h: checked 23 h ago gives 1 h; checked 30 h ago gives -6 h, raised to 10
// s; a last check 48 h in the future, after the clock was set back, gives 72 h, cut to 24 h.
std::chrono::milliseconds delayUntilNextCheck(const std::optional<QDateTime>& lastCheck, const QDateTime& now,
    std::chrono::milliseconds startupDelay, std::chrono::milliseconds interval) {
    if (!lastCheck || !lastCheck->isValid())
        return startupDelay;
    const std::chrono::milliseconds untilDue(now.msecsTo(lastCheck->addMSecs(interval.count())));
    // std::clamp needs a lower bound no greater than the upper one, hence the max for an interval
    // shorter than the startup delay.
    return std::clamp(untilDue, startupDelay, std::max(startupDelay, interval));
}

UpdateController::UpdateController(
    UpdateConfiguration configuration, Environment environment, Dispatch& dispatch, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_environment(std::move(environment))
    , m_settings(m_environment.settingsPath, QSettings::IniFormat)
    , m_fetcher(new UpdateFetcher(this))
    , m_mainQueue(dispatch.mainQueue())
    , m_installQueue(dispatch.makeSerialQueue("update installation", QueuePriority::userInitiated)) {
    // Single-shot because the delay is worked out anew each time; whatever handles the timeout
    // must call schedule() again, as both branches of runScheduledCheck() do, one of them through
    // fetchFeed().
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, &UpdateController::runScheduledCheck);
    schedule();
}

// The dialog is created without a parent, so nothing else would delete it if it is still open.
UpdateController::~UpdateController() {
    if (m_dialog)
        delete m_dialog.data();
}

bool UpdateController::automaticallyChecksForUpdates() const {
    // On until the user has chosen: a missing key reads as true.
    return m_settings.value(automaticKey, true).toBool();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool isOn) {
    m_settings.setValue(automaticKey, isOn);
    // Written to the file at once. schedule() then reads the flag back and either starts the timer
    // or leaves it stopped.
    m_settings.sync();
    schedule();
}

// A missing entry and one that is no valid time both come back as absent, which
// delayUntilNextCheck() treats as never checked.
std::optional<QDateTime> UpdateController::lastCheckTime() const {
    const QDateTime time = m_settings.value(lastCheckKey).toDateTime();
    return time.isValid() ? std::optional(time) : std::nullopt;
}

void UpdateController::schedule() {
    // Stopping first also covers the case where the flag was just switched off with a check
    // pending.
    m_schedule.stop();
    if (!automaticallyChecksForUpdates())
        return;
    const auto delay = delayUntilNextCheck(
        lastCheckTime(), QDateTime::currentDateTimeUtc(), m_environment.startupDelay, m_environment.interval);
    m_schedule.start(delay);
    Log::debug([&] { return "update: next check in " + std::to_string(delay.count() / 1000) + " s"; });
}

void UpdateController::runScheduledCheck() {
    // A check the user started is already under way; it counts as this one.
    if (!m_fetcher->isBusy() && !m_dialog)
        fetchFeed();
    else
        schedule();
}

// An open dialog is only brought to the front, whatever it shows, so a repeated request neither
// restarts a download nor opens a second window.
void UpdateController::checkForUpdates() {
    if (m_dialog) {
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    openDialog(UpdateDialog::Opening::byUser)->showChecking();
    fetchFeed();
}

// Asked anew on each call, so a changed language applies to the next dialog or failure text;
// English when no source is set.
AppLanguage UpdateController::language() const {
    return m_environment.language ? m_environment.language() : AppLanguage::english;
}

UpdateDialog* UpdateController::openDialog(UpdateDialog::Opening opening) {
    auto* dialog = new UpdateDialog(language(), opening);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &UpdateDialog::installRequested, this, &UpdateController::install);
    // Dismissing abandons the work: the transfer is cancelled and the offer forgotten, so
    // handleArchive() ignores a download that still reports. An installation already queued is not
    // stopped by this.
    connect(dialog, &UpdateDialog::dismissed, this, [this] {
        m_fetcher->cancel();
        m_offered.reset();
        if (m_dialog)
            m_dialog->deleteLater();
    });
    m_dialog = dialog;
    dialog->show();
    dialog->raise();
    // Only a window the user asked for takes the focus; one opened by the schedule is shown and
    // raised without asking for the keyboard.
    if (opening == UpdateDialog::Opening::byUser)
        dialog->activateWindow();
    return dialog;
}

void UpdateController::fetchFeed() {
    Log::debug([&] { return "update: checking " + m_configuration.feedUrl.toStdString(); });
    // Stored before the request, so a check that fails counts as well and is not repeated right
    // away. It must also precede schedule(), which computes the next delay from it.
    m_settings.setValue(lastCheckKey, QDateTime::currentDateTimeUtc());
    m_settings.sync();
    // Any check, the user's too, counts as the day's: the next one is due a day later. A user's
    // check may also replace a scheduled one already under way.
    schedule();
    m_fetcher->get(QUrl(m_configuration.feedUrl), Appcast::maxFeedBytes, {},
        [this](FetchResult result) { handleFeed(result); });
}

// Ends a check in one of three ways: a failure goes to fail(), an up-to-date version emits
// finishedWithoutInstalling with an empty reason, and a newer one is kept in m_offered for
// install().
void UpdateController::handleFeed(const FetchResult& result) {
    if (!result.ok()) {
        fail(false, result.error);
        return;
    }
    AppcastResult feed = Appcast::parse(result.body);
    if (!feed.newest) {
        fail(false, feed.error);
        return;
    }
    const AppcastItem& item = *feed.newest;
    // Zero or less covers a feed that is behind this build as well as an equal one, so an older
    // version is never offered.
    if (Appcast::compareVersions(item.version, m_configuration.currentVersion) <= 0) {
        Log::debug([&] {
            return "update: " + m_configuration.currentVersion.toStdString()
                + " is up to date (feed's newest " + item.version.toStdString() + ")";
        });
        if (m_dialog)
            m_dialog->showUpToDate(m_configuration.currentVersion);
        emit finishedWithoutInstalling({});
        return;
    }
    Log::debug([&] { return "update: version " + item.version.toStdString() + " is available"; });
    m_offered = item;
    // A check by the user already has its dialog; a scheduled one opens it only now, so it stays
    // invisible unless there is something to offer.
    UpdateDialog* dialog = m_dialog ? m_dialog.data() : openDialog(UpdateDialog::Opening::bySchedule);
    dialog->showAvailable(item.displayVersion, m_configuration.currentVersion, item.releaseNotes,
        UpdateInstaller::canReplace(m_environment.installedExecutable, m_environment.systemDirectory));
}

void UpdateController::install() {
    // Guards against a second request: m_offered stays set during the download, when the fetcher
    // is busy, and m_isInstalling covers the time after it.
    if (!m_offered || m_fetcher->isBusy() || m_isInstalling)
        return;
    // The announced size is refused before anything is downloaded.
    if (m_offered->length > maxArchiveBytes) {
        fail(true,
            QStringLiteral("the update announces %1 bytes, more than the %2 allowed")
                .arg(m_offered->length)
                .arg(maxArchiveBytes));
        return;
    }
    Log::debug([&] { return "update: downloading " + m_offered->archiveUrl.toString().toStdString(); });
    if (m_dialog)
        m_dialog->showDownloading(0, m_offered->length);
    m_fetcher->get(
        m_offered->archiveUrl, m_offered->length,
        [this](qint64 received, qint64) {
            // Progress may arrive after the dialog was dismissed, which also clears the offer, so
            // both are tested.
            if (m_dialog && m_offered)
                m_dialog->showDownloading(received, m_offered->length);
        },
        [this](FetchResult result) { handleArchive(result); });
}

void UpdateController::handleArchive(const FetchResult& result) {
    if (!m_offered)
        return;
    // Takes the offer out, so whatever happens from here, install() does nothing until another
    // check makes a new offer.
    const AppcastItem item = *std::exchange(m_offered, std::nullopt);
    if (!result.ok()) {
        fail(true, result.error);
        return;
    }
    // Decoded before anything is queued, so a build with an unusable key fails here and never
    // reaches the installer.
    const QByteArray key = UpdateInstaller::decodePublicKey(m_configuration.publicKey.toLatin1());
    if (key.isEmpty()) {
        fail(true, QStringLiteral("this build's update key is not a 32-byte base64 key"));
        return;
    }
    if (m_dialog)
        m_dialog->showInstalling();
    m_isInstalling = true;
    // The signature check, the unpacking and the write of up to maxArchiveBytes take about a
    // second: on the main thread they would freeze the switcher that long.
    m_installQueue->async([this, lifetime = std::weak_ptr(m_lifetime), mainQueue = m_mainQueue,
                              archive = result.body,
                              expected = UpdateInstaller::Expected {item.length, item.edSignature, key,
                                  item.version, m_configuration.currentVersion},
                              executable = m_environment.installedExecutable] {
        // Runs on the installation queue and uses only the captured copies, not members of the
        // controller, which may be destroyed meanwhile.
        QString error = UpdateInstaller::install(archive, expected, executable);
        mainQueue->async([this, lifetime, version = expected.version, error = std::move(error)]() mutable {
            // Back on the main queue, where the controller can be used again. If it is gone, the
            // weak pointer has expired and the result is dropped, though the file may already have
            // been replaced.
            if (!lifetime.expired())
                finishInstalling(version, std::move(error));
        });
    });
}

// An empty error means the new version is in place, and only then is a relaunch tried.
void UpdateController::finishInstalling(const QString& version, QString error) {
    m_isInstalling = false;
    if (error.isEmpty()) {
        Log::debug([&] { return "update: installed version " + version.toStdString() + ", relaunching"; });
        error = m_environment.relauncher
            ? m_environment.relauncher->relaunch(m_environment.installedExecutable)
            : QStringLiteral("no way to relaunch");
        if (error.isEmpty())
            return;
        Log::debug([&] { return "update: relaunch failed: " + error.toStdString(); });
        // Has its own text because the update did succeed; going through fail() would say that
        // nothing was installed.
        if (m_dialog)
            m_dialog->showFailed(localized(UpdateTexts::relaunchFailed, language()), error);
        return;
    }
    fail(true, error);
}

// The common end of failed checks and installations; the flag chooses the wording. A scheduled
// check without a dialog fails quietly, with only the log line and the signal.
void UpdateController::fail(bool isInstalling, const QString& reason) {
    Log::debug([&] {
        return std::string(isInstalling ? "update: nothing installed: " : "update: check failed: ")
            + reason.toStdString();
    });
    if (m_dialog) {
        m_dialog->showFailed(
            localized(isInstalling ? UpdateTexts::installFailed : UpdateTexts::checkFailed, language()),
            reason);
    }
    emit finishedWithoutInstalling(reason);
}

} // namespace velmora
