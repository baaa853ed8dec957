// A notice on the desktop through the freedesktop notification server on the session bus.
#pragma once

#include <QString>
#include <functional>

namespace velmora {

// Sends the notice without waiting for it. `done` runs once on the main thread with whether a
// notification server took it: false without a session bus or a server, on an error, or when the
// server does not answer within a few seconds.
void showDesktopNotification(const QString& summary, const QString& body, const QString& iconName,
    std::function<void(bool shown)> done);

} // namespace velmora
