// Development builds, the check schedule, and the whole update road of a packaged build against a
// local TLS server: check, offer, download, verify, swap, relaunch.
#include "app/shell/UpdaterManager.h"

#include "LocalWebServer.h"
#include "UpdateTestSupport.h"
#include "app/shell/UpdateDialog.h"
#include "platform/VirtualDispatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::LocalWebServer;
using test::SigningKey;
using test::WebAnswer;

// Runs the event loop until `condition` holds; the bound only keeps a fault from hanging the run.
template<typename Condition> bool waitUntil(Condition condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    // processEvents() returns once nothing is pending, up to 20 ms at a time, so this polls the
    // condition between short runs of the event loop.
    while (!condition() && elapsed.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last round still
    // counts. It must therefore bear being evaluated repeatedly.
    return condition();
}

// Notes the path instead of starting a program. The list belongs to the test and must outlive the
// controller that owns this object.
struct RecordingRelauncher final : Relauncher {
    QStringList* launched;
    explicit RecordingRelauncher(QStringList* list)
        : launched(list) { }
    QString relaunch(const QString& executable) override {
        *launched << executable;
        // An empty string reports success, as with the installer's error texts.
        return {};
    }
};

// Keeps settings and program inside the temporary directory. The default start-up delay of an hour
// means that no scheduled check runs during a test unless the test passes a shorter one.
UpdateController::Environment environmentIn(const QTemporaryDir& directory, QStringList* launched,
    AppLanguage language = AppLanguage::english, std::chrono::milliseconds startupDelay = 1h) {
    UpdateController::Environment environment;
    environment.settingsPath = directory.filePath("Updates.conf");
    // Only names the path; the tests that need a program there create it themselves.
    environment.installedExecutable = directory.filePath("velmora");
    environment.language = [language] { return language; };
    environment.relauncher = std::make_unique<RecordingRelauncher>(launched);
    environment.startupDelay = startupDelay;
    return environment;
}

// ---- Development builds

TEST(UpdaterDevelopmentBuild, needsAnHttpsFeedAndAKey) {
    struct Case {
        const char* feed;
        const char* key;
        bool isPackaged;
    };
    // A build counts as packaged only with both an https feed and a key. The scheme is expected in
    // lower case: the same address with "HTTPS" is treated as a development build, like http and
    // ftp.
    for (const Case& c : {
             Case {"https://example.org/appcast.xml", "a2V5", true},
             Case {"http://example.org/appcast.xml", "a2V5", false},
             Case {"HTTPS://example.org/appcast.xml", "a2V5", false},
             Case {"ftp://example.org/appcast.xml", "a2V5", false},
             Case {"https://example.org/appcast.xml", "", false},
             Case {"", "", false},
         }) {
        QTemporaryDir directory;
        QStringList launched;
        VirtualDispatch dispatch;
        UpdaterManager manager({c.feed, c.key, "1.0"}, environmentIn(directory, &launched), dispatch);
        EXPECT_EQ(manager.canCheckForUpdates(), c.isPackaged) << c.feed << " / " << c.key;
        // A development build has no controller at all, so code that uses controller() has to
        // check for null.
        EXPECT_EQ(manager.controller() != nullptr, c.isPackaged) << c.feed << " / " << c.key;
        EXPECT_EQ(manager.automaticallyChecksForUpdates(), c.isPackaged)
            << "on by default only when packaged";
    }
}

TEST(UpdaterDevelopmentBuild, checkShowsTheAlertAndStartsNothing) {
    QTemporaryDir directory;
    QStringList launched;
    VirtualDispatch dispatch;
    for (auto [language, title, text] : {
             std::tuple {AppLanguage::english, "Development build",
                 "Automatic updates work only in the packaged app."},
             std::tuple {AppLanguage::german, "Entwicklungsversion",
                 "Automatische Updates funktionieren nur in der paketierten App."},
         }) {
        // The feed is plain http, which makes this a development build although a key is present.
        UpdaterManager manager({"http://example.org/appcast.xml", "a2V5", "1.0"},
            environmentIn(directory, &launched, language), dispatch);
        QStringList shown;
        // Takes the place of showing the box, which would otherwise wait for a click and block the
        // test.
        manager.presentAlert = [&](QMessageBox& alert) {
            shown << alert.text() << alert.informativeText();
            EXPECT_EQ(alert.standardButtons(), QMessageBox::Ok);
        };
        manager.checkForUpdates();
        // Exactly two texts also means that the alert came once.
        EXPECT_EQ(shown, QStringList({title, text}));
    }
    EXPECT_FALSE(QFile::exists(directory.filePath("Updates.conf")))
        << "a development build keeps no updater state";
}

TEST(UpdaterDevelopmentBuild, switchStaysOffButObserversAreTold) {
    QTemporaryDir directory;
    QStringList launched;
    VirtualDispatch dispatch;
    UpdaterManager manager({"", "", "1.0"}, environmentIn(directory, &launched), dispatch);
    QSignalSpy changed(&manager, &UpdaterManager::changed);
    manager.setAutomaticallyChecksForUpdates(true);
    // The value does not change, yet the signal is sent, so a switch that the user has just
    // flipped can read the value again and go back to off.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(manager.automaticallyChecksForUpdates());
}

// ---- Schedule

TEST(UpdateSchedule, nextCheckIsADayAfterTheLastButNotBeforeTheStartupDelay) {
    // A fixed time in UTC keeps the results free of the real clock and of daylight saving.
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const auto startup = std::chrono::milliseconds(1min);
    const auto day = std::chrono::milliseconds(24h);
    struct Case {
        const char* name;
        std::optional<QDateTime> last;
        std::chrono::milliseconds delay;
    };
    // The delay is what remains of the day, raised to the start-up delay. An hour after the last
    // check 23 h remain. A check 23 h 59 min 50 s ago leaves 10 s, raised to 1 min; one three days
    // ago is overdue and waits 1 min too. A last check in the future counts as just now and gives
    // one day, not the six that plain subtraction would yield.
    for (const Case& c : {
             Case {"never checked", std::nullopt, startup},
             Case {"checked an hour ago", now.addSecs(-3600), day - std::chrono::milliseconds(1h)},
             Case {"checked just now", now, day},
             Case {"overdue", now.addDays(-3), startup},
             Case {"due within the start-up delay", now.addSecs(-(24 * 3600 - 10)), startup},
             Case {"clock set back", now.addDays(5), day},
         })
        EXPECT_EQ(delayUntilNextCheck(c.last, now, startup, day).count(), c.delay.count()) << c.name;
}

// Nothing is downloaded here: the checks are scheduled an hour or more ahead, and the test ends
// long before.
TEST(UpdateSchedule, automaticFlagIsTheUpdatersOwnAndDrivesTheScheduler) {
    QTemporaryDir directory;
    QStringList launched;
    VirtualDispatch dispatch;
    const UpdateConfiguration configuration {"https://127.0.0.1:9/appcast.xml", "a2V5", "1.0"};
    {
        // Lives in its own scope, so it is gone and its settings are stored before the next
        // manager reads the same file.
        UpdaterManager manager(configuration, environmentIn(directory, &launched), dispatch);
        ASSERT_TRUE(manager.controller());
        EXPECT_TRUE(manager.controller()->isCheckScheduled());
        EXPECT_EQ(manager.controller()->scheduledDelay(), std::chrono::milliseconds(1h))
            << "the start-up delay";
        // Switching off must both cancel the pending check and be remembered for the next manager.
        manager.setAutomaticallyChecksForUpdates(false);
        EXPECT_FALSE(manager.controller()->isCheckScheduled());
    }
    {
        // Read again from the updater's file, as a settings window opened later does.
        UpdaterManager manager(configuration, environmentIn(directory, &launched), dispatch);
        EXPECT_FALSE(manager.automaticallyChecksForUpdates());
        EXPECT_FALSE(manager.controller()->isCheckScheduled());
        // Switching on again plans a check at once, without waiting for a restart.
        manager.setAutomaticallyChecksForUpdates(true);
        EXPECT_TRUE(manager.controller()->isCheckScheduled());
    }
    // Reads the file directly once both managers are gone, bypassing the code under test.
    QSettings file(directory.filePath("Updates.conf"), QSettings::IniFormat);
    EXPECT_EQ(file.childGroups(), QStringList({"Updates"})) << "nothing but the updater's own group";
}

// ---- The update road against a local TLS server

class UpdateRoad : public testing::Test {
protected:
    void SetUp() override {
        QFile program(directory.filePath("velmora"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("old program");
        // Closing flushes the text to disk before the permissions are set and before a test reads
        // the program back.
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Offered as 9.0 against the running 1.0, and its VERSION file agrees, so by default the
        // whole road can succeed.
        archive = test::makeTarGz(
            {{"velmora", ArchiveEntry::file, "new program"}, {"VERSION", ArchiveEntry::file, "9.0\n", 0644}});
        // Tests that need another download set a new answer for the same path.
        server.answer("/velmora-9.0.tar.gz", {200, archive});
    }

    // Version, signature and length are separate arguments and are not checked against the
    // archive, so a test can publish a feed that does not match its download. A further call
    // replaces the previous feed.
    void publish(const QByteArray& version, const QByteArray& signature, qint64 length) {
        server.answer("/appcast.xml",
            {200,
                "<rss version=\"2.0\" "
                "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
                "<item><sparkle:version>"
                    + version
                    + "</sparkle:version><sparkle:releaseNotesLink>https://example.org/notes</"
                      "sparkle:releaseNotesLink>"
                      "<enclosure url=\""
                    + server.url("/velmora-9.0.tar.gz").toEncoded() + "\" length=\""
                    + QByteArray::number(length) + "\" type=\"application/gzip\" sparkle:edSignature=\""
                    + signature.toBase64() + "\"/></item></channel></rss>"});
    }

    std::unique_ptr<UpdaterManager> makeManager(std::chrono::milliseconds startupDelay = 1h) {
        auto manager = std::make_unique<UpdaterManager>(
            UpdateConfiguration {server.url("/appcast.xml").toString(), key.publicKey.toBase64(), "1.0"},
            environmentIn(directory, &launched, AppLanguage::english, startupDelay), dispatch);
        // Set after construction, yet in time even for a start-up delay of 10 ms: the timer cannot
        // fire before the event loop runs, and that happens later in the test.
        manager->controller()->fetcher().setSslConfiguration(test::trustingTestCertificate());
        return manager;
    }

    // Runs the work queues too: the installation's work waits there.
    template<typename Condition> bool waitFor(Condition condition) {
        // Runs the queued work before each look at the condition. Tests use waitUntil() instead
        // where that work must stay pending, for example to look at the installing stage.
        return waitUntil([&] {
            dispatch.runUntilIdle();
            return condition();
        });
    }

    // An unreadable program gives an empty result, which equals neither the old nor the new text.
    QByteArray installedProgram() const {
        QFile file(directory.filePath("velmora"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The managers refer to the dispatch and to the launch list. They are locals of the test
    // bodies, so they are destroyed before these members.
    VirtualDispatch dispatch;
    QTemporaryDir directory;
    LocalWebServer server {true};
    SigningKey key = SigningKey::generate();
    QByteArray archive;
    QStringList launched;
};

TEST_F(UpdateRoad, newerSignedVersionIsOfferedInstalledAndRelaunched) {
    publish("9.0", key.sign(archive), archive.size());
    auto manager = makeManager();
    manager->checkForUpdates();
    // The dialog must exist as soon as checkForUpdates() returns, and it shows "checking" because
    // no event has been processed yet.
    UpdateDialog* dialog = manager->controller()->dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->stage(), UpdateDialog::Stage::checking);
    ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::available; }));
    EXPECT_EQ(dialog->message(), "A new version of Velmora is available!");
    EXPECT_TRUE(dialog->detail().contains("Velmora 9.0 is now available. You have 1.0."));
    EXPECT_TRUE(dialog->detail().contains("<a href=\"https://example.org/notes\">Release notes</a>"));
    EXPECT_EQ(installedProgram(), "old program") << "nothing is fetched before the user asks";

    dialog->installButton()->click();
    // The signature check, the unpacking and the write wait on a work queue, while the main thread
    // shows that the update is installing, and the window cannot be closed.
    ASSERT_TRUE(waitUntil([&] { return dialog->stage() == UpdateDialog::Stage::installing; }));
    EXPECT_EQ(installedProgram(), "old program");
    // reject() is what Escape calls on a dialog; during the installation it must have no effect.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->stage(), UpdateDialog::Stage::installing);
    EXPECT_TRUE(launched.isEmpty());

    // One run completes the whole chain, from the signature check to the relaunch.
    dispatch.runUntilIdle();
    // The relaunch gets the installed path, not the staged one, and comes exactly once.
    EXPECT_EQ(launched, QStringList({directory.filePath("velmora")}));
    EXPECT_EQ(installedProgram(), "new program");
}

// A timer's check may find an update while the user types into another window, which a window
// manager may still hand the new window: there, a stray Return only puts the update off. In a check
// the user asked for, Return installs.
TEST_F(UpdateRoad, returnInstallsOnlyInACheckTheUserAskedFor) {
    publish("9.0", key.sign(archive), archive.size());
    // The scheduled pass has to come first. It needs settings without a recent check, or its check
    // would be a day away, and it leaves the old program in place for the second pass.
    for (const bool isUsers : {false, true}) {
        launched.clear();
        // The server counts across both passes, so the scheduled pass compares with the count at
        // its own start.
        const int requestsBefore = server.requests();
        auto manager = makeManager(isUsers ? 1h : 10ms);
        if (isUsers)
            manager->checkForUpdates();
        ASSERT_TRUE(waitFor([&] {
            return manager->controller()->dialog()
                && manager->controller()->dialog()->stage() == UpdateDialog::Stage::available;
        })) << isUsers;
        // A closed dialog may be deleted, and the guarded pointer then turns null, which the wait
        // below accepts as closed.
        QPointer<UpdateDialog> dialog = manager->controller()->dialog();
        EXPECT_EQ(dialog->testAttribute(Qt::WA_ShowWithoutActivating), !isUsers);
        EXPECT_EQ(dialog->closeButton()->text(), "Later");
        EXPECT_EQ(dialog->closeButton()->isDefault(), !isUsers);

        // The scheduled dialog opens without taking the focus. It is activated here to imitate a
        // window manager that gives it the focus anyway.
        dialog->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; })) << isUsers;
        QWidget* focused = QApplication::focusWidget();
        // Goes to the focused widget, as a real key press would, or to the dialog itself if
        // nothing has the focus.
        QTest::keyClick(focused ? focused : dialog.data(), Qt::Key_Return);
        if (isUsers) {
            EXPECT_TRUE(waitFor([&] { return !launched.isEmpty(); }));
            EXPECT_EQ(installedProgram(), "new program");
        } else {
            EXPECT_TRUE(waitFor([&] { return !dialog || !dialog->isVisible(); })) << "closed";
            // One request more than before: the feed was read and the archive was not.
            EXPECT_EQ(server.requests(), requestsBefore + 1) << "the feed, no download";
            EXPECT_TRUE(launched.isEmpty());
            EXPECT_EQ(installedProgram(), "old program");
        }
    }
}

TEST_F(UpdateRoad, installationFinishingAfterTheUpdaterIsGoneRelaunchesNothing) {
    publish("9.0", key.sign(archive), archive.size());
    auto manager = makeManager();
    manager->checkForUpdates();
    UpdateDialog* dialog = manager->controller()->dialog();
    // waitUntil() is enough for the check, which needs no work queue, and it leaves the
    // installation's work waiting below.
    ASSERT_TRUE(waitUntil([&] { return dialog->stage() == UpdateDialog::Stage::available; }));
    dialog->installButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->stage() == UpdateDialog::Stage::installing; }));
    // Destroys the controller and its dialog while the installation is still queued; `dialog`
    // dangles from here on. The queued work runs in the next step and must not reach back to
    // either of them.
    manager.reset();
    dispatch.runUntilIdle();
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(UpdateRoad, copyInTheSystemFolderIsLeftToThePackageManager) {
    publish("9.0", key.sign(archive), archive.size());
    UpdateController::Environment environment = environmentIn(directory, &launched);
    // Naming the program's own folder as the system folder makes this copy count as the package's.
    // makeManager() has no parameter for it, so the manager is built by hand.
    environment.systemDirectory = directory.path();
    UpdaterManager manager(
        UpdateConfiguration {server.url("/appcast.xml").toString(), key.publicKey.toBase64(), "1.0"},
        std::move(environment), dispatch);
    manager.controller()->fetcher().setSslConfiguration(test::trustingTestCertificate());
    manager.checkForUpdates();
    UpdateDialog* dialog = manager.controller()->dialog();
    // The update is still announced, so the user learns of it, but with advice in place of the
    // install button.
    ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::available; }));
    EXPECT_TRUE(dialog->detail().contains("Velmora 9.0 is now available. You have 1.0."));
    EXPECT_TRUE(dialog->detail().contains("Update it with the system's package manager."))
        << dialog->detail().toStdString();
    EXPECT_FALSE(dialog->installButton()->isVisible());
    EXPECT_EQ(server.requests(), 1) << "the feed only, no download";
    EXPECT_EQ(installedProgram(), "old program");
}

// The feed is well formed and the version newer, so each case gets as far as the offer and fails
// only after the click.
TEST_F(UpdateRoad, badDownloadsInstallNothingAndSaySo) {
    const SigningKey stranger = SigningKey::generate();
    struct Case {
        const char* name;
        QByteArray signature;
        qint64 announcedLength;
        const char* reasonPart;
    };
    // Two signatures are valid for another key or for other bytes. The announced length works in
    // two ways: 10 bytes too many let the download finish and then fail the comparison, while 10
    // too few act as the cap, so the transfer itself is cut off with "allowed".
    for (const Case& c : {
             Case {"signed by another key", stranger.sign(archive), archive.size(), "signature"},
             Case {"signature of other bytes", key.sign(archive + "x"), archive.size(), "signature"},
             Case {"short download", key.sign(archive), archive.size() + 10, "bytes instead of"},
             Case {"longer than announced", key.sign(archive), archive.size() - 10, "allowed"},
         }) {
        publish("9.0", c.signature, c.announcedLength);
        auto manager = makeManager();
        QSignalSpy ended(manager->controller(), &UpdateController::finishedWithoutInstalling);
        manager->checkForUpdates();
        UpdateDialog* dialog = manager->controller()->dialog();
        ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::available; })) << c.name;
        dialog->installButton()->click();
        ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::failed; })) << c.name;
        EXPECT_EQ(dialog->message(), "The update was not installed.") << c.name;
        EXPECT_TRUE(dialog->detail().contains(QLatin1String(c.reasonPart)))
            << c.name << ": " << dialog->detail().toStdString();
        // The signal comes exactly once per attempt, and its first argument carries the same
        // reason as the dialog.
        ASSERT_EQ(ended.count(), 1) << c.name;
        EXPECT_TRUE(ended.first().first().toString().contains(QLatin1String(c.reasonPart))) << c.name;
        EXPECT_EQ(installedProgram(), "old program") << c.name;
        EXPECT_TRUE(launched.isEmpty()) << c.name;
        EXPECT_EQ(
            QDir(directory.path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).size(),
            2)
            << c.name << ": the program and the updater's settings, no staging left";
    }
}

TEST_F(UpdateRoad, oldSignedArchiveOfferedAsNewerInstallsNothing) {
    // A genuine, correctly signed 0.9 release that a hostile feed announces as 9.0.
    const QByteArray old = test::makeTarGz({{"velmora", ArchiveEntry::file, "old signed program"},
        {"VERSION", ArchiveEntry::file, "0.9\n", 0644}});
    // Length and signature match this archive exactly, so only the VERSION file inside it
    // contradicts the feed.
    server.answer("/velmora-9.0.tar.gz", {200, old});
    publish("9.0", key.sign(old), old.size());
    auto manager = makeManager();
    QSignalSpy ended(manager->controller(), &UpdateController::finishedWithoutInstalling);
    manager->checkForUpdates();
    UpdateDialog* dialog = manager->controller()->dialog();
    ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::available; }));
    dialog->installButton()->click();
    ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::failed; }));
    EXPECT_EQ(dialog->message(), "The update was not installed.");
    EXPECT_TRUE(dialog->detail().contains("archive holds version 0.9, not the 9.0 that the feed offers"))
        << dialog->detail().toStdString();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(installedProgram(), "old program");
    EXPECT_TRUE(launched.isEmpty());
    // The names come sorted, so the list can be compared as a whole.
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({"Updates.conf", "velmora"}))
        << "no staging directory left behind";
}

TEST_F(UpdateRoad, versionNotNewerIsUpToDate) {
    // Versions compare part by part as numbers: "1" equals "1.0" because a missing part counts as
    // zero, and "0.9.9" is older although it is longer. The signature is valid in each case, so
    // the version alone decides.
    for (const QByteArray version : {"1.0", "0.9.9", "1"}) {
        publish(version, key.sign(archive), archive.size());
        auto manager = makeManager();
        manager->checkForUpdates();
        UpdateDialog* dialog = manager->controller()->dialog();
        ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::upToDate; }))
            << version.data();
        EXPECT_EQ(dialog->message(), "You're up to date!");
        EXPECT_FALSE(dialog->installButton()->isVisible());
    }
    EXPECT_EQ(installedProgram(), "old program");
}

TEST_F(UpdateRoad, unreachableFeedIsAFailedCheck) {
    // Replaces the feed by a server error. The heading then differs from that of a failed
    // installation, and the detail names the status code.
    server.answer("/appcast.xml", {500, "broken"});
    auto manager = makeManager();
    manager->checkForUpdates();
    UpdateDialog* dialog = manager->controller()->dialog();
    ASSERT_TRUE(waitFor([&] { return dialog->stage() == UpdateDialog::Stage::failed; }));
    EXPECT_EQ(dialog->message(), "Update check failed.");
    EXPECT_TRUE(dialog->detail().contains("500"));
}

TEST_F(UpdateRoad, scheduledCheckStaysQuietUnlessThereIsAnUpdate) {
    // Offers the version that is already running, so the check succeeds and finds nothing.
    publish("1.0", key.sign(archive), archive.size());
    auto quiet = makeManager(10ms);
    QSignalSpy ended(quiet->controller(), &UpdateController::finishedWithoutInstalling);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // No dialog was created at all: a scheduled check without a result does not disturb the user.
    EXPECT_FALSE(quiet->controller()->dialog());
    ASSERT_TRUE(quiet->controller()->lastCheckTime());
    EXPECT_TRUE(quiet->controller()->isCheckScheduled());
    // The check ended moments ago, so nearly the full 24 h remain; 23 h leaves room for a slow
    // run.
    EXPECT_GT(quiet->controller()->scheduledDelay(), std::chrono::milliseconds(23h))
        << "the next one a day later";
    quiet.reset();

    // The last check was just now: a new process waits a day, not the start-up delay.
    EXPECT_GT(makeManager(10ms)->controller()->scheduledDelay(), std::chrono::milliseconds(23h));
    // The temporary object writes its change to the file when it is destroyed at the end of the
    // statement. Without a last check time, the next manager starts after its 10 ms delay again.
    QSettings(directory.filePath("Updates.conf"), QSettings::IniFormat).remove("Updates/lastCheckTime");

    publish("9.0", key.sign(archive), archive.size());
    auto offering = makeManager(10ms);
    ASSERT_TRUE(waitFor([&] { return offering->controller()->dialog() != nullptr; }));
    EXPECT_TRUE(
        waitFor([&] { return offering->controller()->dialog()->stage() == UpdateDialog::Stage::available; }));
    EXPECT_EQ(installedProgram(), "old program");
}

TEST_F(UpdateRoad, userCheckReplacingAScheduledOneKeepsTheSchedule) {
    // The feed request stays unanswered, which keeps the scheduled check running until the user's
    // check takes its place.
    server.answer("/appcast.xml", {200, {}, {}, true});
    auto manager = makeManager(10ms);
    UpdateController& controller = *manager->controller();
    ASSERT_TRUE(waitFor([&] { return controller.fetcher().isBusy(); }));
    manager->checkForUpdates();
    // A replaced transfer gets no completion, so planning the next check must not depend on one;
    // otherwise this click would end the automatic checks until a restart.
    EXPECT_TRUE(controller.isCheckScheduled());
    EXPECT_GT(controller.scheduledDelay(), std::chrono::milliseconds(23h));
}

} // namespace
} // namespace velmora
