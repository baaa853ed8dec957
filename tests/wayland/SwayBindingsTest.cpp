// The user's own sway bindings on the switching keys: read from the configuration as sway reads
// it, taken away with a record first, and given back exactly (each command one quoted argument,
// which SwayBindingsSessionTest checks sway reads back as written).
#include "platform/wayland/SwayBindings.h"

#include "platform/BindingsStateFile.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace velmora::wayland {
namespace {

const KeyModifiers alt = KeyModifiers::option;
const KeyModifiers altShift = KeyModifiers::option | KeyModifiers::shift;

constexpr std::string_view config = R"(# sway configuration
set $mod Mod1
set $mode_move "move"
set $modifier Mod4
bindsym $mod+Tab focus next
bindsym --release $mod+Shift+Tab \
    focus prev
# bindsym $mod+grave commented out
bindsym --no-warn --to-code {
    $mod+grave exec swaymsg '[app_id="foot"] focus'
    $modifier+Tab workspace back_and_forth
}
mode $mode_move {
    bindsym $mod+Tab focus left
    bindsym Escape mode default
}
bindsym $mod+Tab exec notify-send "Alt Tab"
bar {
    status_command while date; do sleep 1; done
}
bindsym Mod1+Shift+Tab focus prev
)";

TEST(SwayBindingsTest, TheDefaultModesBindingsAreReadAsSwayReadsThem) {
    const std::vector<SwayBinding> expected {
        {{}, "Mod1+Tab", "focus next"},
        {{"--release"}, "Mod1+Shift+Tab", "focus prev"},
        {{"--no-warn", "--to-code"}, "Mod1+grave", R"(exec swaymsg '[app_id="foot"] focus')"},
        {{"--no-warn", "--to-code"}, "Mod4+Tab", "workspace back_and_forth"},
        {{}, "Mod1+Tab", R"(exec notify-send "Alt Tab")"},
        {{}, "Mod1+Shift+Tab", "focus prev"},
    };
    EXPECT_EQ(parseSwayBindings(config), expected);
    // Nothing to read.
    EXPECT_TRUE(parseSwayBindings("").empty());
    EXPECT_TRUE(parseSwayBindings("bindsym\nbindsym Mod1+Tab\n}\n}\n").empty());
}

TEST(SwayBindingsTest, ACombinationIsExactlyItsModifiersAndItsKey) {
    struct Case {
        std::string_view combination;
        KeyModifiers modifiers;
        std::string_view key;
        bool matches;
    };
    const Case cases[] {
        {"Mod1+Tab", alt, "Tab", true},
        {"alt+tab", alt, "Tab", true},
        {"Shift+Mod1+Tab", altShift, "Tab", true},
        {"Mod1+Shift+Tab", alt, "Tab", false},
        {"Mod1+Tab", altShift, "Tab", false},
        {"Mod1+Control+Tab", alt, "Tab", false},
        {"Mod3+Tab", alt, "Tab", false},
        {"Mod1+grave", alt, "Tab", false},
        {"Tab", alt, "Tab", false},
        {"Mod1+", alt, "Tab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCombination(c.combination, c.modifiers, c.key), c.matches) << c.combination;
    EXPECT_EQ(swayCombination(altShift, "Tab"), "Mod1+Shift+Tab");
    EXPECT_TRUE(isCombination(swayCombination(KeyModifiers::command | KeyModifiers::control, "grave"),
        KeyModifiers::command | KeyModifiers::control, "grave"));
}

class SwayTakeoverTest : public testing::Test {
protected:
    SwayTakeoverTest() {
        char pattern[] = "/tmp/velmora-sway-bindings.XXXXXX";
        directory = mkdtemp(pattern);
        bindings.stateFile = directory / "velmora" / "window-manager-bindings.json";
        std::filesystem::create_directories(bindings.stateFile.parent_path());
        bindings.readConfig = [this]() -> std::optional<std::string> {
            if (!isAnswering)
                return std::nullopt;
            return configText;
        };
        bindings.runCommand = [this](const std::string& command) -> std::optional<bool> {
            if (!isAnswering)
                return std::nullopt;
            commands.push_back(command);
            return true;
        };
    }
    ~SwayTakeoverTest() override { std::filesystem::remove_all(directory); }

    std::filesystem::path directory;
    SwayBindings bindings;
    std::vector<std::string> commands;
    bool isAnswering = true;
    std::string configText {config};
};

TEST_F(SwayTakeoverTest, TheUsersBindingsAreRecordedThenUnboundAndComeBackExactly) {
    // Alt+Tab twice in the configuration: the later one is what sway has.
    EXPECT_EQ(bindings.disable(1), 0);
    EXPECT_EQ(commands, std::vector<std::string> {"unbindsym Mod1+Tab"});
    EXPECT_TRUE(bindings.isSwitchedOff(1));
    // Alt+Shift+Tab on press and on release are two bindings.
    commands.clear();
    EXPECT_EQ(bindings.disable(2), 0);
    EXPECT_EQ(commands,
        (std::vector<std::string> {"unbindsym Mod1+Shift+Tab", "unbindsym --release Mod1+Shift+Tab"}));

    // Off already: the record is kept as it is, nothing is sent.
    commands.clear();
    EXPECT_EQ(bindings.disable(1), 0);
    EXPECT_TRUE(commands.empty());

    // Another process (the watchdog) restores from the file alone.
    SwayBindings watchdog = bindings;
    watchdog.readConfig = [] { return std::optional<std::string>(); };
    EXPECT_EQ(watchdog.restore(1), 0);
    EXPECT_EQ(commands, std::vector<std::string> {R"(bindsym Mod1+Tab "exec notify-send "'"Alt Tab"')"});
    EXPECT_FALSE(bindings.isSwitchedOff(1));
    EXPECT_TRUE(bindings.isSwitchedOff(2));
    commands.clear();
    EXPECT_EQ(watchdog.restore(2), 0);
    EXPECT_EQ(commands,
        (std::vector<std::string> {
            R"(bindsym Mod1+Shift+Tab "focus prev")", R"(bindsym --release Mod1+Shift+Tab "focus prev")"}));
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile)) << "nothing left to restore";
}

// A user who bound the switching keys by key code (xkb's: Tab is 23, the key above it 49).
constexpr std::string_view keyCodeConfig = R"(set $mod Mod1
bindsym $mod+Tab exec notify-send "Alt Tab"
bindcode $mod+23 focus next
bindcode --release {
    $mod+Shift+23 focus prev
    Mod1+49 focus parent
}
bindcode Mod1+24 kill
mode "resize" {
    bindcode Mod1+23 focus left
}
)";

TEST(SwayBindingsTest, BindcodeLinesAreReadAndMatchedByKeyPosition) {
    const std::vector<SwayBinding> expected {
        {{}, "Mod1+Tab", R"(exec notify-send "Alt Tab")", false},
        {{}, "Mod1+23", "focus next", true},
        {{"--release"}, "Mod1+Shift+23", "focus prev", true},
        {{"--release"}, "Mod1+49", "focus parent", true},
        {{}, "Mod1+24", "kill", true},
    };
    EXPECT_EQ(parseSwayBindings(keyCodeConfig), expected);

    struct Case {
        std::string_view combination;
        KeyModifiers modifiers;
        bool matches;
    };
    const Case cases[] {
        {"Mod1+23", alt, true},
        {"Shift+Mod1+23", altShift, true},
        {"Mod1+023", alt, true},
        {"Mod1+Shift+23", alt, false},
        {"Mod1+24", alt, false},
        {"Mod1+Tab", alt, false},
        {"Mod1+23x", alt, false},
        {"Mod1+BTN_LEFT", alt, false},
        {"Mod1+", alt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isKeyCodeCombination(c.combination, c.modifiers, 23), c.matches) << c.combination;
    // A bindcode line is on a key only where its code is known; a bindsym line by its keysym.
    const SwayBinding byCode {{}, "Mod1+23", "focus next", true};
    EXPECT_TRUE(isBindingOn(byCode, alt, "Tab", 23));
    EXPECT_FALSE(isBindingOn(byCode, alt, "Tab", std::nullopt));
    EXPECT_FALSE(isBindingOn({{}, "Mod1+23", "focus next", false}, alt, "Tab", 23));
}

TEST_F(SwayTakeoverTest, BindcodeBindingsAreTakenOverAndGivenBackAsBindcode) {
    configText = keyCodeConfig;
    EXPECT_EQ(bindings.disable(1), 0);
    EXPECT_EQ(commands, (std::vector<std::string> {"unbindsym Mod1+Tab", "unbindcode Mod1+23"}));
    commands.clear();
    EXPECT_EQ(bindings.disable(6), 0);
    EXPECT_EQ(commands, std::vector<std::string> {"unbindcode --release Mod1+49"});

    // Velmora binds Alt+Tab and Alt+Shift+Tab; the watchdog gives the user's Alt+Shift+23 back,
    // which was never taken over, and leaves Alt+23 to restore().
    ASSERT_TRUE(bindings.recordOwn({{alt, "Tab", std::uint8_t {23}}, {altShift, "Tab", std::uint8_t {23}}}));
    commands.clear();
    EXPECT_EQ(bindings.removeRecordedOwn(), 0);
    EXPECT_EQ(commands,
        (std::vector<std::string> {"unbindsym Mod1+Tab", "unbindsym Mod1+Shift+Tab",
            R"(bindcode --release Mod1+Shift+23 "focus prev")"}));

    SwayBindings watchdog = bindings;
    watchdog.readConfig = [] { return std::optional<std::string>(); };
    commands.clear();
    EXPECT_EQ(watchdog.restore(1), 0);
    EXPECT_EQ(watchdog.restore(6), 0);
    EXPECT_EQ(commands,
        (std::vector<std::string> {R"(bindsym Mod1+Tab "exec notify-send "'"Alt Tab"')",
            R"(bindcode Mod1+23 "focus next")", R"(bindcode --release Mod1+49 "focus parent")"}));
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile)) << "nothing left to restore";
}

TEST_F(SwayTakeoverTest, ASwayThatDoesNotAnswerKeepsTheRecordForLater) {
    // Bound with --to-code in a block: the options come back with it.
    EXPECT_EQ(bindings.disable(6), 0);
    EXPECT_EQ(commands, std::vector<std::string> {"unbindsym --no-warn --to-code Mod1+grave"});

    isAnswering = false;
    EXPECT_EQ(bindings.restore(6), -1);
    EXPECT_TRUE(bindings.isSwitchedOff(6));
    EXPECT_EQ(bindings.disable(1), -1) << "the configuration cannot be read";
    EXPECT_FALSE(bindings.isSwitchedOff(1));

    isAnswering = true;
    commands.clear();
    EXPECT_EQ(bindings.restore(6), 0);
    EXPECT_EQ(commands,
        std::vector<std::string> {
            R"(bindsym --no-warn --to-code Mod1+grave "exec swaymsg '[app_id="'"foot"] focus'"'")"});
    // A hot key the user never bound is off with nothing to record, and nothing to restore.
    bindings.readConfig = [] { return std::optional<std::string>("bindsym Mod4+Return exec foot\n"); };
    commands.clear();
    EXPECT_EQ(bindings.disable(1), 0);
    EXPECT_EQ(bindings.restore(1), 0);
    EXPECT_TRUE(commands.empty());
}

TEST_F(SwayTakeoverTest, VelmorasOwnBindingsAreRecordedAndTheWatchdogTakesThemAway) {
    // Alt+Tab taken over; Alt+Shift+Tab and Super+Tab the user's but not taken over.
    EXPECT_EQ(bindings.disable(1), 0);
    ASSERT_TRUE(bindings.recordOwn({{KeyModifiers::option, "Tab"},
        {KeyModifiers::option | KeyModifiers::shift, "Tab"}, {KeyModifiers::command, "Tab"}}));
    commands.clear();

    const SwayBindings watchdog = bindings;
    EXPECT_EQ(watchdog.removeRecordedOwn(), 0);
    // The user's others come back from the configuration, in its order; Alt+Tab waits for restore().
    EXPECT_EQ(commands,
        (std::vector<std::string> {"unbindsym Mod1+Tab", "unbindsym Mod1+Shift+Tab", "unbindsym Mod4+Tab",
            R"(bindsym --release Mod1+Shift+Tab "focus prev")",
            R"(bindsym --no-warn --to-code Mod4+Tab "workspace back_and_forth")",
            R"(bindsym Mod1+Shift+Tab "focus prev")"}));
    commands.clear();
    EXPECT_EQ(watchdog.removeRecordedOwn(), 0);
    EXPECT_TRUE(commands.empty()) << "forgotten once taken away";
    EXPECT_EQ(watchdog.restore(1), 0);
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile)) << "nothing left to restore";
}

} // namespace
} // namespace velmora::wayland
