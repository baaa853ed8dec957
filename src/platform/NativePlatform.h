// The platform of the desktop the executable runs on, made by the backend it links.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Platform.h"

#include <optional>

namespace velmora {

// The facilities of the current desktop; absent when it cannot be reached. Notifications arrive
// on `dispatch`'s main queue, so `dispatch` must outlive the platform.
std::optional<Platform> makeNativePlatform(Dispatch& dispatch);

} // namespace velmora
