// The windows of a recorded get_tree reply (sway 1.7: two outputs, a tiled workspace, a second
// workspace with a tiled and a floating Xwayland window) and their most-recently-used order.
#include "platform/wayland/SwayTree.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velmora::wayland {
namespace {

nlohmann::json recordedTree() {
    std::ifstream file(VELMORA_WAYLAND_TEST_DATA "/sway-tree.json");
    return nlohmann::json::parse(file);
}

std::vector<std::int64_t> conIds(const std::vector<SwayWindow>& windows) {
    std::vector<std::int64_t> ids;
    for (const SwayWindow& window : windows)
        ids.push_back(window.conId);
    return ids;
}

TEST(SwayTree, ListsTheWindowsOfARecordedTreeMostRecentFirst) {
    const std::vector<SwayWindow> windows = swayWindows(recordedTree());
    // Workspace 1 was left with "Alpha two" focused; workspace 2 had the Xwayland window last.
    ASSERT_EQ(conIds(windows), (std::vector<std::int64_t> {6, 5, 9, 8}));

    const SwayWindow& focused = windows[0];
    EXPECT_EQ(focused.title, "Alpha two");
    EXPECT_EQ(focused.appId, "term-a");
    EXPECT_EQ(focused.pid, 2687);
    EXPECT_EQ(focused.rect, Rect(640, 0, 640, 800));
    EXPECT_EQ(focused.workspace, "1");
    EXPECT_EQ(focused.output, "HEADLESS-1");
    EXPECT_TRUE(focused.isFocused);
    EXPECT_TRUE(focused.isVisible);
    EXPECT_FALSE(focused.isXwayland);

    const SwayWindow& hidden = windows[3];
    EXPECT_EQ(hidden.title, "Notes — draft");
    EXPECT_EQ(hidden.appId, "org.example.Editor");
    EXPECT_EQ(hidden.workspace, "2");
    EXPECT_FALSE(hidden.isVisible);
    EXPECT_FALSE(hidden.isFocused);

    // An Xwayland window has no app_id: its X class stands in.
    const SwayWindow& x11 = windows[2];
    EXPECT_TRUE(x11.isXwayland);
    EXPECT_TRUE(x11.isFloating);
    EXPECT_EQ(x11.appId, "Testwin");
    EXPECT_EQ(x11.rect, Rect(440, 250, 400, 300));
}

TEST(SwayTree, FocusArraysDecideTheOrderAndUnlistedChildrenComeLast) {
    nlohmann::json tree = recordedTree();
    // Focus workspace 2 on the first output, and within workspace 1 leave "Alpha one" out of the
    // focus array altogether.
    for (nlohmann::json& output : tree["nodes"])
        if (output["name"] == "HEADLESS-1") {
            output["focus"] = {7, 4};
            output["nodes"][0]["focus"] = {6};
        }
    EXPECT_EQ(conIds(swayWindows(tree)), (std::vector<std::int64_t> {9, 8, 6, 5}));
}

TEST(SwayTree, RepliesThatAreNoTreeGiveNoWindows) {
    for (const char* text : {"[]", "null", "{\"type\":\"root\",\"nodes\":\"x\"}",
             "{\"type\":\"con\",\"name\":\"no pid: a split container\",\"nodes\":[]}"})
        EXPECT_TRUE(swayWindows(nlohmann::json::parse(text)).empty()) << text;
    // Fields of the wrong type read as absent instead of throwing.
    const auto windows = swayWindows(nlohmann::json::parse(
        R"({"type":"root","nodes":[{"type":"con","id":"7","pid":12,"name":3,"rect":{"x":"a"}}]})"));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].conId, 0);
    EXPECT_EQ(windows[0].title, "");
    EXPECT_EQ(windows[0].pid, 12);
}

} // namespace
} // namespace velmora::wayland
