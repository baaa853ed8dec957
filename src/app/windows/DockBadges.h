// Badge texts that applications show on their Dock icons (launcher entries on Linux), by bundle path.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace velmora::DockBadges {

// Badge text, trimmed and never empty, by the normalised path of the application's bundle location
// (on Linux its desktop file).
using Badges = std::map<std::string, std::string>;

// Every current badge, from the platform's launcher badges where it has them, else from the items
// of the Dock's accessibility tree; each request to the Dock waits at most 0.3 seconds. May block
// for as long as the Dock takes to answer, so callers run it off the main thread. Every failure
// (no Dock, no accessibility access, a request timing out, a value of another type) gives fewer
// entries or none.
Badges read();

// The key a bundle location is looked up with: the path with "." and ".." segments and repeated
// or trailing separators removed, then its symbolic links resolved as far as it exists.
std::string normalizedPath(std::string_view path);

} // namespace velmora::DockBadges
