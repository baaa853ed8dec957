// The Wayland connection and its thread against the private sway of tests/wayland/swaysession.
#include "platform/wayland/WaylandThread.h"

#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;

TEST(WaylandConnection, BindsWhatSwayOffersAndDescribesItsOutput) {
    const auto connection = WaylandConnection::open();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->compositor());
    EXPECT_TRUE(connection->shm());
    EXPECT_TRUE(connection->seat());
    EXPECT_TRUE(connection->layerShell());
    EXPECT_TRUE(connection->screencopyManager());
    EXPECT_TRUE(connection->virtualKeyboardManager());
    EXPECT_TRUE(connection->shortcutsInhibitManager());
    EXPECT_TRUE(connection->offers("zwlr_foreign_toplevel_manager_v1"));
    EXPECT_FALSE(connection->offers("velmora_no_such_global"));
    ASSERT_EQ(connection->outputs().size(), 1u);
    const auto output = connection->outputInfo(connection->outputs()[0]);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->name, "HEADLESS-1");
    EXPECT_EQ(output->width, 1280);
    EXPECT_EQ(output->height, 800);
    EXPECT_FALSE(connection->hasError());
}

TEST(WaylandConnection, NoCompositorIsNoConnection) {
    EXPECT_FALSE(WaylandConnection::open("velmora-no-such-display"));
    EXPECT_FALSE(WaylandThread::start("velmora-no-such-display"));
}

// A compositor that takes the connection and then never answers (hung): the start gives up at
// its deadline instead of waiting for ever.
TEST(WaylandConnection, ACompositorThatNeverAnswersIsNoConnection) {
    const std::string path
        = std::filesystem::temp_directory_path() / ("velmora-silent-wayland-" + std::to_string(getpid()));
    std::filesystem::remove(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    auto starting = std::async(std::launch::async, [&] { return WaylandThread::start(path) != nullptr; });
    const int client = accept(listener, nullptr, nullptr);
    const bool isBounded = starting.wait_for(10s) == std::future_status::ready;
    // Hanging up releases a start that still waits, so that the test ends either way.
    close(client);
    EXPECT_TRUE(isBounded);
    EXPECT_FALSE(starting.get());
    close(listener);
    std::filesystem::remove(path);
}

TEST(WaylandThread, RunsWorkInOrderOnItsOwnThreadAndReturnsResults) {
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    std::vector<int> order;
    EXPECT_TRUE(thread->post([&] { order.push_back(1); }));
    EXPECT_TRUE(thread->post([&] { order.push_back(2); }));
    // A result that needs the compositor: a round trip on the thread's own connection.
    const std::optional<int> roundTrip = thread->call(
        [&] {
            order.push_back(3);
            return thread->isCurrent() ? wl_display_roundtrip(thread->connection().display()) : -1;
        },
        2s);
    ASSERT_TRUE(roundTrip);
    EXPECT_GE(*roundTrip, 0);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
    EXPECT_FALSE(thread->isCurrent());
    // Called from the thread itself, call() runs inline instead of waiting on itself.
    EXPECT_EQ(thread->call([&] { return thread->call([] { return 7; }, 0ms); }, 2s),
        std::optional(std::optional(7)));
}

TEST(WaylandThread, AMissedDeadlineGivesNothingAndTheWorkNeverRuns) {
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    std::promise<void> release;
    thread->post([gate = release.get_future().share()] { gate.wait(); });
    bool ran = false;
    EXPECT_FALSE(thread->call([&] { ran = true; }, 50ms));
    release.set_value();
    // Work posted after the abandoned call has run, so the abandoned call would have run by now.
    EXPECT_TRUE(thread->call([] {}, 2s));
    EXPECT_FALSE(ran);
}

TEST(WaylandThread, ALostConnectionEndsTheThreadQuietly) {
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    std::promise<void> disconnected;
    thread->onDisconnect([&] { disconnected.set_value(); });
    // Binding a global that does not exist is a protocol error: the compositor ends the connection.
    thread->post([&] {
        wl_registry* registry = wl_display_get_registry(thread->connection().display());
        wl_proxy_destroy(static_cast<wl_proxy*>(wl_registry_bind(registry, 0xffffff, &wl_seat_interface, 1)));
        wl_registry_destroy(registry);
    });
    ASSERT_EQ(disconnected.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(thread->isConnected());
    EXPECT_FALSE(thread->post([] {}));
    EXPECT_FALSE(thread->call([] { return 1; }, 1s));
    bool toldAtOnce = false;
    thread->onDisconnect([&] { toldAtOnce = true; });
    EXPECT_TRUE(toldAtOnce);
}

} // namespace
} // namespace velmora::wayland
