// One read of the whole desktop, and its sharing while a caller holds it.
#include "platform/x11/X11DesktopReads.h"

#include "platform/x11/X11WindowServer.h"

#include <algorithm>
#include <unordered_set>

namespace velmora::x11 {

namespace {

// Deeper than any window manager nests its frames.
constexpr int maxFrameDepth = 8;

using TreeReply = Reply<xcb_query_tree_reply>;

// xcb_query_tree only queues the request and returns a cookie, so callers can send many of these
// before they wait for the first answer.
TreeReply treeRequest(const X11Connection& c, xcb_window_t window) {
    return {c.get(), xcb_query_tree(c.get(), window)};
}

// Copies the list out, since the array lies in the reply's own memory. The order is the server's,
// bottom to top; a failed reply gives an empty list.
std::vector<xcb_window_t> children(const TreeReply& tree) {
    if (!tree)
        return {};
    auto* reply = const_cast<xcb_query_tree_reply_t*>(tree.get());
    const xcb_window_t* first = xcb_query_tree_children(reply);
    return {first, first + xcb_query_tree_children_length(reply)};
}

// The top-level window (child of the root) that holds each client: its frame, or the client
// itself under a window manager that does not reparent. One batch of requests per level; a parent
// among the root's children (`topLevels`, read with the clients) is not asked again.
std::unordered_map<xcb_window_t, xcb_window_t> clientsByTopLevel(const X11Connection& c,
    const std::vector<xcb_window_t>& clients, const std::vector<xcb_window_t>& topLevels) {
    const std::unordered_set<xcb_window_t> isTopLevel(topLevels.begin(), topLevels.end());
    std::unordered_map<xcb_window_t, xcb_window_t> result;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> pending; // (client, ancestor)
    for (const xcb_window_t client : clients)
        pending.emplace_back(client, client);
    // Each round climbs one level for the clients still pending. With client C in frame B in
    // top-level A, round 0 finds B and keeps (C, B), and round 1 finds A, a known top level, and
    // stores A -> C. A client still pending after the last round is missing from the result;
    // readDesktop adds it at the end of its list.
    for (int depth = 0; depth < maxFrameDepth && !pending.empty(); ++depth) {
        std::vector<TreeReply> trees;
        trees.reserve(pending.size());
        // The whole level is asked before any reply is read, so it costs about one round trip,
        // however many clients there are.
        for (const auto& [client, ancestor] : pending)
            trees.push_back(treeRequest(c, ancestor));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (!trees[i] || trees[i]->parent == XCB_NONE)
                continue; // gone
            // True at once for a client that is not reparented, which is stored as its own top
            // level, and also for a frame created after topLevels was read. emplace keeps the
            // first client found for a top level; readDesktop lists another one later, from the
            // client list.
            if (trees[i]->parent == c.root())
                result.emplace(pending[i].second, pending[i].first);
            else if (isTopLevel.contains(trees[i]->parent))
                result.emplace(trees[i]->parent, pending[i].first);
            else
                next.emplace_back(pending[i].first, trees[i]->parent);
        }
        pending = std::move(next);
    }
    return result;
}

// The order of the tests matters: the type is looked at before the state, so a dock that also asks
// to be kept above stays in the dock layer.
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
    // Fluxbox keeps a full-screen window above the others as well: it is still an application's
    // window, not one that floats over them.
    if (f.hasState(atoms.netWmStateAbove) && !f.hasState(atoms.netWmStateFullscreen))
        return WindowLayer::floating;
    return WindowLayer::normal;
}

WindowInfo info(const WindowFacts& f, std::int64_t layer, bool isOnScreen) {
    WindowInfo result;
    result.number = f.window;
    result.ownerPid = f.pid;
    result.layer = layer;
    result.bounds = f.frame;
    // A window without an opacity value counts as fully opaque.
    result.alpha = f.opacity.value_or(1.0);
    result.name = f.title;
    result.isOnScreen = isOnScreen;
    return result;
}

} // namespace

// The pointer leads into the map and is good only as long as this DesktopReads lives and keeps the
// entry.
const WindowFacts* DesktopReads::factsOf(xcb_window_t window) const {
    const auto found = facts.find(window);
    return found == facts.end() ? nullptr : &found->second;
}

DesktopReads readDesktop(const X11Connection& c) {
    const Atoms& atoms = c.atoms();
    const TreeReply rootTree = treeRequest(c, c.root());
    const Property current = c.property(c.root(), atoms.netCurrentDesktop, XCB_ATOM_CARDINAL, 1);
    const Property desktops = c.property(c.root(), atoms.netNumberOfDesktops, XCB_ATOM_CARDINAL, 1);
    const Property active = c.property(c.root(), atoms.netActiveWindow, XCB_ATOM_WINDOW, 1);
    std::vector<xcb_window_t> clients = clientStacking(c); // bottom to top
    DesktopReads reads;
    // Without the root's children there is no stacking order to build on, so the result stays
    // empty.
    if (!rootTree)
        return reads;
    const std::optional<std::uint32_t> currentDesktop = current.value32();
    reads.desktops = desktops.value32();
    // Both a missing property and the value None leave active absent.
    if (const auto window = active.value32(); window && *window != XCB_NONE)
        reads.active = *window;
    const std::vector<xcb_window_t> topLevels = children(rootTree); // bottom to top
    const std::unordered_map<xcb_window_t, xcb_window_t> clientOf = clientsByTopLevel(c, clients, topLevels);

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
        // A missing reply means the window could not be read, most likely because it has closed.
        // Input-only windows are never drawn, so they are left out too.
        const auto& attributes = otherAttributes[i];
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
            && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            shownOthers.push_back(others[i]);
    }

    std::vector<std::optional<WindowFacts>> clientFacts = readWindows(c, clients);
    const std::vector<std::optional<WindowFacts>> otherFacts = readWindows(c, shownOthers);
    // Only clients go into reads.facts, so factsOf can answer null for the other windows. Those
    // keep their facts in otherFacts for the length of this call.
    for (auto& f : clientFacts) {
        if (f)
            reads.facts.emplace(f->window, std::move(*f));
    }
    // Points into otherFacts, which must neither change nor go away while add is in use.
    std::unordered_map<xcb_window_t, const WindowFacts*> otherFactsOf;
    for (const auto& f : otherFacts) {
        if (f)
            otherFactsOf.emplace(f->window, &*f);
    }

    // Windows handled already. Most clients come up twice, once through their top-level window and
    // once in the pass over the client list, and must be listed once.
    std::unordered_set<xcb_window_t> listed;
    auto add = [&](xcb_window_t window, bool isManaged) {
        const WindowFacts* f = reads.factsOf(window);
        if (!f) {
            const auto other = otherFactsOf.find(window);
            f = other == otherFactsOf.end() ? nullptr : other->second;
        }
        if (!f || !listed.insert(window).second)
            return;
        // The desktop's own window is left out of the window list but stays among clients and
        // facts.
        if (f->hasType(atoms.netWmWindowTypeDesktop))
            return;
        // A client on another virtual desktop is listed, but as off screen. Unmanaged windows
        // belong to no desktop, so for them being viewable is enough.
        const bool isOnScreen = f->isViewable && (!isManaged || f->isOnDesktop(currentDesktop));
        const std::int64_t layer = isManaged ? managedLayer(*f, atoms)
            : f->isOverrideRedirect          ? WindowLayer::popUpMenu
                                             : WindowLayer::unmanaged;
        reads.windows.push_back(info(*f, layer, isOnScreen));
    };
    // topLevels runs bottom to top, so it is walked backwards to list the front first. A frame is
    // replaced by its client: with children A, F, M, where F frames client C, the order is M, C,
    // A.
    for (auto topLevel = topLevels.rbegin(); topLevel != topLevels.rend(); ++topLevel) {
        const auto client = clientOf.find(*topLevel);
        add(client != clientOf.end() ? client->second : *topLevel, client != clientOf.end());
    }
    // Clients whose frame was not found among the root's children (being managed right now).
    for (auto client = clients.rbegin(); client != clients.rend(); ++client)
        add(*client, true);
    // Must come after the loop above, which relies on the bottom-to-top order.
    std::reverse(clients.begin(), clients.end());
    reads.clients = std::move(clients);
    return reads;
}

// The token a caller holds: while it lives the read may be shared, and destroying it ends the
// sharing unless a later start has replaced the read.
class X11DesktopReadSharing::Hold final : public SharedWindowReads {
public:
    Hold(std::shared_ptr<X11DesktopReadSharing> sharing, std::shared_ptr<const DesktopReads> reads)
        : m_sharing(std::move(sharing))
        , m_reads(reads) { }
    // Runs before the members are destroyed, so m_reads still owns the read and release frees
    // nothing big under the lock.
    ~Hold() override { m_sharing->release(m_reads.get()); }

private:
    std::shared_ptr<X11DesktopReadSharing> m_sharing;
    // Kept alive, so that no later read can take its address.
    std::shared_ptr<const DesktopReads> m_reads;
};

X11DesktopReadSharing::X11DesktopReadSharing(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {
}

// The object must be owned by a shared_ptr, or shared_from_this throws. The desktop is read before
// the lock is taken, so current() does not wait for the X server.
std::unique_ptr<SharedWindowReads> X11DesktopReadSharing::start() {
    auto reads = std::make_shared<const DesktopReads>(readDesktop(*m_connection));
    {
        const std::lock_guard lock(m_mutex);
        m_current = reads;
    }
    return std::make_unique<Hold>(shared_from_this(), std::move(reads));
}

// Returns a reference of its own, so a caller can go on using the read after the holder has let
// go.
std::shared_ptr<const DesktopReads> X11DesktopReadSharing::current() const {
    const std::lock_guard lock(m_mutex);
    return m_current;
}

// Compares identity, so an old holder cannot end a newer share. If A is started and then B,
// dropping A leaves B shared; dropping B first leaves nothing shared, and A does not come back.
void X11DesktopReadSharing::release(const DesktopReads* reads) {
    const std::lock_guard lock(m_mutex);
    if (m_current.get() == reads)
        m_current.reset();
}

} // namespace velmora::x11
