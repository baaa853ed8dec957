// What the permission checks tell of a private sway: its protocols, the window positions only sway's
// IPC gives, and a lost connection.
#include "platform/wayland/WaylandPermissionChecks.h"

#include <future>
#include <gtest/gtest.h>
#include <wayland-client.h>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;

TEST(WaylandPermissionChecks, PreviewsNeedScreencopyAndSwaysWindowPositions) {
    const std::shared_ptr<WaylandThread> thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    const struct {
        bool knowsWindowPositions;
        bool capture;
        std::optional<PermissionRequirement> screenRecordingLacks;
    } cases[] = {
        {true, true, std::nullopt},
        {false, false, PermissionRequirement::windowPositions},
    };
    for (const auto& c : cases) {
        WaylandPermissionChecks checks(thread, c.knowsWindowPositions);
        // Sway offers foreign-toplevel management, layer-shell and screencopy.
        EXPECT_TRUE(checks.isAccessibilityTrusted());
        EXPECT_EQ(checks.missingRequirement(Permission::accessibility), std::nullopt);
        EXPECT_EQ(checks.preflightScreenCapture(), c.capture);
        EXPECT_EQ(checks.missingRequirement(Permission::screenRecording), c.screenRecordingLacks);
        EXPECT_EQ(checks.settingsPane(Permission::screenRecording), std::nullopt);
    }
}

TEST(WaylandPermissionChecks, ALostCompositorIsAnUnreachableDisplay) {
    const std::shared_ptr<WaylandThread> thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    WaylandPermissionChecks checks(thread, true);
    std::promise<void> disconnected;
    thread->onDisconnect([&] { disconnected.set_value(); });
    // Binding a global that does not exist is a protocol error: the compositor ends the connection.
    thread->post([&] {
        wl_registry* registry = wl_display_get_registry(thread->connection().display());
        wl_proxy_destroy(static_cast<wl_proxy*>(wl_registry_bind(registry, 0xffffff, &wl_seat_interface, 1)));
        wl_registry_destroy(registry);
    });
    ASSERT_EQ(disconnected.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(checks.isAccessibilityTrusted());
    EXPECT_FALSE(checks.preflightScreenCapture());
    EXPECT_EQ(checks.missingRequirement(Permission::accessibility), PermissionRequirement::display);
    EXPECT_EQ(checks.missingRequirement(Permission::screenRecording), PermissionRequirement::display);
}

} // namespace
} // namespace velmora::wayland
