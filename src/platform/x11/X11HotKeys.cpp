// The symbolic hot-key switch of the X11 backend: the window manager's own switching bindings.
#include "platform/x11/X11HotKeys.h"

#include "platform/x11/WindowManagerBindings.h"
#include "platform/x11/X11Connection.h"

#include <cstdlib>

namespace velmora::x11 {

namespace {

struct RunningWindowManager {
    std::string name;
    std::optional<std::filesystem::path> openboxConfigFile;
};

RunningWindowManager readWindowManager(const X11Connection& connection) {
    RunningWindowManager manager;
    const Atoms& atoms = connection.atoms();
    if (const auto check = connection.windowProperty(connection.root(), atoms.netSupportingWmCheck))
        manager.name = connection.utf8String(*check, atoms.netWmName).value_or(std::string());
    // Set by Openbox when it was started with --config-file.
    if (const auto file = connection.utf8String(connection.root(), connection.intern("_OB_CONFIG_FILE")))
        manager.openboxConfigFile = *file;
    return manager;
}

} // namespace

SymbolicHotKeySwitch makeX11HotKeySwitch(const X11Connection* connection) {
    const RunningWindowManager manager = connection ? readWindowManager(*connection) : RunningWindowManager();
    const char* currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
    const WindowManagerBindings bindings = WindowManagerBindings::forUser(
        recogniseDesktop(manager.name, currentDesktop ? currentDesktop : ""), manager.openboxConfigFile);
    if (!bindings.desktop && !bindings.hasSwitchedOff())
        return {};
    return [bindings](std::int32_t hotKey, bool enabled) { return bindings.set(hotKey, enabled); };
}

} // namespace velmora::x11

namespace velmora {

SymbolicHotKeySwitch makeSymbolicHotKeySwitch() {
    const auto connection = x11::X11Connection::open();
    return x11::makeX11HotKeySwitch(connection.get());
}

} // namespace velmora
