// The window server's list of windows on X11: managed clients with their frames, and the other
// shown top-level windows, front to back.
#include "platform/x11/X11WindowServer.h"

#include "platform/x11/X11Windows.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace velmora::x11 {

namespace {

// Deeper than any window manager nests its frames.
constexpr int maxFrameDepth = 8;

using TreeReply = Reply<xcb_query_tree_reply>;

TreeReply treeRequest(const X11Connection& c, xcb_window_t window) {
    return {c.get(), xcb_query_tree(c.get(), window)};
}

std::vector<xcb_window_t> children(const TreeReply& tree) {
    if (!tree)
        return {};
    auto* reply = const_cast<xcb_query_tree_reply_t*>(tree.get());
    const xcb_window_t* first = xcb_query_tree_children(reply);
    return {first, first + xcb_query_tree_children_length(reply)};
}

// The top-level window (child of the root) that holds each client: its frame, or the client
// itself under a window manager that does not reparent. One batch of requests per level.
std::unordered_map<xcb_window_t, xcb_window_t> clientsByTopLevel(
    const X11Connection& c, const std::vector<xcb_window_t>& clients) {
    std::unordered_map<xcb_window_t, xcb_window_t> result;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> pending; // (client, ancestor)
    for (const xcb_window_t client : clients)
        pending.emplace_back(client, client);
    for (int depth = 0; depth < maxFrameDepth && !pending.empty(); ++depth) {
        std::vector<TreeReply> trees;
        trees.reserve(pending.size());
        for (const auto& [client, ancestor] : pending)
            trees.push_back(treeRequest(c, ancestor));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (!trees[i] || trees[i]->parent == XCB_NONE)
                continue; // gone
            if (trees[i]->parent == c.root())
                result.emplace(pending[i].second, pending[i].first);
            else
                next.emplace_back(pending[i].first, trees[i]->parent);
        }
        pending = std::move(next);
    }
    return result;
}

std::int64_t managedLayer(const WindowFacts& f, const Atoms& atoms) {
    if (f.hasType(atoms.netWmWindowTypeDock))
        return WindowLayer::dock;
    if (f.hasType(atoms.netWmWindowTypeNotification))
        return WindowLayer::notification;
    for (const xcb_atom_t menu :
        {atoms.netWmWindowTypeMenu, atoms.netWmWindowTypeDropdownMenu, atoms.netWmWindowTypePopupMenu,
            atoms.netWmWindowTypeTooltip, atoms.netWmWindowTypeCombo, atoms.netWmWindowTypeDnd}) {
        if (f.hasType(menu))
            return WindowLayer::popUpMenu;
    }
    if (f.hasState(atoms.netWmStateAbove))
        return WindowLayer::floating;
    return WindowLayer::normal;
}

WindowInfo info(const WindowFacts& f, std::int64_t layer, bool isOnScreen) {
    WindowInfo result;
    result.number = f.window;
    result.ownerPid = f.pid;
    result.layer = layer;
    result.bounds = f.frame;
    result.alpha = f.opacity.value_or(1.0);
    result.name = f.title;
    result.isOnScreen = isOnScreen;
    return result;
}

} // namespace

X11WindowServer::X11WindowServer(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {
}

std::vector<WindowInfo> X11WindowServer::windowList(WindowListOption option) {
    const X11Connection& c = *m_connection;
    const Atoms& atoms = c.atoms();
    const TreeReply rootTree = treeRequest(c, c.root());
    const Property current = c.property(c.root(), atoms.netCurrentDesktop, XCB_ATOM_CARDINAL, 1);
    const std::vector<xcb_window_t> clients = clientStacking(c); // bottom to top
    if (!rootTree)
        return {};
    const std::optional<std::uint32_t> currentDesktop = current.value32();
    const std::unordered_map<xcb_window_t, xcb_window_t> clientOf = clientsByTopLevel(c, clients);
    const std::vector<xcb_window_t> topLevels = children(rootTree); // bottom to top

    // Other top-level windows count only while shown; their attributes decide which to read.
    std::vector<xcb_window_t> others;
    for (const xcb_window_t window : topLevels) {
        if (!clientOf.contains(window))
            others.push_back(window);
    }
    std::vector<Reply<xcb_get_window_attributes_reply>> otherAttributes;
    otherAttributes.reserve(others.size());
    for (const xcb_window_t window : others)
        otherAttributes.emplace_back(c.get(), xcb_get_window_attributes(c.get(), window));
    std::vector<xcb_window_t> shownOthers;
    for (std::size_t i = 0; i < others.size(); ++i) {
        const auto& attributes = otherAttributes[i];
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
            && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            shownOthers.push_back(others[i]);
    }

    const std::vector<std::optional<WindowFacts>> clientFacts = readWindows(c, clients);
    const std::vector<std::optional<WindowFacts>> otherFacts = readWindows(c, shownOthers);
    std::unordered_map<xcb_window_t, const WindowFacts*> factsOf;
    for (const auto& f : clientFacts) {
        if (f)
            factsOf.emplace(f->window, &*f);
    }
    for (const auto& f : otherFacts) {
        if (f)
            factsOf.emplace(f->window, &*f);
    }

    std::vector<WindowInfo> result;
    std::unordered_set<xcb_window_t> listed;
    auto add = [&](xcb_window_t window, bool isManaged) {
        const auto found = factsOf.find(window);
        if (found == factsOf.end() || !listed.insert(window).second)
            return;
        const WindowFacts& f = *found->second;
        if (f.hasType(atoms.netWmWindowTypeDesktop))
            return;
        const bool isOnScreen = f.isViewable && (!isManaged || f.isOnDesktop(currentDesktop));
        if (option == WindowListOption::onScreenOnly && !isOnScreen)
            return;
        const std::int64_t layer = isManaged ? managedLayer(f, atoms)
            : f.isOverrideRedirect           ? WindowLayer::popUpMenu
                                             : WindowLayer::unmanaged;
        result.push_back(info(f, layer, isOnScreen));
    };
    for (auto topLevel = topLevels.rbegin(); topLevel != topLevels.rend(); ++topLevel) {
        const auto client = clientOf.find(*topLevel);
        add(client != clientOf.end() ? client->second : *topLevel, client != clientOf.end());
    }
    // Clients whose frame was not found among the root's children (being managed right now).
    for (auto client = clients.rbegin(); client != clients.rend(); ++client)
        add(*client, true);
    return result;
}

bool X11WindowServer::stackBelow(std::uint32_t window, std::uint32_t sibling) {
    const X11Connection& c = *m_connection;
    const std::uint32_t values[] = {sibling, XCB_STACK_MODE_BELOW};
    return window != sibling
        && c.succeeded(xcb_configure_window_checked(
            c.get(), window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values));
}

} // namespace velmora::x11
