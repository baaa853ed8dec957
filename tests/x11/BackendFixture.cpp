// A fixture for the X11 backend's facilities: the platform under test on the session's display,
// and a connection of the test's own to watch and drive the desktop with bounded waits.
#include "BackendFixture.h"

#include "XEventWait.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Windows.h"

namespace velmora::test {

// Gives each test a platform under test and a separate connection, x, through which the helpers
// below observe and change the desktop. The root is watched before the first desktop switch
// because waitFor() depends on events reaching x. Tests therefore start on desktop 0, and a failed
// step ends the setup before later ones use a null pointer.
void BackendFixture::SetUp() {
    platform = x11::makeX11Platform(dispatch);
    ASSERT_TRUE(platform);
    x = x11::X11Connection::open();
    ASSERT_TRUE(x);
    watch(x->root());
    ASSERT_TRUE(switchDesktop(0));
}

bool BackendFixture::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return waitForXEvents(x->get(), condition, timeout);
}

void BackendFixture::watch(xcb_window_t window) {
    // The root reports changes to its child windows, another window reports its own. Setting the
    // mask replaces what this connection selected on the window before, so all needed bits go in
    // together.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE
        | (window == x->root() ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    xcb_change_window_attributes(x->get(), window, XCB_CW_EVENT_MASK, &events);
    x->sync();
}

std::optional<xcb_window_t> BackendFixture::activeWindow() {
    return x11::activeWindow(*x);
}

std::optional<std::uint32_t> BackendFixture::currentDesktop() {
    return x11::currentDesktop(*x);
}

bool BackendFixture::hasState(xcb_window_t window, xcb_atom_t state) {
    const std::vector<xcb_atom_t> states = x->atomList(window, x->atoms().netWmState);
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool BackendFixture::waitForState(xcb_window_t window, xcb_atom_t state, bool isSet) {
    // Watching comes before the first check; a change between a check and a later watch would send
    // no event to wake the wait.
    watch(window);
    return waitFor([&] { return hasState(window, state) == isSet; });
}

bool BackendFixture::isAbove(xcb_window_t upper, xcb_window_t lower) {
    const std::vector<xcb_window_t> stacking = x11::clientStacking(*x); // bottom to top
    const auto up = std::find(stacking.begin(), stacking.end(), upper);
    const auto low = std::find(stacking.begin(), stacking.end(), lower);
    // A window missing from the list makes this false in either order, so false alone does not
    // prove that `upper` is below.
    return up != stacking.end() && low != stacking.end() && up > low;
}

bool BackendFixture::switchDesktop(std::uint32_t desktop) {
    // An unknown current desktop compares unequal to any number, so the request is sent then too.
    if (currentDesktop() != desktop)
        x11::switchDesktop(*x, desktop);
    x->flush();
    return waitFor([&] { return currentDesktop() == desktop; });
}

void BackendFixture::setTitle(xcb_window_t window, const std::string& title) {
    // With format 8 the length counts bytes, not characters: "é" in UTF-8 counts as 2.
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, x->atoms().netWmName, x->atoms().UTF8_STRING,
        8, static_cast<std::uint32_t>(title.size()), title.data());
    x->flush();
}

std::optional<Rect> BackendFixture::frameOf(xcb_window_t window) {
    // A window manager may put the client inside windows of its own, so this climbs until the
    // parent is the root; `window` then names the outermost one.
    for (;;) {
        const x11::Reply<xcb_query_tree_reply> tree(x->get(), xcb_query_tree(x->get(), window));
        if (!tree)
            return std::nullopt;
        if (tree->parent == x->root())
            break;
        window = tree->parent;
    }
    const x11::Reply<xcb_get_geometry_reply> geometry(x->get(), xcb_get_geometry(x->get(), window));
    if (!geometry)
        return std::nullopt;
    // X reports the size without the border: a width of 100 with a border of 2 gives 104.
    const double border = 2.0 * geometry->border_width;
    return Rect(geometry->x, geometry->y, geometry->width + border, geometry->height + border);
}

AXElement BackendFixture::elementOf(pid_t pid, xcb_window_t window) {
    const AXResult windows = ax().copyAttributeValue(ax().applicationElement(pid), "AXWindows");
    if (!windows.isSuccess())
        return {};
    // An element whose window number can't be read is passed over; without a match the result is
    // an empty element.
    for (const AXElement& element : std::get<std::vector<AXElement>>(windows.value)) {
        std::uint32_t number = 0;
        if (functions().getWindow(element, number) == AXError::success && number == window)
            return element;
    }
    return {};
}

} // namespace velmora::test
