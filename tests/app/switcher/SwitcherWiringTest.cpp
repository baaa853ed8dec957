// The switcher controller over the real panel, thumbnail provider, preview overlay and window
// actions, on the simulated desktop and the virtual clock.
#include "app/focus/WindowActions.h"
#include "app/focus/WindowFocus.h"
#include "app/switcher/SwitcherAdapters.h"
#include "app/switcher/SwitcherGridView.h"
#include "app/switcher/SwitcherPanel.h"
#include "app/switcher/ThumbnailProvider.h"
#include "app/windows/WindowStore.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/Platform.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t mail = 501;
constexpr std::int32_t notes = 502;
const std::string bundleIdentifier = "org.velmora.test";

// Used in the order Inbox, Draft, Memo; Mail is frontmost with Inbox focused; the panel shows at once.
class SwitcherWiringTest : public testing::Test {
protected:
    // The simulated desktop must be populated and installed as the platform before the store
    // refreshes, because the store reads its windows from there. The controller comes last, once
    // the store is filled.
    SwitcherWiringTest() {
        desktop.setMisuseHandler([](const std::string& message) { ADD_FAILURE() << "misuse: " << message; });
        desktop.attach(dispatch);
        desktop.launch({.pid = 1, .name = "Velmora", .activationPolicy = ActivationPolicy::accessory});
        desktop.launch({.pid = mail, .name = "Mail"});
        desktop.launch({.pid = notes, .name = "Notes"});
        // Windows are added back to front: Inbox comes last and so lies on top of Draft and Memo.
        memo = desktop.addWindow({.pid = notes, .title = "Memo"});
        draft = desktop.addWindow({.pid = mail, .title = "Draft"});
        inbox = desktop.addWindow({.pid = mail, .title = "Inbox"});
        desktop.setFocusedWindow(mail, inbox);
        desktop.activate(mail);
        desktop.setModifiers({.option = true});
        Platform::install(desktop.platform());
        store->refresh();
        dispatch.runUntilIdle();
        // With no delay the tests can expect a visible panel right after the begin command,
        // without advancing the clock.
        preferences.setShowDelayMs(0);
        controller = makeSwitcherController(dispatch, store, preferences,
            WindowFocus::create(dispatch, store, bundleIdentifier),
            ThumbnailProvider::create(dispatch, bundleIdentifier, false),
            WindowActions::create(dispatch, bundleIdentifier), bundleIdentifier, false);
    }

    ~SwitcherWiringTest() override {
        // Members are destroyed only after this body, when the platform is already empty, so the
        // controller is released here while the simulated one is still installed.
        controller.reset();
        Platform::install({});
    }

    // Finds the panel among Qt's top-level widgets and returns the first match. When there is
    // none, the exception fails the running test.
    static SwitcherPanel& panel() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<SwitcherPanel*>(widget))
                return *found;
        }
        throw std::runtime_error("no switcher panel");
    }

    // Declared first and so destroyed last: the desktop, the store and the controller are all
    // given this dispatcher.
    VirtualDispatch dispatch;
    sim::SimDesktop desktop;
    Preferences preferences {std::make_shared<MemoryDefaultsStore>(), {"en"}};
    std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, bundleIdentifier);
    std::shared_ptr<SwitcherController> controller;
    std::uint32_t memo = 0;
    std::uint32_t draft = 0;
    std::uint32_t inbox = 0;
};

TEST_F(SwitcherWiringTest, PanelShowsTheListFollowsMovesAndSearchAndCommitsFromItsField) {
    controller->handle(SwitcherCommand::begin(SwitcherScope::allWindows, false));
    SwitcherPanel& shown = panel();
    ASSERT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.gridView().cells().size(), 3u);
    // Index 0 is Inbox, which already has the focus, so the selection starts on Draft at 1 and the
    // next command moves it to Memo at 2.
    EXPECT_EQ(shown.gridView().selected(), 1);
    controller->handle(SwitcherCommand::Kind::next);
    EXPECT_EQ(shown.gridView().selected(), 2);

    controller->handle(SwitcherCommand::Kind::startSearch);
    EXPECT_TRUE(shown.isSearching);
    // The filter applies within this call: only Memo matches, and the selection moves to it
    // without the dispatcher running.
    shown.searchField().setText("memo");
    EXPECT_EQ(shown.gridView().cells().size(), 1u);
    EXPECT_EQ(controller->selectedID(), memo);

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers synchronously and leaves ownership with the caller, so the event can live
    // on the stack and the panel's state can be checked at once.
    QCoreApplication::sendEvent(&shown.searchField(), &enter);
    EXPECT_FALSE(controller->isOpen());
    EXPECT_FALSE(shown.isVisible());
    EXPECT_FALSE(shown.isSearching);
    // The panel hides immediately, but the focus change from Mail to Notes is given virtual time
    // to finish.
    dispatch.advance(2s);
    EXPECT_EQ(desktop.frontmostPid(), notes);
    EXPECT_EQ(desktop.focusedWindow(notes), memo);
}

TEST_F(SwitcherWiringTest, CloseButtonOfACellClosesItsWindowAndTheOpenListFollows) {
    controller->handle(SwitcherCommand::begin(SwitcherScope::allWindows, false));
    SwitcherPanel& shown = panel();
    ASSERT_EQ(shown.gridView().cells().size(), 3u);
    // Calls the panel's action callback directly in place of a mouse click; cell 0 is Inbox.
    shown.onAction(0, CellAction::close);
    dispatch.advance(250ms);
    // The stacking lists the front window first, so Draft and Memo remain in their old order.
    EXPECT_EQ(desktop.stacking(), (std::vector {draft, memo}));
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.gridView().cells().size(), 2u);
    controller->handle(SwitcherCommand::Kind::cancel);
    EXPECT_FALSE(shown.isVisible());
}

} // namespace
} // namespace velmora
