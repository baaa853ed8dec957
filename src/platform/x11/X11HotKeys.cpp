// The symbolic hot-key switch of the X11 backend: the window manager's own switching bindings.
#include "platform/x11/X11HotKeys.h"

#include "platform/x11/WindowManagerBindings.h"
#include "platform/x11/X11Connection.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velmora::x11 {

namespace {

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
