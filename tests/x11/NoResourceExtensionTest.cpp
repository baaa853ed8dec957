// Window owners on a server without the X resource extension: a window without _NET_WM_PID has no
// known owner, neither has a remote one, and asking never costs the shared connection.
#include "TestClient.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Windows.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::TestClient;

TEST(NoResourceExtension, WindowWithoutPidHasNoOwnerAndTheConnectionSurvives) {
    const auto x = x11::X11Connection::open();
    ASSERT_TRUE(x);
    TestClient client({"--title", "with pid", "--next", "--title", "without pid", "--no-pid"});
    ASSERT_EQ(client.windows().size(), 2u);
    const std::vector<xcb_window_t> windows(client.windows().begin(), client.windows().end());

    const auto owners = x11::ownerPids(*x, windows);
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], client.pid());
    EXPECT_FALSE(owners[1]);

    EXPECT_FALSE(x->hasError());
    EXPECT_EQ(x11::ownerPids(*x, windows).front(), client.pid());
}

TEST(NoResourceExtension, PidOfAClientOnAnotherMachineIsNoProcessHere) {
    const auto x = x11::X11Connection::open();
    ASSERT_TRUE(x);
    TestClient client({"--pid", "4242", "--client-machine", "elsewhere.example"});
    ASSERT_EQ(client.windows().size(), 1u);
    const std::vector<xcb_window_t> windows(client.windows().begin(), client.windows().end());
    EXPECT_EQ(x11::ownerPids(*x, windows).front(), std::nullopt);
}
