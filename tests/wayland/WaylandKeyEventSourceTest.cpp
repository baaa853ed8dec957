// The command of Velmora's sway bindings, as binding events bring it back: only Velmora's own
// bindings, with an index that is a plain number, begin a switch.
#include "platform/wayland/WaylandKeyEventSource.h"

#include <gtest/gtest.h>

namespace velmora::wayland {
namespace {

TEST(WaylandKeyEventSourceTest, OnlyVelmorasBindingsNameABegin) {
    EXPECT_EQ(WaylandKeyEventSource::bindingIndex(WaylandKeyEventSource::bindingCommand(3)), 3u);
    for (const char* command :
        {"nop velmora begin", "nop velmora begin ", "nop velmora begin 1x", "nop velmora begin -1",
            "nop velmora begin 99999999999999999999999", "focus next", "nop velmora begin 1; exec foot"})
        EXPECT_EQ(WaylandKeyEventSource::bindingIndex(command), std::nullopt) << command;
}

} // namespace
} // namespace velmora::wayland
