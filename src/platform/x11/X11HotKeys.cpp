// The symbolic hot-key switch of the X11 backend: the window manager's own switching bindings.
#include "platform/x11/X11HotKeys.h"

#include "platform/x11/Command.h"
#include "platform/x11/WindowManagerBindings.h"
#include "platform/x11/X11Connection.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>

namespace velmora::x11 {

namespace {

// Far longer than IceWM takes to start again on a loaded machine.
constexpr std::chrono::seconds icewmRestartDeadline {3};

struct RunningWindowManager {
    std::string name;
    std::optional<std::filesystem::path> openboxConfigFile;
    std::optional<std::filesystem::path> i3ConfigFile;
    std::optional<std::uint32_t> fluxboxPid;
};

RunningWindowManager readWindowManager(const X11Connection& connection) {
    RunningWindowManager manager;
    const Atoms& atoms = connection.atoms();
    // The check window names itself as well while its window manager runs; the root may still
    // name the window of one that has ended.
    const auto check = connection.windowProperty(connection.root(), atoms.netSupportingWmCheck);
    if (check && connection.windowProperty(*check, atoms.netSupportingWmCheck) == check)
        manager.name = connection.utf8String(*check, atoms.netWmName).value_or(std::string());
    // Set by Openbox when it was started with --config-file.
    if (const auto file = connection.utf8String(connection.root(), connection.intern("_OB_CONFIG_FILE")))
        manager.openboxConfigFile = *file;
    if (const auto file = connection.utf8String(connection.root(), connection.intern("I3_CONFIG_PATH")))
        manager.i3ConfigFile = *file;
    manager.fluxboxPid = connection.cardinal(connection.root(), connection.intern("_BLACKBOX_PID"));
    return manager;
}

// What `openbox --reconfigure` sends: Openbox's control message on the root, 1 for reconfigure.
void sendOpenboxReconfigure(const X11Connection& connection) {
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = connection.root();
    message.type = connection.intern("_OB_CONTROL");
    message.data.data32[0] = 1;
    xcb_send_event(connection.get(), 0, connection.root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    connection.sync();
}

// Fluxbox reads its configuration, its keys file among it, again on SIGUSR2 (what its
// "reconfigure" command does). SIGHUP restarts it: for a moment it manages no window and names no
// active one, and it did not reliably come back with what its keys file said. Only a
// process of this machine that is Fluxbox is signalled (the display may be another machine's).
void reloadFluxbox(std::uint32_t pid) {
    std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    if (pid > 1 && std::getline(name, command) && command == "fluxbox")
        kill(pid_t(pid), SIGUSR2);
}

// IceWM reads its preferences only when it starts: `icewm --restart` has it start again in the same
// process, keeping the windows. Meanwhile, a tenth of a second or more, it lists no window and
// carries out no request: a window list read then is empty. It is back once the new IceWM has
// named its check window and then listed the windows it took on again.
void restartIcewm(const X11Connection& connection) {
    const auto watcher = X11Connection::open(connection.displayName());
    if (watcher) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(watcher->get(), watcher->root(), XCB_CW_EVENT_MASK, &events);
        watcher->sync();
    }
    runCommand({"icewm", "--restart"});
    if (!watcher)
        return;
    const Atoms& atoms = watcher->atoms();
    const auto deadline = std::chrono::steady_clock::now() + icewmRestartDeadline;
    bool hasCheckWindow = false;
    while (true) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(watcher->get())) {
            const XcbPointer<xcb_generic_event_t> event(raw);
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
            if (change.state != XCB_PROPERTY_NEW_VALUE)
                continue;
            if (change.atom == atoms.netSupportingWmCheck)
                hasCheckWindow = true;
            else if (change.atom == atoms.netClientList && hasCheckWindow)
                return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd {xcb_get_file_descriptor(watcher->get()), POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0 || watcher->hasError())
            return;
    }
}

// The bindings of the desktop that runs now: the window manager may start after Velmora, or
// be replaced while it runs.
WindowManagerBindings currentBindings(const X11Connection* connection) {
    const RunningWindowManager manager = connection ? readWindowManager(*connection) : RunningWindowManager();
    const char* currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
    WindowManagerBindings bindings
        = WindowManagerBindings::forUser(recogniseDesktop(manager.name, currentDesktop ? currentDesktop : ""),
            manager.openboxConfigFile, manager.i3ConfigFile);
    if (connection)
        bindings.reconfigureOpenbox = [connection] { sendOpenboxReconfigure(*connection); };
    if (const auto pid = manager.fluxboxPid)
        bindings.reloadFluxbox = [pid] { reloadFluxbox(*pid); };
    // Waited for only where IceWM is what runs: another window manager would never write the lists.
    if (connection && recogniseDesktop(manager.name, "") == Desktop::icewm)
        bindings.restartIcewm = [connection] { restartIcewm(*connection); };
    return bindings;
}

} // namespace

SymbolicHotKeySwitch makeX11HotKeySwitch(const std::shared_ptr<X11Connection>& connection) {
    // Without a display no window manager can come: the desktop is what it is now.
    if (!connection) {
        const WindowManagerBindings bindings = currentBindings(nullptr);
        if (!bindings.desktop && !bindings.hasSwitchedOff())
            return {};
        return [bindings](std::int32_t hotKey, bool enabled) { return bindings.set(hotKey, enabled); };
    }
    return [connection](std::int32_t hotKey, bool enabled) {
        return currentBindings(connection.get()).set(hotKey, enabled);
    };
}

std::function<bool(std::int32_t)> makeX11HotKeyReader() {
    const WindowManagerBindings bindings = WindowManagerBindings::forUser(std::nullopt, std::nullopt);
    return [bindings](std::int32_t hotKey) { return !bindings.isSwitchedOff(hotKey); };
}

} // namespace velmora::x11

namespace velmora {

SymbolicHotKeySwitch makeSymbolicHotKeySwitch() {
    const auto connection = x11::X11Connection::open();
    return x11::makeX11HotKeySwitch(connection);
}

} // namespace velmora
