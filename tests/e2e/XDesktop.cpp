// The end-to-end tests' view of the X display: XTEST keys, EWMH reads and requests, map events.
#include "XDesktop.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <thread>
#include <utility>
#include <xcb/xtest.h>

namespace velmora::e2e {

namespace {

// Drives and observes an X display over one xcb connection: it fakes input through XTEST, sends
// requests to the window manager as root window messages, and reads EWMH properties and the window
// tree. Events take a path of their own: watchMaps() selects them on the root, readEvents() sorts
// them into m_maps and m_activeChanges, and takeMaps(), waitForMap() and waitForActiveChange()
// consume those lists. isConnected() must hold before anything that talks to the server is called.
template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb allocates replies and errors with malloc(), so free() has to release them. A null pointer
// makes an empty Reply, which callers test to notice a failed request.
template<typename T> Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

// The 0 (only_if_exists) lets the server create an atom it does not know yet, so XCB_ATOM_NONE
// means that the request itself failed.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto r = reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::string(name).size()), name), nullptr));
    return r ? r->atom : xcb_atom_t {XCB_ATOM_NONE};
}

} // namespace

XDesktop::XDesktop() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() does not return null on failure; the error shows only here, and even a failed
    // connection has to be disconnected to free it. m_connection then stays null.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    xcb_ewmh_init_atoms_replies(&m_ewmh, xcb_ewmh_init_atoms(m_connection, &m_ewmh), nullptr);
    m_symbols = xcb_key_symbols_alloc(m_connection);
}

XDesktop::~XDesktop() {
    if (!m_connection)
        return;
    // The symbols and the EWMH data were made for this connection, so they are released before it
    // is closed.
    xcb_key_symbols_free(m_symbols);
    xcb_ewmh_connection_wipe(&m_ewmh);
    xcb_disconnect(m_connection);
}

// The library returns an allocated list that ends with XCB_NO_SYMBOL, or null; the first entry is
// taken. 0 stands for "no such key", as X keycodes start at 8.
std::uint8_t XDesktop::keycode(std::uint32_t keysym) {
    const std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(m_symbols, keysym), &std::free);
    return codes && codes.get()[0] != XCB_NO_SYMBOL ? codes.get()[0] : 0;
}

void XDesktop::fakeKey(std::uint8_t type, std::uint32_t keysym) {
    // For a faked event the time is a delay, and XCB_CURRENT_TIME (0) means none. The root and the
    // coordinates have no effect on keys.
    xcb_test_fake_input(m_connection, type, keycode(keysym), XCB_CURRENT_TIME, m_root, 0, 0, 0);
    // A round trip, so the server has taken the key before the caller looks at the outcome.
    reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XDesktop::keyDown(std::uint32_t keysym) {
    fakeKey(XCB_KEY_PRESS, keysym);
}

void XDesktop::keyUp(std::uint32_t keysym) {
    fakeKey(XCB_KEY_RELEASE, keysym);
}

void XDesktop::tap(std::uint32_t keysym) {
    keyDown(keysym);
    keyUp(keysym);
}

// Finds the middle from the window's own size, for example (200, 150) in one of 400 by 300, and
// has the server translate it, since the window may sit in a frame and its own x and y are
// relative to that. A window that is gone gets no click.
void XDesktop::click(xcb_window_t window) {
    const auto geometry
        = reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!geometry)
        return;
    const auto middle = reply(xcb_translate_coordinates_reply(m_connection,
        xcb_translate_coordinates(m_connection, window, m_root,
            static_cast<std::int16_t>(geometry->width / 2), static_cast<std::int16_t>(geometry->height / 2)),
        nullptr));
    if (!middle)
        return;
    // Detail 0 makes the motion absolute. It has to come first, because the button events act
    // wherever the pointer is.
    xcb_test_fake_input(
        m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, middle->dst_x, middle->dst_y, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    // The reply shows that the server has taken the three events, not that the window has handled
    // them.
    reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

// Works because the keysyms of Latin-1 characters equal their codes: 'a' is 0x61, as is XK_a. No
// modifier is pressed, hence the limit to characters that need no Shift. The cast keeps a negative
// char from becoming a huge keysym.
void XDesktop::type(const std::string& text) {
    for (const char c : text)
        tap(static_cast<unsigned char>(c));
}

xcb_window_t XDesktop::activeWindow() {
    xcb_window_t window = 0;
    if (!xcb_ewmh_get_active_window_reply(&m_ewmh, xcb_ewmh_get_active_window(&m_ewmh, 0), &window, nullptr))
        return 0;
    return window;
}

std::uint32_t XDesktop::currentDesktop() {
    std::uint32_t desktop = 0;
    xcb_ewmh_get_current_desktop_reply(&m_ewmh, xcb_ewmh_get_current_desktop(&m_ewmh, 0), &desktop, nullptr);
    return desktop;
}

// Besides a window this can be XCB_NONE or XCB_INPUT_FOCUS_POINTER_ROOT (1), which name none.
xcb_window_t XDesktop::inputFocus() {
    const auto focus
        = reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return focus ? focus->focus : xcb_window_t {XCB_NONE};
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep.
bool XDesktop::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

bool XDesktop::waitForActive(xcb_window_t window, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return activeWindow() == window; }, timeout);
}

// The message goes to the root with the two substructure masks, which is how it reaches the window
// manager, while event.window names the window that it is about. Format 32 makes the payload five
// 32-bit values.
void XDesktop::sendRootMessage(xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(m_connection, 0, m_root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    // Once this reply is here the server has passed the message on; the window manager acts on it
    // in its own time, so callers still have to wait for the effect.
    reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XDesktop::activate(xcb_window_t window) {
    // The leading 2 is the EWMH source indication for a pager; a request marked as an
    // application's own (1) may be refused to prevent focus stealing.
    sendRootMessage(window, m_ewmh._NET_ACTIVE_WINDOW, {2, XCB_CURRENT_TIME, 0, 0, 0});
}

void XDesktop::switchDesktop(std::uint32_t desktop) {
    sendRootMessage(m_root, m_ewmh._NET_CURRENT_DESKTOP, {desktop, XCB_CURRENT_TIME, 0, 0, 0});
}

std::uint32_t XDesktop::numberOfDesktops() {
    std::uint32_t count = 0;
    xcb_ewmh_get_number_of_desktops_reply(
        &m_ewmh, xcb_ewmh_get_number_of_desktops(&m_ewmh, 0), &count, nullptr);
    return count;
}

void XDesktop::requestDesktops(std::uint32_t count) {
    sendRootMessage(m_root, m_ewmh._NET_NUMBER_OF_DESKTOPS, {count, 0, 0, 0, 0});
}

void XDesktop::minimize(xcb_window_t window) {
    // IconicState in the ICCCM. WM_CHANGE_STATE comes from there too and is not among the EWMH
    // atoms in m_ewmh, so it is looked up by name.
    constexpr std::uint32_t iconicState = 3;
    sendRootMessage(window, internAtom(m_connection, "WM_CHANGE_STATE"), {iconicState, 0, 0, 0, 0});
}

// A name the server has not seen becomes a new atom in the lookup, and is then simply not found in
// the list.
bool XDesktop::supports(const char* atomName) {
    const xcb_atom_t atom = internAtom(m_connection, atomName);
    xcb_ewmh_get_atoms_reply_t supported;
    if (!xcb_ewmh_get_supported_reply(&m_ewmh, xcb_ewmh_get_supported(&m_ewmh, 0), &supported, nullptr))
        return false;
    const bool found = std::find(supported.atoms, supported.atoms + supported.atoms_len, atom)
        != supported.atoms + supported.atoms_len;
    // Releases the memory that supported.atoms points into, so the search has to be over by now.
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    return found;
}

// The server gives x and y relative to the parent, so they are root coordinates only for a direct
// child of the root.
std::optional<xcb_rectangle_t> XDesktop::geometryOf(xcb_window_t window) {
    const auto geometry
        = reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!geometry)
        return std::nullopt;
    return xcb_rectangle_t {geometry->x, geometry->y, geometry->width, geometry->height};
}

void XDesktop::warpPointer(std::int16_t x, std::int16_t y) {
    // Without a source window the move is unconditional. No reply is awaited, so the flush is what
    // sends the request.
    xcb_warp_pointer(m_connection, XCB_WINDOW_NONE, m_root, 0, 0, 0, 0, x, y);
    xcb_flush(m_connection);
}

std::optional<xcb_point_t> XDesktop::pointer() {
    const auto where
        = reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    if (!where)
        return std::nullopt;
    return xcb_point_t {where->root_x, where->root_y};
}

// Goes by _NET_WM_STATE_HIDDEN in the window's state list; a window without that property counts
// as not minimized.
bool XDesktop::isMinimized(xcb_window_t window) {
    xcb_ewmh_get_atoms_reply_t states;
    if (!xcb_ewmh_get_wm_state_reply(&m_ewmh, xcb_ewmh_get_wm_state(&m_ewmh, window), &states, nullptr))
        return false;
    bool isHidden = false;
    for (std::uint32_t i = 0; i < states.atoms_len; ++i)
        isHidden = isHidden || states.atoms[i] == m_ewmh._NET_WM_STATE_HIDDEN;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return isHidden;
}

std::vector<xcb_window_t> XDesktop::clientList() {
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&m_ewmh, xcb_ewmh_get_client_list(&m_ewmh, 0), &list, nullptr))
        return {};
    // Copied out first, because the wipe frees the array.
    std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    return windows;
}

// Probes by trying to take the grab: XCB_ACCESS means that another client holds it, and any other
// error counts as not grabbed. The checked request brings the error back here instead of into the
// event queue.
bool XDesktop::isAltTabGrabbed() {
    const std::uint8_t tab = keycode(XK_Tab);
    const auto error = reply(xcb_request_check(m_connection,
        xcb_grab_key_checked(
            m_connection, 0, m_root, XCB_MOD_MASK_1, tab, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    if (error)
        return error->error_code == XCB_ACCESS;
    // The probe succeeded, so the grab is now this connection's own and must be given back, or it
    // would keep Alt+Tab from others.
    xcb_ungrab_key(m_connection, tab, m_root, XCB_MOD_MASK_1);
    xcb_flush(m_connection);
    return false;
}

std::optional<pid_t> XDesktop::pidOf(xcb_window_t window) {
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&m_ewmh, xcb_ewmh_get_wm_pid(&m_ewmh, window), &pid, nullptr))
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Asks the direct children of the root only, so a window that the window manager has put into a
// frame is not listed itself. A child destroyed after the tree was read has no attributes and is
// skipped.
std::vector<xcb_window_t> XDesktop::viewableWindowsOf(pid_t pid) {
    const auto tree
        = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    std::vector<xcb_window_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto attributes = reply(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && pidOf(children[i]) == pid)
            found.push_back(children[i]);
    }
    return found;
}

// Climbs from parent to parent until the parent is the root: a client in a frame takes two lookups
// and gives the frame. The root itself, a vanished window, or one not resolved within eight
// lookups gives nothing.
std::optional<xcb_window_t> XDesktop::topLevelOf(xcb_window_t window) {
    for (int depth = 0; depth < 8; ++depth) {
        const auto tree
            = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree || tree->parent == XCB_NONE)
            return std::nullopt;
        if (tree->parent == m_root)
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}

// Stacking order compares siblings only, so both windows are first replaced by the root's children
// that hold them. With children {A, F, B}, F is above A since 1 > 0; two windows in the same frame
// give false.
bool XDesktop::isStackedAbove(xcb_window_t upper, xcb_window_t lower) {
    const auto upperTop = topLevelOf(upper);
    const auto lowerTop = topLevelOf(lower);
    const auto tree
        = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!upperTop || !lowerTop || !tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const xcb_window_t* end = children + xcb_query_tree_children_length(tree.get());
    // Bottom to top.
    return std::find(children, end, *upperTop) > std::find(children, end, *lowerTop)
        && std::find(children, end, *lowerTop) != end;
}

// Call this before the action whose windows are to be recorded. The mask replaces whatever this
// connection had selected on the root before.
void XDesktop::watchMaps() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // After this reply the selection is in force; what arrived up to then is read and thrown away,
    // so recording starts empty.
    reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    readEvents(0ms);
    m_maps.clear();
    m_activeChanges.clear();
}

// The one place that takes events off the connection, so maps and active window changes are
// recorded whichever method is waiting. It returns after the first batch, wanted or not, so the
// waiting methods loop against their own deadline.
void XDesktop::readEvents(std::chrono::milliseconds wait,
    const std::function<void(const xcb_generic_event_t*, Clock::time_point)>& seen) {
    const auto drain = [&] {
        bool hasRead = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            hasRead = true;
            const auto time = Clock::now();
            // The top bit marks events sent by another client; masking it treats those alike. An
            // error has type 0 and matches neither branch.
            const auto type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Callers can select events on other windows through connection(); a map reported
                // for one of those is not recorded, though `seen` still gets it.
                if (map->event == m_root)
                    m_maps.push_back({map->window, map->override_redirect != 0, time});
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (property->window == m_root && property->atom == m_ewmh._NET_ACTIVE_WINDOW)
                    m_activeChanges.push_back(time);
            }
            // The event is freed right after this call, so `seen` must not keep the pointer.
            if (seen)
                seen(event, time);
            std::free(event);
        }
        return hasRead;
    };
    // While waiting for a reply xcb may already have read events into its queue, and those no
    // longer make the descriptor readable. Without this first drain, poll() could sleep with
    // events at hand.
    if (drain() || wait <= 0ms)
        return;
    pollfd fd {xcb_get_file_descriptor(m_connection), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(wait.count())) > 0)
        drain();
}

// Once an event has matched, the rest of its batch is still read and recorded, but the predicate
// is not called again. Events read before this call are not offered to it.
bool XDesktop::waitForEvent(const std::function<bool(const xcb_generic_event_t*, Clock::time_point)>& matches,
    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool hasMatched = false;
    while (!hasMatched) {
        // The cast rounds toward zero, so a remainder of 0.6 ms counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return false;
        readEvents(left, [&](const xcb_generic_event_t* event, Clock::time_point time) {
            hasMatched = hasMatched || matches(event, time);
        });
    }
    return true;
}

// A PropertyNotify tells that the property changed, not its value, so each recorded change leads
// to a fresh read. Say a switch writes 0 at t1 and the new window at t2: if t1 is handled while
// the value is still 0, it is dropped and t2 answers later; if the new window is already readable
// at t1, the time returned is still t2.
std::optional<Clock::time_point> XDesktop::waitForActiveChange(
    xcb_window_t from, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (!m_activeChanges.empty()) {
            const auto time = m_activeChanges.front();
            m_activeChanges.erase(m_activeChanges.begin());
            const xcb_window_t now = activeWindow();
            if (now != 0 && now != from) {
                // Changes read with the reply (the 0 and the window of one switch) were queued
                // behind it: the last of them set the value just read.
                readEvents(0ms);
                const auto last = m_activeChanges.empty() ? time : m_activeChanges.back();
                m_activeChanges.clear();
                return last;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return std::nullopt;
        readEvents(left);
    }
}

// Picks up what has arrived without waiting, and leaves the member empty so that each map is
// handed out once.
std::vector<MapEvent> XDesktop::takeMaps() {
    readEvents(0ms);
    return std::exchange(m_maps, {});
}

// A map recorded earlier answers at once, even with a zero timeout. Only the oldest is removed;
// later ones stay for the next call.
std::optional<MapEvent> XDesktop::waitForMap(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_maps.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return std::nullopt;
        readEvents(left);
    }
    const MapEvent first = m_maps.front();
    m_maps.erase(m_maps.begin());
    return first;
}

} // namespace velmora::e2e
