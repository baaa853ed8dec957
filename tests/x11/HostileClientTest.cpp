// Clients that write what they like: huge and malformed titles. In a session of its own, since
// the window manager reads the huge title too and is busy with it for a while.
#include "BackendFixture.h"

#include <tuple>

using namespace velmora;
using velmora::test::TestClient;

namespace {

class HostileClientTest : public velmora::test::BackendFixture { };

TEST_F(HostileClientTest, TitlesAreReadCappedAndAsValidUtf8) {
    TestClient client({"--title", "long", "--next", "--title", "broken", "--next", "--title", "huge"});
    ASSERT_EQ(client.windows().size(), 3u);
    const auto [longTitled, broken, huge]
        = std::tuple(client.windows()[0], client.windows()[1], client.windows()[2]);
    auto setName = [&](xcb_window_t window, std::string_view bytes, xcb_prop_mode_t mode) {
        xcb_change_property(x->get(), mode, window, x->atoms().netWmName, x->atoms().UTF8_STRING, 8,
            static_cast<std::uint32_t>(bytes.size()), bytes.data());
    };
    const std::string longTitle(64 * 1024, 'T');
    setName(longTitled, longTitle, XCB_PROP_MODE_REPLACE);
    setName(broken, "ok \xff\xc3 end", XCB_PROP_MODE_REPLACE);
    // 64 MiB, in pieces a request can carry.
    const std::string piece(8 << 20, 'h');
    setName(huge, {}, XCB_PROP_MODE_REPLACE);
    for (int i = 0; i < 8; ++i)
        setName(huge, piece, XCB_PROP_MODE_APPEND);
    ASSERT_TRUE(x->sync());

    auto title = [&](xcb_window_t window) {
        const AXResult read = ax().copyAttributeValue(elementOf(client.pid(), window), "AXTitle");
        return read.isSuccess() ? std::get<std::string>(read.value) : std::string("(none)");
    };
    EXPECT_EQ(title(longTitled), longTitle);
    EXPECT_EQ(title(broken), "ok \uFFFD\uFFFD end");
    const std::string hugeTitle = title(huge);
    EXPECT_GT(hugeTitle.size(), 0u);
    EXPECT_LE(hugeTitle.size(), 1u << 20) << "read up to its cap, not whole";
}

} // namespace
