// The version of this build as the settings window shows it.
#pragma once

#include <string>
#include <string_view>

namespace velmora::AppVersion {

// The release version, or "dev" when the build has none, followed by " (build)" when the build
// has a build number: "1.4 (27)", "dev".
std::string text(std::string_view shortVersion, std::string_view buildNumber);
// The text of this build, from the version and build number the build was configured with.
const std::string& current();

} // namespace velmora::AppVersion
