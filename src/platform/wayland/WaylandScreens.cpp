// The screens on Wayland, from sway's outputs or the compositor's wl_output descriptions.
#include "platform/wayland/WaylandScreens.h"

#include <algorithm>

namespace velmora::wayland {

namespace {

using namespace std::chrono_literals;

// A missing or non-numeric member counts as 0, so a rectangle without a width comes out 0 wide and
// swayScreens() skips that output; only a node without a "rect" object gives nothing.
std::optional<Rect> rectOf(const nlohmann::json& node) {
    const auto rect = node.find("rect");
    if (rect == node.end() || !rect->is_object())
        return std::nullopt;
    auto number = [&](const char* key) {
        const auto value = rect->find(key);
        return value != rect->end() && value->is_number() ? value->get<double>() : 0.0;
    };
    return Rect(number("x"), number("y"), number("width"), number("height"));
}

// Index 0 is what mainScreenIndex() falls back to, so a screen at the origin goes there; the
// partition is stable, so the others keep their order.
void originFirst(std::vector<Screen>& screens) {
    std::stable_partition(screens.begin(), screens.end(), [](const Screen& screen) {
        return screen.frame.origin == Point {0, 0};
    });
}

} // namespace

std::vector<Screen> WaylandScreens::swayScreens(
    const nlohmann::json& outputs, const nlohmann::json& workspaces) {
    std::vector<Screen> screens;
    if (!outputs.is_array())
        return screens;
    for (const nlohmann::json& output : outputs) {
        if (!output.is_object() || output.value("active", false) != true)
            continue;
        const std::optional<Rect> frame = rectOf(output);
        if (!frame || frame->width() <= 0 || frame->height() <= 0)
            continue;
        Screen screen;
        screen.frame = *frame;
        // Stays the whole frame unless a visible workspace on this output gives its area. For a
        // 1920x1080 output with a 30 pixel bar on top, the workspace's rectangle at y 30 and 1050
        // high replaces it.
        screen.visibleFrame = *frame;
        const auto scale = output.find("scale");
        // A scale that is absent, zero or negative leaves the Screen's default.
        if (scale != output.end() && scale->is_number() && scale->get<double>() > 0)
            screen.backingScaleFactor = scale->get<double>();
        const std::string name = output.value("name", std::string());
        if (workspaces.is_array())
            for (const nlohmann::json& workspace : workspaces)
                if (workspace.is_object() && workspace.value("output", std::string()) == name
                    && workspace.value("visible", false) == true)
                    if (const std::optional<Rect> area = rectOf(workspace))
                        screen.visibleFrame = *area;
        screens.push_back(screen);
    }
    originFirst(screens);
    return screens;
}

std::vector<Screen> WaylandScreens::screens() {
    if (m_sway) {
        // Both replies are needed; if either is absent, the compositor's own output descriptions
        // are used instead.
        const auto outputs = m_sway->getOutputs();
        const auto workspaces = m_sway->getWorkspaces();
        if (outputs && workspaces)
            return swayScreens(*outputs, *workspaces);
    }
    // Each output's frame in the compositor's layout, from xdg-output where it is offered.
    const auto described = m_thread->call(
        [this] {
            // The connection may be touched on the Wayland thread only, so the descriptions are
            // copied out there and the screens built by the caller. If the call misses its
            // deadline or the thread has ended, the list is empty.
            std::vector<WaylandOutputInfo> infos;
            for (wl_output* output : m_thread->connection().outputs())
                if (const auto info = m_thread->connection().outputInfo(output))
                    infos.push_back(*info);
            return infos;
        },
        1000ms);
    std::vector<Screen> screens;
    for (const WaylandOutputInfo& info : described.value_or(std::vector<WaylandOutputInfo> {})) {
        if (info.width <= 0 || info.height <= 0)
            continue;
        Screen screen;
        screen.backingScaleFactor = info.scale;
        screen.frame = info.layoutFrame();
        screen.visibleFrame = screen.frame;
        screens.push_back(screen);
    }
    originFirst(screens);
    return screens;
}

std::optional<std::size_t> WaylandScreens::mainScreenIndex() {
    return mainScreenIndex(screens());
}

// The index refers to the list passed in. Outputs are paired with it by exact frame, so the two
// must use the same layout coordinates; when nothing matches, the first screen is the answer.
std::optional<std::size_t> WaylandScreens::mainScreenIndex(const std::vector<Screen>& screens) {
    if (screens.empty())
        return std::nullopt;
    // Sway's focused output is the one holding the focused window.
    if (m_sway)
        if (const auto outputs = m_sway->getOutputs(); outputs && outputs->is_array())
            for (const nlohmann::json& output : *outputs)
                if (output.is_object() && output.value("focused", false) == true)
                    if (const std::optional<Rect> frame = rectOf(output))
                        for (std::size_t i = 0; i < screens.size(); ++i)
                            if (screens[i].frame == *frame)
                                return i;
    // Elsewhere a window's bounds are the frame of the output it is on.
    if (!m_sway && m_toplevels) {
        // The first window is the most recently used. Its bounds and the frames from screens()
        // both come from layoutFrame(), so plain equality finds the output.
        const std::vector<WaylandWindow> windows = m_toplevels->protocolWindows();
        if (!windows.empty() && windows.front().bounds)
            for (std::size_t i = 0; i < screens.size(); ++i)
                if (screens[i].frame == *windows.front().bounds)
                    return i;
    }
    return 0;
}

} // namespace velmora::wayland
