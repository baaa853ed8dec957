// Switches read from the environment: only the exact value "1" turns one on.
#include "core/EnvironmentFlag.h"

#include <cstdlib>
#include <string_view>

namespace velmora {

bool isFlagOn(const char* value) {
    return value && std::string_view(value) == "1";
}

bool isEnvironmentFlagOn(const char* name) {
    return isFlagOn(std::getenv(name));
}

} // namespace velmora
