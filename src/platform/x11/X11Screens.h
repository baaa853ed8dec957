// The screens on X11: RandR monitors (else the root window), their work areas and backing scale.
#pragma once

#include "platform/Screens.h"
#include "platform/x11/X11Connection.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::x11 {

// Space a panel reserves along one edge of the root window, in root coordinates.
struct Strut {
    enum class Edge { left, right, top, bottom };
    Edge edge = Edge::top;
    Rect area;
    friend bool operator==(const Strut&, const Strut&) = default;
};

// The struts of one window from _NET_WM_STRUT_PARTIAL (12 values) or _NET_WM_STRUT (4 values, the
// whole edge), for a root window of this size. Empty for malformed values.
std::vector<Strut> strutsFromProperty(const std::vector<std::uint32_t>& values, Size root);

// Screens from monitor rectangles in root coordinates: the monitor holding the origin first, then
// the others in their order, a mirrored (identical) monitor once. The visible frame is the frame
// without the struts that reach into it; without any struts, the frame within the work area (which
// spans all monitors, so it is the coarser of the two). Where nothing would be left, it is the
// whole frame.
std::vector<Screen> arrangeScreens(const std::vector<Rect>& monitors, const std::vector<Strut>& struts,
    std::optional<Rect> workArea, double scale);
// The screen that holds the window's centre, else the one it overlaps most; absent when it
// overlaps none.
std::optional<std::size_t> screenHolding(const std::vector<Screen>& screens, const Rect& window);
// Device pixels per point from the X resources (Xft.dpi over 96); 1 when they do not say.
double scaleFromResources(std::string_view resources);

// Thread-safe: every call reads the server anew.
class X11Screens final : public Screens {
public:
    explicit X11Screens(std::shared_ptr<X11Connection> connection);

    std::vector<Screen> screens() override;
    std::optional<std::size_t> mainScreenIndex() override;
    std::optional<std::size_t> mainScreenIndex(const std::vector<Screen>& screens) override;
    bool hasCompositingManager() override;

private:
    std::shared_ptr<X11Connection> m_connection;
    xcb_atom_t m_strut = XCB_ATOM_NONE;
    xcb_atom_t m_strutPartial = XCB_ATOM_NONE;
    // The compositing manager's selection of this connection's screen.
    xcb_atom_t m_compositingSelection = XCB_ATOM_NONE;
    // RandR 1.5 or later, which lists monitors.
    bool m_hasMonitors = false;
};

} // namespace velmora::x11
