// Sway's get_tree reply as plain values, in most-recently-used order.
#include "platform/wayland/SwayTree.h"

#include <algorithm>

namespace velmora::wayland {

namespace {

using nlohmann::json;

// Flattens sway's layout tree into a list of windows by walking it depth first, taking each
// container's children in focus order, so the list comes out most recently used first. swayWindows
// starts the walk, collect recurses, and makeWindow turns each view into plain values. The context
// is filled in on the way down with the names of the enclosing output and workspace, because a
// view's own node is not asked for them. The field readers give an empty or default value for a
// missing or wrongly typed field, so an odd reply does not throw.
struct Context {
    std::string workspace;
    std::string output;
};

std::string stringField(const json& node, const char* key) {
    const auto found = node.find(key);
    return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool boolField(const json& node, const char* key) {
    const auto found = node.find(key);
    return found != node.end() && found->is_boolean() && found->get<bool>();
}

// Absent, not 0, for a missing field or a non-integer such as 1.5, so that isWindow can tell "no
// pid" from a number.
std::optional<std::int64_t> integerField(const json& node, const char* key) {
    const auto found = node.find(key);
    if (found == node.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<std::int64_t>();
}

Rect rectField(const json& node) {
    const auto found = node.find("rect");
    if (found == node.end() || !found->is_object())
        return {};
    // Each member falls back to 0 on its own: {"x": 10, "width": 800} gives x 10, y 0, width 800,
    // height 0.
    auto number = [&](const char* key) { return integerField(*found, key).value_or(0); };
    return Rect(static_cast<double>(number("x")), static_cast<double>(number("y")),
        static_cast<double>(number("width")), static_cast<double>(number("height")));
}

// Children in the container's focus order, then those its focus array leaves out.
std::vector<const json*> childrenByFocus(const json& node) {
    // Borrowed pointers into the tree, which must outlive them; tiled children come before
    // floating ones.
    std::vector<const json*> children;
    for (const char* key : {"nodes", "floating_nodes"}) {
        const auto list = node.find(key);
        if (list != node.end() && list->is_array())
            for (const json& child : *list)
                if (child.is_object())
                    children.push_back(&child);
    }
    const auto focus = node.find("focus");
    if (focus == node.end() || !focus->is_array())
        return children;
    std::vector<const json*> ordered;
    for (const json& id : *focus) {
        const auto found = std::find_if(children.begin(), children.end(), [&](const json* child) {
            return child && id.is_number_integer() && integerField(*child, "id") == id.get<std::int64_t>();
        });
        // The taken slot is nulled, so an id repeated in the focus array adds its child once.
        // Children 4, 5, 6 with focus [6, 4] come out as 6, 4, 5.
        if (found != children.end()) {
            ordered.push_back(*found);
            *found = nullptr;
        }
    }
    for (const json* child : children)
        if (child)
            ordered.push_back(child);
    return ordered;
}

// A view: a container with a client's surface (sway gives such containers a pid).
bool isWindow(const json& node) {
    const std::string type = stringField(node, "type");
    return (type == "con" || type == "floating_con") && integerField(node, "pid").has_value();
}

SwayWindow makeWindow(const json& node, const Context& context) {
    SwayWindow window;
    window.conId = integerField(node, "id").value_or(0);
    // A pid of 0 still makes the node a window but leaves the field unset.
    if (const std::optional<std::int64_t> pid = integerField(node, "pid"); pid && *pid > 0)
        window.pid = static_cast<std::int32_t>(*pid);
    window.isXwayland = stringField(node, "shell") == "xwayland";
    window.appId = stringField(node, "app_id");
    if (window.appId.empty()) {
        const auto properties = node.find("window_properties");
        if (properties != node.end() && properties->is_object())
            window.appId = stringField(*properties, "class");
    }
    window.title = stringField(node, "name");
    window.rect = rectField(node);
    window.workspace = context.workspace;
    window.output = context.output;
    window.isFocused = boolField(node, "focused");
    window.isFullScreen = integerField(node, "fullscreen_mode").value_or(0) != 0;
    window.isFloating = stringField(node, "type") == "floating_con";
    window.isVisible = boolField(node, "visible");
    return window;
}

// The context is taken by value, so a name set in one branch does not leak into its siblings.
void collect(const json& node, Context context, std::vector<SwayWindow>& windows, int depth) {
    // Trees are shallow; a hostile or broken reply must not exhaust the stack.
    if (depth > 64)
        return;
    const std::string type = stringField(node, "type");
    if (type == "output")
        context.output = stringField(node, "name");
    else if (type == "workspace")
        context.workspace = stringField(node, "name");
    if (isWindow(node)) {
        // A view ends its branch: whatever lies below it is not visited.
        windows.push_back(makeWindow(node, context));
        return;
    }
    for (const json* child : childrenByFocus(node))
        collect(*child, context, windows, depth + 1);
}

} // namespace

std::vector<SwayWindow> swayWindows(const nlohmann::json& tree) {
    std::vector<SwayWindow> windows;
    if (tree.is_object())
        collect(tree, {}, windows, 0);
    return windows;
}

} // namespace velmora::wayland
