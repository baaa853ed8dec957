// Facts about client and top-level windows, read in batches with every request in flight, and the
// focus route: desktop switch and _NET_ACTIVE_WINDOW.
#include "platform/x11/X11Windows.h"

#include "platform/x11/X11Activation.h"

#include <QString>
#include <algorithm>
#include <map>
#include <unistd.h>
#include <xcb/res.h>

namespace velmora::x11 {

namespace {

// HOST_NAME_MAX and a little more, in 32-bit units.
constexpr std::uint32_t hostNameLength32 = 72;
// Client id specs (8 bytes each) in one resource-extension request.
constexpr std::size_t maxSpecsPerRequest = 8192;

// This machine's name, as clients put it in WM_CLIENT_MACHINE.
const std::string& hostName() {
    static const std::string name = [] {
        char buffer[256] = {};
        gethostname(buffer, sizeof buffer - 1);
        return std::string(buffer);
    }();
    return name;
}

// The processes of the clients that own the windows, as the X server knows them, from one request
// of the resource extension: it names each owner by the client's resource base, which every id
// the client made shares. Absent where the server cannot tell (a remote client, no extension).
std::vector<std::optional<std::int32_t>> serverOwners(
    const X11Connection& c, std::span<const xcb_window_t> windows) {
    std::vector<std::optional<std::int32_t>> owners(windows.size());
    // A request of a missing extension would make xcb close the whole connection.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c.get(), &xcb_res_id);
    if (!extension || !extension->present || windows.empty())
        return owners;
    std::vector<xcb_res_client_id_spec_t> specs;
    specs.reserve(windows.size());
    for (const xcb_window_t window : windows)
        specs.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    // A request longer than the server takes would make xcb close the connection: the specs go in
    // pieces well below the core protocol's 256 KiB, all in flight at once.
    std::vector<Reply<xcb_res_query_client_ids_reply>> replies;
    for (std::size_t first = 0; first < specs.size(); first += maxSpecsPerRequest) {
        const auto count = static_cast<std::uint32_t>(std::min(maxSpecsPerRequest, specs.size() - first));
        replies.emplace_back(c.get(), xcb_res_query_client_ids(c.get(), count, specs.data() + first));
    }
    std::map<std::uint32_t, std::int32_t> pidByClient;
    for (const auto& reply : replies) {
        if (!reply)
            continue;
        auto* mutableReply = const_cast<xcb_res_query_client_ids_reply_t*>(reply.get());
        for (auto ids = xcb_res_query_client_ids_ids_iterator(mutableReply); ids.rem > 0;
             xcb_res_client_id_value_next(&ids)) {
            if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length >= 4) {
                const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
                if (pid > 0 && pid <= 0x7FFFFFFFu)
                    pidByClient.emplace(ids.data->spec.client, static_cast<std::int32_t>(pid));
            }
        }
    }
    const std::uint32_t clientBits = ~xcb_get_setup(c.get())->resource_id_mask & 0x1FFFFFFFu;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (const auto it = pidByClient.find(windows[i] & clientBits); it != pidByClient.end())
            owners[i] = it->second;
    }
    return owners;
}

// ISO 8859-1 bytes, whose code points are the bytes' values, as UTF-8.
std::string latin1AsUtf8(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char byte : latin1) {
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

// Every request about one window, sent at construction.
struct WindowRequests {
    WindowRequests(const X11Connection& c, xcb_window_t w)
        : attributes(c.get(), xcb_get_window_attributes(c.get(), w))
        , geometry(c.get(), xcb_get_geometry(c.get(), w))
        , origin(c.get(), xcb_translate_coordinates(c.get(), w, c.root(), 0, 0))
        , netName(c.property(w, c.atoms().netWmName, c.atoms().UTF8_STRING))
        , states(c.property(w, c.atoms().netWmState, XCB_ATOM_ATOM))
        , types(c.property(w, c.atoms().netWmWindowType, XCB_ATOM_ATOM))
        , transientFor(c.property(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1))
        , desktop(c.property(w, c.atoms().netWmDesktop, XCB_ATOM_CARDINAL, 1))
        , extents(c.property(w, c.atoms().netFrameExtents, XCB_ATOM_CARDINAL, 4))
        , opacity(c.property(w, c.atoms().netWmWindowOpacity, XCB_ATOM_CARDINAL, 1)) { }

    Reply<xcb_get_window_attributes_reply> attributes;
    Reply<xcb_get_geometry_reply> geometry;
    Reply<xcb_translate_coordinates_reply> origin;
    Property netName;
    Property states;
    Property types;
    Property transientFor;
    Property desktop;
    Property extents;
    Property opacity;
};

// The process a client on this machine names in _NET_WM_PID.
std::optional<std::int32_t> statedOwner(const Property& pid, const Property& machine) {
    const auto value = pid.value32();
    if (!value || *value == 0 || *value > 0x7FFFFFFFu || machine.text() != hostName())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// The owners of the windows whose owner the X server could not tell (absent in `owners`), from
// _NET_WM_PID: asked only for those, since the server knows nearly every local client.
void addStatedOwners(const X11Connection& c, std::span<const xcb_window_t> windows,
    std::span<std::optional<std::int32_t>> owners, const std::vector<bool>& isWanted) {
    struct Requests {
        Property pid;
        Property machine;
    };
    std::vector<std::optional<Requests>> requests(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (isWanted[i] && !owners[i]) {
            requests[i] = Requests {c.property(windows[i], c.atoms().netWmPid, XCB_ATOM_CARDINAL, 1),
                c.property(windows[i], XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_ANY, hostNameLength32)};
        }
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (requests[i])
            owners[i] = statedOwner(requests[i]->pid, requests[i]->machine);
    }
}

// The client's area grown by the decorations, in root coordinates.
Rect frameRect(const xcb_get_geometry_reply_t& geometry, const xcb_translate_coordinates_reply_t* origin,
    const FrameExtents& extents) {
    const double x = origin ? origin->dst_x : geometry.x;
    const double y = origin ? origin->dst_y : geometry.y;
    return frameAround(
        {x, y, static_cast<double>(geometry.width), static_cast<double>(geometry.height)}, extents);
}

std::optional<WindowFacts> facts(const X11Connection& c, xcb_window_t window, const WindowRequests& r) {
    if (!r.attributes || !r.geometry)
        return std::nullopt;
    WindowFacts f;
    f.window = window;
    f.isOverrideRedirect = r.attributes->override_redirect != 0;
    f.isInputOnly = r.attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    f.isViewable = r.attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    f.extents = frameExtents(r.extents);
    f.frame = frameRect(*r.geometry, r.origin.get(), f.extents);
    f.title = textAsUtf8(c, r.netName);
    f.states = r.states.values32();
    f.types = r.types.values32();
    const auto transientFor = r.transientFor.value32();
    f.isTransient = transientFor && *transientFor != XCB_NONE;
    f.desktop = r.desktop.value32();
    if (const auto opacity = r.opacity.value32())
        f.opacity = static_cast<double>(*opacity) / 0xFFFFFFFFu;
    return f;
}

} // namespace

FrameExtents frameExtents(const Property& property) {
    const std::vector<std::uint32_t> values = property.values32();
    if (values.size() != 4)
        return {};
    return {static_cast<double>(values[0]), static_cast<double>(values[1]), static_cast<double>(values[2]),
        static_cast<double>(values[3])};
}

Rect frameAround(const Rect& client, const FrameExtents& extents) {
    return {client.origin.x - extents.left, client.origin.y - extents.top,
        client.size.width + extents.left + extents.right, client.size.height + extents.top + extents.bottom};
}

bool WindowFacts::hasState(xcb_atom_t state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool WindowFacts::hasType(xcb_atom_t type) const {
    return std::find(types.begin(), types.end(), type) != types.end();
}

xcb_atom_t windowType(std::span<const xcb_atom_t> types, bool isTransient, const Atoms& atoms) {
    const xcb_atom_t known[] = {atoms.netWmWindowTypeNormal, atoms.netWmWindowTypeDialog,
        atoms.netWmWindowTypeUtility, atoms.netWmWindowTypeToolbar, atoms.netWmWindowTypeSplash,
        atoms.netWmWindowTypeMenu, atoms.netWmWindowTypeDropdownMenu, atoms.netWmWindowTypePopupMenu,
        atoms.netWmWindowTypeTooltip, atoms.netWmWindowTypeCombo, atoms.netWmWindowTypeDnd,
        atoms.netWmWindowTypeDock, atoms.netWmWindowTypeDesktop, atoms.netWmWindowTypeNotification};
    for (const xcb_atom_t type : types) {
        if (std::find(std::begin(known), std::end(known), type) != std::end(known))
            return type;
    }
    return isTransient ? atoms.netWmWindowTypeDialog : atoms.netWmWindowTypeNormal;
}

bool WindowFacts::isOnDesktop(std::optional<std::uint32_t> current) const {
    return !desktop || !current || *desktop == allDesktops || *desktop == *current;
}

std::vector<std::optional<WindowFacts>> readWindows(
    const X11Connection& c, std::span<const xcb_window_t> windows, OwnerRead ownerRead) {
    std::vector<std::optional<WindowRequests>> requests(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i)
        requests[i].emplace(c, windows[i]);
    std::vector<std::optional<WindowFacts>> result;
    result.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        result.push_back(facts(c, windows[i], *requests[i]));
        // xcb keeps replies that came but were not read in a list it searches from the start for
        // each reply asked for: the ones not needed go now, or the whole batch costs time by the
        // square of its size.
        requests[i].reset();
    }
    // WM_NAME only of the windows without _NET_WM_NAME (older toolkits), in a batch of its own.
    std::vector<std::pair<std::size_t, Property>> names;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (result[i] && !result[i]->title)
            names.emplace_back(i, c.property(windows[i], XCB_ATOM_WM_NAME));
    }
    for (const auto& [i, name] : names)
        result[i]->title = textAsUtf8(c, name);
    if (ownerRead == OwnerRead::skip)
        return result;
    // The X server's own word for the connection first, since a sandboxed client's _NET_WM_PID is
    // its sandbox's process (often 2); _NET_WM_PID only where the server cannot tell.
    std::vector<std::optional<std::int32_t>> owners = serverOwners(c, windows);
    std::vector<bool> exists(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i)
        exists[i] = result[i].has_value();
    addStatedOwners(c, windows, owners, exists);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (result[i])
            result[i]->pid = owners[i];
    }
    return result;
}

std::optional<WindowFacts> readWindow(const X11Connection& c, xcb_window_t window, OwnerRead owners) {
    return readWindows(c, std::span(&window, 1), owners).front();
}

std::vector<std::optional<std::int32_t>> ownerPids(
    const X11Connection& c, std::span<const xcb_window_t> windows) {
    std::vector<std::optional<std::int32_t>> result = serverOwners(c, windows);
    addStatedOwners(c, windows, result, std::vector<bool>(windows.size(), true));
    return result;
}

std::vector<xcb_window_t> clientList(const X11Connection& c) {
    return c.windows(c.root(), c.atoms().netClientList);
}

std::vector<xcb_window_t> clientStacking(const X11Connection& c) {
    const Property stacking = c.property(c.root(), c.atoms().netClientListStacking, XCB_ATOM_WINDOW);
    const Property clients = c.property(c.root(), c.atoms().netClientList, XCB_ATOM_WINDOW);
    return stacking.exists() ? stacking.values32() : clients.values32();
}

std::optional<xcb_window_t> activeWindow(const X11Connection& c) {
    const auto window = c.windowProperty(c.root(), c.atoms().netActiveWindow);
    if (!window || *window == XCB_NONE)
        return std::nullopt;
    return window;
}

std::optional<xcb_window_t> focusedClient(const X11Connection& c) {
    const Reply<xcb_get_input_focus_reply> focus(c.get(), xcb_get_input_focus(c.get()));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT
        || focus->focus == c.root())
        return std::nullopt;
    const std::vector<xcb_window_t> clients = clientList(c);
    // The client itself or a window inside it: its ancestors up to the top level.
    xcb_window_t window = focus->focus;
    constexpr int maxDepth = 8;
    for (int depth = 0; depth < maxDepth; ++depth) {
        if (std::ranges::find(clients, window) != clients.end())
            return window;
        const Reply<xcb_query_tree_reply> tree(c.get(), xcb_query_tree(c.get(), window));
        if (!tree || tree->parent == XCB_NONE)
            return std::nullopt;
        if (tree->parent == c.root())
            break;
        window = tree->parent;
    }
    // The frame around a client: the client it holds.
    for (const xcb_window_t client : clients) {
        if (topLevel(c, client) == window)
            return client;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> currentDesktop(const X11Connection& c) {
    return c.cardinal(c.root(), c.atoms().netCurrentDesktop);
}

std::optional<std::uint32_t> numberOfDesktops(const X11Connection& c) {
    return c.cardinal(c.root(), c.atoms().netNumberOfDesktops);
}

std::optional<std::string> textAsUtf8(const X11Connection& c, const Property& property) {
    const std::optional<std::string> bytes = property.text();
    if (!bytes)
        return bytes;
    std::optional<std::string> utf8;
    if (property.type() == c.atoms().UTF8_STRING)
        utf8 = bytes;
    else if (property.type() == c.atoms().COMPOUND_TEXT)
        utf8 = c.compoundText().toUtf8(*bytes);
    if (!utf8)
        return latin1AsUtf8(*bytes);
    // Clients write what they like, and a read cut at its size cap can end inside a character:
    // invalid sequences become U+FFFD.
    return QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size())).toStdString();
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

namespace {

// The time of the last key or click in this process's own window that has the keyboard focus (the
// switcher's search field), as its toolkit wrote it in _NET_WM_USER_TIME: those events reach the
// toolkit's connection, not this one. Other clients' values are not taken: any client can write one.
std::optional<xcb_timestamp_t> ownFocusedUserTime(const X11Connection& c) {
    const Reply<xcb_get_input_focus_reply> focus(c.get(), xcb_get_input_focus(c.get()));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    const xcb_window_t focused = focus->focus;
    if (serverOwners(c, std::span(&focused, 1)).front() != static_cast<std::int32_t>(getpid()))
        return std::nullopt;
    // The toolkit may keep the time on a window of its own for it.
    const auto timeWindow = c.property(focused, c.atoms().netWmUserTimeWindow, XCB_ATOM_WINDOW, 1).value32();
    const xcb_window_t holder = timeWindow && *timeWindow != XCB_NONE ? *timeWindow : focused;
    return c.property(holder, c.atoms().netWmUserTime, XCB_ATOM_CARDINAL, 1).value32();
}

// The later of two server times, which wrap every 49.7 days.
xcb_timestamp_t later(xcb_timestamp_t a, xcb_timestamp_t b) {
    if (a == XCB_CURRENT_TIME)
        return b;
    return static_cast<std::int32_t>(b - a) > 0 ? b : a;
}

} // namespace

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
    // Window managers that prevent focus stealing (Metacity, Marco, Muffin) refuse an activation
    // older than the last user action they know of: the key or click that committed it counts.
    xcb_timestamp_t time = c.lastServerTime();
    if (const auto userTime = ownFocusedUserTime(c))
        time = later(time, *userTime);
    requestActivation(c, window, time, c);
    return c.sync();
}

void switchDesktop(const X11Connection& c, std::uint32_t desktop) {
    c.sendClientMessage(c.root(), c.atoms().netCurrentDesktop, {desktop, c.lastServerTime(), 0, 0, 0});
}

} // namespace velmora::x11
