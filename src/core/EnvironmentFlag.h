// Switches read from the environment (VELMORA_LOG and the like): only the exact value "1" turns
// one on, so that "0", "false" or an empty value never do by accident.
#pragma once

namespace velmora {

// Whether `value`, a variable's value or null when it is unset, is exactly "1".
bool isFlagOn(const char* value);

// Whether the environment variable `name` is set to exactly "1".
bool isEnvironmentFlagOn(const char* name);

} // namespace velmora
