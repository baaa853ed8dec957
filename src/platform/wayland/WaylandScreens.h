// The screens on Wayland: sway's outputs and the usable area of their workspaces, else the
// compositor's wl_output descriptions.
#pragma once

#include "platform/Screens.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandThread.h"
#include "platform/wayland/WaylandToplevels.h"

#include <nlohmann/json.hpp>

namespace velmora::wayland {

class WaylandScreens final : public Screens {
public:
    // `sway` may be null; then the main screen is the output of the most recently used of
    // `toplevels`' windows, where given.
    WaylandScreens(std::shared_ptr<WaylandThread> thread, std::shared_ptr<SwayIpc> sway,
        std::shared_ptr<WaylandToplevels> toplevels = nullptr)
        : m_thread(std::move(thread))
        , m_sway(std::move(sway))
        , m_toplevels(std::move(toplevels)) { }

    std::vector<Screen> screens() override;
    std::optional<std::size_t> mainScreenIndex() override;
    std::optional<std::size_t> mainScreenIndex(const std::vector<Screen>& screens) override;
    // A Wayland compositor always composites.
    bool hasCompositingManager() override { return true; }

    // Sway's active outputs from get_outputs, the visible workspace's rectangle (which leaves out
    // bars) from get_workspaces as the visible frame; the one at the origin first. Exposed for
    // tests.
    static std::vector<Screen> swayScreens(const nlohmann::json& outputs, const nlohmann::json& workspaces);

private:
    std::shared_ptr<WaylandThread> m_thread;
    std::shared_ptr<SwayIpc> m_sway;
    std::shared_ptr<WaylandToplevels> m_toplevels;
};

} // namespace velmora::wayland
