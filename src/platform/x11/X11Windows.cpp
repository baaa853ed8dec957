// Facts about client and top-level windows, read in batches with every request in flight, and the
// focus route: desktop switch and _NET_ACTIVE_WINDOW.
#include "platform/x11/X11Windows.h"

#include <algorithm>
#include <xcb/res.h>

namespace velmora::x11 {

namespace {

constexpr std::uint32_t sourcePager = 2;

// Every request about one window, sent at construction.
struct WindowRequests {
    WindowRequests(const X11Connection& c, xcb_window_t w)
        : attributes(c.get(), xcb_get_window_attributes(c.get(), w))
        , geometry(c.get(), xcb_get_geometry(c.get(), w))
        , origin(c.get(), xcb_translate_coordinates(c.get(), w, c.root(), 0, 0))
        , pid(c.property(w, c.atoms().netWmPid, XCB_ATOM_CARDINAL, 1))
        , netName(c.property(w, c.atoms().netWmName, c.atoms().UTF8_STRING))
        , name(c.property(w, XCB_ATOM_WM_NAME))
        , states(c.property(w, c.atoms().netWmState, XCB_ATOM_ATOM))
        , types(c.property(w, c.atoms().netWmWindowType, XCB_ATOM_ATOM))
        , desktop(c.property(w, c.atoms().netWmDesktop, XCB_ATOM_CARDINAL, 1))
        , extents(c.property(w, c.atoms().netFrameExtents, XCB_ATOM_CARDINAL, 4))
        , opacity(c.property(w, c.atoms().netWmWindowOpacity, XCB_ATOM_CARDINAL, 1)) { }

    Reply<xcb_get_window_attributes_reply> attributes;
    Reply<xcb_get_geometry_reply> geometry;
    Reply<xcb_translate_coordinates_reply> origin;
    Property pid;
    Property netName;
    Property name;
    Property states;
    Property types;
    Property desktop;
    Property extents;
    Property opacity;
};

using ClientIdsReply = Reply<xcb_res_query_client_ids_reply>;

ClientIdsReply clientIdRequest(const X11Connection& c, xcb_window_t window) {
    // A request of a missing extension would make xcb close the whole connection.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c.get(), &xcb_res_id);
    if (!extension || !extension->present)
        return {};
    const xcb_res_client_id_spec_t wanted {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return {c.get(), xcb_res_query_client_ids(c.get(), 1, &wanted)};
}

std::optional<std::int32_t> clientPid(const ClientIdsReply& reply) {
    if (!reply)
        return std::nullopt;
    auto* mutableReply = const_cast<xcb_res_query_client_ids_reply_t*>(reply.get());
    for (auto ids = xcb_res_query_client_ids_ids_iterator(mutableReply); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length >= 4) {
            const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
            if (pid > 0 && pid <= 0x7FFFFFFFu)
                return static_cast<std::int32_t>(pid);
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> validPid(std::optional<std::uint32_t> value) {
    if (!value || *value == 0 || *value > 0x7FFFFFFFu)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// The client's area grown by the decorations (left, right, top, bottom), in root coordinates.
Rect frameRect(const xcb_get_geometry_reply_t& geometry, const xcb_translate_coordinates_reply_t* origin,
    const Property& extentsProperty) {
    const std::vector<std::uint32_t> extents = extentsProperty.values32();
    const double left = extents.size() == 4 ? extents[0] : 0;
    const double right = extents.size() == 4 ? extents[1] : 0;
    const double top = extents.size() == 4 ? extents[2] : 0;
    const double bottom = extents.size() == 4 ? extents[3] : 0;
    const double x = origin ? origin->dst_x : geometry.x;
    const double y = origin ? origin->dst_y : geometry.y;
    return {x - left, y - top, geometry.width + left + right, geometry.height + top + bottom};
}

std::optional<WindowFacts> facts(const X11Connection& c, xcb_window_t window, const WindowRequests& r) {
    if (!r.attributes || !r.geometry)
        return std::nullopt;
    WindowFacts f;
    f.window = window;
    f.isOverrideRedirect = r.attributes->override_redirect != 0;
    f.isInputOnly = r.attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    f.isViewable = r.attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    f.frame = frameRect(*r.geometry, r.origin.get(), r.extents);
    f.pid = validPid(r.pid.value32());
    f.title = r.netName.text();
    if (!f.title)
        f.title = textAsUtf8(r.name, c.atoms().UTF8_STRING);
    f.states = r.states.values32();
    f.types = r.types.values32();
    f.desktop = r.desktop.value32();
    if (const auto opacity = r.opacity.value32())
        f.opacity = static_cast<double>(*opacity) / 0xFFFFFFFFu;
    return f;
}

} // namespace

bool WindowFacts::hasState(xcb_atom_t state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool WindowFacts::hasType(xcb_atom_t type) const {
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool WindowFacts::isOnDesktop(std::optional<std::uint32_t> current) const {
    return !desktop || !current || *desktop == allDesktops || *desktop == *current;
}

std::vector<std::optional<WindowFacts>> readWindows(
    const X11Connection& c, std::span<const xcb_window_t> windows) {
    std::vector<WindowRequests> requests;
    requests.reserve(windows.size());
    for (const xcb_window_t window : windows)
        requests.emplace_back(c, window);
    std::vector<std::optional<WindowFacts>> result;
    result.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i)
        result.push_back(facts(c, windows[i], requests[i]));

    std::vector<std::pair<std::size_t, ClientIdsReply>> lookups;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (result[i] && !result[i]->pid)
            lookups.emplace_back(i, clientIdRequest(c, windows[i]));
    }
    for (const auto& [index, reply] : lookups)
        result[index]->pid = clientPid(reply);
    return result;
}

std::optional<WindowFacts> readWindow(const X11Connection& c, xcb_window_t window) {
    return readWindows(c, std::span(&window, 1)).front();
}

std::optional<Rect> readFrame(const X11Connection& c, xcb_window_t window) {
    const Reply<xcb_get_geometry_reply> geometry(c.get(), xcb_get_geometry(c.get(), window));
    const Reply<xcb_translate_coordinates_reply> origin(
        c.get(), xcb_translate_coordinates(c.get(), window, c.root(), 0, 0));
    const Property extents = c.property(window, c.atoms().netFrameExtents, XCB_ATOM_CARDINAL, 4);
    if (!geometry)
        return std::nullopt;
    return frameRect(*geometry, origin.get(), extents);
}

std::vector<std::optional<std::int32_t>> ownerPids(
    const X11Connection& c, std::span<const xcb_window_t> windows) {
    std::vector<Property> properties;
    properties.reserve(windows.size());
    for (const xcb_window_t window : windows)
        properties.push_back(c.property(window, c.atoms().netWmPid, XCB_ATOM_CARDINAL, 1));
    std::vector<std::optional<std::int32_t>> result;
    result.reserve(windows.size());
    for (const Property& property : properties)
        result.push_back(validPid(property.value32()));

    std::vector<std::pair<std::size_t, ClientIdsReply>> lookups;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (!result[i])
            lookups.emplace_back(i, clientIdRequest(c, windows[i]));
    }
    for (const auto& [index, reply] : lookups)
        result[index] = clientPid(reply);
    return result;
}

std::vector<xcb_window_t> clientList(const X11Connection& c) {
    return c.windows(c.root(), c.atoms().netClientList);
}

std::vector<xcb_window_t> clientStacking(const X11Connection& c) {
    return c.windows(c.root(), c.atoms().netClientListStacking);
}

std::optional<xcb_window_t> activeWindow(const X11Connection& c) {
    const auto window = c.windowProperty(c.root(), c.atoms().netActiveWindow);
    if (!window || *window == XCB_NONE)
        return std::nullopt;
    return window;
}

std::optional<std::uint32_t> currentDesktop(const X11Connection& c) {
    return c.cardinal(c.root(), c.atoms().netCurrentDesktop);
}

std::optional<std::uint32_t> numberOfDesktops(const X11Connection& c) {
    return c.cardinal(c.root(), c.atoms().netNumberOfDesktops);
}

std::optional<std::string> textAsUtf8(const Property& property, xcb_atom_t utf8Type) {
    std::optional<std::string> bytes = property.text();
    if (!bytes || property.type() == utf8Type)
        return bytes;
    std::string utf8;
    utf8.reserve(bytes->size());
    for (const char byte : *bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            utf8.push_back(byte);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return utf8;
}

std::optional<xcb_window_t> topLevel(const X11Connection& c, xcb_window_t window) {
    constexpr int maxFrameDepth = 8;
    for (int depth = 0; depth < maxFrameDepth; ++depth) {
        const Reply<xcb_query_tree_reply> tree(c.get(), xcb_query_tree(c.get(), window));
        if (!tree || tree->parent == XCB_NONE)
            return std::nullopt;
        if (tree->parent == c.root())
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}

bool activateWindow(const X11Connection& c, xcb_window_t window) {
    Property desktop = c.property(window, c.atoms().netWmDesktop, XCB_ATOM_CARDINAL, 1);
    const Reply<xcb_get_window_attributes_reply> attributes(
        c.get(), xcb_get_window_attributes(c.get(), window));
    const std::optional<std::uint32_t> current = currentDesktop(c);
    if (!attributes)
        return false;
    const std::optional<std::uint32_t> target = desktop.value32();
    if (target && current && *target != allDesktops && *target != *current)
        switchDesktop(c, *target);
    c.sendClientMessage(window, c.atoms().netActiveWindow, {sourcePager, c.lastServerTime(), XCB_NONE, 0, 0});
    return c.sync();
}

void switchDesktop(const X11Connection& c, std::uint32_t desktop) {
    c.sendClientMessage(c.root(), c.atoms().netCurrentDesktop, {desktop, c.lastServerTime(), 0, 0, 0});
}

} // namespace velmora::x11
