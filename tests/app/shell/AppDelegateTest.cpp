// The application shell on the simulated desktop and the virtual clock: services that follow the
// accessibility permission, the desktop's own switcher taken over and given back on every way out,
// a refused shortcut told once, the tray menu in the interface language.
#include "app/shell/AppDelegate.h"

#include "app/input/NativeSwitcherGuard.h"
#include "app/settings/AppVersion.h"
#include "app/settings/Permissions.h"
#include "app/settings/PermissionsWindow.h"
#include "app/settings/Preferences.h"
#include "app/shell/TrayItem.h"
#include "app/windows/WindowStore.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

// Sent with the flags-changed event that begins a key press sequence in the keyboard test, before
// Tab goes down.
constexpr std::uint16_t optionKey = 58;
// Stands in for Tab in the tests that need a shortcut the desktop's own switcher does not answer
// to.
constexpr std::uint16_t spaceKey = 49;

// What the scripted keyboard sources refuse, shared by every source the shell makes.
struct GrabScript {
    // Refused while not zero; a negative count refuses for good.
    int refusals = 0;
    // Names ⌥Tab by default. Tests that hold ⌘ replace the combination, so that the refusal names
    // the shortcut the shell is really trying to grab.
    KeyGrabFailure refusal {
        KeyCombination {KeyModifiers::option, KeyCode::tab}, "Another application already uses ⌥Tab."};
};

// Takes the place of the real keyboard. It records which combinations the shell asks for and lets
// a test press keys through the client handed to start(). Being started means nothing more than
// holding that client, so a refused start leaves the source stopped.
class ScriptedSource final : public KeyEventSource {
public:
    // Keeps a reference and not a copy, so a test can change the refusals between two attempts of
    // the same shell.
    explicit ScriptedSource(GrabScript& script)
        : m_script(script) { }

    std::optional<KeyGrabFailure> start(
        const std::vector<KeyCombination>& combinations, Client client) override {
        if (m_script.refusals != 0) {
            // Counts down across all sources together: with 2, the next two starts are refused and
            // the third succeeds. A count of -1 is left alone and so refuses until the test sets
            // it to 0.
            if (m_script.refusals > 0)
                --m_script.refusals;
            return m_script.refusal;
        }
        grabbed = combinations;
        m_client = std::move(client);
        return std::nullopt;
    }
    // Ignores the script, so only a start can be refused. The count lets a test tell a new grab on
    // a running source from a preference change that left the keys alone.
    std::optional<KeyGrabFailure> setCombinations(const std::vector<KeyCombination>& combinations) override {
        ++regrabs;
        grabbed = combinations;
        return std::nullopt;
    }
    void updateKeyboardGrab() override { }
    // Dropping the client also releases the callbacks it carries, and makes isStarted() and
    // wantsKeyboard() false.
    void stop() override { m_client.reset(); }
    bool isStarted() const override { return m_client.has_value(); }

    bool wantsKeyboard() const { return m_client && m_client->wantsKeyboard(); }
    // Needs a started source, because the client is used without a check.
    void key(KeyInput::Kind kind, std::uint16_t keyCode, KeyModifiers modifiers) {
        m_client->onKey({kind, keyCode, modifiers, false});
    }

    std::vector<KeyCombination> grabbed;
    int regrabs = 0;

private:
    // The script must outlive each source; the fixture declares it before the list of sources for
    // that reason.
    GrabScript& m_script;
    std::optional<Client> m_client;
};

// Builds the shell on a simulated desktop and a virtual clock, with preferences, store and
// defaults that last for the whole test. Calling launch() a second time therefore acts as a second
// start of the program by the same user. What the shell would show or end is collected in the
// counters and lists below, and time passes only when a test advances the dispatch.
class AppDelegateTest : public testing::Test {
protected:
    AppDelegateTest() {
        desktop.setMisuseHandler([](const std::string& message) { ADD_FAILURE() << "misuse: " << message; });
        desktop.attach(dispatch);
        // Without this permission the shell opens the permissions window at its first launch,
        // which would upset the tests that expect no window.
        desktop.setScreenRecordingAllowed(true);
        install();
        // The texts are compared word for word, so the language must not depend on the machine.
        preferences.setLanguageCode("en");
    }

    // The shell goes first, while the permissions, the store and the platform it was built on
    // still exist. The empty platform comes last and drops the source factory, which holds a
    // pointer to this fixture.
    ~AppDelegateTest() override {
        delegate.reset();
        store->stop();
        Platform::install({});
    }

    // Again after changing which private functions are present.
    void install() {
        Platform platform = desktop.platform();
        // Each source is also kept in the list, so its size shows how many the shell has asked
        // for, and a test can still question a source after the shell has let go of it.
        platform.makeKeyEventSource = [this] {
            auto source = std::make_shared<ScriptedSource>(script);
            sources.push_back(source);
            return source;
        };
        Platform::install(std::move(platform));
    }

    // The optional step runs on the finished shell just before it launches, which is the only
    // moment to set a hook that the launch itself may call.
    void launch(const std::function<void(AppDelegate&)>& prepare = {}) {
        // The old shell was given a reference to the old permissions, so it has to go before they
        // are replaced.
        delegate.reset();
        permissions = std::make_unique<Permissions>(
            dispatch, desktop.platform().permissions, desktop.platform().workspace);
        delegate = std::make_unique<AppDelegate>(
            dispatch, preferences, *permissions, store, nullptr, AppDelegate::Options {});
        // The hooks are set before the launch, so that a notice given during it is recorded and
        // not put on the screen.
        delegate->terminate = [this] { ++terminations; };
        delegate->showNotice = [this](const QString& text) { notices.push_back(text.toStdString()); };
        delegate->showDesktopNotice = [this](const QString& text, const std::function<void(bool)>& done) {
            desktopNotices.push_back(text.toStdString());
            // Answers at once, within the call. False stands for a desktop that shows no notices.
            done(isDesktopNoticeShown);
        };
        if (prepare)
            prepare(*delegate);
        delegate->applicationDidFinishLaunching();
    }

    // The desktop's switcher, as its hot key for switching forwards says.
    bool isNativeSwitcherOn() const { return desktop.symbolicHotKeyEnabled(1).value_or(true); }
    // Reads the stored value itself and not the shell's own idea of it; a missing entry counts as
    // false.
    bool storedFlag() {
        const auto flag = desktop.platform().defaults->value(NativeSwitcherGuard::disabledFlagKey);
        return flag && std::get<bool>(*flag);
    }
    // The newest source is the one in use, since each further attempt is added at the end. The
    // expectation does not stop the test, so at least one source must exist when this is called.
    ScriptedSource& runningSource() {
        EXPECT_TRUE(delegate->areServicesRunning());
        return *sources.back();
    }
    // The window may be absent altogether, and that counts as not shown.
    bool isPermissionsWindowShown() const {
        return delegate->permissionsWindow() && delegate->permissionsWindow()->isVisible();
    }
    // Separators have no text and appear as empty strings, which is why the expected lists contain
    // "".
    std::vector<std::string> menuTitles() const {
        std::vector<std::string> titles;
        for (const QAction* action : delegate->trayItem()->menu()->actions())
            titles.push_back(action->text().toStdString());
        return titles;
    }
    // The menu is not really opened here, so the signal that opening would send is sent by hand;
    // whatever the shell updates on opening is then in place before the first entry is read.
    std::string hintLine() const {
        QMenu* menu = delegate->trayItem()->menu();
        QMetaObject::invokeMethod(menu, "aboutToShow");
        return menu->actions().front()->text().toStdString();
    }

    // The order of these members matters: the preferences take their defaults from the desktop and
    // the store takes the dispatch, so both must be built earlier and destroyed later.
    VirtualDispatch dispatch;
    sim::SimDesktop desktop;
    Preferences preferences {desktop.platform().defaults, {"en"}};
    std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, "org.velmora.test");
    GrabScript script;
    std::vector<std::shared_ptr<ScriptedSource>> sources;
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<AppDelegate> delegate;
    int terminations = 0;
    std::vector<std::string> notices;
    std::vector<std::string> desktopNotices;
    bool isDesktopNoticeShown = true;
};

// Walks one running shell through three shortcuts: ⌥Tab leaves the desktop's switcher alone, ⌘Tab
// collides with it and switches it off, ⌘Space frees it again.
TEST_F(AppDelegateTest, TheDesktopsSwitcherIsTakenOverExactlyWhileTheShortcutIsItsOwn) {
    // The simulated desktop's own switcher answers to ⌘Tab.
    launch();
    EXPECT_THAT(runningSource().grabbed, Contains(KeyCombination {KeyModifiers::option, KeyCode::tab}));
    EXPECT_TRUE(isNativeSwitcherOn());

    preferences.setHoldModifier(HoldModifier::command);
    EXPECT_FALSE(isNativeSwitcherOn());
    EXPECT_TRUE(delegate->isNativeSwitcherDisabled());
    EXPECT_TRUE(storedFlag());
    EXPECT_THAT(runningSource().grabbed, Contains(KeyCombination {KeyModifiers::command, KeyCode::tab}));

    // Only the key changes and ⌘ is still held, yet that is enough to give ⌘Tab back and clear the
    // stored flag.
    preferences.setAllWindowsKeyCode(spaceKey);
    EXPECT_TRUE(isNativeSwitcherOn());
    EXPECT_FALSE(storedFlag());
    EXPECT_THAT(runningSource().grabbed, Contains(KeyCombination {KeyModifiers::command, spaceKey}));
}

TEST_F(AppDelegateTest, OnlyANewShortcutGrabsTheKeysAgain) {
    launch();
    ScriptedSource& source = runningSource();
    // Taken as a baseline, since the launch may have set the combinations already.
    const int regrabs = source.regrabs;
    preferences.setShowBadges(!preferences.showBadges());
    preferences.setThumbnailSize(ThumbnailSize::large);
    EXPECT_EQ(source.regrabs, regrabs);
    // Unlike badges and thumbnail size, this setting affects which keys are grabbed, and one
    // change must cause exactly one new grab.
    preferences.setVimKeys(!preferences.vimKeys());
    EXPECT_EQ(source.regrabs, regrabs + 1);
}

TEST_F(AppDelegateTest, RevokingAccessibilityStopsTheServicesAndGivesTheSwitcherBackAndAGrantRestartsThem) {
    preferences.setHoldModifier(HoldModifier::command);
    launch();
    // Stays valid after the restart adds another source, because the list holds shared pointers
    // and the source itself does not move.
    ScriptedSource& first = runningSource();
    EXPECT_FALSE(isNativeSwitcherOn());
    EXPECT_FALSE(isPermissionsWindowShown());

    desktop.setAccessibilityTrusted(false);
    // The shell learns of a changed permission by polling, so nothing happens until the clock has
    // moved on by one interval.
    dispatch.advance(Permissions::pollInterval);
    EXPECT_FALSE(delegate->areServicesRunning());
    EXPECT_FALSE(first.isStarted());
    EXPECT_TRUE(isNativeSwitcherOn());
    EXPECT_FALSE(storedFlag());
    EXPECT_TRUE(isPermissionsWindowShown());

    desktop.setAccessibilityTrusted(true);
    dispatch.advance(Permissions::pollInterval);
    // Asks for the newest source again, as the restart may have made a new one.
    EXPECT_TRUE(runningSource().isStarted());
    EXPECT_FALSE(isNativeSwitcherOn());
}

TEST_F(AppDelegateTest, WithoutAccessibilityAtLaunchTheShellWaitsForTheGrantAndTheHintSaysSo) {
    desktop.setAccessibilityTrusted(false);
    launch();
    EXPECT_FALSE(delegate->areServicesRunning());
    // Without the permission the shell does not even ask for a keyboard source.
    EXPECT_TRUE(sources.empty());
    EXPECT_TRUE(isPermissionsWindowShown());
    EXPECT_EQ(hintLine(), "Accessibility permission needed");

    desktop.setAccessibilityTrusted(true);
    dispatch.advance(Permissions::pollInterval);
    EXPECT_TRUE(runningSource().isStarted());
    EXPECT_THAT(preferences.shortcutLabel(), StartsWith("⌥"));
    EXPECT_EQ(hintLine(), "Press " + preferences.shortcutLabel() + " to switch windows");
    // The first entry is the hint line, which is compared separately above.
    EXPECT_THAT(menuTitles(),
        ElementsAre(testing::_, "", "Settings…", "Permissions…", "Check for Updates…", "", "About Velmora",
            "Quit Velmora"));
}

TEST_F(AppDelegateTest, ATerminationSignalGivesTheSwitcherBackOnTheMainLoopAndEnds) {
    preferences.setHoldModifier(HoldModifier::command);
    launch();
    ASSERT_FALSE(isNativeSwitcherOn());

    // A real signal to the test process. Without a handler installed by the launch it would end
    // the whole test program.
    std::raise(SIGTERM);
    // The signal is handled through Qt's event loop in real time and not on the virtual clock. The
    // deadline turns a lost signal into a failed expectation and not an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (terminations == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(isNativeSwitcherOn());
    EXPECT_FALSE(storedFlag());
}

TEST_F(AppDelegateTest, AFlagLeftByAnEarlierRunIsRepairedAtStart) {
    // Rebuilds what a run leaves behind when it ends without cleaning up: the hot key switched off
    // and the flag still set. The shortcut is the default ⌥Tab, so this launch has no reason to
    // take the switcher over again.
    desktop.platform().privateFunctions.setSymbolicHotKey(1, false);
    desktop.platform().defaults->setValue(NativeSwitcherGuard::disabledFlagKey, true);
    launch();
    EXPECT_TRUE(isNativeSwitcherOn());
    EXPECT_FALSE(storedFlag());
    EXPECT_FALSE(delegate->isNativeSwitcherDisabled());
}

// The desktop does not own ⌥Tab, so the refusal is told during the launch, without the retries
// over time that ⌘Tab gets.
TEST_F(AppDelegateTest, ARefusedShortcutIsToldOnceAndAFreeOneStartsTheServices) {
    script.refusals = -1;
    launch();
    EXPECT_FALSE(delegate->areServicesRunning());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("⌥"));
    EXPECT_THAT(notices[0], HasSubstr("another program already uses it"));
    EXPECT_NE(delegate->trayItem(), nullptr);

    // Launched again: tried again, not told again.
    const auto attempts = sources.size();
    delegate->reopen();
    EXPECT_GT(sources.size(), attempts);
    EXPECT_EQ(notices.size(), 1u);

    // The script has to give way first, because the preference change on the next line makes the
    // shell try again at once.
    script.refusals = 0;
    preferences.setAllWindowsKeyCode(spaceKey);
    EXPECT_TRUE(runningSource().isStarted());
}

TEST_F(AppDelegateTest, ARefusedShortcutIsToldInTheInterfaceLanguage) {
    preferences.setLanguageCode("de");
    script.refusals = -1;
    launch();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("Velmora kann das Tastenkürzel ⌥"));
    EXPECT_THAT(notices[0], HasSubstr("Ein anderes Programm verwendet es bereits."));
}

TEST_F(AppDelegateTest, OnALinuxDesktopTheTrayAndTheNoticeUseItsWords) {
    // Starts from the installed platform and not from a fresh one, so that the scripted keyboard
    // sources stay in place.
    Platform platform = Platform::current();
    platform.wording = Wording::linuxDesktop;
    Platform::install(std::move(platform));
    desktop.setAccessibilityTrusted(false);
    launch();
    EXPECT_EQ(hintLine(), "No window manager found");
    desktop.setAccessibilityTrusted(true);
    dispatch.advance(Permissions::pollInterval);
    EXPECT_EQ(hintLine(), "Press Alt+Tab to switch windows");
    EXPECT_THAT(menuTitles(),
        ElementsAre(testing::_, "", "Settings…", "Requirements…", "Check for Updates…", "", "About Velmora",
            "Quit Velmora"));

    // A second start in the same test. The first one was not refused, so the single notice
    // expected below must come from this one.
    preferences.setLanguageCode("de");
    script.refusals = -1;
    launch();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("Velmora kann das Tastenkürzel Alt+Tab nicht verwenden"));
}

TEST_F(AppDelegateTest, TheAboutBoxShowsTheVersionEveryOtherPlaceShows) {
    launch();
    delegate->showAbout();
    QMessageBox* about = nullptr;
    // showAbout() returns while the box is open and does not hand it back, so it is searched for
    // among the top-level windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            about = box;
    }
    ASSERT_NE(about, nullptr);
    // The one version of the build: the settings' version line and --version show the same.
    EXPECT_THAT(about->text().toStdString(), HasSubstr("<b>Velmora</b> " + AppVersion::current()));
    const QPixmap icon = about->iconPixmap();
    // The icon must be drawn for the pixel ratio of the screen: at a ratio of 2 it holds 96 by 96
    // pixels and still measures 48 by 48 in the layout.
    EXPECT_EQ(icon.devicePixelRatio(), about->devicePixelRatioF());
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(48, 48));
    // Otherwise the box would stay open and a later search of the top-level windows could find it.
    delete about;
}

TEST_F(AppDelegateTest, TheWindowManagerIsGivenTimeToLetGoOfItsShortcutAndNamedWhenItDoesNot) {
    preferences.setHoldModifier(HoldModifier::command);
    script.refusal.combination = KeyCombination {KeyModifiers::command, KeyCode::tab};
    // At one attempt during the launch and one per interval, the count goes from 3 to 0 by the
    // second interval, and the third interval brings the start that succeeds.
    script.refusals = 3;
    launch();
    EXPECT_FALSE(delegate->areServicesRunning());
    // The switcher stays switched off while the shell waits, since giving it back would renew the
    // conflict over the keys.
    EXPECT_FALSE(isNativeSwitcherOn());
    dispatch.advance(3 * AppDelegate::grabRetryInterval);
    EXPECT_TRUE(runningSource().isStarted());
    EXPECT_THAT(notices, IsEmpty());

    // A window manager that keeps it: given back, and the user told who holds it.
    desktop.setAccessibilityTrusted(false);
    dispatch.advance(Permissions::pollInterval);
    script.refusals = -1;
    desktop.setAccessibilityTrusted(true);
    // One poll interval for the grant to be noticed, then time for all the attempts, after which
    // the shell gives up.
    dispatch.advance(Permissions::pollInterval + AppDelegate::grabAttempts * AppDelegate::grabRetryInterval);
    EXPECT_FALSE(delegate->areServicesRunning());
    EXPECT_TRUE(isNativeSwitcherOn());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("window manager"));
}

// Started with the session, Velmora may come before the window manager has told its settings
// service its keys (KWin and kglobalaccel): the takeover finds nothing to switch off then, the
// window manager grabs Alt+Tab a moment later, and the takeover is tried again with the grab.
TEST_F(AppDelegateTest, AWindowManagerWhoseKeysAreNotKnownYetIsAskedAgainWithTheGrab) {
    preferences.setHoldModifier(HoldModifier::command);
    script.refusal.combination = KeyCombination {KeyModifiers::command, KeyCode::tab};
    script.refusals = 2;
    bool areKeysKnown = false;
    Platform platform = Platform::current();
    // Switching a hot key on is passed through, while switching one off fails with -1 until the
    // keys are known. The real function is copied before the assignment replaces it, and the flag
    // is captured by reference so that the test can flip it later.
    platform.privateFunctions.setSymbolicHotKey
        = [real = platform.privateFunctions.setSymbolicHotKey, &areKeysKnown](std::int32_t hotKey,
              bool enabled) { return enabled || areKeysKnown ? real(hotKey, enabled) : -1; };
    Platform::install(std::move(platform));
    launch();
    EXPECT_FALSE(delegate->areServicesRunning());

    // From here on a takeover can work. If the shell had tried it only at the launch, the grab
    // would succeed but the desktop's switcher would still be on.
    areKeysKnown = true;
    dispatch.advance(3 * AppDelegate::grabRetryInterval);
    EXPECT_TRUE(delegate->areServicesRunning());
    EXPECT_FALSE(isNativeSwitcherOn());
    EXPECT_THAT(notices, IsEmpty());
}

TEST_F(AppDelegateTest, ALanguageChangeRebuildsTheMenuAndKeepsOnlyAVisiblePermissionsWindow) {
    desktop.setAccessibilityTrusted(false);
    launch();
    // Kept to show that a visible window survives the change as the same object.
    PermissionsWindow* shown = delegate->permissionsWindow();
    ASSERT_TRUE(isPermissionsWindowShown());

    preferences.setLanguageCode("ko");
    // Index 2 is the settings entry, after the hint line and a separator.
    EXPECT_EQ(menuTitles()[2], "설정…");
    EXPECT_EQ(hintLine(), "손쉬운 사용 권한이 필요합니다");
    EXPECT_EQ(delegate->permissionsWindow(), shown);

    shown->close();
    preferences.setLanguageCode("de");
    // A closed window is dropped at the change and made anew when it is next asked for.
    EXPECT_EQ(delegate->permissionsWindow(), nullptr);
    delegate->showPermissions();
    EXPECT_TRUE(isPermissionsWindowShown());
    preferences.setLanguageCode("en");
}

TEST_F(AppDelegateTest, WithoutATrayTheStartIsToldOnTheDesktopOrByTheSettingsWindow) {
    // Needs a session without a tray, so the test runs only where Qt finds none.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    int settingsShown = 0;
    int settingsTookFocus = 0;
    // Handed to launch() as its preparation, because the settings window may be opened during the
    // launch itself.
    const auto countSettings = [&](AppDelegate& started) {
        started.onShowSettings = [&](bool takesFocus) {
            ++settingsShown;
            settingsTookFocus += takesFocus ? 1 : 0;
        };
    };
    launch(countSettings);
    ASSERT_EQ(desktopNotices.size(), 1u);
    EXPECT_EQ(desktopNotices[0], Translations::text(DesktopTexts::noSystemTray, Preferences::language()));
    EXPECT_EQ(settingsShown, 0);
    // Once per start, not at each change of the preferences.
    preferences.setShowMenuBarIcon(false);
    preferences.setShowMenuBarIcon(true);
    EXPECT_EQ(desktopNotices.size(), 1u);

    // Nothing shows notices: the settings window opens instead, and leaves the keyboard where the
    // user types.
    isDesktopNoticeShown = false;
    // The notice is tried again and counted, then answered with false, and that answer is what
    // opens the settings window.
    launch(countSettings);
    EXPECT_EQ(desktopNotices.size(), 2u);
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(settingsTookFocus, 0);
}

TEST_F(AppDelegateTest, WithoutTheTrayIconALaunchStillShowsAWindow) {
    // Makes the launch open the permissions window, which is then closed to reach a running shell
    // without any window.
    desktop.setScreenRecordingAllowed(false);
    launch();
    delegate->permissionsWindow()->close();
    preferences.setShowMenuBarIcon(false);
    EXPECT_EQ(delegate->trayItem(), nullptr);
    // With neither tray icon nor window there is no other way in, so launching again has to bring
    // one up.
    delegate->reopen();
    EXPECT_TRUE(isPermissionsWindowShown());
}

TEST_F(AppDelegateTest, PreviewsAreOfferedOnceAfterTheFirstStartWithAccessibility) {
    desktop.setScreenRecordingAllowed(false);
    launch();
    EXPECT_TRUE(isPermissionsWindowShown());
    delegate->permissionsWindow()->close();

    // The shell and the permissions are new but the preferences are the same, so the offer must
    // have been remembered beyond the first run.
    launch();
    EXPECT_FALSE(isPermissionsWindowShown());
}

TEST_F(AppDelegateTest, AClosedSwitcherLetsGoOfTheKeyboard) {
    launch();
    ScriptedSource& source = runningSource();
    // The modifier goes down before Tab, as on a real keyboard.
    source.key(KeyInput::Kind::flagsChanged, optionKey, KeyModifiers::option);
    source.key(KeyInput::Kind::down, KeyCode::tab, KeyModifiers::option);
    // Must hold first, or the last expectation would pass without proving anything.
    ASSERT_TRUE(source.wantsKeyboard());
    delegate->switcherDidClose();
    EXPECT_FALSE(source.wantsKeyboard());
}

} // namespace
