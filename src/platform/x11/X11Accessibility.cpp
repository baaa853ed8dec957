// The accessibility interface on X11: applications are process ids, windows are the window
// manager's client windows, and notifications come from the X event thread.
#include "platform/x11/X11Accessibility.h"

#include "platform/x11/X11FrameTracker.h"
#include "platform/x11/X11Windows.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace velmora::x11 {

namespace {

// EWMH source indication for pagers and task bars, which act for the user and not for the
// application that owns the window.
constexpr std::uint32_t sourcePager = 2;
constexpr std::uint32_t iconicState = 3; // ICCCM WM_CHANGE_STATE
// This and the next are the actions of a _NET_WM_STATE message.
constexpr std::uint32_t stateRemove = 0;
constexpr std::uint32_t stateAdd = 1;
constexpr std::uint32_t stackAbove = 0;

// The names an observer can register for. A notification newly posted by the tracker must be added
// here too, or addNotification() refuses it.
constexpr std::string_view notificationNames[] = {
    "AXWindowCreated",
    "AXUIElementDestroyed",
    "AXFocusedWindowChanged",
    "AXMainWindowChanged",
    "AXWindowMiniaturized",
    "AXWindowDeminiaturized",
    "AXTitleChanged",
    "AXWindowMoved",
    "AXWindowResized",
};

bool isKnownNotification(std::string_view name) {
    return std::find(std::begin(notificationNames), std::end(notificationNames), name)
        != std::end(notificationNames);
}

// Signal 0 sends nothing and only checks the target. EPERM means that the process exists but
// belongs to someone else. Ids of 0 and below are ruled out first, because kill() takes them for
// process groups.
bool processExists(std::int32_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// An application element carries XCB_NONE as its window, and observers use that same value as the
// key of registrations for the whole application.
AXElement applicationOf(std::int32_t pid) {
    return AXElement(std::make_shared<X11Element>(X11Element::Kind::application, pid, XCB_NONE));
}

AXResult found(AXValue value) {
    return {AXError::success, std::move(value)};
}

AXResult failed(AXError error) {
    return {error, {}};
}

std::string subrole(const WindowFacts& f, const Atoms& atoms) {
    // The desktops' own switchers and task bars leave these out; so does the switcher.
    if (f.hasState(atoms.netWmStateSkipTaskbar))
        return "AXSystemFloatingWindow";
    const std::pair<xcb_atom_t, const char*> subroles[] = {
        {atoms.netWmWindowTypeNormal, "AXStandardWindow"},
        {atoms.netWmWindowTypeDialog, "AXDialog"},
        {atoms.netWmWindowTypeUtility, "AXFloatingWindow"},
        {atoms.netWmWindowTypeToolbar, "AXFloatingWindow"},
        {atoms.netWmWindowTypeSplash, "AXSystemDialog"},
    };
    // One type is settled on from the window's types and whether it is transient. A utility window
    // gives "AXFloatingWindow"; a type without an entry in the table drops out of the loop to the
    // last return.
    const xcb_atom_t type = windowType(f.types, f.isTransient, atoms);
    for (const auto& [atom, name] : subroles) {
        if (atom == type)
            return name;
    }
    // Notification, dock, desktop and the menus.
    return "AXSystemFloatingWindow";
}

// Goes by type alone: whether the window manager really draws a button is not asked.
bool hasCloseButton(const WindowFacts& f, const Atoms& atoms) {
    return !f.hasType(atoms.netWmWindowTypeDock) && !f.hasType(atoms.netWmWindowTypeDesktop);
}

// The state of one application read in one batch: its client windows front to back and the
// active window.
struct ApplicationReads {
    // When this is false the process is gone and the other members stay empty.
    bool exists = false;
    // The order matters: mainWindow() takes the first one for the frontmost.
    std::vector<xcb_window_t> windows;
    std::optional<xcb_window_t> active;
    // Of its windows, the one the window manager made active last (while this process watched).
    std::optional<xcb_window_t> lastActive;

    // The active window when it is this application's, else the one of its windows that was
    // active last, else its frontmost: a window manager's stacking need not follow the focus.
    std::optional<xcb_window_t> mainWindow() const {
        // The active window may belong to another application, so it counts only when it is found
        // among these windows.
        if (active && std::find(windows.begin(), windows.end(), *active) != windows.end())
            return active;
        if (lastActive)
            return lastActive;
        if (windows.empty())
            return std::nullopt;
        return windows.front();
    }
};

// Of the windows, the one that was active last.
std::optional<xcb_window_t> lastActiveOf(const X11Connection& c, const std::vector<xcb_window_t>& windows) {
    // The first match is the answer, so this relies on the history running from the latest
    // activation backwards.
    for (const xcb_window_t window : c.activeHistory()) {
        if (std::find(windows.begin(), windows.end(), window) != windows.end())
            return window;
    }
    return std::nullopt;
}

} // namespace

namespace {

// Owners are asked at each read of the desktop, never kept: the id of a destroyed window can come
// back for another client's. With `shared`, the windows and owners come from its read.
ApplicationReads readApplication(const X11Connection& c, std::int32_t pid, const DesktopReads* shared) {
    // Fills the same members from one of two sources, the shared read or the X server. Either way
    // a window whose owner is unknown belongs to no application and is left out.
    ApplicationReads reads;
    reads.exists = processExists(pid);
    if (shared) {
        if (!reads.exists)
            return reads;
        // The order is taken over as it is, with no reversal as on the path below, so the shared
        // clients must already run front to back.
        for (const xcb_window_t window : shared->clients) {
            if (const WindowFacts* f = shared->factsOf(window); f && f->pid == pid)
                reads.windows.push_back(window);
        }
        reads.active = shared->active;
        reads.lastActive = lastActiveOf(c, reads.windows);
        return reads;
    }
    const Property active = c.property(c.root(), c.atoms().netActiveWindow, XCB_ATOM_WINDOW, 1);
    if (!reads.exists)
        return reads;
    // The stacking list runs from bottom to top and is turned round: {a, b, c} with c on top
    // becomes {c, b, a}. Owners are read after that, so that owner[i] belongs to clients[i].
    std::vector<xcb_window_t> clients = clientStacking(c);
    std::reverse(clients.begin(), clients.end());
    const std::vector<std::optional<std::int32_t>> owner = ownerPids(c, clients);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (owner[i] == pid)
            reads.windows.push_back(clients[i]);
    }
    // XCB_NONE says that no window is active. It is not stored, so mainWindow() then goes on to
    // the window active last.
    if (const auto window = active.value32(); window && *window != XCB_NONE)
        reads.active = *window;
    reads.lastActive = lastActiveOf(c, reads.windows);
    return reads;
}

AXResult applicationAttribute(const ApplicationReads& app, std::int32_t pid, std::string_view attribute) {
    if (!app.exists)
        return failed(AXError::invalidUIElement);
    if (attribute == "AXRole")
        return found(std::string("AXApplication"));
    if (attribute == "AXWindows") {
        std::vector<AXElement> elements;
        for (const xcb_window_t window : app.windows)
            elements.push_back(makeWindowElement(pid, window));
        return found(std::move(elements));
    }
    // Focused and main window are one and the same here. Only an application without windows has
    // none.
    if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
        const auto window = app.mainWindow();
        if (!window)
            return failed(AXError::noValue);
        return found(makeWindowElement(pid, *window));
    }
    if (attribute == "AXFrontmost") {
        // Stricter than mainWindow(): neither the window active last nor the topmost one counts.
        // An application in the background therefore has a main window but is not frontmost.
        const bool isFrontmost = app.active
            && std::find(app.windows.begin(), app.windows.end(), *app.active) != app.windows.end();
        return found(isFrontmost);
    }
    return failed(AXError::attributeUnsupported);
}

AXResult windowAttribute(const X11Connection& c, const X11Element& element, const WindowFacts* f,
    std::optional<xcb_window_t> active, std::string_view attribute) {
    // Null facts mean that the window could not be read, which makes its close button invalid as
    // well.
    if (!f)
        return failed(AXError::invalidUIElement);
    const Atoms& atoms = c.atoms();
    if (element.kind == X11Element::Kind::closeButton) {
        if (attribute == "AXRole")
            return found(std::string("AXButton"));
        if (attribute == "AXSubrole")
            return found(std::string("AXCloseButton"));
        return failed(AXError::attributeUnsupported);
    }
    if (attribute == "AXRole")
        return found(std::string("AXWindow"));
    if (attribute == "AXSubrole")
        return found(subrole(*f, atoms));
    // A window without a title gives noValue, which keeps it apart from one whose title is empty.
    if (attribute == "AXTitle")
        return f->title ? found(*f->title) : failed(AXError::noValue);
    if (attribute == "AXMinimized")
        return found(f->hasState(atoms.netWmStateHidden));
    if (attribute == "AXFullScreen")
        return found(f->hasState(atoms.netWmStateFullscreen));
    if (attribute == "AXPosition")
        return found(f->frame.origin);
    if (attribute == "AXSize")
        return found(f->frame.size);
    if (attribute == "AXFrame")
        return found(f->frame);
    // An absent active window compares unequal to any id, so the answer is then false and not an
    // error.
    if (attribute == "AXMain" || attribute == "AXFocused")
        return found(active == element.window);
    if (attribute == "AXCloseButton") {
        if (!hasCloseButton(*f, atoms))
            return failed(AXError::noValue);
        return found(AXElement(
            std::make_shared<X11Element>(X11Element::Kind::closeButton, element.pid, element.window)));
    }
    if (attribute == "AXParent") {
        // A window whose owner is unknown has no application element to point to.
        if (element.pid <= 0)
            return failed(AXError::noValue);
        return found(applicationOf(element.pid));
    }
    return failed(AXError::attributeUnsupported);
}

// Nothing is converted: a number or a string gives no value, which setAttributeValue() turns into
// illegalArgument.
std::optional<bool> boolValue(const AXValue& value) {
    if (const bool* b = std::get_if<bool>(&value))
        return *b;
    return std::nullopt;
}

} // namespace

// Null when the handle is missing or comes from another implementation, so callers have to test
// the result before using it.
X11Element* x11Element(const AXElement& element) {
    return dynamic_cast<X11Element*>(element.handle());
}

// The pid is taken on trust from the caller and not compared with the window's owner; later reads
// of the element do not ask for the owner again.
AXElement makeWindowElement(std::int32_t pid, xcb_window_t window) {
    return AXElement(std::make_shared<X11Element>(X11Element::Kind::window, pid, window));
}

// Turns X events into accessibility notifications and hands them to the scheduled observers of
// the window's process. Main thread only.
class X11WindowTracker {
public:
    // Something the observers are told: the window it is about, its owner, and the name.
    struct Notice {
        // Above 0 in every notice, since post() drops windows without a known owner.
        std::int32_t pid;
        xcb_window_t window;
        // A view of a string literal in post()'s callers, so handing a notice on copies no text.
        std::string_view name;
    };
    using Sink = std::function<void(const Notice&)>;

    // Nothing is read or subscribed to yet; that waits for the first sink.
    X11WindowTracker(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events)
        : m_connection(std::move(connection))
        , m_events(std::move(events))
        , m_frames(m_connection) { }

    // Starts listening with the first sink and stops with the last.
    std::uint64_t addSink(Sink sink) {
        // start() comes before the sink is stored and reads the present windows without notices,
        // so a new sink hears only of later changes.
        if (m_sinks.empty())
            start();
        m_sinks.emplace(++m_lastToken, std::move(sink));
        return m_lastToken;
    }
    // With the last sink the subscription goes too. The remembered clients go stale from then on,
    // which is why start() clears them.
    void removeSink(std::uint64_t token) {
        m_sinks.erase(token);
        if (m_sinks.empty())
            m_subscription.reset();
    }

private:
    // What has to be remembered of a window: its owner, which can no longer be read once it is
    // destroyed, and its last minimised state, which tells a real change from other state changes.
    struct Client {
        std::int32_t pid = 0;
        bool isMinimized = false;
    };

    void start() {
        // Without an event thread sinks are still accepted, but they are never told anything.
        if (!m_events)
            return;
        // Subscribing comes before the first read of the windows; in the other order, a window
        // opened between the two would be in neither the list nor an event.
        m_subscription = m_events->subscribe([this](const xcb_generic_event_t& event) { handle(event); });
        m_clients.clear();
        m_frames.clear();
        updateClients(false);
        m_active = activeWindow(*m_connection);
        // An active window that is not a client is not remembered, so that it still counts as a
        // change of focus once it has become one.
        if (m_active && !m_clients.contains(*m_active))
            m_active.reset();
    }

    void post(const Client& client, xcb_window_t window, std::string_view name) {
        if (client.pid <= 0)
            return;
        // The pid is copied before any sink runs, so the notice does not depend on the caller's
        // client entry.
        const Notice notice {client.pid, window, name};
        // A sink may remove itself (or others) while it is told.
        const std::map<std::uint64_t, Sink> sinks = m_sinks;
        // Runs over a copy and looks each token up again: if sink 1 removes sink 2, sink 2 is not
        // called, and a sink that removes itself lives on in the copy until it returns. Sinks
        // added meanwhile miss this notice.
        for (const auto& [token, sink] : sinks) {
            if (m_sinks.contains(token))
                sink(notice);
        }
    }

    // Compares the window manager's list with the remembered clients, dropping what has gone
    // before reading what is new. Without `notify` the same work is done silently, for the start.
    void updateClients(bool notify) {
        const X11Connection& c = *m_connection;
        const std::vector<xcb_window_t> clients = clientList(c);
        std::vector<xcb_window_t> added;
        for (const xcb_window_t window : clients) {
            if (!m_clients.contains(window))
                added.push_back(window);
        }
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (std::find(clients.begin(), clients.end(), it->first) == clients.end()) {
                // Copied out because erase() destroys the entry, while the notice still needs the
                // owner's pid.
                const Client gone = it->second;
                const xcb_window_t window = it->first;
                it = m_clients.erase(it);
                m_frames.remove(window);
                forget(window);
                if (notify)
                    post(gone, window, "AXUIElementDestroyed");
            } else {
                ++it;
            }
        }
        // Only new windows are read, and facts[i] belongs to added[i]. One that has vanished
        // already has no facts and is skipped; as it is not remembered, the next change of the
        // list tries it again.
        const std::vector<std::optional<WindowFacts>> facts = readWindows(c, added);
        std::vector<X11FrameTracker::Known> frames;
        for (std::size_t i = 0; i < added.size(); ++i) {
            if (!facts[i])
                continue;
            const Client client {facts[i]->pid.value_or(0), facts[i]->hasState(c.atoms().netWmStateHidden)};
            // An activation can arrive before the window is listed; activeChanged() then remembers
            // it without telling anyone. Clearing it here lets the next change of the active
            // window report this one.
            forget(added[i]);
            m_clients.emplace(added[i], client);
            frames.push_back({added[i], facts[i]->frame, facts[i]->extents});
            if (notify)
                post(client, added[i], "AXWindowCreated");
        }
        // The new frames are handed over in one call, after the loop has told of the new windows.
        m_frames.add(frames);
    }

    void handle(const xcb_generic_event_t& event) {
        const X11Connection& c = *m_connection;
        const Atoms& atoms = c.atoms();
        // The top bit marks events sent by another client, such as the ConfigureNotify a window
        // manager sends after moving a window. Masking it off treats them like the server's own.
        switch (event.response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            // The root window carries the client list and the active window; its other properties
            // are ignored.
            if (e.window == c.root()) {
                if (e.atom == atoms.netClientList)
                    updateClients(true);
                else if (e.atom == atoms.netActiveWindow)
                    activeChanged();
                return;
            }
            const auto client = m_clients.find(e.window);
            if (client == m_clients.end())
                return;
            if (e.atom == atoms.netFrameExtents) {
                postFrameChange(client->second, m_frames.handle(event));
            } else if (e.atom == atoms.netWmName || e.atom == XCB_ATOM_WM_NAME) {
                // A program that sets both title properties causes two notices, and the text is
                // not compared with an earlier one.
                post(client->second, e.window, "AXTitleChanged");
            } else if (e.atom == atoms.netWmState) {
                // The event does not say which state changed, so the list is read and compared
                // with what is remembered. Going full screen changes the property too, but leaves
                // isMinimized as it was and posts nothing.
                const std::vector<xcb_atom_t> states = c.atomList(e.window, atoms.netWmState);
                const bool isMinimized
                    = std::find(states.begin(), states.end(), atoms.netWmStateHidden) != states.end();
                if (isMinimized != client->second.isMinimized) {
                    client->second.isMinimized = isMinimized;
                    post(client->second, e.window,
                        isMinimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
                }
            }
            return;
        }
        case XCB_CONFIGURE_NOTIFY:
        case XCB_REPARENT_NOTIFY: {
            // Both start with the event window and the window.
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            const auto client = m_clients.find(e.window);
            if (client != m_clients.end())
                postFrameChange(client->second, m_frames.handle(event));
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            // A closed window is reported here and by the client list, in either order. Whichever
            // comes first erases the entry and the other finds nothing, so the destruction is
            // posted once.
            const auto client = m_clients.find(e.window);
            if (client == m_clients.end())
                return;
            const Client gone = client->second;
            m_clients.erase(client);
            m_frames.remove(e.window);
            forget(e.window);
            post(gone, e.window, "AXUIElementDestroyed");
            return;
        }
        default:
            return;
        }
    }

    void postFrameChange(const Client& client, const std::optional<X11FrameTracker::Change>& change) {
        if (!change)
            return;
        // Both notices can come from one change: dragging the left edge from x 100 to 50 while the
        // width grows from 300 to 350 moves the window and resizes it.
        if (change->after.origin != change->before.origin)
            post(client, change->window, "AXWindowMoved");
        if (change->after.size != change->before.size)
            post(client, change->window, "AXWindowResized");
    }

    // Window ids are reused once a client is gone: a new window with the id of the last active one
    // must still count as a change of focus.
    void forget(xcb_window_t window) {
        if (m_active == window)
            m_active.reset();
    }

    void activeChanged() {
        // The window manager clears the property for a moment during every switch: wait for the
        // window that gets it.
        const std::optional<xcb_window_t> active = activeWindow(*m_connection);
        // With A active, the sequence none, A posts nothing, and none, B posts B once.
        if (!active || active == m_active)
            return;
        m_active = active;
        const auto client = m_clients.find(*active);
        if (client == m_clients.end())
            return;
        // The pair matches applicationAttribute(), which answers both attributes with the same
        // window.
        post(client->second, *active, "AXFocusedWindowChanged");
        post(client->second, *active, "AXMainWindowChanged");
    }

    // Has to stay declared before m_frames, which is constructed from it: members are initialised
    // in the order of declaration.
    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<X11EventThread> m_events;
    X11EventThread::Subscription m_subscription;
    // Tokens only grow and the map is sorted by them, so sinks are told in the order they were
    // added.
    std::map<std::uint64_t, Sink> m_sinks;
    std::uint64_t m_lastToken = 0;
    std::map<xcb_window_t, Client> m_clients;
    X11FrameTracker m_frames;
    std::optional<xcb_window_t> m_active;
};

namespace {

// Registrations are kept per element: an application element hears about all its windows, a
// window element only about itself.
class X11Observer final : public AXObserver {
public:
    // The tracker is held weakly, so an observer that outlives the accessibility object does not
    // keep it listening.
    X11Observer(std::shared_ptr<X11Connection> connection, std::weak_ptr<X11WindowTracker> tracker,
        std::int32_t pid, AXNotificationCallback callback)
        : m_connection(std::move(connection))
        , m_tracker(std::move(tracker))
        , m_pid(pid)
        , m_callback(std::move(callback)) { }
    // The sink captures `this`, so it must be out of the tracker before the observer goes.
    ~X11Observer() override { unschedule(); }

    AXError addNotification(const AXElement& element, std::string_view notification) override {
        const X11Element* e = x11Element(element);
        // An observer serves one process: elements of another one are refused, as are close
        // buttons, about which nothing is posted.
        if (!e || e->kind == X11Element::Kind::closeButton || e->pid != m_pid)
            return AXError::illegalArgument;
        if (!isKnownNotification(notification))
            return AXError::notificationUnsupported;
        // Checked with the server so that a window already gone is reported now; a registration
        // for it would never hear anything.
        if (e->kind == X11Element::Kind::window) {
            const Reply<xcb_get_window_attributes_reply> attributes(
                m_connection->get(), xcb_get_window_attributes(m_connection->get(), e->window));
            if (!attributes)
                return AXError::invalidUIElement;
        } else if (!processExists(m_pid)) {
            return AXError::invalidUIElement;
        }
        const std::lock_guard lock(m_mutex);
        // The set refuses a second equal pair, and the first registration stays in force.
        if (!m_registrations.emplace(e->window, std::string(notification)).second)
            return AXError::notificationAlreadyRegistered;
        return AXError::success;
    }

    AXError removeNotification(const AXElement& element, std::string_view notification) override {
        const X11Element* e = x11Element(element);
        if (!e)
            return AXError::illegalArgument;
        const std::lock_guard lock(m_mutex);
        // Erasing by the same pair that addNotification() stored means that removing an
        // application's registration leaves those of its single windows in place, and the reverse.
        if (m_registrations.erase({e->window, std::string(notification)}) == 0)
            return AXError::notificationNotRegistered;
        return AXError::success;
    }

    void schedule() override {
        const auto tracker = m_tracker.lock();
        // An observer has one sink at most, so scheduling it twice does not deliver notices twice.
        if (!tracker || m_sinkToken)
            return;
        m_sinkToken = tracker->addSink([this](const X11WindowTracker::Notice& notice) { deliver(notice); });
    }

    void unschedule() override {
        if (!m_sinkToken)
            return;
        // When the tracker is gone its sinks went with it, and only the token is left to clear.
        if (const auto tracker = m_tracker.lock())
            tracker->removeSink(*m_sinkToken);
        m_sinkToken.reset();
    }

private:
    void deliver(const X11WindowTracker::Notice& notice) {
        // Every sink is told about every process's windows; this picks out the observer's own.
        if (notice.pid != m_pid)
            return;
        {
            // The lock ends with this block, before the callback: the callback may add or remove
            // notifications on this observer, which would deadlock on the mutex if it were still
            // held.
            const std::lock_guard lock(m_mutex);
            const std::string name(notice.name);
            // Either registration will do, and when both exist the callback still runs only once.
            if (!m_registrations.contains({XCB_NONE, name})
                && !m_registrations.contains({notice.window, name}))
                return;
        }
        // The element passed on is the window's, also when the registration was made for the
        // application.
        m_callback(makeWindowElement(m_pid, notice.window), std::string(notice.name));
    }

    std::shared_ptr<X11Connection> m_connection;
    std::weak_ptr<X11WindowTracker> m_tracker;
    const std::int32_t m_pid;
    AXNotificationCallback m_callback;
    std::mutex m_mutex;
    // (window, notification); XCB_NONE stands for the application element.
    std::set<std::pair<xcb_window_t, std::string>> m_registrations;
    // Set exactly while a sink is registered, which is what schedule() and unschedule() go by.
    std::optional<std::uint64_t> m_sinkToken;
};

} // namespace

// The tracker is given the member m_connection because the parameter has already been moved from.
// The tracker is shared so that observers can refer to it weakly.
X11Accessibility::X11Accessibility(std::shared_ptr<X11Connection> connection,
    std::shared_ptr<X11EventThread> events, std::shared_ptr<X11DesktopReadSharing> sharing)
    : m_connection(std::move(connection))
    , m_tracker(std::make_shared<X11WindowTracker>(m_connection, std::move(events)))
    , m_sharing(std::move(sharing)) {
}

X11Accessibility::~X11Accessibility() = default;

// Makes an element for any pid; that the process does not exist shows only when the element is
// used.
AXElement X11Accessibility::applicationElement(std::int32_t pid) {
    return applicationOf(pid);
}

std::optional<std::int32_t> X11Accessibility::pid(const AXElement& element) {
    const X11Element* e = x11Element(element);
    if (!e || e->pid <= 0)
        return std::nullopt;
    return e->pid;
}

void X11Accessibility::setMessagingTimeout(const AXElement& element, double seconds) {
    if (X11Element* e = x11Element(element))
        e->messagingTimeout = seconds;
}

AXResult X11Accessibility::copyAttributeValue(const AXElement& element, std::string_view attribute) {
    // Goes through the reading of several attributes so that timeouts are treated alike. One name
    // in gives exactly one value out, so front() is valid.
    const auto values = copyMultipleAttributeValues(element, {std::string(attribute)});
    // The list is absent for two reasons, told apart here: an element of this kind is no longer
    // there, while any other was never a valid argument.
    if (!values)
        return failed(x11Element(element) ? AXError::invalidUIElement : AXError::illegalArgument);
    if (const AXError* error = std::get_if<AXError>(&values->front()))
        return failed(*error);
    return found(values->front());
}

std::optional<std::vector<AXValue>> X11Accessibility::copyMultipleAttributeValues(
    const AXElement& element, const std::vector<std::string>& attributes) {
    // The counter of reply timeouts is compared before and after. If it moved, a missing reply
    // could pass for a closed window or an absent title, so every attribute is answered with
    // cannotComplete instead.
    const std::uint64_t timeoutsBefore = replyTimeouts();
    std::optional<std::vector<AXValue>> values = readAttributes(element, attributes);
    if (replyTimeouts() != timeoutsBefore)
        return std::vector<AXValue>(attributes.size(), AXValue(AXError::cannotComplete));
    return values;
}

std::vector<std::optional<std::vector<AXValue>>> X11Accessibility::copyMultipleAttributeValuesOfElements(
    const std::vector<AXElement>& elements, const std::vector<std::string>& attributes) {
    const std::uint64_t timeoutsBefore = replyTimeouts();
    std::vector<std::optional<std::vector<AXValue>>> values = readAttributesOfElements(elements, attributes);
    // One timeout spoils the whole batch, including elements read without trouble and those found
    // gone, since it is not known which of them it touched.
    if (replyTimeouts() != timeoutsBefore)
        std::ranges::fill(values, std::vector<AXValue>(attributes.size(), AXValue(AXError::cannotComplete)));
    return values;
}

// Absent as a whole when the element is foreign or its process or window is gone. Otherwise there
// is one value for each attribute, in the order asked, with an AXError in place of a value that
// could not be had.
std::optional<std::vector<AXValue>> X11Accessibility::readAttributes(
    const AXElement& element, const std::vector<std::string>& attributes) {
    const X11Element* e = x11Element(element);
    if (!e)
        return std::nullopt;
    const X11Connection& c = *m_connection;
    std::vector<AXValue> values;
    values.reserve(attributes.size());
    auto add = [&](AXResult result) {
        values.push_back(result.isSuccess() ? std::move(result.value) : AXValue(result.error));
    };
    // Holding the pointer keeps this read alive until the method returns; the facts used below
    // point into it.
    const std::shared_ptr<const DesktopReads> shared = m_sharing ? m_sharing->current() : nullptr;
    if (e->kind == X11Element::Kind::application) {
        const ApplicationReads app = readApplication(c, e->pid, shared.get());
        if (!app.exists)
            return std::nullopt;
        for (const std::string& attribute : attributes)
            add(applicationAttribute(app, e->pid, attribute));
        return values;
    }
    // A window missing from the shared read, perhaps newer than it, is not taken for gone but read
    // from the server below.
    if (const WindowFacts* facts = shared ? shared->factsOf(e->window) : nullptr) {
        for (const std::string& attribute : attributes)
            add(windowAttribute(c, *e, facts, shared->active, attribute));
        return values;
    }
    const Property active = c.property(c.root(), c.atoms().netActiveWindow, XCB_ATOM_WINDOW, 1);
    // An element knows its application: the window's owner is not read again.
    const std::optional<WindowFacts> facts = readWindow(c, e->window, OwnerRead::skip);
    const std::optional<xcb_window_t> activeWindow = active.value32();
    if (!facts)
        return std::nullopt;
    for (const std::string& attribute : attributes)
        add(windowAttribute(c, *e, &*facts, activeWindow, attribute));
    return values;
}

std::vector<std::optional<std::vector<AXValue>>> X11Accessibility::readAttributesOfElements(
    const std::vector<AXElement>& elements, const std::vector<std::string>& attributes) {
    const X11Connection& c = *m_connection;
    const std::shared_ptr<const DesktopReads> shared = m_sharing ? m_sharing->current() : nullptr;
    // Windows the shared read knows come from it; the others are read now, all together.
    std::vector<xcb_window_t> unknown;
    // The test has to pick the same elements, in the same order, as the second loop does when it
    // finds no shared facts. A window given twice is listed twice and so has a slot for each.
    for (const AXElement& element : elements) {
        const X11Element* e = x11Element(element);
        if (e && e->kind != X11Element::Kind::application && !(shared && shared->factsOf(e->window)))
            unknown.push_back(e->window);
    }
    std::optional<Property> active;
    // When the shared read covers every window, the active window is not asked for again.
    if (!shared || !unknown.empty())
        active.emplace(c.property(c.root(), c.atoms().netActiveWindow, XCB_ATOM_WINDOW, 1));
    const std::vector<std::optional<WindowFacts>> unknownFacts = readWindows(c, unknown, OwnerRead::skip);
    const std::optional<xcb_window_t> liveActive = active ? active->value32() : std::nullopt;

    std::vector<std::optional<std::vector<AXValue>>> result;
    result.reserve(elements.size());
    std::size_t next = 0;
    for (const AXElement& element : elements) {
        const X11Element* e = x11Element(element);
        if (!e || e->kind == X11Element::Kind::application) {
            result.push_back(readAttributes(element, attributes));
            continue;
        }
        const WindowFacts* sharedFacts = shared ? shared->factsOf(e->window) : nullptr;
        // `next` moves on only for windows that were read now. With W1 shared and the elements W1,
        // W2, an application, W3, the list is {W2, W3}: W2 takes slot 0 and W3 slot 1.
        const std::optional<WindowFacts>* readFacts = sharedFacts ? nullptr : &unknownFacts[next++];
        const WindowFacts* windowFacts = sharedFacts ? sharedFacts
            : readFacts->has_value()                 ? &**readFacts
                                                     : nullptr;
        // Taken from the same source as the facts, so that AXMain fits the moment at which the
        // window was read.
        const std::optional<xcb_window_t> activeWindow = sharedFacts ? shared->active : liveActive;
        if (!windowFacts) {
            // An empty place is still added, which keeps result[i] belonging to elements[i].
            result.push_back(std::nullopt);
            continue;
        }
        std::vector<AXValue> values;
        values.reserve(attributes.size());
        for (const std::string& attribute : attributes) {
            AXResult read = windowAttribute(c, *e, windowFacts, activeWindow, attribute);
            values.push_back(read.isSuccess() ? std::move(read.value) : AXValue(read.error));
        }
        result.push_back(std::move(values));
    }
    return result;
}

AXResult X11Accessibility::isAttributeSettable(const AXElement& element, std::string_view attribute) {
    const X11Element* e = x11Element(element);
    if (!e)
        return {AXError::illegalArgument, {}};
    // What setAttributeValue writes; whether the window manager then carries it out is its own.
    const bool isSettable = e->kind == X11Element::Kind::application ? attribute == "AXFrontmost"
                                                                     : e->kind == X11Element::Kind::window
            && (attribute == "AXMinimized" || attribute == "AXFullScreen" || attribute == "AXMain");
    return {AXError::success, isSettable};
}

// Success means that the request was sent or that nothing had to change, not that the window
// manager has carried it out.
AXError X11Accessibility::setAttributeValue(
    const AXElement& element, std::string_view attribute, const AXValue& value) {
    const X11Element* e = x11Element(element);
    if (!e)
        return AXError::illegalArgument;
    const X11Connection& c = *m_connection;
    const Atoms& atoms = c.atoms();
    const std::optional<bool> flag = boolValue(value);

    if (e->kind == X11Element::Kind::application) {
        if (attribute != "AXFrontmost")
            return AXError::attributeUnsupported;
        // Only true can be asked for: an application leaves the front when another one is
        // activated.
        if (!flag || !*flag)
            return AXError::illegalArgument;
        // Passes no shared read, so the window to activate is chosen from the state at this
        // moment.
        const ApplicationReads app = readApplication(c, e->pid, nullptr);
        if (!app.exists)
            return AXError::invalidUIElement;
        const auto window = app.mainWindow();
        if (!window)
            return AXError::cannotComplete;
        return activateWindow(c, *window) ? AXError::success : AXError::cannotComplete;
    }
    if (e->kind != X11Element::Kind::window)
        return AXError::attributeUnsupported;
    if (attribute != "AXMinimized" && attribute != "AXFullScreen" && attribute != "AXMain")
        return AXError::attributeUnsupported;
    if (!flag)
        return AXError::illegalArgument;
    // Tells a window that is gone from one that can be asked, and supplies the present minimised
    // state for the comparison below.
    const std::optional<WindowFacts> facts = readWindow(c, e->window, OwnerRead::skip);
    if (!facts)
        return AXError::invalidUIElement;

    if (attribute == "AXMinimized") {
        // Without this, asking for false on a window that is not minimised would activate it and
        // take the focus.
        if (*flag == facts->hasState(atoms.netWmStateHidden))
            return AXError::success;
        // Bringing a window back is done by activating it, so it also gets the focus.
        if (!*flag)
            return activateWindow(c, e->window) ? AXError::success : AXError::invalidUIElement;
        c.sendClientMessage(e->window, atoms.WM_CHANGE_STATE, {iconicState, 0, 0, 0, 0});
    } else if (attribute == "AXFullScreen") {
        // Switching on sends {1, the full-screen atom, none, 2, 0}, switching off the same with 0
        // in front. The present state is not compared first, since adding a state that is set
        // changes nothing.
        c.sendClientMessage(e->window, atoms.netWmState,
            {*flag ? stateAdd : stateRemove, atoms.netWmStateFullscreen, XCB_ATOM_NONE, sourcePager, 0});
    } else {
        // As with AXFrontmost, a window cannot be told to stop being main.
        if (!*flag)
            return AXError::illegalArgument;
        return activateWindow(c, e->window) ? AXError::success : AXError::invalidUIElement;
    }
    // XCB buffers requests, so without a flush the message could wait until something else is
    // sent.
    c.flush();
    return AXError::success;
}

AXError X11Accessibility::performAction(const AXElement& element, std::string_view action) {
    const X11Element* e = x11Element(element);
    if (!e)
        return AXError::illegalArgument;
    const X11Connection& c = *m_connection;
    // Each kind of element has one action: a window can be raised, a close button pressed.
    const bool isRaise = e->kind == X11Element::Kind::window && action == "AXRaise";
    const bool isClose = e->kind == X11Element::Kind::closeButton && action == "AXPress";
    if (!isRaise && !isClose)
        return AXError::actionUnsupported;
    // The messages below bring no answer back, so a window that is gone has to be noticed here.
    // For a close button this is the window it belongs to.
    const Reply<xcb_get_window_attributes_reply> attributes(
        c.get(), xcb_get_window_attributes(c.get(), e->window));
    if (!attributes)
        return AXError::invalidUIElement;
    // Raising names no sibling, which puts the window above all others, and it does not activate
    // it. Closing is likewise a request to the window manager, so the window may still be open
    // after success.
    if (isRaise)
        c.sendClientMessage(e->window, c.atoms().netRestackWindow, {sourcePager, XCB_NONE, stackAbove, 0, 0});
    else
        c.sendClientMessage(e->window, c.atoms().netCloseWindow, {c.lastServerTime(), sourcePager, 0, 0, 0});
    c.flush();
    return AXError::success;
}

// The observer hears nothing until notifications are added and schedule() is called. A pid of 0 or
// below, or an empty callback, gives null.
std::shared_ptr<AXObserver> X11Accessibility::createObserver(
    std::int32_t pid, AXNotificationCallback callback) {
    if (pid <= 0 || !callback)
        return nullptr;
    return std::make_shared<X11Observer>(m_connection, m_tracker, pid, std::move(callback));
}

} // namespace velmora::x11
