// The screens on X11: RandR monitors (else the root window), their work areas and backing scale.
#pragma once

#include "platform/Screens.h"
#include "platform/x11/X11Connection.h"

#include <memory>
#include <optional>
#include <string_view>

namespace velmora::x11 {

// Screens from monitor rectangles in root coordinates: the monitor holding the origin first, then
// the others in their order, a mirrored (identical) monitor once. The visible frame is the frame
// within the work area, or the whole frame where the two do not overlap.
std::vector<Screen> arrangeScreens(
    const std::vector<Rect>& monitors, std::optional<Rect> workArea, double scale);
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

private:
    std::shared_ptr<X11Connection> m_connection;
};

} // namespace velmora::x11
