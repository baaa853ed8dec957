// The X11 accessibility facility against real windows: attributes by window type and state,
// writes and actions through the window manager, observers, and windows that vanish.
#include "platform/x11/X11Accessibility.h"

#include "BackendFixture.h"
#include "platform/x11/X11Windows.h"

#include <unistd.h>

using namespace velmora;
using velmora::test::BackendFixture;
using velmora::test::TestClient;
using namespace std::chrono_literals;

namespace {

// A value as text for comparisons: strings, Booleans, points, sizes and errors.
std::string show(const AXValue& value) {
    // The quotes keep the string "true" apart from the Boolean. Elements, lists and whatever else
    // is not handled here give the same "other", so two of them compare equal whatever they hold:
    // compare those directly instead.
    if (const auto* s = std::get_if<std::string>(&value))
        return "\"" + *s + "\"";
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* p = std::get_if<Point>(&value))
        return "point " + std::to_string(p->x) + "," + std::to_string(p->y);
    if (const auto* z = std::get_if<Size>(&value))
        return "size " + std::to_string(z->width) + "x" + std::to_string(z->height);
    if (const auto* e = std::get_if<AXError>(&value))
        return "error " + std::to_string(static_cast<int>(*e));
    return "other";
}

class X11AccessibilityTest : public BackendFixture {
protected:
    // A batch that fails as a whole comes back as an empty list, so callers assert the number of
    // values before they index into it.
    std::vector<AXValue> read(const AXElement& element, const std::vector<std::string>& attributes) {
        return ax().copyMultipleAttributeValues(element, attributes).value_or(std::vector<AXValue> {});
    }
    // A window of this process's own connection, mapped at once.
    xcb_window_t openOwnWindow(const std::string& title, std::optional<std::uint32_t> desktop) {
        const xcb_window_t window = xcb_generate_id(x->get());
        xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, 400, 300, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen().root_visual, 0, nullptr);
        // The title and the desktop are set before the window is mapped, because the window
        // manager reads them when it takes the window on.
        xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, x->atoms().UTF8_STRING,
            8, static_cast<std::uint32_t>(title.size()), title.data());
        // The desktop counts from zero. Without one the property is left unset and the window
        // manager chooses the place.
        if (desktop)
            xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, x->atoms().netWmDesktop,
                XCB_ATOM_CARDINAL, 32, 1, &*desktop);
        xcb_map_window(x->get(), window);
        // Sends the buffered requests without waiting for the server, so the window may not be
        // managed yet when its number is returned.
        x->flush();
        return window;
    }
    // A read that fails counts as false, and a value of another type throws from std::get. A false
    // result therefore does not tell an unset state from an unreadable one.
    bool boolAttribute(const AXElement& element, std::string_view attribute) {
        const AXResult result = ax().copyAttributeValue(element, attribute);
        return result.isSuccess() && std::get<bool>(result.value);
    }
};

TEST_F(X11AccessibilityTest, WindowsReportRoleSubroleTitleAndStateByTheirProperties) {
    struct Case {
        std::vector<std::string> options;
        AXValue subrole;
        AXValue title;
        bool isMinimized;
        bool isFullScreen;
    };
    // Each row gives the options for one window and what must be read from it. Row i belongs to
    // the client's window i, which the loops below rely on.
    const Case cases[] = {
        {{"--title", "메모장 — notes.txt"}, std::string("AXStandardWindow"),
            std::string("메모장 — notes.txt"), false, false},
        {{"--type", "dialog", "--title", "Save?"}, std::string("AXDialog"), std::string("Save?"), false,
            false},
        // Without a type, or with none that is known, a window is normal (EWMH).
        {{"--type", "none"}, std::string("AXStandardWindow"), std::string("testwin"), false, false},
        {{"--type", "utility"}, std::string("AXFloatingWindow"), std::string("testwin"), false, false},
        {{"--type", "splash"}, std::string("AXSystemDialog"), std::string("testwin"), false, false},
        // WM_NAME alone, as older toolkits set it.
        {{"--no-net-wm-name", "--title", "한글 제목"}, std::string("AXStandardWindow"),
            std::string("한글 제목"), false, false},
        {{"--minimized"}, std::string("AXStandardWindow"), std::string("testwin"), true, false},
        {{"--fullscreen"}, std::string("AXStandardWindow"), std::string("testwin"), false, true},
        {{"--type", "unknown"}, std::string("AXStandardWindow"), std::string("testwin"), false, false},
        // Untyped and transient for another window: a dialog.
        {{"--type", "none", "--transient"}, std::string("AXDialog"), std::string("testwin"), false, false},
        // Left out of task bars, so of the switcher too.
        {{"--skip-taskbar"}, std::string("AXSystemFloatingWindow"), std::string("testwin"), false, false},
    };
    std::vector<std::string> options;
    for (const Case& c : cases) {
        // The separator goes between two rows and not before the first, so one client opens a
        // window for each row: the first two rows become --title, its text, --next, --type, dialog
        // and so on.
        if (!options.empty())
            options.push_back("--next");
        options.insert(options.end(), c.options.begin(), c.options.end());
    }
    TestClient client(options);
    ASSERT_EQ(client.windows().size(), std::size(cases));
    // Index 6 is the row with "--minimized". A row inserted above it moves the index.
    const xcb_window_t minimized = client.windows()[6];
    // The window manager sets the hidden state some time after the window appears, and reading
    // sooner could find it not yet minimised.
    ASSERT_TRUE(waitForState(minimized, x->atoms().netWmStateHidden, true));

    const AXElement app = ax().applicationElement(client.pid());
    const AXResult windows = ax().copyAttributeValue(app, "AXWindows");
    ASSERT_TRUE(windows.isSuccess());
    // The application lists its windows whatever their type or state: the minimised one, the
    // splash screen and the task bar skipper count too.
    EXPECT_EQ(std::get<std::vector<AXElement>>(windows.value).size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const AXElement element = elementOf(client.pid(), client.windows()[i]);
        ASSERT_TRUE(element);
        EXPECT_EQ(ax().pid(element), client.pid());
        // The last name is one no window has. It must fill its own place with an error and leave
        // the five values before it readable.
        const std::vector<AXValue> values = read(
            element, {"AXRole", "AXSubrole", "AXTitle", "AXMinimized", "AXFullScreen", "AXNoSuchThing"});
        ASSERT_EQ(values.size(), 6u);
        // Compared as text, so that a failure prints the value or the error that came instead.
        EXPECT_EQ(show(values[0]), show(AXValue(std::string("AXWindow"))));
        EXPECT_EQ(show(values[1]), show(cases[i].subrole));
        EXPECT_EQ(show(values[2]), show(cases[i].title));
        EXPECT_EQ(show(values[3]), show(AXValue(cases[i].isMinimized)));
        EXPECT_EQ(show(values[4]), show(AXValue(cases[i].isFullScreen)));
        EXPECT_EQ(show(values[5]), show(AXValue(AXError::attributeUnsupported)));
    }
}

TEST_F(X11AccessibilityTest, LatinOneTitleOfAnOldClientIsReadAsUtf8) {
    // Without _NET_WM_NAME the title can come from nowhere but WM_NAME, which is replaced below.
    TestClient client({"--no-net-wm-name"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    watch(window);
    const char latin1[] = "Caf\xe9 \xbd"; // "Café ½" in ISO 8859-1, as WM_NAME of type STRING holds it
    // The length leaves out the terminating null: the array has seven bytes and the title six.
    // Read as UTF-8, the lone bytes e9 and bd would be malformed; decoded, they become c3 a9 and
    // c2 bd.
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
        sizeof latin1 - 1, latin1);
    ASSERT_TRUE(waitFor([&] { return x->property(window, XCB_ATOM_WM_NAME).type() == XCB_ATOM_STRING; }));
    EXPECT_EQ(show(ax().copyAttributeValue(elementOf(client.pid(), window), "AXTitle").value), "\"Café ½\"");
}

// xterm and other Xlib clients in a UTF-8 locale: STRING for Latin-1, else COMPOUND_TEXT, whose
// escapes switch between character sets (ISO 8859-7, JIS X 0208, UTF-8 for what no set holds).
TEST_F(X11AccessibilityTest, TitlesOfOlderClientsAreDecodedByTheirEncoding) {
    // The type is the one the client is expected to choose. "Café ½" fits Latin-1 and stays
    // STRING, while the dash in the second title does not and makes it COMPOUND_TEXT. The other
    // rows need further character sets.
    const struct {
        std::string title;
        xcb_atom_t type;
    } cases[] = {
        {"Café ½", XCB_ATOM_STRING},
        {"vim — ~/projects", x->atoms().COMPOUND_TEXT},
        {"Ελληνικά and ASCII", x->atoms().COMPOUND_TEXT},
        {"日本語 テスト", x->atoms().COMPOUND_TEXT},
        {"€ 😀 Привет", x->atoms().COMPOUND_TEXT},
    };
    std::vector<std::string> options;
    for (const auto& c : cases) {
        if (!options.empty())
            options.push_back("--next");
        options.insert(options.end(), {"--legacy-wm-name", "--title", c.title});
    }
    TestClient client(options);
    ASSERT_EQ(client.windows().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].title);
        const xcb_window_t window = client.windows()[i];
        const x11::Property name = x->property(window, XCB_ATOM_WM_NAME);
        // This check and the next are about the test client: they make sure the property really
        // holds an older encoding. In Latin-1 "Café ½" takes six bytes, in UTF-8 eight, so an
        // undecoded title could not pass by chance.
        EXPECT_EQ(name.type(), cases[i].type);
        EXPECT_NE(name.text(), cases[i].title) << "the encoding differs from UTF-8";
        EXPECT_EQ(show(ax().copyAttributeValue(elementOf(client.pid(), window), "AXTitle").value),
            show(cases[i].title));
    }
}

// The platform gives the main thread a reply deadline: a read while another client holds the
// server gives up and says so, and the window is not taken for gone.
TEST_F(X11AccessibilityTest, AReadWhileTheServerIsHeldCannotCompleteAndTheNextOneDoes) {
    TestClient client({"--title", "held"});
    ASSERT_EQ(client.windows().size(), 1u);
    // Looked up before the server is held, because finding the element takes requests that would
    // then get no answer.
    const AXElement window = elementOf(client.pid(), client.windows()[0]);
    ASSERT_TRUE(window);
    x11::setReplyDeadline(100ms);
    // A grab holds up the requests of the other connections, so it needs a connection of its own.
    xcb_connection_t* holder = xcb_connect(nullptr, nullptr);
    xcb_grab_server(holder);
    // The grab has no reply and could still sit in the buffer. Asking for the input focus sends
    // it, and the answer proves that the server has carried it out. The reply belongs to the
    // caller, so it is freed.
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));

    const AXResult held = ax().copyAttributeValue(window, "AXTitle");
    // If the read succeeds after all, its value is printed in place of the error.
    EXPECT_EQ(show(held.isSuccess() ? held.value : AXValue(held.error)), show(AXError::cannotComplete));
    const auto many = ax().copyMultipleAttributeValuesOfElements({window}, {"AXTitle", "AXMinimized"});
    ASSERT_EQ(many.size(), 1u);
    // The element has its list of values, with the error in the attribute's place. No list at all
    // would mean that the window is gone, as the test with the vanished window shows.
    ASSERT_TRUE(many[0]);
    EXPECT_EQ(show(many[0]->at(1)), show(AXError::cannotComplete));

    // Closing the connection ends its grab. The element read successfully afterwards is the same
    // one, so the reads given up before did it no harm.
    xcb_disconnect(holder);
    EXPECT_EQ(show(ax().copyAttributeValue(window, "AXTitle").value), "\"held\"");
}

TEST_F(X11AccessibilityTest, FrameIsTheDecoratedWindowInRootCoordinates) {
    TestClient client({"--size", "420x260", "--position", "150,120"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    const AXElement element = elementOf(client.pid(), window);
    ASSERT_TRUE(element);
    // The expected frame comes from the fixture and not from the options: the window manager adds
    // decorations and has the last word on the placement.
    const std::optional<Rect> frame = frameOf(window);
    ASSERT_TRUE(frame);
    // The client asked for a height of 260 for its contents, so a frame that is no taller would be
    // the bare window.
    EXPECT_GT(frame->height(), 260) << "the title bar is part of the frame";

    const std::vector<AXValue> values = read(element, {"AXPosition", "AXSize"});
    ASSERT_EQ(values.size(), 2u);
    // Position and size are two attributes, yet both have to describe the same decorated frame, or
    // a caller putting them together would get a rectangle that fits neither window.
    EXPECT_EQ(show(values[0]), show(AXValue(frame->origin)));
    EXPECT_EQ(show(values[1]), show(AXValue(frame->size)));
}

TEST_F(X11AccessibilityTest, ApplicationReportsItsFocusedWindowAndWhetherItIsFrontmost) {
    TestClient back({"--title", "back"});
    // Started second, so that its last window takes the focus from the other client. The wait
    // below makes sure of it before the attributes are read.
    TestClient front({"--title", "front one", "--next", "--title", "front two"});
    ASSERT_EQ(back.windows().size(), 1u);
    ASSERT_EQ(front.windows().size(), 2u);
    const xcb_window_t frontTwo = front.windows()[1];
    ASSERT_TRUE(waitFor([&] { return activeWindow() == frontTwo; }));

    const AXElement frontApp = ax().applicationElement(front.pid());
    const AXElement backApp = ax().applicationElement(back.pid());
    EXPECT_TRUE(boolAttribute(frontApp, "AXFrontmost"));
    EXPECT_FALSE(boolAttribute(backApp, "AXFrontmost"));
    std::uint32_t focused = 0;
    const AXResult focusedWindow = ax().copyAttributeValue(frontApp, "AXFocusedWindow");
    ASSERT_TRUE(focusedWindow.isSuccess());
    // The window's number comes back through the second argument, and the result only says whether
    // it could be had.
    EXPECT_EQ(functions().getWindow(std::get<AXElement>(focusedWindow.value), focused), AXError::success);
    EXPECT_EQ(focused, frontTwo);
    EXPECT_TRUE(boolAttribute(elementOf(front.pid(), frontTwo), "AXMain"));
    // The frontmost application has two windows, and just the focused one may call itself the main
    // one.
    EXPECT_FALSE(boolAttribute(elementOf(front.pid(), front.windows()[0]), "AXMain"));

    // Activating the application brings its most recent window; "AXMain" activates that window.
    ASSERT_EQ(ax().setAttributeValue(backApp, "AXFrontmost", true), AXError::success);
    // The activation is a request to the window manager, and the success above does not mean that
    // it has been carried out. Waiting here keeps it from overtaking the next one.
    ASSERT_TRUE(waitFor([&] { return activeWindow() == back.windows()[0]; }));
    ASSERT_EQ(
        ax().setAttributeValue(elementOf(front.pid(), front.windows()[0]), "AXMain", true), AXError::success);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == front.windows()[0]; }));
}

// i3, Fluxbox and IceWM do not raise the window they focus: an application's main window, and the
// one activating the application brings, is the one of its windows that was active last, not its
// topmost. Openbox stands in for them here with a window raised without the focus.
TEST_F(X11AccessibilityTest, TheMainWindowIsTheOneActiveLastNotTheTopmost) {
    TestClient back({"--title", "back"});
    TestClient app({"--title", "used", "--next", "--title", "raised"});
    ASSERT_EQ(back.windows().size(), 1u);
    ASSERT_EQ(app.windows().size(), 2u);
    const auto [used, raised] = std::pair(app.windows()[0], app.windows()[1]);
    const AXElement appElement = ax().applicationElement(app.pid());
    // Three steps part the two orders: "used" gets the focus, "raised" goes above it without the
    // focus, and then another application becomes active. Now the topmost window and the one
    // active last differ.
    ASSERT_EQ(ax().setAttributeValue(elementOf(app.pid(), used), "AXMain", true), AXError::success);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == used; }));
    ASSERT_EQ(ax().performAction(elementOf(app.pid(), raised), "AXRaise"), AXError::success);
    ASSERT_TRUE(waitFor([&] { return isAbove(raised, used); }));
    ASSERT_EQ(
        ax().setAttributeValue(ax().applicationElement(back.pid()), "AXFrontmost", true), AXError::success);
    // With the other application active, neither window of this one has the focus, so the answer
    // has to come from what was remembered about earlier activations.
    ASSERT_TRUE(waitFor([&] { return activeWindow() == back.windows()[0]; }));

    std::uint32_t main = 0;
    const AXResult mainWindow = ax().copyAttributeValue(appElement, "AXMainWindow");
    ASSERT_TRUE(mainWindow.isSuccess());
    EXPECT_EQ(functions().getWindow(std::get<AXElement>(mainWindow.value), main), AXError::success);
    EXPECT_EQ(main, used);
    // Activating the application must agree with the attribute just read and bring "used",
    // although "raised" lies above it.
    ASSERT_EQ(ax().setAttributeValue(appElement, "AXFrontmost", true), AXError::success);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == used; }));
}

TEST_F(X11AccessibilityTest, MinimiseRestoreFullScreenRaiseAndPoliteClose) {
    TestClient client({"--title", "bottom", "--next", "--title", "top"});
    ASSERT_EQ(client.windows().size(), 2u);
    const auto [bottom, top] = std::pair(client.windows()[0], client.windows()[1]);
    watch(bottom);
    const AXElement element = elementOf(client.pid(), bottom);
    ASSERT_TRUE(element);
    const x11::Atoms& atoms = x->atoms();

    ASSERT_EQ(ax().setAttributeValue(element, "AXMinimized", true), AXError::success);
    // A successful write means that the window manager was asked. The state is waited for before
    // it is read back, here and after the writes that follow.
    ASSERT_TRUE(waitForState(bottom, atoms.netWmStateHidden, true));
    EXPECT_TRUE(boolAttribute(element, "AXMinimized"));
    ASSERT_EQ(ax().setAttributeValue(element, "AXMinimized", false), AXError::success);
    ASSERT_TRUE(waitForState(bottom, atoms.netWmStateHidden, false));
    EXPECT_FALSE(boolAttribute(element, "AXMinimized"));

    ASSERT_EQ(ax().setAttributeValue(element, "AXFullScreen", true), AXError::success);
    ASSERT_TRUE(waitForState(bottom, atoms.netWmStateFullscreen, true));
    ASSERT_EQ(ax().setAttributeValue(element, "AXFullScreen", false), AXError::success);
    ASSERT_TRUE(waitForState(bottom, atoms.netWmStateFullscreen, false));
    // The attribute takes a Boolean, and a string is refused as an argument instead of being
    // interpreted.
    EXPECT_EQ(ax().setAttributeValue(element, "AXFullScreen", std::string("yes")), AXError::illegalArgument);

    // Raise: the window goes to the top of the stacking order.
    ASSERT_EQ(ax().performAction(elementOf(client.pid(), top), "AXRaise"), AXError::success);
    ASSERT_TRUE(waitFor([&] { return isAbove(top, bottom); }));
    ASSERT_EQ(ax().performAction(element, "AXRaise"), AXError::success);
    EXPECT_TRUE(waitFor([&] { return isAbove(bottom, top); }));
    // Pressing belongs to the close button. The window itself, which can be raised, answers that
    // it does not know this action.
    EXPECT_EQ(ax().performAction(element, "AXPress"), AXError::actionUnsupported);

    // The button is an element of its own, reached through the window, with its own subrole and
    // its own action.
    const AXResult closeButton = ax().copyAttributeValue(element, "AXCloseButton");
    ASSERT_TRUE(closeButton.isSuccess());
    const AXElement button = std::get<AXElement>(closeButton.value);
    EXPECT_EQ(show(ax().copyAttributeValue(button, "AXSubrole").value), "\"AXCloseButton\"");
    ASSERT_EQ(ax().performAction(button, "AXPress"), AXError::success);
    // The line names the window and comes from the client itself, so the client was still running
    // to handle the request.
    EXPECT_EQ(client.waitForLine("closed "), "closed " + std::to_string(bottom)) << "asked, not killed";
}

TEST_F(X11AccessibilityTest, AWindowThatVanishedGivesInvalidElementEverywhere) {
    TestClient client({"--title", "short-lived"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    const AXElement element = elementOf(client.pid(), window);
    ASSERT_TRUE(element);
    // Fetched while the window exists, to have a button whose window has vanished for the press
    // below.
    const AXResult closeButton = ax().copyAttributeValue(element, "AXCloseButton");
    ASSERT_TRUE(closeButton.isSuccess());

    xcb_destroy_window(x->get(), window);
    // X lets one client destroy the windows of another, and the round trip makes sure this has
    // happened before the reads start.
    x->sync();

    EXPECT_EQ(ax().copyAttributeValue(element, "AXTitle").error, AXError::invalidUIElement);
    // When the window is gone the batch gives no list at all, unlike an unknown attribute, which
    // costs just its own place.
    EXPECT_FALSE(ax().copyMultipleAttributeValues(element, {"AXRole", "AXTitle"}));
    EXPECT_EQ(ax().setAttributeValue(element, "AXMinimized", true), AXError::invalidUIElement);
    EXPECT_EQ(ax().setAttributeValue(element, "AXMain", true), AXError::invalidUIElement);
    EXPECT_EQ(ax().performAction(element, "AXRaise"), AXError::invalidUIElement);
    EXPECT_EQ(
        ax().performAction(std::get<AXElement>(closeButton.value), "AXPress"), AXError::invalidUIElement);
    std::uint32_t number = 0;
    // The element carries the window's number itself, so this works without the window.
    EXPECT_EQ(functions().getWindow(element, number), AXError::success) << "an element is its window";
    EXPECT_EQ(number, window);
    const std::uint32_t windows[] = {window};
    // The calls that take window numbers give an empty result for a vanished window: no image
    // here, and an empty list of spaces below.
    EXPECT_FALSE(functions().captureWindowList(1, windows, 0x900));
    EXPECT_EQ(functions().copySpacesForWindows(1, 7, windows), std::vector<std::uint64_t> {});
}

// One scan's reads come from one read of the desktop; windows it does not know are read afresh,
// and nothing of it is kept once the scan lets go.
TEST_F(X11AccessibilityTest, ReadsSharedForAScanFallBackForNewWindowsAndEndWithIt) {
    TestClient early({"--title", "early", "--next", "--title", "doomed"});
    ASSERT_EQ(early.windows().size(), 2u);
    const xcb_window_t kept = early.windows()[0];
    const xcb_window_t doomed = early.windows()[1];
    ASSERT_TRUE(elementOf(early.pid(), kept));
    ASSERT_TRUE(elementOf(early.pid(), doomed));
    // Destroyed before the shared read begins, while "late" is opened after it. Together with
    // "early", which is there throughout, this gives the three cases the batch below asks about.
    xcb_destroy_window(x->get(), doomed);
    x->sync();

    // The shared read lasts as long as this handle does, and the reset further down ends it.
    auto shared = platform->windowServer->shareReads();
    ASSERT_TRUE(shared);
    TestClient late({"--title", "late"});
    ASSERT_EQ(late.windows().size(), 1u);
    const xcb_window_t lateWindow = late.windows()[0];

    // Elements made from a process and a window number can name a window that is gone. The results
    // come in the order of the elements: late, doomed, kept.
    const auto values = ax().copyMultipleAttributeValuesOfElements(
        {x11::makeWindowElement(late.pid(), lateWindow), x11::makeWindowElement(early.pid(), doomed),
            x11::makeWindowElement(early.pid(), kept)},
        {"AXTitle"});
    ASSERT_EQ(values.size(), 3u);
    ASSERT_TRUE(values[0]);
    EXPECT_EQ(show(values[0]->front()), "\"late\"") << "a window newer than the shared read";
    EXPECT_FALSE(values[1]) << "a window gone before the shared read";
    ASSERT_TRUE(values[2]);
    EXPECT_EQ(show(values[2]->front()), "\"early\"");

    // Destroyed while the shared read still knows the window. If something of that read outlived
    // the reset, the title and the window list below would still show it.
    xcb_destroy_window(x->get(), kept);
    x->sync();
    shared.reset();
    EXPECT_FALSE(ax().copyMultipleAttributeValues(x11::makeWindowElement(early.pid(), kept), {"AXTitle"}));
    const AXResult lateWindows = ax().copyAttributeValue(ax().applicationElement(late.pid()), "AXWindows");
    ASSERT_TRUE(lateWindows.isSuccess());
    EXPECT_EQ(std::get<std::vector<AXElement>>(lateWindows.value).size(), 1u);
    const std::vector<WindowInfo> listed = platform->windowServer->windowList(WindowListOption::all);
    EXPECT_FALSE(std::any_of(
        listed.begin(), listed.end(), [&](const WindowInfo& info) { return info.number == kept; }));
}

TEST_F(X11AccessibilityTest, WithoutAStackingListTheClientListStandsIn) {
    TestClient client({"--title", "one", "--next", "--title", "two"});
    ASSERT_EQ(client.windows().size(), 2u);
    // Both windows have to be in the client list before the stacking list is deleted: a window
    // still being added could make the window manager publish the list again.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<xcb_window_t> list = x11::clientList(*x);
        return std::all_of(client.windows().begin(), client.windows().end(),
            [&](xcb_window_t w) { return std::find(list.begin(), list.end(), w) != list.end(); });
    }));
    // As window managers that publish only _NET_CLIENT_LIST have it.
    xcb_delete_property(x->get(), x->root(), x->atoms().netClientListStacking);
    ASSERT_TRUE(waitFor([&] { return !x->property(x->root(), x->atoms().netClientListStacking).exists(); }));

    const AXResult windows = ax().copyAttributeValue(ax().applicationElement(client.pid()), "AXWindows");
    ASSERT_TRUE(windows.isSuccess());
    // Both windows are still found, though nothing gives their stacking any more.
    EXPECT_EQ(std::get<std::vector<AXElement>>(windows.value).size(), 2u);
    const std::vector<WindowInfo> listed = platform->windowServer->windowList(WindowListOption::all);
    for (const std::uint32_t window : client.windows()) {
        // The owner is checked along with the number, as a window listed under the wrong process
        // would be no use to its application.
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const WindowInfo& info) {
            return info.number == window && info.ownerPid == client.pid();
        })) << window;
    }
}

TEST_F(X11AccessibilityTest, SandboxedClientsReportingTheirSandboxsPidStayApart) {
    // Inside a sandbox each client's _NET_WM_PID is the sandbox's own process.
    TestClient first({"--pid", "2", "--title", "first"});
    // Both clients claim process 2, so the property cannot tell them apart and grouping by it
    // would merge them.
    TestClient second({"--pid", "2", "--title", "second"});
    ASSERT_EQ(first.windows().size(), 1u);
    ASSERT_EQ(second.windows().size(), 1u);
    const std::vector<xcb_window_t> windows {first.windows()[0], second.windows()[0]};
    // The owners come back in the order of the windows and are the clients' real process IDs, not
    // the 2 that both report.
    EXPECT_EQ(
        x11::ownerPids(*x, windows), (std::vector<std::optional<std::int32_t>> {first.pid(), second.pid()}));
    // A batch the X server is asked about in several requests.
    std::vector<xcb_window_t> many;
    std::vector<std::optional<std::int32_t>> manyOwners;
    // Twenty thousand entries, the two windows in turn. Since the owners alternate, an answer lost
    // or shifted where one request ends and the next begins would show up in the comparison.
    for (int i = 0; i < 10000; ++i) {
        many.insert(many.end(), windows.begin(), windows.end());
        manyOwners.insert(manyOwners.end(), {first.pid(), second.pid()});
    }
    EXPECT_EQ(x11::ownerPids(*x, many), manyOwners);

    const AXResult listed = ax().copyAttributeValue(ax().applicationElement(first.pid()), "AXWindows");
    ASSERT_TRUE(listed.isSuccess());
    // One window and not two: the other client's window, which claims the same process, stays out
    // of this application.
    ASSERT_EQ(std::get<std::vector<AXElement>>(listed.value).size(), 1u);
    std::uint32_t number = 0;
    functions().getWindow(std::get<std::vector<AXElement>>(listed.value).front(), number);
    EXPECT_EQ(number, first.windows()[0]);
}

TEST_F(X11AccessibilityTest, AnApplicationThatDoesNotRunHasNoAttributes) {
    const AXElement gone = ax().applicationElement(99999999); // beyond any pid_max
    EXPECT_EQ(ax().copyAttributeValue(gone, "AXWindows").error, AXError::invalidUIElement);
    EXPECT_EQ(ax().setAttributeValue(gone, "AXFrontmost", true), AXError::invalidUIElement);
    // Process 0 is no application either, and for it there is no observer at all instead of one
    // that stays silent.
    EXPECT_FALSE(ax().createObserver(0, [](const AXElement&, const std::string&) {}));
}

TEST_F(X11AccessibilityTest, ObserverHearsWindowLifeFocusMinimiseTitleAndDesktopChanges) {
    // The windows are this process's own, so that the observer can be made before they exist.
    std::vector<std::pair<std::uint32_t, std::string>> heard;
    // The callback writes to the list by reference. The list is declared before the observer, so
    // it is destroyed after it.
    auto observer = ax().createObserver(getpid(), [&](const AXElement& element, const std::string& name) {
        std::uint32_t window = 0;
        functions().getWindow(element, window);
        heard.emplace_back(window, name);
    });
    ASSERT_TRUE(observer);
    const AXElement app = ax().applicationElement(getpid());
    for (const char* name : {"AXWindowCreated", "AXUIElementDestroyed", "AXFocusedWindowChanged",
             "AXMainWindowChanged", "AXWindowMiniaturized", "AXWindowDeminiaturized", "AXTitleChanged"})
        ASSERT_EQ(observer->addNotification(app, name), AXError::success) << name;
    // Registering the same name again on the same element is refused, and so is a name that does
    // not exist. Both come back as errors of their own, and the first registration stays in force
    // for the title change below.
    EXPECT_EQ(observer->addNotification(app, "AXTitleChanged"), AXError::notificationAlreadyRegistered);
    EXPECT_EQ(observer->addNotification(app, "AXNoSuchNotification"), AXError::notificationUnsupported);
    observer->schedule();
    // Searches everything heard so far, in whatever order it came. A notification that was heard
    // before would satisfy it at once, so the list is cleared wherever a repeat is expected.
    auto heardAbout = [&](std::uint32_t window, const std::string& name) {
        return dispatch.runMainUntil(
            [&] { return std::find(heard.begin(), heard.end(), std::pair(window, name)) != heard.end(); },
            5s);
    };

    const xcb_window_t one = openOwnWindow("one", std::nullopt);
    // Opened on the second desktop, so that it does not take the focus from the first window
    // before the switch further down.
    const xcb_window_t two = openOwnWindow("two", 1);
    EXPECT_TRUE(heardAbout(one, "AXWindowCreated"));
    EXPECT_TRUE(heardAbout(two, "AXWindowCreated"));
    EXPECT_TRUE(heardAbout(one, "AXFocusedWindowChanged"));

    setTitle(one, "uno");
    EXPECT_TRUE(heardAbout(one, "AXTitleChanged"));
    const AXElement element = elementOf(getpid(), one);
    ASSERT_EQ(ax().setAttributeValue(element, "AXMinimized", true), AXError::success);
    EXPECT_TRUE(heardAbout(one, "AXWindowMiniaturized"));
    // Restored before the desktop is switched, since the later steps need this window able to take
    // the focus.
    ASSERT_EQ(ax().setAttributeValue(element, "AXMinimized", false), AXError::success);
    EXPECT_TRUE(heardAbout(one, "AXWindowDeminiaturized"));

    // Switching to the other desktop focuses the window there.
    ASSERT_TRUE(switchDesktop(1));
    EXPECT_TRUE(heardAbout(two, "AXFocusedWindowChanged"));

    // Activated from the other desktop, the first window has focus again.
    heard.clear();
    ASSERT_EQ(ax().setAttributeValue(element, "AXMain", true), AXError::success);
    // The focused and the main window change together here, and each has its own notification.
    EXPECT_TRUE(heardAbout(one, "AXFocusedWindowChanged"));
    EXPECT_TRUE(heardAbout(one, "AXMainWindowChanged"));

    xcb_destroy_window(x->get(), two);
    x->flush();
    EXPECT_TRUE(heardAbout(two, "AXUIElementDestroyed"));

    // Registered on the window element alone: that window's geometry changes.
    const AXElement oneElement = elementOf(getpid(), one);
    // Moving and resizing were not among the names registered on the application, so these two can
    // come from the window's own registration alone.
    ASSERT_EQ(observer->addNotification(oneElement, "AXWindowResized"), AXError::success);
    ASSERT_EQ(observer->addNotification(oneElement, "AXWindowMoved"), AXError::success);
    const std::uint32_t size[] = {321, 234};
    // The values follow the order of the mask's bits, width before height, which makes the window
    // 321 by 234. For the move below they are x and then y.
    xcb_configure_window(x->get(), one, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    x->flush();
    EXPECT_TRUE(heardAbout(one, "AXWindowResized"));
    const std::int32_t position[] = {40, 60};
    xcb_configure_window(x->get(), one, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    x->flush();
    EXPECT_TRUE(heardAbout(one, "AXWindowMoved"));

    // Unscheduled, it hears nothing more.
    observer->unschedule();
    // Cleared after unscheduling, so that what was heard before does not count.
    heard.clear();
    setTitle(one, "silent");
    x->sync();
    // The condition is never met, so the main queue runs for the full 100 milliseconds. That gives
    // a stray notification of the title change time to arrive.
    dispatch.runMainUntil([] { return false; }, 100ms);
    EXPECT_TRUE(heard.empty());
}

} // namespace
