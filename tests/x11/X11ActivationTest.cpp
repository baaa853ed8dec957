// Activation on an X server with no window manager (tests/x11/xsession --no-wm): nothing carries
// out _NET_ACTIVE_WINDOW, so the backend raises the window and gives it the focus itself, the way
// ICCCM has a window manager do it for each kind of input a client asks for.
#include "platform/x11/X11Activation.h"

#include "TestClient.h"
#include "XEventWait.h"
#include "platform/x11/X11Windows.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace velmora::test {
namespace {

struct InputCase {
    const char* name;
    std::vector<std::string> options;
    bool getsFocus;
    bool isToldToTakeFocus;

    friend void PrintTo(const InputCase& input, std::ostream* out) { *out << input.name; }
};

class X11ActivationTest : public testing::TestWithParam<InputCase> {
protected:
    void SetUp() override {
        x = x11::X11Connection::open();
        ASSERT_TRUE(x);
        ASSERT_FALSE(x11::windowManagerActivates(*x)) << "a window manager runs";
        // Restacking and focus changes of the top-level windows wake the waits.
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(x->get(), x->root(), XCB_CW_EVENT_MASK, &events);
        x->sync();
    }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s,
        const std::function<void(const xcb_generic_event_t&)>& seen = {}) {
        return waitForXEvents(x->get(), condition, timeout, seen);
    }

    xcb_window_t focus() {
        const x11::Reply<xcb_get_input_focus_reply> reply(x->get(), xcb_get_input_focus(x->get()));
        return reply ? reply->focus : XCB_NONE;
    }

    // The root's children are in stacking order, bottom first.
    bool isAbove(xcb_window_t upper, xcb_window_t lower) {
        const x11::Reply<xcb_query_tree_reply> tree(x->get(), xcb_query_tree(x->get(), x->root()));
        if (!tree)
            return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const auto end = children + xcb_query_tree_children_length(tree.get());
        const auto up = std::find(children, end, upper);
        const auto low = std::find(children, end, lower);
        return up != end && low != end && up > low;
    }

    std::shared_ptr<x11::X11Connection> x;
};

TEST_P(X11ActivationTest, TheWindowIsRaisedAndFocusedAsItsInputHintsAsk) {
    std::vector<std::string> options {"--title", "Target", "--position", "0,0"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    TestClient target(options);
    TestClient cover({"--title", "Cover", "--position", "100,100"});
    ASSERT_EQ(target.windows().size(), 1u);
    ASSERT_EQ(cover.windows().size(), 1u);
    const xcb_window_t window = target.windows().front();
    ASSERT_TRUE(isAbove(cover.windows().front(), window));
    const xcb_window_t before = focus();

    ASSERT_TRUE(x11::activateWindow(*x, window));

    EXPECT_TRUE(waitFor([&] { return isAbove(window, cover.windows().front()); }));
    if (GetParam().isToldToTakeFocus) {
        EXPECT_TRUE(target.waitForLine("take-focus " + std::to_string(window)));
    }
    if (GetParam().getsFocus) {
        EXPECT_TRUE(waitFor([&] { return focus() == window; })) << "focus on " << focus();
    } else {
        EXPECT_EQ(focus(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Input, X11ActivationTest,
    testing::Values(InputCase {"Passive", {}, true, false},
        InputCase {"LocallyActive", {"--take-focus"}, true, true},
        InputCase {"GloballyActive", {"--no-input", "--take-focus"}, true, true},
        InputCase {"NoInput", {"--no-input"}, false, false}),
    [](const testing::TestParamInfo<InputCase>& param) { return std::string(param.param.name); });

// The keyboard tap sends on a connection of its own, with the time of the key that committed.
TEST_F(X11ActivationTest, TheTapsRequestFocusesTheWindowWithTheKeysTime) {
    TestClient back({"--title", "Back", "--position", "0,0"});
    TestClient front({"--title", "Front", "--position", "100,100"});
    ASSERT_EQ(back.windows().size(), 1u);
    ASSERT_EQ(front.windows().size(), 1u);
    const xcb_window_t window = back.windows().front();
    const auto tap = x11::X11Connection::open();
    ASSERT_TRUE(tap);
    // A time the server has reached: that of a property change of the test's own.
    const std::uint32_t propertyEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->get(), window, XCB_CW_EVENT_MASK, &propertyEvents);
    const char title[] = "Back";
    xcb_change_property(
        x->get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 4, title);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    x->flush();
    ASSERT_TRUE(waitFor([&] { return time != XCB_CURRENT_TIME; }, 5s,
        [&](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                time = reinterpret_cast<const xcb_property_notify_event_t&>(event).time;
        }));

    x11::requestActivation(*tap, window, time, *x);

    EXPECT_TRUE(waitFor([&] { return focus() == window && isAbove(window, front.windows().front()); }))
        << "focus on " << focus();
}

} // namespace
} // namespace velmora::test
