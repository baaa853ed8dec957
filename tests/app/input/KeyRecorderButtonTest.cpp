// The key recorder on Qt's offscreen platform, with key events carrying the simulated keyboard's
// native key codes.
#include "app/input/KeyRecorderButton.h"

#include "settings/SettingsFixture.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace velmora;
using Shortcut = KeyRecorderButton::Shortcut;

namespace {

// Drives two key recorder buttons with simulated clicks and key presses, and checks what reaches
// the preferences, the button titles and the recording callbacks. The fixture puts both recorders
// and a line edit in one window, and the recorders share the same preferences and simulated
// keyboard layout. Tests click a recorder and then send the key to the line edit, so the recorder
// has to pick up keys addressed to another widget. Expected results build on the starting keys, 48
// for all windows and 50 for the same app.
class KeyRecorderButtonTest : public test::SettingsFixture {
protected:
    KeyRecorderButtonTest() {
        desktop.setKeyCharacters({{13, "w"}});
        auto* layout = new QVBoxLayout(&window);
        allWindows
            = new KeyRecorderButton(*preferences, Shortcut::allWindows, desktop.platform().keyboardLayout);
        sameApp = new KeyRecorderButton(*preferences, Shortcut::sameApp, desktop.platform().keyboardLayout);
        field = new QLineEdit;
        // Adding a widget to the window's layout makes it a child of the window, which deletes it.
        // The raw pointers in the fixture own nothing.
        layout->addWidget(allWindows);
        layout->addWidget(sameApp);
        layout->addWidget(field);
        window.show();
        field->setFocus();
    }

    QWidget window;
    KeyRecorderButton* allWindows;
    KeyRecorderButton* sameApp;
    QLineEdit* field;
};

// A refused key still ends recording but leaves 48 stored. Key 50 shows both outcomes: refused
// while the same-app shortcut holds it, stored once that shortcut is off.
TEST_F(KeyRecorderButtonTest, TheNextKeyBecomesTheShortcutKeyUnlessItIsRefused) {
    const struct {
        const char* what;
        bool sameAppShortcut;
        Qt::Key key;
        std::uint16_t keyCode;
        std::int64_t stored;
    } cases[] = {
        {"an ordinary key", true, Qt::Key_W, 13, 13},
        {"Escape", true, Qt::Key_Escape, 53, 48},
        {"Return", true, Qt::Key_Return, 36, 48},
        {"keypad Enter", true, Qt::Key_Enter, 76, 48},
        {"the same-app shortcut's key", true, Qt::Key_QuoteLeft, 50, 48},
        {"the key above Tab once the same-app shortcut is off", false, Qt::Key_QuoteLeft, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture. Without this reset the 13 stored by the first row would
        // still be there when the Escape row expects 48.
        preferences->setAllWindowsKeyCode(48);
        preferences->setSameAppShortcut(c.sameAppShortcut);
        QTest::mouseClick(allWindows, Qt::LeftButton);
        ASSERT_TRUE(allWindows->isRecording());
        pressKey(field, c.key, c.keyCode);
        EXPECT_EQ(preferences->allWindowsKeyCode(), c.stored);
        EXPECT_FALSE(allWindows->isRecording());
    }
}

TEST_F(KeyRecorderButtonTest, ModifiersHeldWithTheKeyAreNotRecorded) {
    QTest::mouseClick(allWindows, Qt::LeftButton);
    pressKey(field, Qt::Key_Super_L, 55);
    EXPECT_TRUE(allWindows->isRecording());
    // The title's ⌥ comes from the hold modifier preference, not from the Meta key held here, and
    // the stored code is the plain 13.
    pressKey(field, Qt::Key_W, 13, Qt::MetaModifier);
    EXPECT_EQ(preferences->allWindowsKeyCode(), 13);
    EXPECT_EQ(allWindows->text(), "⌥ + W");
}

TEST_F(KeyRecorderButtonTest, TheSameAppRecorderRefusesTheAllWindowsKey) {
    QTest::mouseClick(sameApp, Qt::LeftButton);
    pressKey(field, Qt::Key_Tab, 48);
    EXPECT_EQ(preferences->sameAppKeyCode(), 50);
    // The refused key has ended recording, so this click starts it anew. Were it still on, the
    // click would end it and W would not be stored.
    QTest::mouseClick(sameApp, Qt::LeftButton);
    pressKey(field, Qt::Key_W, 13);
    EXPECT_EQ(preferences->sameAppKeyCode(), 13);
}

TEST_F(KeyRecorderButtonTest, AKeyThePlatformCannotPlaceEndsRecordingUnchanged) {
    QTest::mouseClick(allWindows, Qt::LeftButton);
    // Qt's test keys carry no native key code.
    QTest::keyClick(field, Qt::Key_W);
    EXPECT_FALSE(allWindows->isRecording());
    EXPECT_EQ(preferences->allWindowsKeyCode(), 48);
}

TEST_F(KeyRecorderButtonTest, TheRecordedKeyPressGoesNowhereElse) {
    QTest::mouseClick(allWindows, Qt::LeftButton);
    field->setFocus();
    // The event carries both a native key code for the recorder and the text "w", which the line
    // edit would insert if the press got through.
    QKeyEvent press(
        QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, sim::SimDesktop::nativeKeyCode(13), 0, 0, "w");
    QApplication::sendEvent(field, &press);
    EXPECT_EQ(field->text(), "");
    // Once recording ends the application has its keys back.
    QKeyEvent again(
        QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, sim::SimDesktop::nativeKeyCode(13), 0, 0, "w");
    QApplication::sendEvent(field, &again);
    EXPECT_EQ(field->text(), "w");
}

TEST_F(KeyRecorderButtonTest, TitleFollowsThePreferencesAndTheRecordingState) {
    EXPECT_EQ(allWindows->text(), "⌥ + Tab");
    EXPECT_EQ(sameApp->text(), "⌥ + `");
    preferences->setHoldModifier(HoldModifier::command);
    // 70000 does not fit in 16 bits. The title must show the whole number, not the 4464 that
    // cutting it to 16 bits would leave.
    preferences->setAllWindowsKeyCode(70000);
    allWindows->refresh();
    EXPECT_EQ(allWindows->text(), "⌘ + Key 70000");

    QTest::mouseClick(allWindows, Qt::LeftButton);
    EXPECT_EQ(allWindows->text(), "Press a key…");
    preferences->setLanguageCode("ko");
    allWindows->refresh();
    EXPECT_EQ(allWindows->text(), "키를 누르세요…");
    // A second click ends recording without a key.
    QTest::mouseClick(allWindows, Qt::LeftButton);
    EXPECT_FALSE(allWindows->isRecording());
    EXPECT_EQ(allWindows->text(), "⌘ + Key 70000");
}

TEST_F(KeyRecorderButtonTest, RecordingEndsWhenHiddenOrWhenAnotherRecorderStarts) {
    // One list with a letter for each recorder shows the order across both: the first reports its
    // end before the second reports its start.
    std::vector<std::pair<char, bool>> changes;
    allWindows->onRecordingChange = [&](bool on) { changes.emplace_back('a', on); };
    sameApp->onRecordingChange = [&](bool on) { changes.emplace_back('s', on); };

    QTest::mouseClick(allWindows, Qt::LeftButton);
    QTest::mouseClick(sameApp, Qt::LeftButton);
    EXPECT_FALSE(allWindows->isRecording());
    EXPECT_TRUE(sameApp->isRecording());
    window.hide();
    EXPECT_FALSE(sameApp->isRecording());
    // The hidden recorder no longer takes keys.
    pressKey(field, Qt::Key_W, 13);
    EXPECT_EQ(preferences->sameAppKeyCode(), 50);
    EXPECT_EQ(
        changes, (std::vector<std::pair<char, bool>> {{'a', true}, {'a', false}, {'s', true}, {'s', false}}));
}

TEST_F(KeyRecorderButtonTest, RecordingEndsWhenItsWindowLosesTheFocus) {
    std::vector<bool> changes;
    allWindows->onRecordingChange = [&](bool on) { changes.push_back(on); };
    window.activateWindow();
    // The window has to be active first, or there would be no focus to lose later.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(allWindows, Qt::LeftButton);
    ASSERT_TRUE(allWindows->isRecording());

    // The user clicks into another window: the paused shortcut works again.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(allWindows->isRecording());
    EXPECT_EQ(changes, (std::vector {true, false}));
    EXPECT_EQ(allWindows->text(), "⌥ + Tab");
}

} // namespace
