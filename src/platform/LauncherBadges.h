// Badge counts that applications publish for their launcher entries, where the desktop has no
// Dock to read them from.
#pragma once

#include <map>
#include <string>

namespace velmora {

class LauncherBadges {
public:
    virtual ~LauncherBadges() = default;

    // The latest visible badge text per desktop-file path; empty when unknown (no message bus,
    // nothing published yet). Never blocks; any thread may call it.
    virtual std::map<std::string, std::string> badges() const = 0;
};

} // namespace velmora
