// The settings form on Qt's offscreen platform over the simulated desktop: bindings, redraws,
// conditions, the excluded applications, export and import, launch at login and the version line.
#include "app/settings/SettingsView.h"

#include "app/input/KeyRecorderButton.h"
#include "app/settings/AppVersion.h"
#include "app/settings/FileDialogs.h"
#include "app/settings/Permissions.h"
#include "app/settings/PermissionsWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/UpdaterManagerControls.h"
#include "app/shell/UpdaterManager.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/VirtualDispatch.h"
#include "settings/SettingsFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <set>

using namespace velmora;

namespace {

// Holds one form per test, reached through view. A test must call open() or openWindow() before
// find(), toggle(), choose() or texts(), since view is null until then. Preferences set before
// that call show how the form first draws, while those set afterwards show how it follows a change
// and need settle() first.
class SettingsViewTest : public test::SettingsFixture {
protected:
    SettingsViewTest() {
        // Refused before Permissions is built, so a test starts without screen recording. One that
        // wants it granted must change the desktop and then make permissions look again, through
        // poll() or the form's own button.
        desktop.setScreenRecordingAllowed(false);
        permissions = std::make_unique<Permissions>(
            dispatch, desktop.platform().permissions, desktop.platform().workspace);
        // Records the box as "text / informativeText" and returns without running it, so no modal
        // loop waits for a user who is not there.
        updater.presentAlert = [this](QMessageBox& alert) {
            alerts.push_back(alert.text() + " / " + alert.informativeText());
        };
    }
    // The preset name is static state that outlives the fixture. Without this reset, a name left
    // by one test could answer a dialog in the next.
    ~SettingsViewTest() override { FileDialogs::setNextFileName(std::nullopt); }

    // Makes fresh services on each call. The form borrows permissions and updater from the
    // fixture, so it has to be destroyed before them.
    SettingsServices services() {
        const Platform platform = desktop.platform();
        return {platform.workspace, platform.screens, platform.keyboardLayout, permissions.get(),
            std::make_shared<UpdaterManagerControls>(updater),
            AutostartEntry(autostartDirectory(), "/usr/bin/velmora")};
    }
    // QTemporaryDir makes the home directory but not this one inside it. Switching launch at login
    // on therefore has to create the directory, and a test can put an obstacle at this path first.
    QString autostartDirectory() const { return home.filePath("autostart"); }

    // Shows the bare form, enough where a test needs no window title, size or activation. The view
    // pointer keeps the form's type, which owner loses by holding it as a QWidget.
    void open() {
        auto form = std::make_unique<SettingsView>(*preferences, services());
        view = form.get();
        owner = std::move(form);
        owner->show();
    }
    // Puts the form in its real window, for tests of title, size and activation. The result and
    // view both point into what owner holds, so they dangle once owner is reset or replaced.
    SettingsWindow& openWindow() {
        auto window = std::make_unique<SettingsWindow>(*preferences, services());
        SettingsWindow& result = *window;
        view = &window->view();
        owner = std::move(window);
        result.showAndRaise();
        return result;
    }

    // Searches the whole tree below the form by object name and type, so a widget of another type
    // counts as missing. The expectation reports the name but does not stop the test, and a caller
    // that uses the null result crashes right after.
    template<typename T = QWidget> T* find(const char* name) {
        auto* widget = view->findChild<T*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // Asks whether the widget would be visible if the form were. A hidden parent between the two
    // counts, but whether the form itself is on screen does not.
    bool shown(const char* name) { return find(name)->isVisibleTo(view); }
    // Clicks a switch on its box, where a user clicks it (a click beside its text misses).
    void toggle(const char* name) {
        auto* box = find<QCheckBox>(name);
        // Aims 8 pixels from the left edge at half height: in a box 24 high, that is the point (8,
        // 12).
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        settle();
    }

    // Picks the choice with this value the way a keyboard user does.
    void choose(const char* name, const QString& value) {
        // Finds the index by the item's data, not its text, so it works in whatever language the
        // form is drawn. Home goes to item 0 and each Down moves one further: a value at index 2
        // takes Home and two Downs, passing through item 1 on the way.
        auto* combo = find<QComboBox>(name);
        const int target = combo->findData(value);
        // findData gives -1 for a value that is not offered. The assertion then leaves this
        // helper, but the calling test carries on.
        ASSERT_GE(target, 0) << name << " " << value.toStdString();
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < target; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        settle();
    }

    // Every text the form draws, shown or not.
    std::vector<QString> texts() {
        // Searches nested children too and takes each item of a combo box, not just the current
        // one. QAbstractButton covers check boxes, push buttons and tool buttons alike. Tooltips
        // and the window title are not collected, so a test has to check the title itself.
        std::vector<QString> result;
        for (auto* box : view->findChildren<QGroupBox*>())
            result.push_back(box->title());
        for (auto* label : view->findChildren<QLabel*>())
            result.push_back(label->text());
        for (auto* button : view->findChildren<QAbstractButton*>())
            result.push_back(button->text());
        for (auto* combo : view->findChildren<QComboBox*>()) {
            for (int i = 0; i < combo->count(); ++i)
                result.push_back(combo->itemText(i));
        }
        return result;
    }

    QTemporaryDir home;
    // Declared before permissions and updater because both are constructed with it, and destroyed
    // after them.
    VirtualDispatch dispatch;
    // A pointer so that it can be built in the constructor's body, after the desktop has been told
    // to refuse screen recording.
    std::unique_ptr<Permissions> permissions;
    // A development build: no feed, no key.
    UpdaterManager updater {UpdateConfiguration {}, UpdateController::Environment {}, dispatch};
    std::vector<QString> alerts;
    // Declared after permissions and updater so that it is destroyed first: members go in reverse
    // order, and the form must not outlive what services() lent it. The preferences, in the base
    // class, go later still.
    std::unique_ptr<QWidget> owner;
    SettingsView* view = nullptr;
};

TEST_F(SettingsViewTest, SwitchesWriteTheirPreferenceAndRedrawFromIt) {
    using Read = bool (Preferences::*)() const;
    // Pairs each switch's object name with the getter of its preference. No setter is listed,
    // because the click itself has to do the writing.
    const std::pair<const char*, Read> switches[] = {
        {"sameAppShortcut", &Preferences::sameAppShortcut},
        {"vimKeys", &Preferences::vimKeys},
        {"showMinimized", &Preferences::showMinimized},
        {"showHiddenApps", &Preferences::showHiddenApps},
        {"showOtherSpaces", &Preferences::showOtherSpaces},
        {"showFullscreen", &Preferences::showFullscreen},
        {"showWindowlessApps", &Preferences::showWindowlessApps},
        {"onePerApp", &Preferences::onePerApp},
        {"showThumbnails", &Preferences::showThumbnails},
        {"showBadges", &Preferences::showBadges},
        {"showKeyHints", &Preferences::showKeyHints},
        {"cursorFollowsFocus", &Preferences::cursorFollowsFocus},
        {"showMenuBarIcon", &Preferences::showMenuBarIcon},
    };
    desktop.setScreenRecordingAllowed(true);
    // Makes Permissions notice the new answer before the form is first drawn.
    permissions->poll();
    open();
    // Each switch stays flipped, so later ones are tried with the earlier ones already changed.
    // The starting value is read rather than assumed, which keeps the test independent of the
    // defaults.
    for (const auto& [name, read] : switches) {
        SCOPED_TRACE(name);
        auto* box = find<QCheckBox>(name);
        const bool before = ((*preferences).*read)();
        EXPECT_EQ(box->isChecked(), before);
        toggle(name);
        EXPECT_EQ(((*preferences).*read)(), !before);
        EXPECT_EQ(box->isChecked(), !before);
    }
    // A change made elsewhere (the shell, an import) shows at once.
    preferences->setVimKeys(false);
    // Handled here instead of in the table because this switch is disabled without screen
    // recording, as a later test shows. Two setters followed by one settle() also show that a
    // single redraw picks up both changes.
    preferences->setPreviewSelected(true);
    settle();
    EXPECT_FALSE(find<QCheckBox>("vimKeys")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("previewSelected")->isChecked());
}

TEST_F(SettingsViewTest, ChoicesWriteTheirPreference) {
    open();
    choose("holdModifier", "control");
    EXPECT_EQ(preferences->holdModifier(), HoldModifier::control);
    choose("sortOrder", "desktop");
    EXPECT_EQ(preferences->sortOrder(), WindowSortOrder::desktop);
    choose("style", "titles");
    EXPECT_EQ(preferences->style(), SwitcherStyle::titles);
    choose("thumbnailSize", "small");
    EXPECT_EQ(preferences->thumbnailSize(), ThumbnailSize::small);
    choose("titleFormat", "appAndTitle");
    EXPECT_EQ(preferences->titleFormat(), TitleFormat::appAndTitle);
    choose("appearance", "dark");
    EXPECT_EQ(preferences->appearance(), AppearanceMode::dark);
    choose("screenMode", "mouse");
    EXPECT_EQ(preferences->screenMode(), ScreenMode::mouse);
    // The items carry their values as strings, so the form has to turn "250" into the number 250
    // for the preference.
    choose("showDelayMs", "250");
    EXPECT_EQ(preferences->showDelayMs(), 250);
    choose("language", "");
    EXPECT_EQ(preferences->languageCode(), "");

    // The key recorders carry the chosen hold modifier.
    EXPECT_EQ(find<KeyRecorderButton>("allWindowsKeyCode")->text(), "⌃ + Tab");
    // Choices are drawn from the preferences, not from what was last picked.
    preferences->setShowDelayMs(0);
    settle();
    EXPECT_EQ(find<QComboBox>("showDelayMs")->currentText(), "None");
    preferences->setShowDelayMs(500);
    settle();
    // 500 matches no item, so the box shows no selection (-1). It neither picks a near value nor
    // keeps the "None" drawn for 0.
    EXPECT_EQ(find<QComboBox>("showDelayMs")->currentIndex(), -1);
}

TEST_F(SettingsViewTest, ALanguageChoiceRedrawsEveryText) {
    SettingsWindow& window = openWindow();
    // Compares whole strings, so a drawn text fails when it equals an English one exactly. Names
    // drawn alike in both languages, such as "⌘ Command", pass because they are not among these
    // texts.
    std::set<QString> english;
    for (const UiText& text : UiTexts::all())
        english.insert(QString::fromUtf8(text.english.data(), static_cast<qsizetype>(text.english.size())));
    // Adds a row to the excluded list so that the texts of such a row are checked as well.
    preferences->setExcludedBundleIDs({"org.example.mail"});
    settle();
    EXPECT_EQ(window.windowTitle(), "Velmora Settings");

    choose("language", "ko");
    EXPECT_EQ(preferences->languageCode(), "ko");
    for (const QString& text : texts())
        EXPECT_FALSE(english.contains(text)) << "still in English: " << text.toStdString();
    EXPECT_EQ(window.windowTitle(), "Velmora 설정");
    EXPECT_EQ(find<QComboBox>("showDelayMs")->itemText(1), "0.08초");
    EXPECT_EQ(find<KeyRecorderButton>("sameAppKeyCode")->text(), "⌥ + ` (₩)");
    // Names of languages and hold modifiers are the same in every language.
    EXPECT_EQ(find<QComboBox>("language")->itemText(3), "日本語");
    EXPECT_EQ(find<QComboBox>("holdModifier")->itemText(1), "⌘ Command");

    // Goes from Korean straight to Japanese, so the redraw is shown to work from a language other
    // than English too.
    choose("language", "ja");
    EXPECT_EQ(preferences->languageCode(), "ja");
    EXPECT_EQ(window.windowTitle().toStdString(),
        Translations::text(UiTexts::settingsWindowTitle, AppLanguage::japanese));
}

TEST_F(SettingsViewTest, TheWindowResizesAndTheWheelChangesOnlyAFocusedChoice) {
    SettingsWindow& window = openWindow();
    EXPECT_EQ(window.size(), QSize(SettingsView::width, SettingsView::height));
    // Equal minimum and maximum sizes would fix the window's size.
    EXPECT_NE(window.minimumSize(), window.maximumSize());
    // Wider than the default and as low as allowed: both numbers must survive, so neither a fixed
    // width nor a larger minimum height may get in the way.
    window.resize(SettingsView::width + 100, SettingsView::minimumHeight);
    EXPECT_EQ(window.size(), QSize(SettingsView::width + 100, SettingsView::minimumHeight));

    auto* combo = find<QComboBox>("thumbnailSize");
    const int index = combo->currentIndex();
    // Returns whether the choice kept the wheel for itself.
    const auto turnWheel = [&] {
        const QPointF at = combo->rect().center();
        // An angle delta of -120 is one notch down, since Qt counts in eighths of a degree and 120
        // / 8 = 15 degrees. Down means the next item, so the starting choice must not be the last
        // one or the focused turn would change nothing.
        QWheelEvent wheel(at, combo->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
        return wheel.isAccepted();
    };
    // Left unaccepted, the window system's wheel goes on to the scroll area, which scrolls.
    EXPECT_FALSE(turnWheel());
    EXPECT_EQ(combo->currentIndex(), index);

    window.activateWindow();
    // A widget has keyboard focus only while its window is active, so setFocus() before this would
    // leave the combo box unfocused and the wheel refused.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    combo->setFocus();
    EXPECT_TRUE(turnWheel());
    EXPECT_NE(combo->currentIndex(), index);
}

TEST_F(SettingsViewTest, TheSecondRecorderShowsOnlyWithItsShortcut) {
    open();
    EXPECT_TRUE(shown("sameAppKeyCode"));
    toggle("sameAppShortcut");
    EXPECT_FALSE(shown("sameAppKeyCode"));
    // The first recorder may now take the key the second one held.
    QTest::mouseClick(find<KeyRecorderButton>("allWindowsKeyCode"), Qt::LeftButton);
    // Sent to the form rather than to the button, so the key must reach whichever recorder is
    // recording. What gets stored is the virtual key code, 50, not the native code that the event
    // carries.
    pressKey(view, Qt::Key_QuoteLeft, 50);
    EXPECT_EQ(preferences->allWindowsKeyCode(), 50);
}

// The shell pauses the switcher's shortcut while a recorder records: it must hear the end too when
// the form goes away mid-recording.
TEST_F(SettingsViewTest, RecordingChangesReachTheShellUntilTheFormIsGone) {
    open();
    std::vector<bool> changes;
    // Captures a local by reference, which is sound because the form is destroyed below while
    // changes still exists.
    view->onRecordingChange = [&](bool on) { changes.push_back(on); };
    QTest::mouseClick(find<KeyRecorderButton>("allWindowsKeyCode"), Qt::LeftButton);
    QTest::mouseClick(find<KeyRecorderButton>("sameAppKeyCode"), Qt::LeftButton);
    owner.reset();
    // The first click gives true. The second ends the first recorder and starts the other, giving
    // false and true. Destroying the form ends that one, giving the last false. After the reset,
    // view dangles and must not be used.
    EXPECT_EQ(changes, (std::vector<bool> {true, false, true, false}));
}

TEST_F(SettingsViewTest, TheCommandTabNoteShowsForCommandTabOnly) {
    open();
    const struct {
        HoldModifier hold;
        std::int64_t key;
        bool shown;
    } cases[] = {
        {HoldModifier::command, 48, true},
        {HoldModifier::command, 49, false},
        {HoldModifier::option, 48, false},
        {HoldModifier::control, 48, false},
    };
    // One form goes through all the cases, so the note has to disappear again as well as appear.
    // Both preferences are set before settle(), and the form is judged on the pair.
    for (const auto& c : cases) {
        preferences->setHoldModifier(c.hold);
        preferences->setAllWindowsKeyCode(c.key);
        settle();
        EXPECT_EQ(shown("commandTabNote"), c.shown) << rawValue(c.hold) << " " << c.key;
    }
}

TEST_F(SettingsViewTest, TheScreenSwitchShowsWithTwoScreensAndKeepsItsValue) {
    // Set before the form opens, to show that drawing with one screen hides the switch without
    // clearing the stored value.
    preferences->setOnlySwitcherScreen(true);
    open();
    EXPECT_FALSE(shown("onlySwitcherScreen"));
    EXPECT_TRUE(preferences->onlySwitcherScreen());
    // The second screen starts at x = 1440, where the first one ends, so the two lie side by side.
    desktop.setScreens({Screen {Rect {0, 0, 1440, 900}, Rect {0, 25, 1440, 875}, 2},
                           Screen {Rect {1440, 0, 1920, 1080}, Rect {1440, 0, 1920, 1080}, 1}},
        0);
    // No preference has changed, so settle() would have no redraw of that kind to run. The form is
    // told to read the screens again.
    view->refresh();
    EXPECT_TRUE(shown("onlySwitcherScreen"));
    EXPECT_TRUE(find<QCheckBox>("onlySwitcherScreen")->isChecked());
}

TEST_F(SettingsViewTest, WithoutScreenRecordingPreviewsSayWhyAndTheFullSizePreviewIsOff) {
    open();
    EXPECT_TRUE(shown("previewsLine"));
    EXPECT_FALSE(find("previewSelected")->isEnabled());
    // Turns previews off. With none wanted, there is nothing left to explain and the line goes
    // away even though permission is still refused.
    toggle("showThumbnails");
    EXPECT_FALSE(shown("previewsLine"));

    // "Allow…" asks, and opens the system's pane when that is refused.
    preferences->setShowThumbnails(true);
    settle();
    QTest::mouseClick(find<QPushButton>("allowScreenRecording"), Qt::LeftButton);
    // Compares the whole list, so the refused request must open exactly one pane.
    EXPECT_EQ(desktop.openedURLs(), std::vector<std::string> {std::string(SettingsPanes::screenRecording)});
    // Granted meanwhile: the next request sees it and the form follows.
    desktop.setScreenRecordingAllowed(true);
    QTest::mouseClick(find<QPushButton>("allowScreenRecording"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(shown("previewsLine"));
    EXPECT_TRUE(find("previewSelected")->isEnabled());
}

TEST_F(SettingsViewTest, TheMenuBarNoteShowsWhileTheIconIsHidden) {
    open();
    EXPECT_FALSE(shown("menuBarIconNote"));
    toggle("showMenuBarIcon");
    EXPECT_TRUE(shown("menuBarIconNote"));
}

TEST_F(SettingsViewTest, AppsAreLeftOutFromTheRunningOnesAndRemovedByIdentifier) {
    // The one application here with an icon, and the one whose capital letter tests the sorting:
    // by character code "Z" (0x5A) would come before the "a" (0x61) of "archiver".
    desktop.launch({.pid = 10,
        .name = "Zed",
        .bundleIdentifier = "dev.zed",
        .icon = Image {16, 16, std::vector<std::uint32_t>(16 * 16, 0xFF3366CCu)}});
    // Running but already excluded, so it lends its name to the rows and must not be offered in
    // the menu.
    desktop.launch({.pid = 11, .name = "Mail", .bundleIdentifier = "org.example.mail"});
    desktop.launch({.pid = 12, .name = "archiver", .bundleIdentifier = "org.example.archiver"});
    // A second process with the same identifier, which must not add a second menu entry.
    desktop.launch({.pid = 16, .name = "archiver", .bundleIdentifier = "org.example.archiver"});
    // This application and the next have policies other than a regular application's, and both
    // must stay out of the menu.
    desktop.launch({.pid = 13,
        .name = "Tray tool",
        .bundleIdentifier = "org.example.tray",
        .activationPolicy = ActivationPolicy::accessory});
    desktop.launch({.pid = 14,
        .name = "daemon",
        .bundleIdentifier = "org.example.daemon",
        .activationPolicy = ActivationPolicy::prohibited});
    // The list stores identifiers, so an application without one cannot be added to it and is not
    // offered.
    desktop.launch({.pid = 15, .name = "No identifier"});
    // Holds a duplicate and an application that is not running. The rows follow the list entry by
    // entry: the duplicate gets its own row, and the missing application shows its identifier in
    // place of a name.
    preferences->setExcludedBundleIDs({"org.example.mail", "com.example.gone", "org.example.mail"});
    open();

    std::vector<std::pair<QString, QString>> rows;
    for (auto* row : view->findChildren<QWidget*>("excludedApp"))
        rows.emplace_back(row->findChild<QLabel*>("excludedAppName")->text(),
            row->findChild<QLabel*>("excludedAppIdentifier")->text());
    EXPECT_EQ(rows,
        (std::vector<std::pair<QString, QString>> {{"Mail", "org.example.mail"},
            {"com.example.gone", "com.example.gone"}, {"Mail", "org.example.mail"}}));

    auto* menu = find<QToolButton>("addFromRunningApps")->menu();
    // The menu is filled when it is about to show. Emitting the signal fills it without opening a
    // popup.
    emit menu->aboutToShow();
    std::vector<QString> offered;
    for (QAction* action : menu->actions())
        offered.push_back(action->text());
    // By name, whatever the letter case; an application of two processes once; with their icons.
    EXPECT_EQ(offered, (std::vector<QString> {"archiver", "Zed"}));
    EXPECT_TRUE(menu->actions().front()->icon().isNull());
    EXPECT_FALSE(menu->actions().back()->icon().isNull());
    menu->actions().front()->trigger();
    // The new identifier goes to the end, and the duplicate already in the list is left alone.
    EXPECT_EQ(preferences->excludedBundleIDs(),
        (std::vector<std::string> {
            "org.example.mail", "com.example.gone", "org.example.mail", "org.example.archiver"}));
    settle();

    // Removing one row removes every entry of that identifier.
    QTest::mouseClick(
        view->findChildren<QWidget*>("excludedApp").front()->findChild<QPushButton*>(), Qt::LeftButton);
    // Four entries become two: both of Mail's go with one click, and the others keep their order.
    EXPECT_EQ(preferences->excludedBundleIDs(),
        (std::vector<std::string> {"com.example.gone", "org.example.archiver"}));
    settle();
    EXPECT_EQ(view->findChildren<QWidget*>("excludedApp").size(), 2);
}

TEST_F(SettingsViewTest, OtherSettingsLeaveTheExcludedRowsAsTheyAre) {
    // Drawing the rows reads every running application, and with them every window.
    desktop.launch({.pid = 11, .name = "Mail", .bundleIdentifier = "org.example.mail"});
    preferences->setExcludedBundleIDs({"org.example.mail"});
    open();
    const QPointer<QWidget> row = view->findChild<QWidget*>("excludedApp");
    ASSERT_TRUE(row);
    preferences->setShowBadges(!preferences->showBadges());
    settle();
    // A QPointer turns null when its widget is destroyed, so a rebuilt row fails this comparison
    // even if it reuses the old address.
    EXPECT_EQ(view->findChild<QWidget*>("excludedApp"), row.data());

    // A new list, or the form shown again, draws them anew.
    preferences->setExcludedBundleIDs({"org.example.mail", "dev.zed"});
    settle();
    EXPECT_FALSE(row);
    EXPECT_EQ(view->findChildren<QWidget*>("excludedApp").size(), 2);
    const QPointer<QWidget> first = view->findChild<QWidget*>("excludedApp");
    owner->hide();
    owner->show();
    // There is no settle() between showing and checking, so the old row must already be destroyed
    // when show() returns.
    EXPECT_FALSE(first);
}

TEST_F(SettingsViewTest, ADevelopmentBuildHasNoAutomaticUpdatesAndSaysSo) {
    open();
    auto* automatic = find<QCheckBox>("automaticUpdates");
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_FALSE(automatic->isChecked());
    QTest::mouseClick(find<QPushButton>("checkForUpdates"), Qt::LeftButton);
    // The click must end in one alert, recorded by presentAlert in its "text / informativeText"
    // form.
    EXPECT_EQ(alerts,
        (std::vector<QString> {"Development build / Automatic updates work only in the packaged app."}));
}

TEST_F(SettingsViewTest, VersionLine) {
    // A missing version becomes "dev", and a missing build number drops the parentheses along with
    // it.
    EXPECT_EQ(AppVersion::text("1.4", "27"), "1.4 (27)");
    EXPECT_EQ(AppVersion::text("1.4", ""), "1.4");
    EXPECT_EQ(AppVersion::text("", "27"), "dev (27)");
    EXPECT_EQ(AppVersion::text("", ""), "dev");
    open();
    EXPECT_EQ(find<QLabel>("versionLine")->text().toStdString(), "Velmora " + AppVersion::current());
}

// The settings and permissions windows as the X11 build shows them: the Linux desktop's wording and
// its own switcher's shortcut, Alt+Tab.
class LinuxWordingTest : public SettingsViewTest {
protected:
    // Runs after the base constructors, so it replaces the platform they installed, and before
    // open(), so the form is built with this wording. It changes a copy and leaves the desktop's
    // own platform as it was. The base destructor uninstalls it.
    LinuxWordingTest() {
        Platform platform = desktop.platform();
        platform.wording = Wording::linuxDesktop;
        platform.nativeSwitcherShortcut = KeyCombination {KeyModifiers::option, KeyCode::tab};
        Platform::install(std::move(platform));
    }
};

TEST_F(LinuxWordingTest, NoTextOfTheSettingsOrPermissionsWindowNamesAMacOSThingInAnyLanguage) {
    // Glyphs and names that only macOS uses; the core's test checks every translation for more.
    const QStringList macOSWords {"⌘", "⌥", "⌃", "⇧", "⇥", "↩", "Option", "Command", "Control", "Return",
        "Dock", "Spaces", "menu bar", "Accessibility", "Screen & System Audio", "System Settings"};
    preferences->setSameAppShortcut(true);
    open();
    for (AppLanguage language : allAppLanguages) {
        preferences->setLanguageCode(std::string(rawValue(language)));
        settle();
        std::vector<QString> shown = texts();
        // Takes its language when constructed, so a new one is made for each language. It need not
        // be shown for its labels and buttons to be read.
        const PermissionsWindow permissionsWindow(*permissions, language, nullptr);
        for (auto* label : permissionsWindow.findChildren<QLabel*>())
            shown.push_back(label->text());
        for (auto* button : permissionsWindow.findChildren<QAbstractButton*>())
            shown.push_back(button->text());
        // Looks for the words anywhere in a text and respects letter case, so one inside a longer
        // sentence is found too.
        for (const QString& text : shown) {
            for (const QString& word : macOSWords)
                EXPECT_FALSE(text.contains(word)) << rawValue(language) << ": " << text.toStdString();
        }
    }
    // What stands in their place, in the last language walked (Spanish) and in German.
    EXPECT_EQ(find<QComboBox>("holdModifier")->itemText(0), "Alt");
    EXPECT_EQ(find<KeyRecorderButton>("allWindowsKeyCode")->text(), "Alt+Tab");
    EXPECT_EQ(find<KeyRecorderButton>("sameAppKeyCode")->text(), "Alt+`");
    preferences->setLanguageCode("de");
    settle();
    // Item 2 is the control modifier, which German keyboards label "Strg".
    EXPECT_EQ(find<QComboBox>("holdModifier")->itemText(2), "Strg");
    EXPECT_TRUE(find<QCheckBox>("showOtherSpaces")->text().contains("Arbeitsflächen"));
}

TEST_F(LinuxWordingTest, TheTakeoverNoteShowsForTheWindowManagersOwnShortcut) {
    open();
    // The installed native shortcut is option with tab, key code 48. Each of the other two cases
    // differs from it in one part: the modifier, then the key.
    const struct {
        HoldModifier hold;
        std::int64_t key;
        bool shown;
    } cases[] = {
        {HoldModifier::option, 48, true},
        {HoldModifier::command, 48, false},
        {HoldModifier::option, 50, false},
    };
    for (const auto& c : cases) {
        preferences->setHoldModifier(c.hold);
        preferences->setAllWindowsKeyCode(c.key);
        settle();
        EXPECT_EQ(shown("commandTabNote"), c.shown) << rawValue(c.hold) << " " << c.key;
    }
    // The last case has hidden the note, but a hidden label keeps its text. The macOS note has the
    // same object name, so the wording is what tells the two apart.
    EXPECT_EQ(find<QLabel>("commandTabNote")->text().toStdString(),
        "Velmora takes over the window manager's own Alt+Tab while it runs. Quitting Velmora gives it back.");
}

class SettingsTransferTest : public SettingsViewTest {
protected:
    QString path(const char* name) const { return files.filePath(name); }
    // Reads the label whether it is shown or not, so visibility needs its own check.
    QString message() { return find<QLabel>("transferMessage")->text(); }

    QTemporaryDir files;
};

TEST_F(SettingsTransferTest, ExportWritesTheSettingsFile) {
    preferences->setShowDelayMs(150);
    open();
    // Must come before the click, because the dialog opens and is answered while the click is
    // being handled.
    FileDialogs::setNextFileName(path("out.json"));
    QTest::mouseClick(find<QPushButton>("exportSettings"), Qt::LeftButton);
    EXPECT_EQ(message(), "Exported.");
    QFile file(path("out.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must hold exactly what exportData() returns, with nothing added around it.
    EXPECT_EQ(file.readAll().toStdString(), preferences->exportData().value());

    // The result line is redrawn in a new language too.
    preferences->setLanguageCode("de");
    settle();
    EXPECT_EQ(message(), "Exportiert.");
}

TEST_F(SettingsTransferTest, AFailedExportShowsTheSystemsReason) {
    open();
    // The directory "missing" does not exist, and opening a file for writing does not create its
    // parent directories.
    FileDialogs::setNextFileName(path("missing/out.json"));
    QTest::mouseClick(find<QPushButton>("exportSettings"), Qt::LeftButton);
    EXPECT_FALSE(message().isEmpty());
    // The reason comes from the system and its wording can vary, so the test asks just for some
    // text other than the success message.
    EXPECT_NE(message(), "Exported.");
    EXPECT_FALSE(QFile::exists(path("missing/out.json")));
}

TEST_F(SettingsTransferTest, ImportAppliesASettingsFileAndRefusesAnythingElse) {
    // Has a store of its own, so its values can reach the form's preferences through the file
    // alone.
    auto source = std::make_unique<Preferences>(
        std::make_shared<MemoryDefaultsStore>(), std::vector<std::string> {"en-US"});
    source->setVimKeys(true);
    source->setThumbnailSize(ThumbnailSize::large);
    QFile settingsFile(path("good.json"));
    ASSERT_TRUE(settingsFile.open(QIODevice::WriteOnly));
    settingsFile.write(QByteArray::fromStdString(source->exportData().value()));
    // Closing writes out what QFile still buffers. Without it, the import could read an incomplete
    // file.
    settingsFile.close();
    QFile other(path("other.json"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // Well-formed JSON with a familiar key, but from another application. Its vimKeys value is the
    // opposite of the one just imported, so applying even part of this file would show below.
    other.write(R"({"app": "Other", "settings": {"vimKeys": false}})");
    other.close();

    open();
    FileDialogs::setNextFileName(path("good.json"));
    QTest::mouseClick(find<QPushButton>("importSettings"), Qt::LeftButton);
    EXPECT_EQ(message(), "Imported.");
    // Checked before settle(): the preference changes during the click, and the switch follows
    // with the redraw.
    EXPECT_TRUE(preferences->vimKeys());
    settle();
    EXPECT_TRUE(find<QCheckBox>("vimKeys")->isChecked());
    EXPECT_EQ(find<QComboBox>("thumbnailSize")->currentData().toString(), "large");

    // One file belongs to another application and the other does not exist. Both get the same
    // message and leave the preferences alone.
    for (const char* name : {"other.json", "absent.json"}) {
        FileDialogs::setNextFileName(path(name));
        QTest::mouseClick(find<QPushButton>("importSettings"), Qt::LeftButton);
        EXPECT_EQ(message(), "This is not a Velmora settings file.") << name;
        EXPECT_TRUE(preferences->vimKeys()) << name;
    }
}

TEST_F(SettingsTransferTest, CancellingEitherDialogKeepsTheLastResult) {
    open();
    // The result line stays hidden until there is a result to show.
    EXPECT_FALSE(shown("transferMessage"));
    FileDialogs::setNextFileName(path("out.json"));
    QTest::mouseClick(find<QPushButton>("exportSettings"), Qt::LeftButton);
    for (const char* button : {"exportSettings", "importSettings"}) {
        // A null name stands for a cancelled dialog. This differs from std::nullopt, with which
        // the fixture's destructor clears the preset.
        FileDialogs::setNextFileName(QString());
        QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
        EXPECT_EQ(message(), "Exported.") << button;
        EXPECT_TRUE(shown("transferMessage"));
    }
}

TEST_F(SettingsViewTest, OpenAtLoginWritesTheEntryAndShowsItsRealState) {
    open();
    auto* launch = find<QCheckBox>("launchAtLogin");
    EXPECT_FALSE(launch->isChecked());
    toggle("launchAtLogin");
    EXPECT_TRUE(launch->isChecked());
    EXPECT_TRUE(QFile::exists(autostartDirectory() + "/velmora.desktop"));
    toggle("launchAtLogin");
    EXPECT_FALSE(launch->isChecked());
    EXPECT_FALSE(QFile::exists(autostartDirectory() + "/velmora.desktop"));

    // An entry made elsewhere shows when the form opens again.
    ASSERT_TRUE(AutostartEntry(autostartDirectory(), "/usr/bin/velmora").setEnabled(true));
    view->hide();
    view->show();
    EXPECT_TRUE(launch->isChecked());
}

TEST_F(SettingsViewTest, AFailedLoginChangeSnapsTheSwitchBack) {
    // A plain file where the directory should be: nothing can be written there, not even by root.
    QFile blocker(autostartDirectory());
    // Opening for writing creates the empty file that blocks the path.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    auto* launch = find<QCheckBox>("launchAtLogin");
    toggle("launchAtLogin");
    // The click itself checks the box, so it ends unchecked only if the form puts it back after
    // the failed write.
    EXPECT_FALSE(launch->isChecked());
}

} // namespace
