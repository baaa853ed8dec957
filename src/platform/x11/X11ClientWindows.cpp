// The facts of client windows that do not change while they are managed, and the process behind a
// window.
#include "platform/x11/X11ClientWindows.h"

#include "platform/x11/X11Windows.h"

#include <filesystem>
#include <fstream>

namespace velmora::x11 {

namespace {

// A file that cannot be opened, such as one of a process that has ended, gives an empty string,
// because the failed read leaves the line empty.
std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

// The result runs parallel to `windows`: entry i describes window i, and is empty when the server
// gave no attributes for it, as for a window already destroyed.
std::vector<std::optional<ClientWindow>> readClientWindows(
    const X11Connection& connection, std::span<const xcb_window_t> windows) {
    const Atoms& atoms = connection.atoms();
    struct Pending {
        Reply<xcb_get_window_attributes_reply> attributes;
        Property wmClass, type, transientFor;
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    // Requests for every window are issued before the loop below examines the first reply, so the
    // windows need not be waited for one by one.
    for (const xcb_window_t window : windows) {
        pending.push_back({{connection.get(), xcb_get_window_attributes(connection.get(), window)},
            connection.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
            connection.property(window, atoms.netWmWindowType, XCB_ATOM_ATOM, 32),
            connection.property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1)});
    }
    const std::vector<std::optional<std::int32_t>> owners = ownerPids(connection, windows);
    std::vector<std::optional<ClientWindow>> result;
    result.reserve(windows.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const Pending& p = pending[i];
        if (!p.attributes) {
            // The empty entry keeps later results at the index of their window.
            result.emplace_back();
            continue;
        }
        ClientWindow facts;
        facts.pid = owners[i].value_or(0);
        // WM_CLASS holds the instance name and then the class name, so "xterm", "XTerm" fills
        // both; a missing part stays empty.
        const std::vector<std::string> names = p.wmClass.texts();
        facts.instance = names.size() > 0 ? names[0] : "";
        facts.wmClass = names.size() > 1 ? names[1] : "";
        const std::vector<std::uint32_t> types = p.type.values32();
        const auto transientFor = p.transientFor.value32();
        const xcb_atom_t type = windowType(types, transientFor && *transientFor != XCB_NONE, atoms);
        // Any other type, such as a dialog, leaves both flags false.
        facts.isNormal = type == atoms.netWmWindowTypeNormal;
        facts.isDesktopPart = type == atoms.netWmWindowTypeDock || type == atoms.netWmWindowTypeDesktop
            || type == atoms.netWmWindowTypeNotification;
        result.push_back(std::move(facts));
    }
    return result;
}

ProcessIdentity processIdentity(std::int32_t pid, const ClientWindow& window) {
    ProcessIdentity identity {window.instance, window.wmClass, {}, {}};
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    // The error code overload does not throw: a process that has ended, or whose link may not be
    // read, just leaves the executable empty.
    const auto exe = std::filesystem::read_symlink(proc + "/exe", error);
    if (!error) {
        identity.executable = exe.filename().string();
        // An executable replaced on disk (an upgrade) reads as "name (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        // For example, "editor (deleted)" has 16 characters, and dropping the last 10 leaves
        // "editor".
        if (identity.executable.ends_with(deleted))
            identity.executable.resize(identity.executable.size() - deleted.size());
    }
    // Linux cuts this name to 15 characters, so it can be shorter than the executable's.
    identity.command = firstLine(proc + "/comm");
    return identity;
}

std::optional<std::int32_t> windowProcess(const X11Connection& connection, xcb_window_t window) {
    // The resource extension answers for any id its client could own, so the window must exist.
    const Reply<xcb_get_window_attributes_reply> attributes(
        connection.get(), xcb_get_window_attributes(connection.get(), window));
    if (!attributes)
        return std::nullopt;
    return ownerPids(connection, std::span(&window, 1)).front();
}

} // namespace velmora::x11
