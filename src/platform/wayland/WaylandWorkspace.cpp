// Running applications on Wayland, from the toplevels and their processes.
#include "platform/wayland/WaylandWorkspace.h"

#include "platform/x11/DesktopEntries.h"
#include "platform/x11/Icons.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <unistd.h>

namespace velmora::wayland {

using namespace std::chrono_literals;

// Everything the facade and the notifications share; the main thread and the callers of the
// facade use it under its mutex.
struct WaylandWorkspace::State {
    std::shared_ptr<WaylandToplevels> toplevels;
    bool compositorMinimizes = false;
    Dispatch& dispatch;
    std::shared_ptr<Queue> mainQueue;
    std::mutex mutex;
    // Scanned once, in the constructor; openApplication() reads the file itself for a path that is
    // not in here.
    x11::DesktopEntryIndex entries;
    std::shared_ptr<const x11::IconTheme> icons;
    std::shared_ptr<WaylandRunningApplication> self;
    // By process and application key.
    std::map<std::pair<std::int32_t, std::string>, std::shared_ptr<WaylandRunningApplication>> applications;
    struct Observer {
        WorkspaceNotification notification;
        WorkspaceCallback callback;
    };
    std::map<std::uint64_t, Observer> observers;
    // Numbers both observers and launches, always under the mutex. It starts at 1, so the first
    // observer gets 1 and a launch after it 2.
    std::uint64_t nextToken = 1;
    // Launches waiting for their application's first window, by id.
    std::map<std::uint64_t, std::pair<std::string, std::function<void(std::shared_ptr<RunningApplication>)>>>
        launches;

    State(std::shared_ptr<WaylandToplevels> t, bool minimizes, Dispatch& d)
        : toplevels(std::move(t))
        , compositorMinimizes(minimizes)
        , dispatch(d)
        , mainQueue(d.mainQueue()) { }

    // Looks at the windows again; returns the applications that appeared and those that went.
    std::pair<std::vector<std::shared_ptr<WaylandRunningApplication>>,
        std::vector<std::shared_ptr<WaylandRunningApplication>>>
    refresh() {
        // Two windows 7 and 9 of process 40 whose app ids give the same key fall into one slot
        // with the numbers {7, 9}; a different key in process 40 makes a second application.
        const std::vector<WaylandWindow> windows = toplevels->windows();
        std::map<std::pair<std::int32_t, std::string>, std::set<std::uint32_t>> seen;
        std::map<std::pair<std::int32_t, std::string>, WaylandRunningApplication::Identity> identities;
        std::vector<std::shared_ptr<WaylandRunningApplication>> launched;
        std::vector<std::shared_ptr<WaylandRunningApplication>> terminated;
        const std::lock_guard lock(mutex);
        for (const WaylandWindow& window : windows) {
            // Without a process there is no slot to put the window in, so it belongs to no
            // application and owner() finds none for it.
            if (!window.pid)
                continue;
            WaylandRunningApplication::Identity identity = identify(entries, window.appId);
            const auto slot = std::make_pair(*window.pid, identity.key);
            seen[slot].insert(window.number);
            // emplace() keeps what is there, so the first window of a slot decides its identity.
            // The slot holds its own copy of the key, which is why the identity can be moved from
            // here.
            identities.emplace(slot, std::move(identity));
        }
        for (auto& [slot, numbers] : seen) {
            // An application seen before keeps its object and only gets its new window numbers, so
            // pointers handed out earlier go on describing it. An empty pointer means the slot was
            // just created by this lookup.
            auto& app = applications[slot];
            if (!app) {
                app = std::make_shared<WaylandRunningApplication>(
                    slot.first, identities[slot], toplevels, icons, compositorMinimizes);
                launched.push_back(app);
            }
            app->setWindows(numbers);
        }
        for (auto it = applications.begin(); it != applications.end();) {
            if (seen.contains(it->first)) {
                ++it;
                continue;
            }
            // Callers may still hold the object after it leaves the map, so it is told that it has
            // ended. erase() gives the next position, as the old iterator is no longer valid.
            it->second->markTerminated();
            terminated.push_back(it->second);
            it = applications.erase(it);
        }
        return {launched, terminated};
    }

    // Goes by the window numbers of the last refresh(), so callers refresh first to have a new
    // window found. Null when no known application has the window.
    std::shared_ptr<WaylandRunningApplication> owner(std::uint32_t window) {
        const std::lock_guard lock(mutex);
        for (const auto& [slot, app] : applications)
            if (app->ownsWindow(window))
                return app;
        return nullptr;
    }

    void notify(WorkspaceNotification notification, const std::shared_ptr<RunningApplication>& app) {
        // The callbacks are copied under the mutex and run after it is released: one that calls
        // addObserver(), removeObserver() or runningApplications() would otherwise lock a mutex
        // its own thread already holds. They run in the order of their tokens.
        std::vector<WorkspaceCallback> callbacks;
        {
            const std::lock_guard lock(mutex);
            for (const auto& [token, observer] : observers)
                if (observer.notification == notification)
                    callbacks.push_back(observer.callback);
        }
        for (const WorkspaceCallback& callback : callbacks)
            callback(notification, app);
    }

    // On the main thread, after a change of the window list.
    void handle(WaylandWindowChange change, std::uint32_t window) {
        // The refresh comes first so that an activated window of a new application already has an
        // owner. Observers then hear of a launch before the activation, and the completions of
        // openApplication() run last.
        const auto [launched, terminated] = refresh();
        for (const auto& app : launched)
            notify(WorkspaceNotification::didLaunchApplication, app);
        for (const auto& app : terminated)
            notify(WorkspaceNotification::didTerminateApplication, app);
        if (change == WaylandWindowChange::activated)
            if (const auto app = owner(window))
                notify(WorkspaceNotification::didActivateApplication, app);
        for (const auto& app : launched)
            finishLaunches(app);
    }

    // Main thread: completes the launches of the application's entry.
    void finishLaunches(const std::shared_ptr<WaylandRunningApplication>& app) {
        std::vector<std::function<void(std::shared_ptr<RunningApplication>)>> completions;
        {
            // Launches are matched by the path of the desktop entry. Two launches waiting for the
            // same path are both completed by the first application that appears with it. Erasing
            // them here, under the mutex, is what tells their timeouts that they are done.
            const std::lock_guard lock(mutex);
            for (auto it = launches.begin(); it != launches.end();) {
                if (app->bundleLocation() == it->second.first) {
                    completions.push_back(std::move(it->second.second));
                    it = launches.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& completion : completions)
            completion(app);
    }
};

// The key decides which windows of a process count as one application: app ids that match the same
// desktop entry share its id. An app id without an entry serves as its own key, name and bundle
// identifier. An empty one is never matched, so all such windows of a process share the empty key.
WaylandRunningApplication::Identity WaylandWorkspace::identify(
    const x11::DesktopEntryIndex& entries, const std::string& appId) {
    WaylandRunningApplication::Identity identity;
    identity.key = appId;
    if (!appId.empty())
        identity.name = appId;
    x11::ProcessIdentity process;
    // A toplevel has a single app id where the matcher expects an X11 class pair, so it stands in
    // for both halves.
    process.wmClassInstance = appId;
    process.wmClassClass = appId;
    if (const x11::DesktopEntry* entry = appId.empty() ? nullptr : entries.match(process)) {
        identity.key = entry->id;
        identity.name = entry->name;
        identity.bundleIdentifier = entry->id;
        identity.bundleLocation = entry->path;
        identity.iconName = entry->icon;
    } else if (!appId.empty()) {
        identity.bundleIdentifier = appId;
        // Many applications name their icon after their app id.
        identity.iconName = appId;
    }
    return identity;
}

WaylandWorkspace::WaylandWorkspace(std::shared_ptr<WaylandToplevels> toplevels, bool compositorMinimizes,
    Dispatch& dispatch, std::shared_ptr<WaylandThread> thread, std::unique_ptr<SwayEvents> swayEvents)
    : m_state(std::make_shared<State>(std::move(toplevels), compositorMinimizes, dispatch))
    , m_thread(std::move(thread))
    , m_swayEvents(std::move(swayEvents)) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->entries
            = x11::DesktopEntryIndex::scan(x11::xdgDataDirs(), x11::localeCandidates(x11::messagesLocale()));
        // Not movable: built in place.
        m_state->icons = std::shared_ptr<const x11::IconTheme>(
            new x11::IconTheme(x11::IconTheme::current(std::nullopt)));
        // This process is listed even when it owns no window, so its object is made here with an
        // empty identity and kept out of the applications map, where refresh() would end it.
        m_state->self = std::make_shared<WaylandRunningApplication>(getpid(),
            WaylandRunningApplication::Identity {}, m_state->toplevels, m_state->icons, compositorMinimizes);
    }
    // What runs already was not launched now: the first look has no observers to tell.
    m_state->refresh();
    // The observer holds the state weakly: the state owns the toplevels, and a strong pointer in
    // their observer would keep both alive in a circle.
    m_toplevelsToken = m_state->toplevels->addObserver(
        [weak = std::weak_ptr<State>(m_state)](WaylandWindowChange change, const WaylandWindow& window) {
            const auto state = weak.lock();
            if (!state)
                return;
            // Handling moves to the main queue, taking only the window's number, since the
            // reference is good just for this call. The state is looked up again there because it
            // may be gone by the time the task runs.
            state->mainQueue->async([weak, change, number = window.number] {
                if (const auto alive = weak.lock())
                    alive->handle(change, number);
            });
        });
    if (!m_thread || !m_swayEvents)
        return;
    // A switch of workspace is a focus event of a workspace. The events socket is read on the
    // Wayland thread; once sway closes it, it is watched no longer (a hung-up socket would wake
    // the thread at once, again and again).
    const auto token = std::make_shared<std::uint64_t>(0);
    // The callback needs the token that watch() is only about to return, so it shares a box that
    // is filled afterwards.
    m_watchToken = m_thread->watch(m_swayEvents->fd(),
        [weak = std::weak_ptr<State>(m_state), events = m_swayEvents, thread = m_thread.get(), token] {
            bool switched = false;
            // One read may deliver several events; they are folded into one flag, so three
            // workspace switches read together give a single notification. is_object() is tested
            // first because value() throws on JSON that is not an object.
            const bool isOpen = events->readAvailable([&](std::uint32_t type, const nlohmann::json& event) {
                switched = switched
                    || (type == SwayEvent::workspace && event.is_object()
                        && event.value("change", std::string()) == "focus");
            });
            if (switched)
                if (const auto state = weak.lock())
                    state->mainQueue->async([weak] {
                        if (const auto alive = weak.lock())
                            alive->notify(WorkspaceNotification::activeSpaceDidChange, nullptr);
                    });
            if (!isOpen)
                thread->unwatch(*token);
        });
    *token = m_watchToken;
}

WaylandWorkspace::~WaylandWorkspace() {
    // Stops new changes from coming in. Tasks already queued hold the state weakly and do nothing
    // once it is gone.
    m_state->toplevels->removeObserver(m_toplevelsToken);
    if (m_watchToken)
        m_thread->unwatch(m_watchToken);
}

std::vector<std::shared_ptr<RunningApplication>> WaylandWorkspace::runningApplications() {
    // Called before the lock is taken, because refresh() locks the same mutex itself.
    m_state->refresh();
    const std::lock_guard lock(m_state->mutex);
    // This process comes first, through its own object. Slots with its pid are skipped below, or
    // it would be listed a second time once it has a toplevel. The others follow by pid, then key.
    std::vector<std::shared_ptr<RunningApplication>> result {m_state->self};
    for (const auto& [slot, app] : m_state->applications)
        if (slot.first != m_state->self->processIdentifier())
            result.push_back(app);
    return result;
}

std::shared_ptr<RunningApplication> WaylandWorkspace::frontmostApplication() {
    std::vector<WaylandWindow> windows = m_state->toplevels->protocolWindows();
    auto front = std::find_if(
        windows.begin(), windows.end(), [](const WaylandWindow& window) { return window.isActivated; });
    // While a layer surface has the keyboard (the switcher's own, as a switch begins) no window
    // is activated: the one focused last is still the one in front of the user, and sway's focus
    // order knows it even when this process has not seen it activated.
    if (front == windows.end()) {
        // The new list replaces the one `front` pointed into, so the iterator is set again. The
        // first window is the one used last; an empty list leaves it at the end, and the answer is
        // null.
        windows = m_state->toplevels->windows();
        front = windows.begin();
    }
    if (front == windows.end())
        return nullptr;
    // Brings the window numbers up to date, so that a window opened since the last look has its
    // owner. The result is still null for a window without a pid.
    m_state->refresh();
    return m_state->owner(front->number);
}

std::int32_t WaylandWorkspace::currentProcessIdentifier() {
    return getpid();
}

void WaylandWorkspace::openApplication(
    const std::string& bundleLocation, std::function<void(std::shared_ptr<RunningApplication>)> completion) {
    std::optional<x11::DesktopEntry> entry;
    {
        // The entry is copied because the pointer leads into the index, which is used only under
        // the mutex, while the launch below runs without it.
        const std::lock_guard lock(m_state->mutex);
        if (const x11::DesktopEntry* known = m_state->entries.byPath(bundleLocation))
            entry = *known;
    }
    if (!entry)
        entry = x11::readDesktopEntry(bundleLocation, x11::localeCandidates(x11::messagesLocale()));
    // No entry, a hidden one, or one that yields no arguments all end in the failure branch below.
    const auto arguments = entry && !entry->isHidden ? x11::execArguments(*entry) : std::nullopt;
    // QProcess takes the program apart from its arguments, so the first element is left out here
    // and passed on its own.
    QStringList rest;
    if (arguments)
        for (auto it = arguments->begin() + 1; it != arguments->end(); ++it)
            rest.push_back(QString::fromStdString(*it));
    // QProcess runs the program itself (a PATH lookup, no shell) and leaves it running detached.
    if (!arguments
        || !QProcess::startDetached(QString::fromStdString(arguments->front()), rest,
            QString::fromStdString(entry->workingDirectory))) {
        // The failure is reported through the main queue too, so the completion does not run
        // inside this call.
        m_state->mainQueue->async([completion = std::move(completion)] { completion(nullptr); });
        return;
    }
    // The application is known once it shows a window; a launch that shows none in time fails.
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(m_state->mutex);
        id = m_state->nextToken++;
        m_state->launches.emplace(id, std::make_pair(bundleLocation, std::move(completion)));
    }
    // Whichever comes first, the application's window or the ten seconds, takes the launch out of
    // the map under the mutex; the other then finds nothing. That keeps the completion from
    // running twice.
    m_state->dispatch.after(10s, m_state->mainQueue, [weak = std::weak_ptr<State>(m_state), id] {
        const auto state = weak.lock();
        if (!state)
            return;
        std::function<void(std::shared_ptr<RunningApplication>)> expired;
        {
            const std::lock_guard lock(state->mutex);
            const auto found = state->launches.find(id);
            if (found == state->launches.end())
                return;
            // Moved out before the erase destroys it, and called once the mutex is released, so
            // that it may use the workspace again.
            expired = std::move(found->second.second);
            state->launches.erase(found);
        }
        expired(nullptr);
    });
}

bool WaylandWorkspace::openURL(const std::string& url) {
    if (url.empty())
        return false;
    // True says only that xdg-open was started, not that anything opened the URL.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

std::uint64_t WaylandWorkspace::addObserver(WorkspaceNotification notification, WorkspaceCallback callback) {
    const std::lock_guard lock(m_state->mutex);
    const std::uint64_t token = m_state->nextToken++;
    m_state->observers.emplace(token, State::Observer {notification, std::move(callback)});
    return token;
}

void WaylandWorkspace::removeObserver(std::uint64_t token) {
    const std::lock_guard lock(m_state->mutex);
    // An unknown token erases nothing. A launch's id does no harm here either, since launches are
    // kept in another map and share no number with an observer.
    m_state->observers.erase(token);
}

} // namespace velmora::wayland
