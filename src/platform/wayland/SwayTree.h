// Sway's get_tree reply as plain values: the windows with their process, application, geometry
// and workspace, in most-recently-used order.
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::wayland {

struct SwayWindow {
    std::int64_t conId = 0;
    std::optional<std::int32_t> pid;
    // The app_id; for an Xwayland window (which has none) its WM_CLASS class. Empty when unset.
    std::string appId;
    bool isXwayland = false;
    std::string title;
    // In layout coordinates (top-left of the layout, y downwards), the window's border included.
    Rect rect;
    // The workspace's name ("1", "web"); empty for a window in no workspace. The scratchpad's
    // hidden windows are in "__i3_scratch".
    std::string workspace;
    std::string output;
    bool isFocused = false;
    bool isFullScreen = false;
    bool isFloating = false;
    // Shown now: on a visible workspace and not hidden behind a tab or stack sibling.
    bool isVisible = false;

    friend bool operator==(const SwayWindow&, const SwayWindow&) = default;
};

// The windows of the tree, most recently used first. Every container's "focus" array lists its
// children most recently focused first, so following those arrays from the root, depth first,
// gives the order in which the user last met the windows: the focused output's current workspace
// first, and within one workspace its own focus order. Children missing from a focus array come
// after the listed ones, in layout order. Empty for a reply that is no tree.
std::vector<SwayWindow> swayWindows(const nlohmann::json& tree);

} // namespace velmora::wayland
