// The screens on X11: RandR monitors (else the root window), their work areas and backing scale.
#include "platform/x11/X11Screens.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <xcb/randr.h>

namespace velmora::x11 {

namespace {

// Builds the list of screens from what the X server reports, and picks the one holding the active
// window. The constructor looks up the atoms and the RandR version once; screens() then reads the
// monitors, work areas, resources and, where needed, the struts on each call. The raw values go
// through strutsFromProperty, scaleFromResources and arrangeScreens, which work on plain values
// and need no server. The order arrangeScreens gives matters later, since mainScreenIndex falls
// back to index 0.
bool hasMonitors(const X11Connection& connection) {
    // A request of an extension the server lacks makes xcb shut down the connection, so its
    // presence is checked before the version is asked for.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_randr_id);
    if (!extension || !extension->present)
        return false;
    const Reply<xcb_randr_query_version_reply> version(
        connection.get(), xcb_randr_query_version(connection.get(), 1, 5));
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

using MonitorsReply = Reply<xcb_randr_get_monitors_reply>;

std::vector<Rect> monitors(const X11Connection& connection, const MonitorsReply& reply) {
    std::vector<Rect> result;
    if (reply) {
        auto* mutableReply = const_cast<xcb_randr_get_monitors_reply_t*>(reply.get());
        for (auto it = xcb_randr_get_monitors_monitors_iterator(mutableReply); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->width > 0 && it.data->height > 0)
                result.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
        }
    }
    // Reached with no reply, a failed one or only zero-sized monitors; the result therefore has at
    // least one rectangle.
    if (result.empty())
        result.emplace_back(0, 0, connection.screen().width_in_pixels, connection.screen().height_in_pixels);
    return result;
}

// The work area of the current desktop (the first when the current one is unknown), from the root's
// _NET_WORKAREA and _NET_CURRENT_DESKTOP.
std::optional<Rect> workArea(const Property& workAreas, const Property& currentDesktop) {
    const std::vector<std::uint32_t> areas = workAreas.values32();
    const std::size_t desktop = currentDesktop.value32().value_or(0);
    // Each desktop has four values. With 8 values, desktop 1 needs (1 + 1) * 4 = 8 and reads from
    // index 4; desktop 3 would need 16, so it falls back to index 0.
    const std::size_t at = (desktop + 1) * 4 <= areas.size() ? desktop * 4 : 0;
    if (areas.size() < at + 4)
        return std::nullopt;
    return Rect(areas[at], areas[at + 1], areas[at + 2], areas[at + 3]);
}

// The window's frame in root coordinates, its decorations included.
std::optional<Rect> frameOf(const X11Connection& connection, xcb_window_t window) {
    const Reply<xcb_get_geometry_reply> geometry(
        connection.get(), xcb_get_geometry(connection.get(), window));
    const Reply<xcb_translate_coordinates_reply> origin(
        connection.get(), xcb_translate_coordinates(connection.get(), window, connection.root(), 0, 0));
    if (!geometry || !origin)
        return std::nullopt;
    const std::vector<std::uint32_t> extents
        = connection.cardinals(window, connection.atoms().netFrameExtents);
    // The values come as left, right, top, bottom. Any other count is taken as no decorations,
    // leaving the bare client area.
    const auto extent
        = [&](std::size_t i) { return extents.size() == 4 ? static_cast<double>(extents[i]) : 0.0; };
    // A client at (100, 100) of 800 x 600 with extents 2, 2, 30, 2 gives a frame at (98, 70) of
    // 804 x 632.
    return Rect(origin->dst_x - extent(0), origin->dst_y - extent(2), geometry->width + extent(0) + extent(1),
        geometry->height + extent(2) + extent(3));
}

} // namespace

std::vector<Strut> strutsFromProperty(const std::vector<std::uint32_t>& values, Size root) {
    if (values.size() != 4 && values.size() < 12)
        return {};
    const bool isPartial = values.size() >= 12;
    // Spans are inclusive pixel ranges along the edge.
    const auto span = [&](std::size_t at, double whole) -> std::pair<double, double> {
        // The short form has no values from index 4 on, so this return must come before they are
        // read.
        if (!isPartial)
            return {0, whole};
        // A reversed span gets length 0, which makes its area empty, and add() drops it.
        if (values[at + 1] < values[at])
            return {0, 0};
        // Both ends count, so 1920 to 3839 is 3839 - 1920 + 1 = 1920 long. The cast comes first so
        // that the arithmetic is not done in 32 bits.
        return {values[at], static_cast<double>(values[at + 1]) - values[at] + 1};
    };
    std::vector<Strut> struts;
    const auto add = [&](Strut::Edge edge, Rect area) {
        if (!area.isEmpty())
            struts.push_back({edge, area});
    };
    const double left = values[0], right = values[1], top = values[2], bottom = values[3];
    const auto [leftStart, leftLength] = span(4, root.height);
    const auto [rightStart, rightLength] = span(6, root.height);
    const auto [topStart, topLength] = span(8, root.width);
    const auto [bottomStart, bottomLength] = span(10, root.width);
    add(Strut::Edge::left, Rect(0, leftStart, left, leftLength));
    // Widths count from the root window's edge, not a monitor's: 50 on the right of a 3840 wide
    // root starts at x = 3790.
    add(Strut::Edge::right, Rect(root.width - right, rightStart, right, rightLength));
    add(Strut::Edge::top, Rect(topStart, 0, topLength, top));
    add(Strut::Edge::bottom, Rect(bottomStart, root.height - bottom, bottomLength, bottom));
    return struts;
}

std::vector<Screen> arrangeScreens(const std::vector<Rect>& monitors, const std::vector<Strut>& struts,
    std::optional<Rect> workArea, double scale) {
    std::vector<Rect> unique;
    for (const Rect& monitor : monitors) {
        if (std::find(unique.begin(), unique.end(), monitor) == unique.end())
            unique.push_back(monitor);
    }
    const auto atOrigin = std::find_if(unique.begin(), unique.end(), [](const Rect& r) {
        return r.contains({0, 0});
    });
    // Moves only the found monitor and keeps the order of the rest: A, B, C with C at the origin
    // becomes C, A, B.
    if (atOrigin != unique.end())
        std::rotate(unique.begin(), atOrigin, atOrigin + 1);
    std::vector<Screen> screens;
    for (const Rect& frame : unique) {
        Rect visible = frame;
        if (!struts.empty()) {
            double minX = frame.minX(), minY = frame.minY(), maxX = frame.maxX(), maxY = frame.maxY();
            for (const Strut& strut : struts) {
                // A strut that does not reach this monitor leaves it alone. One 100 deep from the
                // root's top takes only 30 from a monitor that begins at y = 70.
                const Rect common = strut.area.intersection(frame);
                if (common.isEmpty())
                    continue;
                switch (strut.edge) {
                case Strut::Edge::left:
                    // The furthest reach wins and struts do not add up: two left panels 30 and 50
                    // wide leave minX at 50, not 80.
                    minX = std::max(minX, common.maxX());
                    break;
                case Strut::Edge::right:
                    maxX = std::min(maxX, common.minX());
                    break;
                case Strut::Edge::top:
                    minY = std::max(minY, common.maxY());
                    break;
                case Strut::Edge::bottom:
                    maxY = std::min(maxY, common.minY());
                    break;
                }
            }
            visible = Rect(minX, minY, maxX - minX, maxY - minY);
        } else if (workArea) {
            visible = frame.intersection(*workArea);
        }
        // Struts from opposite edges can cross and make a side negative, so the sides are tested
        // as well as isEmpty().
        if (visible.isEmpty() || visible.width() <= 0 || visible.height() <= 0)
            visible = frame;
        screens.push_back({frame, visible, scale});
    }
    return screens;
}

std::optional<std::size_t> screenHolding(const std::vector<Screen>& screens, const Rect& window) {
    std::optional<std::size_t> best;
    double bestArea = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        // The centre decides at once, even if an earlier screen overlaps the window more.
        if (screens[i].frame.contains(window.center()))
            return i;
        const Rect common = screens[i].frame.intersection(window);
        // The strict comparison keeps the earlier screen when two overlap equally.
        if (!common.isEmpty() && common.width() * common.height() > bestArea) {
            best = i;
            bestArea = common.width() * common.height();
        }
    }
    return best;
}

double scaleFromResources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view {} : resources.substr(end + 1);
        if (!line.starts_with(key))
            continue;
        // strtod needs a terminated string, which a view into the resources is not.
        const std::string value(line.substr(key.size()));
        char* rest = nullptr;
        const double dpi = std::strtod(value.c_str(), &rest);
        // The first matching line decides: 144 gives 1.5, while a value that is no number or out
        // of range gives 1 without looking at later lines.
        return rest != value.c_str() && dpi > 0 && dpi < 2000 ? dpi / 96 : 1;
    }
    return 1;
}

X11Screens::X11Screens(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {
    m_strut = m_connection->intern("_NET_WM_STRUT");
    m_strutPartial = m_connection->intern("_NET_WM_STRUT_PARTIAL");
    int screenNumber = 0;
    // The selection's name ends in the screen's number, which is found by counting the roots up to
    // this connection's own.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection->get())); it.rem > 0;
         xcb_screen_next(&it), ++screenNumber) {
        if (it.data->root == m_connection->root())
            break;
    }
    m_compositingSelection = m_connection->intern("_NET_WM_CM_S" + std::to_string(screenNumber));
    m_hasMonitors = hasMonitors(*m_connection);
}

std::vector<Screen> X11Screens::screens() {
    const X11Connection& c = *m_connection;
    if (c.hasError())
        return {};
    // Asked for together: one round trip where there is one monitor. The panel's every show reads
    // the screens, while the window list is being read on the same connection.
    const Property resources = c.property(c.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
    const Property workAreas = c.property(c.root(), c.atoms().netWorkarea, XCB_ATOM_CARDINAL);
    const Property currentDesktop = c.property(c.root(), c.atoms().netCurrentDesktop, XCB_ATOM_CARDINAL, 1);
    // The last argument asks for active monitors only. Without RandR 1.5 the empty reply makes
    // monitors() use the root window.
    const MonitorsReply monitorsReply = m_hasMonitors
        ? MonitorsReply(c.get(), xcb_randr_get_monitors(c.get(), c.root(), 1))
        : MonitorsReply();
    const std::vector<Rect> frames = monitors(c, monitorsReply);
    const std::optional<Rect> area = workArea(workAreas, currentDesktop);
    // The window manager's work area is the one monitor's visible part already; the struts of
    // panels and docks tell only how several monitors share it.
    std::vector<Strut> struts;
    if (frames.size() > 1 || !area) {
        const Size root {static_cast<double>(c.screen().width_in_pixels),
            static_cast<double>(c.screen().height_in_pixels)};
        // All the properties are requested before the first is read; reading inside the first loop
        // would cost a wait for each window.
        std::vector<std::pair<Property, Property>> declared;
        for (const xcb_window_t window : c.windows(c.root(), c.atoms().netClientList))
            declared.emplace_back(c.property(window, m_strutPartial, XCB_ATOM_CARDINAL, 12),
                c.property(window, m_strut, XCB_ATOM_CARDINAL, 4));
        for (const auto& [partial, full] : declared) {
            // The four-value property counts only where the partial one is absent, so a window
            // that sets both is not counted twice.
            for (const Strut& strut :
                strutsFromProperty(partial.exists() ? partial.values32() : full.values32(), root))
                struts.push_back(strut);
        }
    }
    return arrangeScreens(frames, struts, area, scaleFromResources(resources.text().value_or("")));
}

std::optional<std::size_t> X11Screens::mainScreenIndex() {
    // The index belongs to the list read here; a caller that already holds a list should pass it
    // to the overload, as the screens may have changed.
    return mainScreenIndex(screens());
}

std::optional<std::size_t> X11Screens::mainScreenIndex(const std::vector<Screen>& all) {
    if (all.empty())
        return std::nullopt;
    const auto active
        = m_connection->windowProperty(m_connection->root(), m_connection->atoms().netActiveWindow);
    const auto frame = active && *active != XCB_WINDOW_NONE ? frameOf(*m_connection, *active) : std::nullopt;
    // Index 0 stands in when there is no active window, its frame cannot be read or it overlaps no
    // screen. The list is known not to be empty here.
    return frame ? screenHolding(all, *frame).value_or(0) : 0;
}

bool X11Screens::hasCompositingManager() {
    if (m_compositingSelection == XCB_ATOM_NONE)
        return false;
    // A compositing manager shows that it runs by owning this selection. It is asked for on each
    // call, so one that starts or quits later is noticed.
    const Reply<xcb_get_selection_owner_reply> owner(
        m_connection->get(), xcb_get_selection_owner(m_connection->get(), m_compositingSelection));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace velmora::x11
