// The user's sway bindings taken over and given back against a real sway, whose configuration
// (data/sway-user-quoted-binding.conf) binds Alt+Tab to a command list whose quoted arguments
// hold `;` and `,`: what comes back must be that list, not a shorter binding and commands run
// at once.
#include "WlTestClient.h"
#include "platform/wayland/SwayBindings.h"
#include "platform/wayland/SwayIpc.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace velmora::wayland {
namespace {

using test::WlTestClient;

// The marks of the focused window.
std::set<std::string> focusedMarks(SwayIpc& sway) {
    std::set<std::string> marks;
    const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
        if (!node.is_object())
            return;
        if (node.value("focused", false) && node.contains("marks"))
            for (const nlohmann::json& mark : node["marks"])
                marks.insert(mark.get<std::string>());
        for (const char* children : {"nodes", "floating_nodes"})
            if (node.contains(children))
                for (const nlohmann::json& child : node[children])
                    visit(child);
    };
    visit(sway.getTree().value_or(nullptr));
    return marks;
}

// Alt+Tab through a virtual keyboard. wlkeys makes a round trip before it ends, so sway has run
// whatever the keys are bound to by the time it has.
bool pressAltTab() {
    const char* path = VELMORA_WLKEYS_PATH;
    char* const arguments[] = {const_cast<char*>(path), const_cast<char*>("alt:down"),
        const_cast<char*>("tab"), const_cast<char*>("alt:up"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path, nullptr, nullptr, arguments, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SwayBindingsSession, ACommandListWithQuotedSeparatorsComesBackAsTheUserWroteIt) {
    char pattern[] = "/tmp/velmora-sway-state.XXXXXX";
    const std::filesystem::path state = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::unique_ptr<SwayIpc> sway = SwayIpc::connect(swaySocketPath().value_or(""));
    ASSERT_TRUE(sway);
    WlTestClient window({"--title", "A"});
    ASSERT_TRUE(window.isReady());

    // As sway read it from the configuration.
    const std::set<std::string> expected {"one;two", "three,four", "it's"};
    ASSERT_TRUE(pressAltTab());
    ASSERT_EQ(focusedMarks(*sway), expected);
    ASSERT_EQ(sway->runCommand("unmark"), true);

    const SwayBindings bindings = SwayBindings::forUser();
    ASSERT_EQ(bindings.disable(1), 0);
    ASSERT_TRUE(pressAltTab());
    EXPECT_TRUE(focusedMarks(*sway).empty()) << "taken away";

    ASSERT_EQ(bindings.restore(1), 0);
    EXPECT_TRUE(focusedMarks(*sway).empty()) << "none of the bound commands ran at restore";
    ASSERT_TRUE(pressAltTab());
    EXPECT_EQ(focusedMarks(*sway), expected);

    EXPECT_TRUE(test::closeAllSwayWindows());
    std::filesystem::remove_all(state);
}

} // namespace
} // namespace velmora::wayland
