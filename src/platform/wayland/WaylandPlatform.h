// The Wayland backend's factory: fills a Platform with the facilities of a wlroots compositor.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Platform.h"

#include <optional>
#include <string>

namespace velmora::wayland {

// Whether the compositor at `displayName` (empty: $WAYLAND_DISPLAY) offers what the backend needs:
// foreign-toplevel management (the window list) and layer-shell (the panel). False when no
// compositor answers.
bool compositorIsSupported(const std::string& displayName = {});

// The facilities of the Wayland backend on the compositor at `displayName` (empty:
// $WAYLAND_DISPLAY), sharing one connection and its thread; sway's IPC ($SWAYSOCK) adds
// processes, geometry, workspaces and screens where sway runs. Absent when no compositor answers
// or it lacks what compositorIsSupported() asks for. Notifications are delivered on `dispatch`'s
// main queue, so `dispatch` must outlive the platform.
std::optional<Platform> makeWaylandPlatform(Dispatch& dispatch, const std::string& displayName = {});

} // namespace velmora::wayland
