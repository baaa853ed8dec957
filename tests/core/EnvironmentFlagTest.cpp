// Environment switches: the exact value "1" and nothing else.
#include "core/EnvironmentFlag.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Checks the rule on plain strings, including null for an unset variable, and then through the
// process environment.
TEST(EnvironmentFlag, onlyTheExactValueOneTurnsItOn) {
    EXPECT_TRUE(isFlagOn("1"));
    for (const char* value :
        {static_cast<const char*>(nullptr), "", "0", "true", "yes", "01", "1 ", " 1", "11"})
        EXPECT_FALSE(isFlagOn(value)) << (value ? value : "unset");

    constexpr const char* name = "VELMORA_ENVIRONMENT_FLAG_TEST";
    unsetenv(name);
    EXPECT_FALSE(isEnvironmentFlagOn(name));
    setenv(name, "1", 1);
    EXPECT_TRUE(isEnvironmentFlagOn(name));
    // The overwrite argument 1 is needed here, since with 0 setenv would keep the "1" already
    // stored.
    setenv(name, "true", 1);
    EXPECT_FALSE(isEnvironmentFlagOn(name));
    unsetenv(name);
}

} // namespace
} // namespace velmora
