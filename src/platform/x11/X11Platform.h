// The X11 backend's factory: fills a Platform with the X11 facilities.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Platform.h"

#include <optional>
#include <string>

namespace velmora::x11 {

// The facilities of the X11 backend on the display (empty name: $DISPLAY), sharing one connection
// and one X event thread, which live as long as the facilities that use them. Absent when the
// display cannot be opened. Notifications are delivered on `dispatch`'s main queue, so `dispatch`
// must outlive the platform. Called on the main thread, whose replies it gives a deadline
// (setReplyDeadline).
std::optional<Platform> makeX11Platform(Dispatch& dispatch, const std::string& displayName = {});

} // namespace velmora::x11
