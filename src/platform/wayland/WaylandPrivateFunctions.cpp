// The window server's optional functions on Wayland.
#include "platform/wayland/WaylandPrivateFunctions.h"

#include "platform/wayland/WaylandAccessibility.h"

#include <cerrno>
#include <signal.h>

namespace velmora::wayland {

namespace {

// The process manager's result codes, as the application layer reads them.
constexpr std::int32_t noError = 0;
constexpr std::int32_t paramErr = -50;
constexpr std::int32_t procNotFound = -600;

// Gives the id under both keys. The caller has already dropped workspaces without an id, so the
// default of 0 is not reached from there.
PropertyList space(const nlohmann::json& workspace) {
    const std::int64_t id = workspace.value("id", std::int64_t {0});
    return PropertyList {{"id64", id}, {"ManagedSpaceID", id}, {"type", 0}};
}

} // namespace

// Groups sway's flat workspace list by output, displays in the order first met: ids 1 on A, 2 on B
// and 3 on A become A with 1 and 3, then B with 2. An empty array gives an empty list; anything
// but an array gives nullopt.
std::optional<PropertyList> swayDisplaySpaces(const nlohmann::json& workspaces) {
    if (!workspaces.is_array())
        return std::nullopt;
    PropertyList displays = PropertyList::array();
    for (const nlohmann::json& workspace : workspaces) {
        if (!workspace.is_object() || !workspace.contains("id"))
            continue;
        const std::string output = workspace.value("output", std::string());
        auto display = std::find_if(displays.begin(), displays.end(),
            [&](const PropertyList& known) { return known["Display Identifier"] == output; });
        if (display == displays.end()) {
            displays.push_back(
                PropertyList {{"Display Identifier", output}, {"Spaces", PropertyList::array()}});
            // Appending can invalidate `display`, so it is taken anew as the last element.
            display = displays.end() - 1;
        }
        (*display)["Spaces"].push_back(space(workspace));
        // A display with no visible workspace gets no "Current Space" key at all.
        if (workspace.value("visible", false) == true)
            (*display)["Current Space"] = space(workspace);
    }
    return displays;
}

// Capture functions are set only with `images`, and the space functions only with `sway`;
// otherwise they are left as PrivateFunctions has them. The lambdas share ownership of what they
// capture.
PrivateFunctions makeWaylandPrivateFunctions(std::shared_ptr<WaylandToplevels> toplevels,
    std::shared_ptr<SwayIpc> sway, std::shared_ptr<WaylandWindowImages> images) {
    PrivateFunctions f;
    if (images) {
        f.captureWindowList = [images](std::uint32_t, std::span<const std::uint32_t> windows,
                                  std::uint32_t) -> std::optional<std::vector<Image>> {
            std::vector<Image> list;
            // Windows without an image are skipped, so results need not line up with `windows` by
            // index.
            for (const std::uint32_t window : windows)
                if (auto image = images->image(window))
                    list.push_back(std::move(*image));
            if (list.empty())
                return std::nullopt;
            return list;
        };
        // Cut from the output at its own size: the caller scales.
        f.captureScaledWindow = [images](std::uint32_t, std::uint32_t window, std::uint32_t, int) {
            return images->image(window);
        };
    }
    f.mainConnection = [] { return std::uint32_t {1}; };
    if (sway) {
        f.copyManagedDisplaySpaces = [sway](std::uint32_t) -> std::optional<PropertyList> {
            const auto workspaces = sway->getWorkspaces();
            return workspaces ? swayDisplaySpaces(*workspaces) : std::nullopt;
        };
        // Unknown windows and those without a workspace add nothing, and two windows on one
        // workspace add its id twice, so the result is not parallel to `windows`. Nullopt means
        // sway gave no list; an empty vector means no match.
        f.copySpacesForWindows
            = [sway, toplevels](std::uint32_t, std::uint32_t,
                  std::span<const std::uint32_t> windows) -> std::optional<std::vector<std::uint64_t>> {
            const auto workspaces = sway->getWorkspaces();
            if (!workspaces || !workspaces->is_array())
                return std::nullopt;
            const std::vector<WaylandWindow> known = toplevels->windows();
            std::vector<std::uint64_t> spaces;
            for (const std::uint32_t number : windows) {
                const auto window = std::find_if(
                    known.begin(), known.end(), [&](const WaylandWindow& w) { return w.number == number; });
                if (window == known.end() || !window->workspace)
                    continue;
                // A window carries its workspace's name, not its id, so the id is looked up by
                // name.
                for (const nlohmann::json& workspace : *workspaces)
                    if (workspace.is_object() && workspace.value("name", std::string()) == *window->workspace)
                        spaces.push_back(workspace.value("id", std::uint64_t {0}));
            }
            return spaces;
        };
    }
    f.getProcessForPID = [](std::int32_t pid, ProcessSerialNumber& process) {
        // Signal 0 sends nothing and just tests that the process exists; EPERM means it does but
        // may not be signalled. Zero and negative pids are refused first, because kill() would
        // take them as process groups.
        if (pid <= 0 || (!WaylandToplevels::isStandInPid(pid) && kill(pid, 0) != 0 && errno != EPERM))
            return procNotFound;
        // The pid fills one half of the serial number, and being positive it never yields the `low
        // == 0` that setFrontProcess refuses.
        process = {0, static_cast<std::uint32_t>(pid)};
        return noError;
    };
    f.setFrontProcess = [toplevels](const ProcessSerialNumber& process, std::uint32_t window, std::uint32_t) {
        if (process.low == 0 || window == 0)
            return paramErr;
        // The window alone decides what is activated; the process is merely checked for zero.
        return toplevels->activate(window) ? noError : procNotFound;
    };
    // `window` is written on success alone. An element that is not this backend's gives
    // illegalArgument, one of another kind than a window gives failure.
    f.getWindow = [](const AXElement& element, std::uint32_t& window) {
        const WaylandElement* e = waylandElement(element);
        if (!e)
            return AXError::illegalArgument;
        if (e->kind != WaylandElement::Kind::window)
            return AXError::failure;
        window = e->window;
        return AXError::success;
    };
    return f;
}

} // namespace velmora::wayland
