// The version of this build as the settings window shows it.
#include "app/settings/AppVersion.h"

#include "app/settings/BuildVersion.h"

namespace velmora::AppVersion {

std::string text(std::string_view shortVersion, std::string_view buildNumber) {
    std::string result = shortVersion.empty() ? std::string("dev") : std::string(shortVersion);
    if (!buildNumber.empty())
        result += " (" + std::string(buildNumber) + ")";
    return result;
}

const std::string& current() {
    static const std::string version = text(BuildVersion::shortVersion, BuildVersion::buildNumber);
    return version;
}

} // namespace velmora::AppVersion
