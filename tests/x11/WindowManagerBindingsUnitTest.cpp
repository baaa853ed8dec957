// Tests of recognising the desktop and of editing Openbox's switching keybinds.
// The keybinds go out of a configuration and back without disturbing the rest of the file.
#include "platform/x11/ConfigFileBindings.h"
#include "platform/x11/OpenboxKeybinds.h"
#include "platform/x11/WindowManagerBindings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace velmora::x11;

namespace {

TEST(RecogniseDesktop, ByTheRunningWindowManagerElseByTheDesktopName) {
    struct Case {
        std::string_view windowManager;
        std::string_view currentDesktop;
        std::optional<Desktop> desktop;
    };
    const Case cases[] = {
        {"Openbox", "", Desktop::openbox},
        {"openbox", "", Desktop::openbox},
        {"Xfwm4", "", Desktop::xfce},
        {"KWin", "", Desktop::kde},
        {"GNOME Shell", "", Desktop::gnome},
        {"Mutter", "", Desktop::gnome},
        {"Mutter (Budgie)", "", Desktop::gnome},
        // GNOME's keys, switched off the way Metacity lets go of them.
        {"Metacity", "", Desktop::metacity},
        // Forks with settings of their own (Cinnamon's muffin, MATE's marco): not GNOME's keys.
        {"Mutter (Muffin)", "GNOME", Desktop::cinnamon},
        {"Metacity (Marco)", "GNOME", Desktop::mate},
        {"Marco", "", std::nullopt},
        {"GNOME Shell (test build)", "", std::nullopt},
        {"Fluxbox", "", Desktop::fluxbox},
        {"IceWM 3.3.1 (Linux/x86_64)", "", Desktop::icewm},
        {"IceWMx", "", std::nullopt},
        {"i3", "", Desktop::i3},
        // The running window manager owns the bindings, whatever the session is called.
        {"Openbox", "GNOME", Desktop::openbox},
        {"KWin", "XFCE", Desktop::kde},
        {"", "ubuntu:GNOME", Desktop::gnome},
        {"", "XFCE", Desktop::xfce},
        {"", "LXDE", Desktop::openbox},
        {"", "KDE", Desktop::kde},
        {"", "MATE", Desktop::mate},
        {"", "X-Cinnamon", Desktop::cinnamon},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recogniseDesktop(c.windowManager, c.currentDesktop), c.desktop)
            << c.windowManager << " / " << c.currentDesktop;
}

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// A record that cannot be read must neither crash the application (at every start) nor its
// watchdog: it is set aside beside itself for the user, and the switch goes on as without one.
TEST(WindowManagerBindingsState, ARecordThatCannotBeReadIsSetAsideInsteadOfCrashing) {
    const std::filesystem::path directory
        = std::filesystem::temp_directory_path() / ("velmora-state-" + std::to_string(getpid()));
    std::filesystem::remove_all(directory);
    WindowManagerBindings bindings;
    bindings.desktop = Desktop::openbox;
    bindings.stateFile = directory / "window-manager-bindings.json";
    bindings.openboxConfig = directory / "rc.xml";
    bindings.openboxSystemConfig = directory / "none.xml";
    bindings.reconfigureOpenbox = [] {};
    const std::string unreadable[] = {
        "not json",
        "[1, 2]",
        R"({"openbox": 5})",
        R"({"openbox": {"path": "/x", "removed": []}})",
        R"({"openbox": {"path": "/x", "original": null, "source": "", "written": "", "removed": {"1": [3]}}})",
        R"({"gsettings": 5})",
        R"({"gsettings": [{"hotKey": "1", "key": "switch-windows", "value": null}]})",
        R"({"gsettings": [{"hotKey": 1, "key": "switch-windows", "value": 3}]})",
        R"({"xfconf": [{"hotKey": 1, "property": 7, "value": "x"}]})",
        R"({"kglobalaccel": [{"hotKey": 1, "action": ["a"], "keys": []}]})",
        R"({"kglobalaccel": [7]})",
        R"({"files": [{"hotKey": 1, "desktop": "i3", "path": "/x", "created": "no", "source": "", "appended": ""}]})",
        R"({"gsettings": [{"hotKey": 1, "schema": 5, "key": "switch-windows", "value": null}]})",
    };
    using Step = std::function<void()>;
    const std::pair<const char*, Step> steps[] = {
        {"isSwitchedOff", [&] { EXPECT_FALSE(bindings.isSwitchedOff(1)); }},
        {"hasSwitchedOff", [&] { EXPECT_FALSE(bindings.hasSwitchedOff()); }},
        {"restore", [&] { EXPECT_EQ(bindings.restore(1), 0); }},
        // Openbox has no rc.xml to change here: nothing switched off, and no new record.
        {"disable", [&] { EXPECT_EQ(bindings.disable(1), -1); }},
    };
    for (const std::string& contents : unreadable) {
        for (const auto& [name, step] : steps) {
            std::filesystem::remove_all(directory);
            std::filesystem::create_directories(directory);
            std::ofstream(bindings.stateFile) << contents;
            EXPECT_NO_THROW(step()) << name << ": " << contents;
            EXPECT_FALSE(std::filesystem::exists(bindings.stateFile)) << name << ": " << contents;
            const std::filesystem::path aside = directory / "window-manager-bindings.json.unreadable";
            EXPECT_EQ(contentsOf(aside), contents) << name;
        }
    }
    // A second one does not take the place of the first.
    std::ofstream(bindings.stateFile) << "second";
    EXPECT_EQ(bindings.restore(1), 0);
    EXPECT_EQ(contentsOf(directory / "window-manager-bindings.json.unreadable"),
        unreadable[std::size(unreadable) - 1]);
    EXPECT_EQ(contentsOf(directory / "window-manager-bindings.json.unreadable-2"), "second");
    std::filesystem::remove_all(directory);
}

// Each window manager's switching lines go off with a mark of their hot key and come back exactly,
// also when the user has edited the file meanwhile; other lines stay as they were.
TEST(ConfigFileBindings, SwitchesOffOnlyTheSwitchingLinesAndBringsTheTextBackExactly) {
    struct Case {
        Desktop desktop;
        std::int32_t hotKey;
        std::string text;
        std::string off;
    };
    const Case cases[] = {
        {Desktop::fluxbox, 1,
            "# alt-tab\nMod1 Tab :NextWindow {groups} (workspace=[current])\nMod1 Shift Tab :PrevWindow "
            "{groups}\n"
            "Mod4 Tab :NextTab\n  mod4 n :nextgroup\n! Mod1 Tab :NextWindow\nMod1 x :Exec echo NextWindow",
            "# alt-tab\n#velmora-off-1# Mod1 Tab :NextWindow {groups} (workspace=[current])\n"
            "#velmora-off-1# Mod1 Shift Tab :PrevWindow {groups}\nMod4 Tab :NextTab\n#velmora-off-1#   mod4 "
            "n :nextgroup\n"
            "! Mod1 Tab :NextWindow\nMod1 x :Exec echo NextWindow"},
        // Both directions go with hot key 1 (one reload of Fluxbox's keys).
        {Desktop::fluxbox, 2, "Mod1 Shift Tab :PrevWindow {groups}\n",
            "Mod1 Shift Tab :PrevWindow {groups}\n"},
        {Desktop::fluxbox, 6, "Mod1 Tab :NextWindow\n", "Mod1 Tab :NextWindow\n"},
        // i3: through variables, whatever the modifiers' order and case; not in a mode, not Super+Tab.
        {Desktop::i3, 1,
            "set $mod Mod1\nbindsym $mod+Tab focus next\nbindsym --release Tab+mod1 focus right\n"
            "bindsym Mod4+Tab focus next\nbindsym $mod+Shift+Tab focus prev\nmode \"x\" {\n  bindsym "
            "Mod1+Tab mode default\n}\n",
            "set $mod Mod1\n#velmora-off-1# bindsym $mod+Tab focus next\n#velmora-off-1# bindsym --release "
            "Tab+mod1 focus right\n"
            "bindsym Mod4+Tab focus next\nbindsym $mod+Shift+Tab focus prev\nmode \"x\" {\n  bindsym "
            "Mod1+Tab mode default\n}\n"},
        {Desktop::i3, 2, "bindsym Mod1+Shift+Tab focus prev",
            "#velmora-off-2# bindsym Mod1+Shift+Tab focus prev"},
        // IceWM: an override of its own after the user's text (which may lack its last line's end),
        // all with hot key 1 (one restart of IceWM).
        {Desktop::icewm, 1, "",
            "#velmora-off-1# switched off while Velmora runs\n"
            "KeySysSwitchNext=\"\"\nKeySysSwitchLast=\"\"\nKeySysSwitchClass=\"\"\n"},
        {Desktop::icewm, 1, "Theme=x",
            "Theme=x\n#velmora-off-1# switched off while Velmora runs\n"
            "KeySysSwitchNext=\"\"\nKeySysSwitchLast=\"\"\nKeySysSwitchClass=\"\"\n"},
        {Desktop::icewm, 6, "Theme=x", "Theme=x"},
    };
    for (const Case& c : cases) {
        const ConfigFileBindings::Edit edit = ConfigFileBindings::switchOff(c.desktop, c.text, c.hotKey);
        EXPECT_EQ(edit.text, c.off) << c.text;
        EXPECT_EQ(ConfigFileBindings::switchOn(edit.text, c.hotKey, edit.appended), c.text) << c.text;
        // Switching off what is off changes nothing more (IceWM's override is appended once per record).
        if (c.desktop != Desktop::icewm) {
            EXPECT_EQ(ConfigFileBindings::switchOff(c.desktop, edit.text, c.hotKey).text, edit.text);
        }
        // The user's lines added meanwhile stay.
        EXPECT_EQ(ConfigFileBindings::switchOn("# mine\n" + edit.text, c.hotKey, edit.appended),
            "# mine\n" + c.text);
    }
}

constexpr std::string_view configuration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard>
    <chainQuitKey>C-g</chainQuitKey>
    <!-- <keybind key="W-Tab"><action name="NextWindow"/></keybind> -->
    <keybind key="A-Tab">
      <action name="NextWindow"><finalactions><action name="Focus"/></finalactions></action>
    </keybind>
    <keybind key="W-x"/>
    <keybind key="C-a">
      <keybind key="Tab"><action name="NextWindow"/></keybind>
    </keybind>
    <keybind key="A-S-Tab"><action name="previouswindow"/></keybind>
    <keybind key="W-e"><action name="Execute"><command>echo NextWindow</command></action></keybind>
    <keybind key="C-A-Tab"><action name="NextWindow"><panels>yes</panels></action></keybind>
  </keyboard>
  <menu><file>menu.xml</file></menu>
</openbox_config>
)";

TEST(OpenboxKeybinds, TakesOutOnlyTheKeybindsWhoseOwnActionSwitches) {
    const std::vector<std::string> actions {"NextWindow", "PreviousWindow"};
    const OpenboxKeybinds::Removal removal = OpenboxKeybinds::remove(configuration, actions);
    EXPECT_EQ(removal.text, R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard>
    <chainQuitKey>C-g</chainQuitKey>
    <!-- <keybind key="W-Tab"><action name="NextWindow"/></keybind> -->
    <keybind key="W-x"/>
    <keybind key="C-a">
      <keybind key="Tab"><action name="NextWindow"/></keybind>
    </keybind>
    <keybind key="W-e"><action name="Execute"><command>echo NextWindow</command></action></keybind>
  </keyboard>
  <menu><file>menu.xml</file></menu>
</openbox_config>
)");
    const std::vector<std::string> removed {
        "    <keybind key=\"A-Tab\">\n"
        "      <action name=\"NextWindow\"><finalactions><action name=\"Focus\"/></finalactions></action>\n"
        "    </keybind>\n",
        "    <keybind key=\"A-S-Tab\"><action name=\"previouswindow\"/></keybind>\n",
        "    <keybind key=\"C-A-Tab\"><action name=\"NextWindow\"><panels>yes</panels></action></keybind>\n",
    };
    EXPECT_EQ(removal.keybinds, removed);

    // Put back at the end of <keyboard>, in their own lines.
    const std::string reinserted = OpenboxKeybinds::reinsert(removal.text, removal.keybinds).value_or("");
    const auto keyboardEnd = reinserted.find("  </keyboard>");
    ASSERT_NE(keyboardEnd, std::string::npos);
    EXPECT_EQ(reinserted.substr(0, keyboardEnd),
        removal.text.substr(0, removal.text.find("  </keyboard>")) + removed[0] + removed[1] + removed[2]);
    EXPECT_EQ(OpenboxKeybinds::remove(reinserted, actions).text, removal.text);
}

TEST(OpenboxKeybinds, LeavesTextItCannotReadAsItIs) {
    const std::string broken
        = "<openbox_config><keyboard><keybind key=\"A-Tab\"><action name=\"NextWindow\"/>"
          "</keyboard></openbox_config>";
    const std::vector<std::string> actions {"NextWindow"};
    const OpenboxKeybinds::Removal removal = OpenboxKeybinds::remove(broken, actions);
    EXPECT_EQ(removal.text, broken);
    EXPECT_TRUE(removal.keybinds.empty());
    // No place to put them back: neither in broken text nor without <keyboard>.
    const std::vector<std::string> keybinds {"<keybind key=\"A-Tab\"/>"};
    EXPECT_EQ(OpenboxKeybinds::reinsert(broken, keybinds), std::nullopt);
    EXPECT_EQ(OpenboxKeybinds::reinsert("<openbox_config><menu/></openbox_config>", keybinds), std::nullopt);
}

// Found by fuzzing: bytes that are not UTF-8 (a Latin-1 comment, say) came back as U+FFFD, so
// taking the bindings out rewrote parts of the file nobody edited.
TEST(OpenboxKeybinds, LeavesTextThatIsNotUtf8AsItIs) {
    const std::string latin1 = "<openbox_config><!-- caf\xe9 --><keyboard><keybind key=\"A-Tab\">"
                               "<action name=\"NextWindow\"/></keybind></keyboard></openbox_config>";
    const std::vector<std::string> actions {"NextWindow"};
    const OpenboxKeybinds::Removal removal = OpenboxKeybinds::remove(latin1, actions);
    EXPECT_EQ(removal.text, latin1);
    EXPECT_TRUE(removal.keybinds.empty());
    const std::vector<std::string> keybinds {"<keybind key=\"A-Tab\"/>"};
    EXPECT_EQ(OpenboxKeybinds::reinsert(latin1, keybinds), std::nullopt);
}

} // namespace
