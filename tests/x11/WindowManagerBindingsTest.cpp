// Tests of the window manager's own switching bindings on real desktops' stores.
// GNOME's keys on dconf, Xfce's shortcuts in xfconfd, and a running Openbox's rc.xml, switched
// off and restored, also by the watchdog after the application is killed. Runs in tests/x11/private-session
// and an X session without a window manager (each test starts the Openbox it needs); this executable is also
// the application and the watchdog that its tests start.
#include "platform/x11/WindowManagerBindings.h"

#include "ChildProcess.h"
#include "app/input/NativeSwitcherGuard.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/Platform.h"
#include "platform/x11/Command.h"
#include "platform/x11/KGlobalAccelShortcuts.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11HotKeys.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs WindowManagerBindings and the switch and guard built on it against live stores and services
// instead of mocks. The usual course is to seed a store with a user's values, disable hot keys,
// look at the store and often at whether Alt+Tab can be grabbed, then restore and compare with the
// seed. What links the processes is the record in bindings.stateFile: the test, a child
// application and a watchdog all work on it, and it outlives a kill. The desktop, whether set on
// bindings, in the environment or by a window manager's check window, has to be in place before
// the first disable. main picks the role of the process from its arguments.
extern char** environ;

using namespace velmora;
using namespace velmora::test;
using namespace velmora::x11;
using namespace std::chrono_literals;

namespace {

// The argument with which main takes the part of the application instead of running the tests.
constexpr const char* disableAndWait = "--disable-and-wait";
// Ends in a slash because key names are appended to it directly, and because dconf takes a path as
// a directory for "reset -f" only with that slash.
constexpr const char* keybindings = "/org/gnome/desktop/wm/keybindings/";
constexpr const char* xfceChannel = "xfce4-keyboard-shortcuts";
// A hardware keycode, not a keysym: it goes to the X server as it is, with no keymap lookup
// between.
constexpr xcb_keycode_t tabKey = 23;

const std::filesystem::path sourceDirectory = VELMORA_TEST_SOURCE_DIR;
// Read during static initialisation, before a test replaces the variable, so that TearDown can put
// it back. The condition keeps a null pointer out of std::string; an unset variable comes back as
// an empty one, which the XDG base directory rules treat the same.
const std::string sessionConfigDirectories
    = std::getenv("XDG_CONFIG_DIRS") ? std::getenv("XDG_CONFIG_DIRS") : "";

// Gives nullopt for a file that cannot be opened and an empty string for an empty one, so
// comparing the result with expected text also fails when the file is missing.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before another process is started or told to read it.
    std::ofstream(path) << contents;
}

// Output of a command that must succeed, without its final newline.
std::string commandOutput(const std::vector<std::string>& argv) {
    // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value; the caller goes on with whatever output there was. The failure message names argv[1],
    // so a command needs at least one argument.
    const auto result = runCommand(argv);
    EXPECT_TRUE(result && result->exitStatus == 0) << argv[0] << " " << argv[1];
    std::string output = result ? result->output : std::string();
    if (output.ends_with('\n'))
        output.pop_back();
    return output;
}

// The user's own value of a GNOME key as dconf holds it; empty when the default applies.
std::string dconfValue(const std::string& key) {
    // dconf prints nothing and still succeeds for a key without a value of its own, so a default
    // shows up as "" while a key switched off shows up as "@as []".
    return commandOutput({"dconf", "read", keybindings + key});
}

// Keeps two cases apart: nullopt when the query fails, as for a property that does not exist, and
// "" for a property that exists and is bound to nothing. The tests for switched-off shortcuts rely
// on the second.
std::optional<std::string> xfconfValue(const std::string& property) {
    const auto result = runCommand({"xfconf-query", "-c", xfceChannel, "-p", property});
    if (!result || result->exitStatus != 0)
        return std::nullopt;
    // Without a newline, find gives npos and substr takes the whole output.
    return result->output.substr(0, result->output.find('\n'));
}

// Tries the condition at least once, then about every 10 ms for ten seconds. The deadline is
// looked at only between tries, so a condition that blocks can hold the wait longer. Needed
// wherever another process does the work, since its effect shows some time after the call that
// caused it.
template<typename Condition> bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Gives a test its own directory, X connection and bindings. The state file is not in that
// directory: a child application is not told the directory, yet the tests watch its record through
// bindings.stateFile, so it has to be removed separately.
class WindowManagerBindingsTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs at the same time apart; what an earlier process with the same
        // id left behind is removed first.
        directory = std::filesystem::temp_directory_path() / ("velmora-bindings-" + std::to_string(getpid()));
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        connection = X11Connection::open();
        ASSERT_TRUE(connection);
        bindings = WindowManagerBindings::forUser(std::nullopt, std::nullopt);
    }

    // Also runs after a failed assertion, so nothing here may depend on how far the test came.
    // Openbox ends before its configuration is deleted, and the record goes too, or the next test
    // would start with bindings that count as switched off.
    void TearDown() override {
        stopOpenbox();
        std::filesystem::remove_all(directory);
        std::filesystem::remove(bindings.stateFile);
        unsetenv("XDG_CURRENT_DESKTOP");
        setenv("XDG_CONFIG_DIRS", sessionConfigDirectories.c_str(), 1);
    }

    // Returns once Openbox has both named itself and taken its keys. The configuration it is given
    // must bind Alt+Tab, or the second wait runs out. An assertion that fails here leaves only
    // this helper, not the test that called it.
    void startOpenbox(const std::vector<std::string>& options) {
        std::vector<std::string> argv {"openbox", "--sm-disable"};
        argv.insert(argv.end(), options.begin(), options.end());
        openbox = spawn(argv);
        // The check window of an Openbox that has ended may still be named on the root.
        ASSERT_TRUE(waitUntil([&] {
            const auto check
                = connection->windowProperty(connection->root(), connection->atoms().netSupportingWmCheck);
            return check && connection->utf8String(*check, connection->atoms().netWmName) == "Openbox";
        })) << "Openbox did not start";
        // The name alone is not enough: until the grab exists, a test that waits for Alt+Tab to
        // become free would succeed without anything having been switched off.
        ASSERT_TRUE(waitUntil([&] { return !canGrabAltTab(); })) << "Openbox does not hold Alt+Tab";
    }

    void stopOpenbox() {
        // -1 stands for no Openbox, and kill(-1, ...) would signal every process this user may
        // signal. The guard also makes a second call harmless.
        if (openbox <= 0)
            return;
        kill(openbox, SIGTERM);
        waitpid(openbox, nullptr, 0);
        openbox = -1;
    }

    // Back to the system's defaults alone.
    void resetXfceShortcuts() {
        // Resets everything below the base recursively. The exit status is not looked at, so a
        // base with nothing to reset does not fail the test.
        for (const char* base : {"/xfwm4/custom", "/commands/custom"})
            runCommand({"xfconf-query", "-c", xfceChannel, "-p", base, "-r", "-R"});
    }

    // False while another client (Openbox with its own switching) holds Alt+Tab. The ungrab
    // follows the grab at once, without a round trip between: a grab held while Openbox re-grabs
    // its keys would take Alt+Tab from it for good.
    bool canGrabAltTab() {
        xcb_connection_t* c = connection->get();
        // Asks for Alt+Tab with exactly the Alt modifier. The server refuses with an error when
        // another client already holds this combination, and that refusal is the answer wanted
        // here.
        const xcb_void_cookie_t grab = xcb_grab_key_checked(
            c, 1, connection->root(), XCB_MOD_MASK_1, tabKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_ungrab_key(c, tabKey, connection->root(), XCB_MOD_MASK_1);
        // This is where the test waits for the server, after both requests have been queued. When
        // the grab was refused, the ungrab changes nothing, as it releases only this client's own
        // grabs. The error belongs to the caller and must be freed.
        if (xcb_generic_error_t* error = xcb_request_check(c, grab)) {
            std::free(error);
            return false;
        }
        return true;
    }

    // A check window naming a window manager, as a running one sets it up; destroy it to end it.
    xcb_window_t fakeWindowManager(const std::string& name) {
        xcb_connection_t* c = connection->get();
        const xcb_window_t check = xcb_generate_id(c);
        // Input-only and outside the screen: it exists to carry properties and is never mapped.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, check, connection->root(), -1, -1, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, check, connection->atoms().netWmName,
            connection->intern("UTF8_STRING"), 8, std::uint32_t(name.size()), name.data());
        // EWMH wants the property on the root and on the check window itself, both naming the
        // check window. A reader can so tell a live window manager from an old id left on the
        // root.
        for (const xcb_window_t window : {check, connection->root()})
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection->atoms().netSupportingWmCheck,
                XCB_ATOM_WINDOW, 32, 1, &check);
        connection->sync();
        return check;
    }

    // Starts this executable as the application, which switches the hot keys off with the real
    // switch of this session and waits; kills it once it has, and collects it.
    void killApplicationAfterItDisabled(const std::function<void()>& whileDisabled) {
        int output = -1;
        // /proc/self/exe starts this same executable whatever the working directory is. Its output
        // is read through a pipe, and the line "disabled" marks the moment from which the bindings
        // may be checked.
        const pid_t application = spawn({"/proc/self/exe", disableAndWait}, &output);
        ASSERT_EQ(firstLine(output), "disabled");
        whileDisabled();
        // SIGKILL cannot be caught, so the application has no chance to restore anything itself;
        // what comes back afterwards is the watchdog's work. The application has ended when this
        // helper returns, but the restore may still be under way, so callers wait for its result.
        kill(application, SIGKILL);
        waitpid(application, nullptr, 0);
    }

    std::filesystem::path directory;
    std::shared_ptr<X11Connection> connection;
    WindowManagerBindings bindings;
    pid_t openbox = -1;
};

TEST_F(WindowManagerBindingsTest, GnomeKeysComeBackAsTheUserHadThem) {
    commandOutput({"dconf", "reset", "-f", keybindings});
    // The user's own values for two keys; the others keep the schema's defaults.
    commandOutput({"dconf", "write", keybindings + std::string("switch-applications"), "['<Alt>Tab']"});
    // "@as []" is GVariant text for an empty array of strings; the type has to be written out
    // because an empty list does not show it. It stands for a user who has switched this key off.
    commandOutput({"dconf", "write", keybindings + std::string("switch-group"), "@as []"});
    bindings.desktop = Desktop::gnome;

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.disable(hotKey), 0);
    for (const char* key : {"switch-applications", "switch-applications-backward", "switch-windows",
             "switch-windows-backward", "switch-group", "switch-group-backward"})
        EXPECT_EQ(dconfValue(key), "@as []") << key;
    // A key the user had switched off is off already: nothing of it is recorded.
    EXPECT_EQ(readFile(bindings.stateFile).value_or("").find("@as []"), std::string::npos);
    // Switching off again must not take the switched-off values for the user's.
    EXPECT_EQ(bindings.disable(1), 0);

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.restore(hotKey), 0);
    // Comes from the record, while switch-group below keeps its empty list because it was never
    // recorded.
    EXPECT_EQ(dconfValue("switch-applications"), "['<Alt>Tab']");
    EXPECT_EQ(dconfValue("switch-group"), "@as []");
    // An empty answer means that the key has no user value again. Writing the default's text into
    // it would look the same to the desktop at first, but would pin the key against later changes
    // of the default.
    for (const char* key : {"switch-applications-backward", "switch-windows", "switch-windows-backward",
             "switch-group-backward"})
        EXPECT_EQ(dconfValue(key), "") << key;
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile));
}

TEST_F(WindowManagerBindingsTest, GnomeKeysSurviveARestoreWithoutASessionBus) {
    commandOutput({"dconf", "reset", "-f", keybindings});
    commandOutput({"dconf", "write", keybindings + std::string("switch-applications"), "['<Super>Tab']"});
    bindings.desktop = Desktop::gnome;
    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        ASSERT_EQ(bindings.disable(hotKey), 0);

    // At logout: the application has ended and its session bus is gone when the watchdog restores.
    const pid_t ended = fork();
    // The child ends with _exit, so the copy of the test process runs no exit handlers and does
    // not flush buffered output a second time. Collecting it below leaves an id that belongs to an
    // ended process.
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(exitStatusWithin(ended, 5s), 0);
    // Copied into a string because setenv may invalidate the pointer getenv gave. The variable
    // must be set in this session.
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Nothing listens at this path, so connecting fails. The address is in place only while the
    // watchdog is spawned and inherits it; the test's own dconf commands need the real bus again
    // right after.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (directory / "gone").string()).c_str(), 1);
    const pid_t watchdog = spawn(
        {"/proc/self/exe", std::string(NativeSwitcherGuard::watchdogArgument), std::to_string(ended)});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    // The watchdog ends normally although it could not restore. The next two checks show what that
    // leaves: the key still off, and the record still there for a later restore.
    EXPECT_EQ(exitStatusWithin(watchdog, 30s), 0);
    EXPECT_EQ(dconfValue("switch-applications"), "@as []");
    EXPECT_TRUE(bindings.hasSwitchedOff());

    // The next takeover keeps the user's values, and the next restore brings them back.
    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.disable(hotKey), 0);
    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.restore(hotKey), 0);
    // The second disable found this key already at "@as []". Had it recorded that value over the
    // saved one, the user's Super+Tab would be lost here.
    EXPECT_EQ(dconfValue("switch-applications"), "['<Super>Tab']");
    EXPECT_EQ(dconfValue("switch-group"), "");
    EXPECT_FALSE(bindings.hasSwitchedOff());
}

TEST_F(WindowManagerBindingsTest, GnomeKeysWithAHungDconfServiceFailInsteadOfWaiting) {
    commandOutput({"dconf", "reset", "-f", keybindings});
    commandOutput({"dconf", "write", keybindings + std::string("switch-applications"), "['<Super>Tab']"});
    // Asks the bus which process owns dconf's name. The write just before has started the service,
    // so there is an owner. The answer is a type and a number, such as "uint32 4711", and the text
    // after the last space, "4711", is the process id.
    const std::string reply
        = commandOutput({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
            "/", "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:ca.desrt.dconf"});
    const pid_t service = std::stoi(reply.substr(reply.find_last_of(' ') + 1));
    bindings.desktop = Desktop::gnome;

    // A stopped process keeps its name on the bus but answers nothing, so a call to it hangs
    // instead of failing at once.
    ASSERT_EQ(kill(service, SIGSTOP), 0);
    // Runs on another thread so that the test can give up after 30 seconds if disable does not
    // return.
    auto disabling = std::async(std::launch::async, [&] { return bindings.disable(1); });
    const bool hasReturned = disabling.wait_for(30s) == std::future_status::ready;
    // Must come before the assertion. A future from std::async waits for its thread when
    // destroyed, so leaving the test with the service still stopped could block for good, and
    // later tests need the service as well.
    kill(service, SIGCONT);
    ASSERT_TRUE(hasReturned);
    // The call reports failure, yet the record stays, as the check below shows: a failed disable
    // may have changed something and still needs a restore.
    EXPECT_EQ(disabling.get(), -1);

    // The writes may still land once the service runs again: the saved record brings them back.
    EXPECT_TRUE(bindings.hasSwitchedOff());
    EXPECT_EQ(bindings.restore(1), 0);
    EXPECT_EQ(dconfValue("switch-applications"), "['<Super>Tab']");
}

TEST_F(WindowManagerBindingsTest, AnOpenboxFileThatCannotTakeTheBindingsBackKeepsThem) {
    const std::filesystem::path config = directory / "rc.xml";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(config, original);
    // No Openbox runs in this test; the file is named directly, and only its contents and the
    // record matter.
    bindings = WindowManagerBindings::forUser(Desktop::openbox, config);
    ASSERT_EQ(bindings.disable(1), 0);
    const std::string switchedOff = *readFile(config);

    // Edited meanwhile into something that has no place for them.
    for (const std::string& edited : {switchedOff.substr(0, switchedOff.size() / 2),
             std::string("<openbox_config><menu/></openbox_config>\n")}) {
        // The first text is cut in the middle and is no longer well-formed XML; the second is
        // well-formed but has no keyboard section. In both cases restore must fail, leave the file
        // byte for byte as it was and keep the record.
        writeFile(config, edited);
        EXPECT_EQ(bindings.restore(1), -1);
        EXPECT_EQ(readFile(config), edited);
        EXPECT_TRUE(bindings.hasSwitchedOff());
    }

    // Mended, with an edit of the user's: the bindings go back in, and the edit stays; restoring
    // once more (as after a restore that ended before its record was cleared) adds no second copy.
    const std::string mended = switchedOff + "<!-- mended -->\n";
    // The comment stands after the closing tag of the root element, outside what restore has to
    // change, so finding it at the end afterwards shows that the user's text was kept.
    writeFile(config, mended);
    EXPECT_EQ(bindings.restore(1), 0);
    const std::string restored = readFile(config).value_or("");
    EXPECT_TRUE(restored.ends_with("<!-- mended -->\n")) << restored;
    EXPECT_NE(restored.find("\"A-Tab\""), std::string::npos) << restored;
    EXPECT_FALSE(bindings.hasSwitchedOff());

    ASSERT_EQ(bindings.disable(1), 0);
    // Makes a record whose bindings are already back in the file: disable took them out and
    // recorded them, then this puts the restored text in place. The restore that follows must
    // change nothing and still succeed.
    writeFile(config, restored);
    EXPECT_EQ(bindings.restore(1), 0);
    EXPECT_EQ(readFile(config), restored);
}

TEST_F(WindowManagerBindingsTest, AnotherProcessChangingTheBindingsMakesChangesWait) {
    const std::filesystem::path config = directory / "rc.xml";
    writeFile(config, *readFile(sourceDirectory / "openbox-alt-tab-rc.xml"));
    bindings = WindowManagerBindings::forUser(Desktop::openbox, config);
    // Nothing has been disabled yet, so the directory may not exist, and O_CREAT creates the file
    // but not its directory.
    std::filesystem::create_directories(bindings.stateFile.parent_path());
    const int lock = open(bindings.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock belongs to the open file, not to the process. A second open of the same file in this
    // process therefore conflicts with it, and the test can stand in for another process.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    auto disabling = std::async(std::launch::async, [&] { return bindings.disable(1); });
    // Still waiting after 300 ms, neither failed nor gone ahead. Closing the only descriptor then
    // releases the lock, and disable finishes with 0.
    EXPECT_EQ(disabling.wait_for(300ms), std::future_status::timeout);
    close(lock);
    EXPECT_EQ(disabling.get(), 0);
    EXPECT_TRUE(bindings.hasSwitchedOff());
    EXPECT_EQ(bindings.restore(1), 0);
}

TEST_F(WindowManagerBindingsTest, XfceShortcutsComeBackAsTheUserHadThem) {
    resetXfceShortcuts();
    // Three switching shortcuts on keys with Tab, and two that must be left alone: a window
    // manager action that is not switching, and a switching action's name under /commands, where
    // the window manager's shortcuts are not kept.
    const std::map<std::string, std::string> shortcuts {
        {"/xfwm4/custom/<Control>Tab", "cycle_windows_key"},
        {"/xfwm4/custom/<Alt><Shift>Tab", "cycle_reverse_windows_key"},
        {"/xfwm4/custom/<Super>Tab", "switch_window_key"},
        {"/xfwm4/custom/<Alt>F4", "close_window_key"},
        {"/commands/custom/<Alt>Tab", "cycle_windows_key"},
    };
    for (const auto& [property, action] : shortcuts)
        commandOutput(
            {"xfconf-query", "-c", xfceChannel, "-p", property, "-n", "-t", "string", "-s", action});
    bindings.desktop = Desktop::xfce;

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.disable(hotKey), 0);
    // Bound to nothing, over whatever the system's defaults bind there.
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Control>Tab"), "");
    // The expected "" is a present but empty property. Had it been removed instead, a system
    // default for the same key would apply again, as the next test shows.
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt><Shift>Tab"), "");
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Super>Tab"), "");
    // Not window switching, or not the window manager's.
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt>F4"), "close_window_key");
    EXPECT_EQ(xfconfValue("/commands/custom/<Alt>Tab"), "cycle_windows_key");

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.restore(hotKey), 0);
    for (const auto& [property, action] : shortcuts)
        EXPECT_EQ(xfconfValue(property), action) << property;
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile));
}

TEST_F(WindowManagerBindingsTest, XfceShortcutsOfTheSystemsDefaultsAreOverriddenAndComeBack) {
    resetXfceShortcuts();
    // Read right after the reset, so the user has no value here: xfconf answers with the system's
    // default for the same property. Without such defaults the test would prove nothing.
    ASSERT_EQ(xfconfValue("/xfwm4/custom/<Alt>Tab"), "cycle_windows_key") << "no system defaults";
    bindings.desktop = Desktop::xfce;

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.disable(hotKey), 0);
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt>Tab"), "");
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt><Shift>Tab"), "");
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Super>Tab"), "");
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt>F4"), "close_window_key");

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.restore(hotKey), 0);
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt>Tab"), "cycle_windows_key");
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Alt><Shift>Tab"), "cycle_reverse_windows_key");
    EXPECT_EQ(xfconfValue("/xfwm4/custom/<Super>Tab"), "switch_window_key");
    EXPECT_FALSE(bindings.hasSwitchedOff());
}

TEST_F(WindowManagerBindingsTest, OpenboxOfAUserWithoutAnRcXmlLetsGoOfAltTabAndTakesItBack) {
    // Openbox reads the system-wide file while the user has none of their own.
    const std::filesystem::path systemDirectory = directory / "xdg";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(systemDirectory / "openbox" / "rc.xml", original);
    // Set before the bindings are made and before Openbox is spawned, so both look for the
    // system-wide file in the same place.
    setenv("XDG_CONFIG_DIRS", systemDirectory.c_str(), 1);
    bindings = WindowManagerBindings::forUser(Desktop::openbox, std::nullopt);
    // The test needs a user without a file of their own; disable then creates one, which takes
    // precedence over the system-wide file.
    ASSERT_FALSE(std::filesystem::exists(bindings.openboxConfig));
    startOpenbox({});

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(bindings.disable(hotKey), 0);
    const std::string switchedOff = readFile(bindings.openboxConfig).value_or("");
    // Matches the end of a quoted key such as "A-Tab" or "A-S-Tab", so no combination with Tab may
    // be left. A-F4 below shows that the other bindings came along into the user's file.
    EXPECT_EQ(switchedOff.find("-Tab\""), std::string::npos) << switchedOff;
    EXPECT_NE(switchedOff.find("A-F4"), std::string::npos) << switchedOff;
    // Openbox takes up the new file in its own time, so its release of the key has to be waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return canGrabAltTab(); }));

    // Forwards back on, backwards still off.
    EXPECT_EQ(bindings.restore(1), 0);
    const std::string halfway = readFile(bindings.openboxConfig).value_or("");
    EXPECT_NE(halfway.find("\"A-Tab\""), std::string::npos) << halfway;
    EXPECT_EQ(halfway.find("\"A-S-Tab\""), std::string::npos) << halfway;
    EXPECT_TRUE(waitUntil([&] { return !canGrabAltTab(); }));

    EXPECT_EQ(bindings.restore(2), 0);
    EXPECT_EQ(bindings.restore(6), 0);
    // With the last hot key back on, the file that disable had created is gone again. A copy left
    // there would hide later changes to the system-wide file.
    EXPECT_FALSE(std::filesystem::exists(bindings.openboxConfig));
    EXPECT_EQ(readFile(systemDirectory / "openbox" / "rc.xml"), original);
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile));
}

TEST_F(WindowManagerBindingsTest, TheWatchdogRestoresOpenboxAfterTheApplicationIsKilled) {
    const std::filesystem::path config = directory / "rc.xml";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(config, original);
    // The application started below is given no path. It has to find out from the running Openbox
    // that this file is in use.
    startOpenbox({"--config-file", config.string()});

    killApplicationAfterItDisabled([&] {
        EXPECT_EQ(readFile(config).value_or("").find("-Tab\""), std::string::npos);
        EXPECT_TRUE(waitUntil([&] { return canGrabAltTab(); }));
    });

    // Waited for first because the record goes last: once it is gone, the file must already be
    // complete and can be compared without another wait.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(bindings.stateFile); }));
    EXPECT_EQ(readFile(config), original);
    EXPECT_TRUE(waitUntil([&] { return !canGrabAltTab(); }));
}

TEST_F(WindowManagerBindingsTest, OpenboxHasAltTabBackAfterEachOfAHundredKills) {
    const std::filesystem::path config = directory / "rc.xml";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(config, original);
    startOpenbox({"--config-file", config.string()});

    // The counter hides the function kill inside this loop; the signal is sent in the helper,
    // where the name still means the function.
    for (int kill = 0; kill < 100; ++kill) {
        killApplicationAfterItDisabled(
            [&] { ASSERT_EQ(readFile(config).value_or("").find("\"A-Tab\""), std::string::npos) << kill; });
        // Restored, and Openbox told, once the record is gone.
        ASSERT_TRUE(waitUntil([&] { return !bindings.hasSwitchedOff(); })) << kill;
        ASSERT_EQ(readFile(config), original) << kill;
        // Openbox must hold the key again before the next round, or that round would begin while
        // this restore is still taking effect.
        ASSERT_TRUE(waitUntil([&] { return !canGrabAltTab(); })) << kill;
    }
}

TEST_F(WindowManagerBindingsTest, TheWatchdogRestoresGnomeKeysAfterTheApplicationIsKilled) {
    commandOutput({"dconf", "reset", "-f", keybindings});
    commandOutput({"dconf", "write", keybindings + std::string("switch-applications"), "['<Super>Tab']"});
    // A colon-separated list, as some distributions set it. The child inherits it and has to
    // recognise GNOME from it, since no window manager runs here to give its name. The fixture's
    // bindings were made earlier and serve only to find the record.
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);

    killApplicationAfterItDisabled([&] {
        EXPECT_EQ(dconfValue("switch-applications"), "@as []");
        EXPECT_EQ(dconfValue("switch-group"), "@as []");
    });

    EXPECT_TRUE(waitUntil([&] { return dconfValue("switch-applications") == "['<Super>Tab']"; }));
    EXPECT_TRUE(waitUntil([&] { return dconfValue("switch-group").empty(); }));
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(bindings.stateFile); }));
}

TEST_F(WindowManagerBindingsTest, WithoutADisplayAnUnknownDesktopHasNoSwitchUnlessBindingsAreLeftToRestore) {
    EXPECT_FALSE(makeX11HotKeySwitch(nullptr));

    // Switched off on Openbox by a run that ended without restoring.
    const std::filesystem::path config = directory / "rc.xml";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(config, original);
    // The object is temporary, so nothing but the record on disk survives this line, as after a
    // run that ended early.
    ASSERT_EQ(WindowManagerBindings::forUser(Desktop::openbox, config).disable(1), 0);
    const SymbolicHotKeySwitch setSymbolicHotKey = makeX11HotKeySwitch(nullptr);
    ASSERT_TRUE(setSymbolicHotKey);
    // The switch was given neither a desktop nor a path, so what it needs to find and mend this
    // file has to come from the record.
    EXPECT_EQ(setSymbolicHotKey(1, true), 0);
    EXPECT_EQ(readFile(config), original);
}

TEST_F(WindowManagerBindingsTest, TheSwitchFollowsTheWindowManagerThatRunsWhenItIsUsed) {
    commandOutput({"dconf", "reset", "-f", keybindings});
    commandOutput({"dconf", "write", keybindings + std::string("switch-applications"), "['<Alt>Tab']"});
    // Made before any window manager has set its properties, as at the start of a session.
    const SymbolicHotKeySwitch setSymbolicHotKey = makeX11HotKeySwitch(connection);
    ASSERT_TRUE(setSymbolicHotKey);
    // With a display there is a switch even though no window manager is known yet; using it then
    // fails instead of guessing a desktop.
    EXPECT_EQ(setSymbolicHotKey(1, false), -1);

    // Cinnamon's window manager: its own keys go off, GNOME's are left alone.
    const xcb_window_t check = fakeWindowManager("Mutter (Muffin)");
    EXPECT_EQ(setSymbolicHotKey(1, false), 0);
    EXPECT_EQ(
        commandOutput({"dconf", "read", "/org/cinnamon/desktop/keybindings/wm/switch-windows"}), "@as []");
    EXPECT_EQ(dconfValue("switch-applications"), "['<Alt>Tab']");
    EXPECT_EQ(setSymbolicHotKey(1, true), 0);
    EXPECT_FALSE(bindings.hasSwitchedOff());
    // Ends the pretended window manager. The root may still name the destroyed window, so what
    // follows depends on noticing that Openbox has taken over.
    xcb_destroy_window(connection->get(), check);
    connection->sync();

    const std::filesystem::path config = directory / "rc.xml";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(config, original);
    startOpenbox({"--config-file", config.string()});
    // The same switch object as before now changes Openbox's file, so the desktop is worked out at
    // each use and not kept from the first one.
    EXPECT_EQ(setSymbolicHotKey(1, false), 0);
    EXPECT_TRUE(waitUntil([&] { return canGrabAltTab(); })) << "Openbox kept Alt+Tab; its configuration:\n"
                                                            << readFile(config).value_or("(none)");
    EXPECT_EQ(setSymbolicHotKey(1, true), 0);
    EXPECT_EQ(readFile(config), original);
}

TEST_F(WindowManagerBindingsTest, VelmoraAsTheWatchdogOfAnEndedProcessRestoresAtOnce) {
    const std::filesystem::path config = directory / "rc.xml";
    const std::string original = *readFile(sourceDirectory / "openbox-alt-tab-rc.xml");
    writeFile(config, original);
    bindings = WindowManagerBindings::forUser(Desktop::openbox, config);
    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        ASSERT_EQ(bindings.disable(hotKey), 0);
    // Makes sure there is something to restore; otherwise the comparison at the end would hold
    // even if the watchdog did nothing.
    ASSERT_NE(readFile(config), original);

    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(exitStatusWithin(ended, 5s), 0);
    // The real application's executable, not this one, so its own handling of the watchdog
    // argument is tested.
    const pid_t watchdog = spawn(
        {VELMORA_EXECUTABLE, std::string(NativeSwitcherGuard::watchdogArgument), std::to_string(ended)});
    EXPECT_EQ(exitStatusWithin(watchdog, 10s), 0);
    EXPECT_EQ(readFile(config), original);
    EXPECT_FALSE(std::filesystem::exists(bindings.stateFile));
}

// KWin's switching shortcuts on Debian's kglobalaccel5, which holds their keys on this X display as
// it does in a Plasma session; the test registers them as KWin does when it starts.
class KdeBindingsTest : public WindowManagerBindingsTest {
protected:
    using Keys = KGlobalAccelShortcuts::Keys;

    // Qt's key combinations: Alt+Tab, Alt+Shift+Backtab, Alt+`, Alt+~, Meta+Tab.
    static constexpr std::int32_t altTab = 0x09000001;
    // Qt adds modifier bits to the key: Alt 0x08000000, Shift 0x02000000 and Backtab 0x01000002
    // make 0x0b000002. Shift turns Tab into Backtab, so both the bit and the other key are
    // present.
    static constexpr std::int32_t altShiftBacktab = 0x0b000002;
    static constexpr std::int32_t altGrave = 0x08000060;
    // 0x7e is the character ~ itself. There is no Shift bit, since Shift is already used up in
    // producing the character.
    static constexpr std::int32_t altTilde = 0x0800007e;
    static constexpr std::int32_t metaTab = 0x11000001;

    // These names serve as the actions' identifiers as well as their visible text, so they have to
    // match KWin's letter for letter.
    static constexpr const char* forwards = "Walk Through Windows";
    static constexpr const char* backwards = "Walk Through Windows (Reverse)";
    static constexpr const char* application = "Walk Through Windows of Current Application";
    static constexpr const char* applicationBackwards
        = "Walk Through Windows of Current Application (Reverse)";

    void SetUp() override {
        WindowManagerBindingsTest::SetUp();
        // XDG_CONFIG_HOME must be set. The file is removed because keys saved by an earlier test
        // would win over the defaults registered in this one.
        shortcutsFile = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "kglobalshortcutsrc";
        std::filesystem::remove(shortcutsFile);
    }

    // The platform goes first, as an installed function may hold a pointer to this fixture.
    // kglobalaccel ends before its file is removed, so that it cannot write the file again
    // afterwards.
    void TearDown() override {
        Platform::install(Platform());
        stopKglobalaccel(SIGTERM);
        std::filesystem::remove(shortcutsFile);
        WindowManagerBindingsTest::TearDown();
    }

    // Asks the bus, not the service: a call to kglobalaccel itself could make the bus start it,
    // and the answer would then be yes whenever it was asked.
    static bool isServiceRunning() {
        const auto reply = runCommand({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
            "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", "org.kde.kglobalaccel"});
        return reply && reply->output.find("true") != std::string::npos;
    }

    // Then KWin starts and registers its switching actions with their default keys; what the
    // user has chosen instead (in kglobalshortcutsrc) is what kglobalaccel gives them.
    void startPlasmaShortcuts() {
        kglobalaccel = spawn({"kglobalaccel5"});
        ASSERT_TRUE(waitUntil(isServiceRunning)) << "kglobalaccel5 did not start";
        for (const auto& [action, key] :
            {std::pair {forwards, altTab}, std::pair {backwards, altShiftBacktab},
                std::pair {application, altGrave}, std::pair {applicationBackwards, altTilde}}) {
            const std::string id = actionId("kwin", "KWin", action);
            kglobalaccelCall({"doRegister", id});
            // gdbus reads the key as an array in decimal: altTab, 0x09000001, is passed as
            // "[150994945]". The action has to be registered before it can be given keys.
            kglobalaccelCall({"setShortcut", id, "[" + std::to_string(key) + "]", "8"}); // the default
            kglobalaccelCall({"setShortcut", id, "[" + std::to_string(key) + "]", "2"}); // present
        }
    }

    // SIGTERM lets the service shut down in order; SIGKILL ends it with no chance to save. As with
    // Openbox, -1 must not reach kill.
    void stopKglobalaccel(int signal) {
        if (kglobalaccel <= 0)
            return;
        kill(kglobalaccel, signal);
        waitpid(kglobalaccel, nullptr, 0);
        kglobalaccel = -1;
    }

    // Builds GVariant text in the order component, action, component's name, action's name, so the
    // parameters change places: for forwards it gives ['kwin', 'Walk Through Windows', 'KWin',
    // 'Walk Through Windows']. An apostrophe in a name would end the quoting early.
    static std::string actionId(
        const std::string& component, const std::string& name, const std::string& action) {
        return "['" + component + "', '" + action + "', '" + name + "', '" + action + "']";
    }

    // The first element is the method's name and must be there; the rest are its arguments as
    // GVariant text.
    static void kglobalaccelCall(const std::vector<std::string>& methodAndArguments) {
        std::vector<std::string> argv {"gdbus", "call", "--session", "-d", "org.kde.kglobalaccel", "-o",
            "/kglobalaccel", "-m", "org.kde.KGlobalAccel." + methodAndArguments[0]};
        argv.insert(argv.end(), methodAndArguments.begin() + 1, methodAndArguments.end());
        commandOutput(argv);
    }

    // An empty Keys means that the action has no key, nullopt that there was no answer to read.
    // Note that the order of the names differs from actionId.
    static std::optional<Keys> kwinKeys(const std::string& action) {
        return KGlobalAccelShortcuts::keys({"kwin", "KWin", action, action});
    }

    // One shortcut with a single key; the three unused places are zero. An action that is off has
    // no shortcut at all, hence the empty Keys in the comparisons.
    static Keys keys(std::int32_t key) { return {{key, 0, 0, 0}}; }

    std::filesystem::path shortcutsFile;
    pid_t kglobalaccel = -1;
};

TEST_F(KdeBindingsTest, KWinLetsGoOfItsSwitchingKeysAndGetsTheUsersOwnBack) {
    // Backwards customised to Meta+Tab, one of the current application's switched off.
    writeFile(shortcutsFile,
        "[kwin]\n"
        "Walk Through Windows (Reverse)=Meta+Tab,Alt+Shift+Backtab,Walk Through Windows (Reverse)\n"
        "Walk Through Windows of Current Application (Reverse)=none,Alt+~,"
        "Walk Through Windows of Current Application (Reverse)\n"
        "_k_friendly_name=KWin\n");
    // Started after the file is written, because the registration takes the user's saved keys from
    // it.
    startPlasmaShortcuts();
    const std::map<std::string, Keys> users {{forwards, keys(altTab)}, {backwards, keys(metaTab)},
        {application, keys(altGrave)}, {applicationBackwards, {}}};
    for (const auto& [action, userKeys] : users)
        ASSERT_EQ(kwinKeys(action), userKeys) << action;
    ASSERT_TRUE(waitUntil([&] { return !canGrabAltTab(); })) << "kglobalaccel5 does not hold Alt+Tab";

    // Recognised by the name KWin gives its check window.
    const xcb_window_t check = fakeWindowManager("KWin");
    const SymbolicHotKeySwitch setSymbolicHotKey = makeX11HotKeySwitch(connection);
    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(setSymbolicHotKey(hotKey, false), 0);
    for (const auto& [action, userKeys] : users)
        EXPECT_EQ(kwinKeys(action), Keys()) << action;
    EXPECT_TRUE(waitUntil([&] { return canGrabAltTab(); }));

    // Only keys are recorded, never a switched-off value; a second takeover keeps them.
    const std::string record = readFile(bindings.stateFile).value_or("");
    EXPECT_EQ(setSymbolicHotKey(1, false), 0);
    EXPECT_EQ(readFile(bindings.stateFile), record);
    const nlohmann::json state = nlohmann::json::parse(record);
    // Three of the four actions: the fourth had no key to begin with, so there is nothing to bring
    // back for it.
    ASSERT_EQ(state["kglobalaccel"].size(), 3u) << record;
    for (const nlohmann::json& saved : state["kglobalaccel"])
        EXPECT_NE(saved["keys"][0][0], 0) << record;

    for (const std::int32_t hotKey : NativeSwitcherGuard::hotKeys)
        EXPECT_EQ(setSymbolicHotKey(hotKey, true), 0);
    for (const auto& [action, userKeys] : users)
        EXPECT_EQ(kwinKeys(action), userKeys) << action;
    EXPECT_TRUE(waitUntil([&] { return !canGrabAltTab(); }));
    EXPECT_FALSE(bindings.hasSwitchedOff());
    xcb_destroy_window(connection->get(), check);
    connection->sync();
}

TEST_F(KdeBindingsTest, ARestoreThatKglobalaccelDoesNotConfirmKeepsTheRecordAndTheFlag) {
    startPlasmaShortcuts();
    bindings.desktop = Desktop::kde;
    Platform platform;
    platform.defaults = std::make_shared<MemoryDefaultsStore>();
    // Goes straight to this fixture's bindings, so the guard's result and flag can be compared
    // with the very record the bindings keep.
    platform.privateFunctions.setSymbolicHotKey
        = [this](std::int32_t hotKey, bool enabled) { return bindings.set(hotKey, enabled); };
    platform.privateFunctions.isSymbolicHotKeyEnabled = makeX11HotKeyReader();
    Platform::install(platform);
    const auto isFlagged = [&] {
        return platform.defaults->value(NativeSwitcherGuard::disabledFlagKey) == DefaultsValue(true);
    };
    ASSERT_TRUE(NativeSwitcherGuard::disableNative());

    // Another component has taken Alt+Tab meanwhile: kglobalaccel keeps it there, and says so.
    const std::string other = actionId("velmora-test", "Test", "Other");
    kglobalaccelCall({"doRegister", other});
    kglobalaccelCall({"setShortcut", other, "[" + std::to_string(altTab) + "]", "6"});
    // A partial failure: hot key 1 cannot be restored while its key is taken, so its record and
    // the flag stay, but backwards gets its keys back all the same.
    EXPECT_FALSE(NativeSwitcherGuard::restoreNative());
    EXPECT_TRUE(isFlagged());
    EXPECT_TRUE(bindings.isSwitchedOff(1));
    // If the keys cannot be read, the fallback is a key that is on, so a missing answer fails this
    // check instead of passing as off.
    EXPECT_TRUE(KGlobalAccelShortcuts::isOff(kwinKeys(forwards).value_or(keys(altTab))));
    EXPECT_EQ(kwinKeys(backwards), keys(altShiftBacktab));
    // Frees Alt+Tab for the last restore below. The empty array needs its type written out, here
    // one of integers.
    kglobalaccelCall({"setShortcut", other, "@ai []", "6"});

    // kglobalaccel gone (at the end of the session, say).
    stopKglobalaccel(SIGKILL);
    EXPECT_FALSE(NativeSwitcherGuard::restoreNative());
    EXPECT_TRUE(isFlagged());
    EXPECT_TRUE(bindings.isSwitchedOff(1));
    EXPECT_FALSE(isServiceRunning()) << "a restore must not start kglobalaccel";

    // Back with KWin's forwards key off, as kglobalaccel saves it.
    writeFile(shortcutsFile,
        "[kwin]\nWalk Through Windows=none,Alt+Tab,Walk Through Windows\n_k_friendly_name=KWin\n");
    startPlasmaShortcuts();
    ASSERT_EQ(kwinKeys(forwards), Keys());
    // With the key free and the service answering, the same call succeeds from the record kept
    // through both failures, and only now is the flag cleared.
    EXPECT_TRUE(NativeSwitcherGuard::restoreNative());
    EXPECT_FALSE(isFlagged());
    EXPECT_FALSE(bindings.hasSwitchedOff());
    EXPECT_EQ(kwinKeys(forwards), keys(altTab));
    EXPECT_TRUE(waitUntil([&] { return !canGrabAltTab(); }));
}

TEST_F(KdeBindingsTest, BindingsLeftOffOnAnotherDesktopDoNotKeepKWinsOn) {
    // GNOME's, left off by a run there whose restore never reached dconf.
    commandOutput({"dconf", "reset", "-f", keybindings});
    commandOutput({"dconf", "write", keybindings + std::string("switch-applications"), "@as []"});
    // Written by hand in the record's own format, with the value to bring back. It names hot key
    // 1, the same one that is disabled on KDE below; taking it as proof that KWin's key is off
    // already would leave Alt+Tab with KWin.
    writeFile(bindings.stateFile,
        R"({"gsettings": [{"hotKey": 1, "key": "switch-applications", "value": "['<Super>Tab']"}]})");
    startPlasmaShortcuts();
    bindings.desktop = Desktop::kde;

    EXPECT_EQ(bindings.disable(1), 0);
    EXPECT_EQ(kwinKeys(forwards), Keys());
    EXPECT_TRUE(waitUntil([&] { return canGrabAltTab(); }));
    // One restore covers both desktops' entries for this hot key, although the bindings are set to
    // KDE.
    EXPECT_EQ(bindings.restore(1), 0);
    EXPECT_EQ(kwinKeys(forwards), keys(altTab));
    EXPECT_EQ(dconfValue("switch-applications"), "['<Super>Tab']");
    EXPECT_FALSE(bindings.hasSwitchedOff());
}

TEST_F(KdeBindingsTest, TheWatchdogGivesKWinItsKeysBackAfterTheApplicationIsKilled) {
    startPlasmaShortcuts();
    // Tells the child its desktop through the environment, as no check window names KWin in this
    // test.
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);

    killApplicationAfterItDisabled([&] {
        EXPECT_EQ(kwinKeys(forwards), Keys());
        EXPECT_TRUE(waitUntil([&] { return canGrabAltTab(); }));
    });

    EXPECT_TRUE(waitUntil([&] { return !bindings.hasSwitchedOff(); }));
    EXPECT_EQ(kwinKeys(forwards), keys(altTab));
    EXPECT_EQ(kwinKeys(backwards), keys(altShiftBacktab));
    EXPECT_TRUE(waitUntil([&] { return !canGrabAltTab(); }));
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the other roles, since the watchdog is this executable started with its own
    // argument. When it returns true, the watchdog's work is done and no test may run.
    if (NativeSwitcherGuard::runIfRequested(argc, argv, makeSymbolicHotKeySwitch))
        return 0;
    if (argc == 2 && std::string_view(argv[1]) == disableAndWait) {
        const auto connection = X11Connection::open();
        Platform platform;
        // The flag is kept in memory and dies with the process, so after the kill the state file
        // is what the watchdog has to go by.
        platform.defaults = std::make_shared<MemoryDefaultsStore>();
        platform.privateFunctions.setSymbolicHotKey = makeX11HotKeySwitch(connection);
        // Read before the platform is moved from in the next statement; afterwards the function
        // could be empty.
        const bool hasSwitch = bool(platform.privateFunctions.setSymbolicHotKey);
        Platform::install(std::move(platform));
        NativeSwitcherGuard::disableNative();
        std::fputs(hasSwitch ? "disabled\n" : "no switch\n", stdout);
        // Output to a pipe is held back until flushed, and this process does not exit by itself:
        // without the flush, the test would go on waiting for the line.
        std::fflush(stdout);
        // pause returns after a handled signal, so the loop keeps the process, and the X
        // connection with it, alive until it is killed.
        for (;;)
            pause();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
