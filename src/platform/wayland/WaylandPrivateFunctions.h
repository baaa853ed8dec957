// The window server's optional functions on Wayland: an element's window number, sway's
// workspaces as the Spaces, and bringing a process's window forward. The rest (remote element
// tokens, event records, symbolic hot keys) has no Wayland counterpart and stays empty.
#pragma once

#include "platform/PrivateFunctions.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandToplevels.h"

namespace velmora::wayland {

// `sway` may be null: there are no Spaces then.
PrivateFunctions makeWaylandPrivateFunctions(
    std::shared_ptr<WaylandToplevels> toplevels, std::shared_ptr<SwayIpc> sway);

// Sway's workspaces as copyManagedDisplaySpaces gives them: one display per output with its
// workspaces ("id64" and "ManagedSpaceID" the workspace's container id, type 0) and the one shown
// there as "Current Space". Absent for a reply that is no list. Exposed for tests.
std::optional<PropertyList> swayDisplaySpaces(const nlohmann::json& workspaces);

} // namespace velmora::wayland
