// The permission poll on the virtual clock, the requests, and the permissions window.
#include "app/settings/Permissions.h"

#include "app/settings/PermissionsWindow.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <QLabel>
#include <QPushButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Checks of a system that has no settings panes, as X11 is.
class PanelessChecks final : public PermissionChecks {
public:
    // Plain reads of the flags, so a test can change what the next look finds by setting a field,
    // without any call to the simulated desktop.
    bool isAccessibilityTrusted() override { return accessibility; }
    // With grantsOnRequest set, the request itself turns the flag on and leaves it on, so
    // isAccessibilityTrusted() agrees from then on. Otherwise it returns the present state
    // unchanged.
    bool requestAccessibility() override {
        accessibility = accessibility || grantsOnRequest;
        return accessibility;
    }
    bool preflightScreenCapture() override { return screenCapture; }
    // Unlike the accessibility request, this one leaves the flag as it is: while screenCapture is
    // false, asking again still gives false.
    bool requestScreenCapture() override { return screenCapture; }
    // Having no pane to offer is what turns a refused request into explanationNeeded instead of
    // paneOpened.
    std::optional<std::string> settingsPane(Permission) override { return std::nullopt; }
    // The requirement is tied to the flag: a granted permission lacks nothing, so the configured
    // reason shows up only while the flag is false.
    std::optional<PermissionRequirement> missingRequirement(Permission permission) override {
        if (permission == Permission::accessibility)
            return accessibility ? std::nullopt : std::optional(accessibilityLacks);
        // The explicit std::optional is needed in both returns: nullopt and a bare enum value have
        // no common type for the conditional operator.
        return screenCapture ? std::nullopt : std::optional(screenCaptureLacks);
    }

    bool accessibility = false;
    bool screenCapture = false;
    // Stands for a grant that happens between two polls and is first noticed by a request.
    bool grantsOnRequest = false;
    // The default pair is what an X11 desktop would lack. The Wayland test overwrites both fields
    // before it builds its Permissions.
    PermissionRequirement accessibilityLacks = PermissionRequirement::windowManager;
    PermissionRequirement screenCaptureLacks = PermissionRequirement::compositeExtension;
};

// Shared ground for the tests: a clock that moves only when told to, a simulated desktop whose
// grants can be switched, and a record of what Permissions reports. A Permissions made in a test
// body is destroyed before these members, so its callbacks, which capture the fixture, stay valid
// as long as it lives.
class PermissionsTest : public testing::Test {
protected:
    // Runs before any Permissions exists, so a test starts without accessibility and a later grant
    // counts as a change.
    PermissionsTest() { desktop.setAccessibilityTrusted(false); }

    // Builds Permissions over the simulated desktop's own checks and workspace. Tests that need
    // PanelessChecks construct it themselves instead.
    std::unique_ptr<Permissions> make() {
        const Platform platform = desktop.platform();
        auto permissions = std::make_unique<Permissions>(dispatch, platform.permissions, platform.workspace);
        // Both callbacks are attached after construction, so the state found while constructing is
        // not recorded; changes and redraws hold just what comes later.
        permissions->onAccessibilityChange = [this](bool isGranted) { changes.push_back(isGranted); };
        permissions->addObserver([this] { ++redraws; });
        return permissions;
    }

    VirtualDispatch dispatch;
    sim::SimDesktop desktop;
    // The reported values in the order they came, so a test can check direction and sequence as
    // well as the count.
    std::vector<bool> changes;
    int redraws = 0;
};

// The desktop's state and the state Permissions holds are separate: a grant on the desktop is not
// seen until a poll falls due, every 1500 ms of virtual time.
TEST_F(PermissionsTest, TheNextPollSeesAccessibilityGrantedAndWithdrawnAndCallsOncePerChange) {
    const auto permissions = make();
    EXPECT_FALSE(permissions->accessibility());

    desktop.setAccessibilityTrusted(true);
    // One millisecond short of the poll. The old answer must still stand here, and the 1 ms
    // advance below brings the clock to exactly 1500 ms.
    dispatch.advance(1499ms);
    EXPECT_FALSE(permissions->accessibility());
    EXPECT_THAT(changes, IsEmpty());
    dispatch.advance(1ms);
    EXPECT_TRUE(permissions->accessibility());
    EXPECT_THAT(changes, ElementsAre(true));

    // Polls that find nothing new call nothing.
    dispatch.advance(6s);
    // Six seconds cover four more polls of 1500 ms, so a report per poll would have made this list
    // five entries long.
    EXPECT_THAT(changes, ElementsAre(true));
    EXPECT_EQ(redraws, 1);

    desktop.setAccessibilityTrusted(false);
    dispatch.advance(1500ms);
    EXPECT_FALSE(permissions->accessibility());
    EXPECT_THAT(changes, ElementsAre(true, false));
}

TEST_F(PermissionsTest, ScreenRecordingChangesRedrawWithoutTheAccessibilityCallback) {
    // Must come before make(): Permissions has to start out with the refusal for the later grant
    // to be a change.
    desktop.setScreenRecordingAllowed(false);
    const auto permissions = make();
    desktop.setScreenRecordingAllowed(true);
    dispatch.advance(1500ms);
    EXPECT_TRUE(permissions->screenRecording());
    // Observers hear of a change in either permission, while onAccessibilityChange is kept for
    // accessibility alone. Hence one redraw and an empty list.
    EXPECT_EQ(redraws, 1);
    EXPECT_THAT(changes, IsEmpty());
}

// Both permissions start refused, so each request opens its own pane, and the opened addresses are
// compared in the order of the requests.
TEST_F(PermissionsTest, ARefusedRequestOpensTheSystemsPaneAndAGrantedOneOpensNothing) {
    desktop.setScreenRecordingAllowed(false);
    const auto permissions = make();
    EXPECT_EQ(permissions->requestAccessibility(), Permissions::RequestOutcome::paneOpened);
    EXPECT_EQ(permissions->requestScreenRecording(), Permissions::RequestOutcome::paneOpened);
    EXPECT_THAT(desktop.openedURLs(),
        ElementsAre(std::string(SettingsPanes::accessibility), std::string(SettingsPanes::screenRecording)));

    desktop.setAccessibilityTrusted(true);
    // The clock has not moved since the grant, so the request must ask the system itself and not
    // answer from the last poll. The count of opened addresses stays at 2.
    EXPECT_EQ(permissions->requestAccessibility(), Permissions::RequestOutcome::granted);
    EXPECT_EQ(desktop.openedURLs().size(), 2u);
}

TEST_F(PermissionsTest, WithoutAPaneARequestLooksAgainAtOnceAndAsksForAnExplanation) {
    auto checks = std::make_shared<PanelessChecks>();
    // The test keeps its own pointer to the checks so it can change them later. The workspace is
    // still the simulated desktop's, which lets openedURLs() show that no pane was opened.
    Permissions permissions(dispatch, checks, desktop.platform().workspace);
    permissions.onAccessibilityChange = [this](bool isGranted) { changes.push_back(isGranted); };

    EXPECT_EQ(permissions.requestAccessibility(), Permissions::RequestOutcome::explanationNeeded);
    EXPECT_EQ(
        permissions.missingRequirement(Permission::accessibility), PermissionRequirement::windowManager);
    EXPECT_THAT(desktop.openedURLs(), IsEmpty());

    // A window manager started meanwhile: the request sees it without waiting for the poll.
    checks->grantsOnRequest = true;
    EXPECT_EQ(permissions.requestAccessibility(), Permissions::RequestOutcome::granted);
    EXPECT_TRUE(permissions.accessibility());
    // A single entry: the refused request above changed nothing and so reported nothing, and the
    // granted one reported once, through the same callback a poll uses.
    EXPECT_THAT(changes, ElementsAre(true));
}

// The window holds on to the Permissions it is given, so it is declared after it and destroyed
// first. The test never refreshes the window itself; what changes below comes through the poll.
TEST_F(PermissionsTest, TheWindowFollowsTheGrantWithinOnePoll) {
    desktop.setScreenRecordingAllowed(true);
    const auto permissions = make();
    int doneCount = 0;
    PermissionsWindow window(*permissions, AppLanguage::english, [&] { ++doneCount; });

    // The window is never shown, so isVisible() would be false for all its children. isVisibleTo()
    // tells whether the child would appear if the window did.
    EXPECT_TRUE(window.allowButton(Permission::accessibility)->isVisibleTo(&window));
    EXPECT_FALSE(window.allowedLabel(Permission::accessibility)->isVisibleTo(&window));
    EXPECT_TRUE(window.allowedLabel(Permission::screenRecording)->isVisibleTo(&window));
    // Screen recording is already allowed here, so it is the missing accessibility that holds the
    // button back.
    EXPECT_FALSE(window.doneButton()->isEnabled());
    EXPECT_EQ(window.allowButton(Permission::accessibility)->text(), QString::fromUtf8("Allow…"));

    desktop.setAccessibilityTrusted(true);
    dispatch.advance(1500ms);
    EXPECT_FALSE(window.allowButton(Permission::accessibility)->isVisibleTo(&window));
    EXPECT_EQ(window.allowedLabel(Permission::accessibility)->text(), "Allowed");
    EXPECT_TRUE(window.allowedLabel(Permission::accessibility)->isVisibleTo(&window));
    EXPECT_TRUE(window.doneButton()->isEnabled());
    EXPECT_TRUE(window.doneButton()->isDefault());
    // click() does nothing on a disabled button, so the count of 1 also depends on the button
    // having been enabled by the poll.
    window.doneButton()->click();
    EXPECT_EQ(doneCount, 1);
}

TEST_F(PermissionsTest, AllowWithoutAPaneExplainsWhatIsMissing) {
    auto checks = std::make_shared<PanelessChecks>();
    Permissions permissions(dispatch, checks, desktop.platform().workspace);
    PermissionsWindow window(permissions, AppLanguage::german, nullptr);
    std::vector<QString> explanations;
    // Collects the text handed to the hook, so the test can read each explanation in the order of
    // the clicks.
    window.showExplanation = [&](const QString& text) { explanations.push_back(text); };

    window.allowButton(Permission::accessibility)->click();
    window.allowButton(Permission::screenRecording)->click();
    ASSERT_EQ(explanations.size(), 2u);
    EXPECT_THAT(explanations[0].toStdString(), HasSubstr("EWMH"));
    EXPECT_THAT(explanations[1].toStdString(), HasSubstr("Composite"));
    // The window's own texts are translated.
    EXPECT_EQ(window.doneButton()->text(),
        QString::fromStdString(Translations::text("완료", "Done", AppLanguage::german)));
    // Needed besides the comparison above, which would also pass if the lookup fell back to the
    // English text on both sides.
    EXPECT_NE(window.doneButton()->text(), "Done");

    // Granted by the time it is pressed: nothing to explain.
    checks->grantsOnRequest = true;
    window.allowButton(Permission::accessibility)->click();
    // The click made a request that succeeded, so no third explanation came, and the button went
    // away without the clock being advanced.
    EXPECT_EQ(explanations.size(), 2u);
    EXPECT_FALSE(window.allowButton(Permission::accessibility)->isVisibleTo(&window));
}

// The permissions window as the Wayland backend has it shown: the compositor and its protocols, and
// no word of X11, in the headings and in each explanation of what is missing.
TEST_F(PermissionsTest, WithTheWaylandWordingTheWindowSpeaksOfTheCompositor) {
    // The wording is set through a static call and holds for the whole process, so it has to be in
    // place before the windows below build their texts.
    Translations::setWording(Wording::waylandDesktop);
    const struct {
        AppLanguage language;
        PermissionRequirement accessibilityLacks;
        PermissionRequirement screenCaptureLacks;
        std::string_view accessibilityHeading;
        std::string_view inAccessibilityExplanation;
        std::string_view inScreenCaptureExplanation;
    } cases[] = {
        {AppLanguage::english, PermissionRequirement::windowManager, PermissionRequirement::screenCapture,
            "Compositor support (required)", "foreign-toplevel management and layer-shell", "wlr-screencopy"},
        {AppLanguage::english, PermissionRequirement::display, PermissionRequirement::windowPositions,
            "Compositor support (required)", "cannot reach the Wayland compositor", "only sway tells"},
        {AppLanguage::german, PermissionRequirement::display, PermissionRequirement::screenCapture,
            "Unterstützung durch den Compositor (erforderlich)", "Wayland-Compositor", "wlr-screencopy"},
        {AppLanguage::korean, PermissionRequirement::windowManager, PermissionRequirement::windowPositions,
            "컴포지터 지원 (필수)", "layer-shell", "sway뿐입니다"},
        {AppLanguage::chineseTraditional, PermissionRequirement::windowManager,
            PermissionRequirement::screenCapture, "合成器支援（必要）", "layer-shell 協定", "螢幕擷取"},
    };
    // X11's words, and the macOS ones the Linux wording already replaces.
    const std::vector<std::string_view> wrongWords {"X11", "X server", "X-Server", "EWMH", "Composite",
        "window manager", "Fenstermanager", "창 관리자", "視窗管理員", "Allow…", "Accessibility"};
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.language));
        auto checks = std::make_shared<PanelessChecks>();
        // Set before Permissions and the window are built, so both see the same reason from the
        // start.
        checks->accessibilityLacks = c.accessibilityLacks;
        checks->screenCaptureLacks = c.screenCaptureLacks;
        Permissions permissions(dispatch, checks, desktop.platform().workspace);
        PermissionsWindow window(permissions, c.language, nullptr);
        std::vector<std::string> explanations;
        window.showExplanation = [&](const QString& text) { explanations.push_back(text.toStdString()); };
        window.allowButton(Permission::accessibility)->click();
        window.allowButton(Permission::screenRecording)->click();
        ASSERT_EQ(explanations.size(), 2u);
        EXPECT_THAT(explanations[0], HasSubstr(c.inAccessibilityExplanation));
        EXPECT_THAT(explanations[1], HasSubstr(c.inScreenCaptureExplanation));

        // Explanations, labels and buttons go into one list, so the search for wrong words below
        // covers all the text gathered from the window.
        std::vector<std::string> shown = explanations;
        bool hasHeading = false;
        for (auto* label : window.findChildren<QLabel*>()) {
            shown.push_back(label->text().toStdString());
            // The heading is looked for by its exact text among all labels, so the test does not
            // depend on where the window puts it.
            hasHeading = hasHeading || label->text().toStdString() == c.accessibilityHeading;
        }
        for (auto* button : window.findChildren<QPushButton*>())
            shown.push_back(button->text().toStdString());
        EXPECT_TRUE(hasHeading) << c.accessibilityHeading;
        // HasSubstr respects case and needs the full word: "Compositor support" passes although
        // "Composite" is forbidden, because the two differ at the ninth letter.
        for (const std::string& text : shown) {
            for (std::string_view word : wrongWords)
                EXPECT_THAT(text, testing::Not(HasSubstr(word)));
        }
    }
    // Puts the wording back for tests that run later in the same process.
    Translations::setWording(Wording::macOS);
}

} // namespace
