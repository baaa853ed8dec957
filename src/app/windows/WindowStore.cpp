// The window inventory: notification handling, debounced refreshes, the refresh machine with at
// most one pass owed, focus records and the deep scans.
#include "app/windows/WindowStore.h"

#include "app/log/Log.h"
#include "app/windows/PrivateAPI.h"
#include "core/ApplicationIdentity.h"
#include "platform/Platform.h"
#include "platform/ThreadCheck.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>

namespace velmora {

namespace {

// Walks of different applications may run side by side; each is bounded in time.
constexpr int deepScanWidth = 4;

// In seconds. Each notification restarts the wait, so events at 0, 0.05 and 0.12 s lead to one
// refresh at about 0.22 s.
constexpr double notificationRefreshDelay = 0.1;
constexpr auto launchRetryDelay = std::chrono::seconds(2);
// In seconds; set on the application element before observe registers with it, because that work
// runs on the main thread.
constexpr double observedApplicationTimeout = 0.5;

constexpr std::array workspaceNotifications {
    WorkspaceNotification::didLaunchApplication,
    WorkspaceNotification::didTerminateApplication,
    WorkspaceNotification::didActivateApplication,
    WorkspaceNotification::didHideApplication,
    WorkspaceNotification::didUnhideApplication,
    WorkspaceNotification::activeSpaceDidChange,
};

// A window closed in the background changes nothing else the store hears of; applications that
// report it for their application element make the list drop it at once.
constexpr std::array<const char*, 6> windowNotifications {
    "AXFocusedWindowChanged",
    "AXMainWindowChanged",
    "AXWindowCreated",
    "AXWindowMiniaturized",
    "AXWindowDeminiaturized",
    "AXUIElementDestroyed",
};

// Whether an application still runs in the process: where one process hosts several applications,
// the end of one leaves the process's observer to the others.
bool hostsRunningApplication(std::int32_t pid) {
    // Without a workspace the answer is false, which lets workspaceChanged drop the observer.
    const auto& workspace = Platform::current().workspace;
    if (!workspace)
        return false;
    const auto running = workspace->runningApplications();
    return std::ranges::any_of(
        running, [&](const auto& app) { return app->processIdentifier() == pid && !app->isTerminated(); });
}

// The cast truncates: a fraction below one tick of Duration is lost, and 0 stays 0.
Duration seconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

} // namespace

// Only the first call's dispatch is used; later calls return the same store whatever they pass.
// The static reference keeps that store until the program exits.
std::shared_ptr<WindowStore> WindowStore::shared(Dispatch& dispatch) {
    static const std::shared_ptr<WindowStore> store = create(dispatch, applicationBundleIdentifier);
    return store;
}

// The store must be owned by a shared_ptr: the callbacks take weak_from_this(), which would be
// empty otherwise, and they would then do nothing.
std::shared_ptr<WindowStore> WindowStore::create(Dispatch& dispatch, const std::string& bundleIdentifier) {
    return std::shared_ptr<WindowStore>(new WindowStore(dispatch, bundleIdentifier));
}

WindowStore::WindowStore(Dispatch& dispatch, const std::string& bundleIdentifier)
    : m_dispatch(dispatch)
    , m_queue(dispatch.makeSerialQueue(bundleIdentifier + ".windows", QueuePriority::userInteractive))
    , m_deepScanQueue(dispatch.makeConcurrentQueue(
          bundleIdentifier + ".deepscan", deepScanWidth, QueuePriority::utility)) {
}

WindowStore::~WindowStore() {
    ThreadCheck::expectMainThread(m_dispatch);
}

// Locks the store for work off the main thread, where dropping the last reference would run the
// destructor on the wrong thread. The returned pointer has its own control block, whose deleter
// hands the real reference to the main queue. The store's weak_from_this() stays tied to the
// original owner, which is still alive when the second pointer is made.
std::shared_ptr<WindowStore> WindowStore::lockOffMain(const std::weak_ptr<WindowStore>& weak) {
    auto store = weak.lock();
    if (!store)
        return nullptr;
    WindowStore* const raw = store.get();
    return std::shared_ptr<WindowStore>(
        raw, [main = raw->m_dispatch.mainQueue(), store = std::move(store)](WindowStore*) mutable {
            // The block has no body: destroying it on the main queue is what releases the store.
            // The move matters, since a reference left in the deleter would be released on the
            // calling thread.
            main->async([store = std::move(store)] {});
        });
}

// Call on the main thread, and call stop before starting again, since each start registers the
// workspace observers anew.
void WindowStore::start() {
    ThreadCheck::expectMainThread(m_dispatch);
    if (const auto& workspace = Platform::current().workspace) {
        for (auto notification : workspaceNotifications) {
            m_main.workspaceTokens.push_back(workspace->addObserver(notification,
                [weak = weak_from_this()](
                    WorkspaceNotification name, const std::shared_ptr<RunningApplication>& app) {
                    if (auto store = weak.lock())
                        store->workspaceChanged(name, app);
                }));
        }
        for (const auto& app : workspace->runningApplications()) {
            if (app->activationPolicy() == ActivationPolicy::regular)
                observe(app);
        }
    }
    refresh();
}

void WindowStore::stop() {
    ThreadCheck::expectMainThread(m_dispatch);
    // A retry that fired after stop would put an observer back into the emptied map.
    for (const auto& [pid, retry] : m_main.observeRetries)
        retry.cancel();
    m_main.observeRetries.clear();
    if (const auto& workspace = Platform::current().workspace) {
        for (auto token : m_main.workspaceTokens)
            workspace->removeObserver(token);
    }
    m_main.workspaceTokens.clear();
    for (const auto& [pid, observer] : m_main.observers)
        observer->unschedule();
    m_main.observers.clear();
}

// Can be repeated for the same application: a process is entered in the map only once a
// registration has succeeded, so a failed attempt leaves nothing behind and the retry after launch
// starts afresh.
void WindowStore::observe(const std::shared_ptr<RunningApplication>& app) {
    ThreadCheck::expectMainThread(m_dispatch);
    const auto& platform = Platform::current();
    if (!app || !platform.accessibility || !platform.workspace)
        return;
    const auto pid = app->processIdentifier();
    if (pid == platform.workspace->currentProcessIdentifier() || m_main.observers.contains(pid)
        || app->isTerminated())
        return;
    auto observer = platform.accessibility->createObserver(
        pid, [weak = weak_from_this()](const AXElement& element, const std::string& notification) {
            if (auto store = weak.lock())
                store->accessibilityNotification(notification, element);
        });
    if (!observer)
        return;
    const auto application = platform.accessibility->applicationElement(pid);
    if (!application)
        return;
    platform.accessibility->setMessagingTimeout(application, observedApplicationTimeout);
    bool isObserving = false;
    // One accepted notification is enough to keep the observer; an application that refuses
    // AXUIElementDestroyed, say, is still followed through the others.
    for (const char* notification : windowNotifications) {
        if (observer->addNotification(application, notification) == AXError::success)
            isObserving = true;
    }
    if (!isObserving)
        return;
    observer->schedule();
    m_main.observers.emplace(pid, std::move(observer));
}

void WindowStore::accessibilityNotification(const std::string& name, const AXElement& element) {
    ThreadCheck::expectMainThread(m_dispatch);
    const auto& platform = Platform::current();
    if ((name == "AXFocusedWindowChanged" || name == "AXMainWindowChanged") && platform.accessibility
        && platform.workspace) {
        const auto pid = platform.accessibility->pid(element);
        const auto front = platform.workspace->frontmostApplication();
        // A window focused inside a background application is no use of it by the user.
        if (pid && front && *pid == front->processIdentifier()) {
            // The tick belongs to the work queue. This block is queued at once and the refresh
            // below only after its delay, so the scan that follows finds the new tick. An element
            // without a window number leaves no record.
            m_queue->async([weak = weak_from_this(), element] {
                const auto store = lockOffMain(weak);
                if (!store)
                    return;
                if (auto number = PrivateAPI::windowNumber(element))
                    store->bump(*number);
            });
        }
    }
    scheduleRefresh(notificationRefreshDelay);
}

void WindowStore::workspaceChanged(
    WorkspaceNotification notification, const std::shared_ptr<RunningApplication>& app) {
    ThreadCheck::expectMainThread(m_dispatch);
    if (notification == WorkspaceNotification::didLaunchApplication && app) {
        observe(app);
        // An application may not answer accessibility requests right after launch.
        const auto pid = app->processIdentifier();
        // Replacing the stored handle without cancelling it would leave a timer that stop can no
        // longer reach.
        if (const auto earlier = m_main.observeRetries.find(pid); earlier != m_main.observeRetries.end())
            earlier->second.cancel();
        // If the attempt above succeeded, this one finds the process in the map and returns at
        // once.
        m_main.observeRetries.insert_or_assign(pid,
            m_dispatch.after(launchRetryDelay, m_dispatch.mainQueue(), [weak = weak_from_this(), app, pid] {
                if (auto store = weak.lock()) {
                    store->m_main.observeRetries.erase(pid);
                    store->observe(app);
                }
            }));
    } else if (notification == WorkspaceNotification::didTerminateApplication && app
        && !hostsRunningApplication(app->processIdentifier())) {
        // A leftover entry would make observe skip a later application that is given the same
        // process number.
        if (auto observer = m_main.observers.find(app->processIdentifier());
            observer != m_main.observers.end()) {
            observer->second->unschedule();
            m_main.observers.erase(observer);
        }
    }
    scheduleRefresh(notificationRefreshDelay);
}

// Keeps at most one refresh waiting: a new call replaces the earlier one and its delay, so a delay
// of 0 also overrides a pending wait of 0.1 s.
void WindowStore::scheduleRefresh(double delay) {
    ThreadCheck::expectMainThread(m_dispatch);
    m_main.pendingRefresh.cancel();
    m_main.pendingRefresh
        = m_dispatch.after(seconds(delay), m_dispatch.mainQueue(), [weak = weak_from_this()] {
              if (auto store = weak.lock())
                  store->refresh();
          });
}

// Runs one pass at a time. Calls made during a pass set a single flag, so three of them cause one
// further pass, which picks up changes the running scan may already have gone past.
void WindowStore::refresh() {
    ThreadCheck::expectMainThread(m_dispatch);
    if (m_main.isRefreshing) {
        m_main.needsAnotherPass = true;
        return;
    }
    m_main.isRefreshing = true;
    // Earlier uses need no replay: noteFocused queued their ticks on the serial queue ahead of
    // this scan.
    m_main.usesDuringScan.clear();

    std::vector<std::shared_ptr<RunningApplication>> apps;
    std::optional<std::int32_t> frontPID;
    if (const auto& workspace = Platform::current().workspace) {
        const auto ownPID = workspace->currentProcessIdentifier();
        for (auto& app : workspace->runningApplications()) {
            if (app->activationPolicy() == ActivationPolicy::regular && app->processIdentifier() != ownPID
                && !app->isTerminated())
                apps.push_back(std::move(app));
        }
        if (const auto front = workspace->frontmostApplication())
            frontPID = front->processIdentifier();
    }

    // The scan waits for other applications, so it runs on the work queue, which also owns the
    // bookkeeping it updates.
    m_queue->async([weak = weak_from_this(), apps = std::move(apps), frontPID] {
        const auto store = lockOffMain(weak);
        if (!store)
            return;
        auto result = WindowScan::scan(apps, frontPID, store->m_bookkeeping);
        // The walks run on their own queue; this pass publishes its entries without waiting, and
        // windows found later arrive through another refresh.
        for (const auto& [pid, wanted] : result.deepScans)
            store->startDeepScan(pid, wanted);
        store->m_dispatch.mainQueue()->async([weak, entries = std::move(result.entries)]() mutable {
            auto completed = weak.lock();
            if (!completed)
                return;
            auto& main = completed->m_main;
            main.entries = std::move(entries);
            // The scan may have read the ticks before these uses were recorded. Replaying them in
            // order keeps the newest in front: uses of 5 and then 8 give 8, 5, and the rest.
            for (const std::uint32_t used : std::exchange(main.usesDuringScan, {}))
                completed->moveToFront(used);
            main.hasLoaded = true;
            Log::debug([&] { return WindowScan::windowsLogLine(main.entries); });
            // Cleared before onChange, so a refresh requested from there starts a pass instead of
            // being merely owed.
            main.isRefreshing = false;
            if (main.onChange)
                main.onChange();
            if (main.needsAnotherPass) {
                // Reset before the call: if onChange has already started a pass, refresh sets the
                // flag again, and a later reset would lose that request.
                main.needsAnotherPass = false;
                completed->refresh();
            }
        });
    });
}

void WindowStore::bump(std::uint32_t windowID) {
    assert(m_queue->isCurrent());
    m_bookkeeping.bump(windowID);
}

// Records the use twice: as a tick for later scans, and at once in the current list, so the order
// is right before any scan. onChange is not called.
void WindowStore::noteFocused(std::uint32_t windowID) {
    ThreadCheck::expectMainThread(m_dispatch);
    m_queue->async([weak = weak_from_this(), windowID] {
        if (const auto store = lockOffMain(weak))
            store->bump(windowID);
    });
    if (m_main.isRefreshing)
        m_main.usesDuringScan.push_back(windowID);
    moveToFront(windowID);
}

void WindowStore::moveToFront(std::uint32_t windowID) {
    auto& entries = m_main.entries;
    // A window not in the list changes nothing. Otherwise the rotation moves it alone and keeps
    // the others in order: using C in A, B, C, D gives C, A, B, D.
    const auto used
        = std::ranges::find(entries, windowID, [](const auto& entry) { return entry->snapshot.id; });
    // The snapshot keeps its old tick until the next scan brings the new one.
    if (used != entries.end())
        std::rotate(entries.begin(), used, used + 1);
}

// Both steps are posted to their queues. The element is queued before the refresh can queue its
// scan, so that scan already knows it.
void WindowStore::adopt(const AXElement& element, std::uint32_t windowID) {
    m_queue->async([weak = weak_from_this(), element, windowID] {
        if (const auto store = lockOffMain(weak))
            store->m_bookkeeping.knownElements.insert_or_assign(windowID, element);
    });
    m_dispatch.mainQueue()->async([weak = weak_from_this()] {
        if (auto store = weak.lock())
            store->scheduleRefresh(notificationRefreshDelay);
    });
}

void WindowStore::startDeepScan(std::int32_t pid, const std::set<std::uint32_t>& wanted) {
    assert(m_queue->isCurrent());
    if (!WindowScan::canDeepScan())
        return;
    // One walk per application; the windows stay missing and are asked for again by later scans.
    if (!m_bookkeeping.deepScansRunning.insert(pid).second)
        return;
    // Captures the work queue itself and only a weak reference to the store, so a walk lasting
    // seconds does not keep the store alive.
    m_deepScanQueue->async([weak = weak_from_this(), queue = m_queue, pid, wanted] {
        // Taken when the walk begins, so time spent waiting for one of the four slots does not
        // count against its 3 seconds.
        const double deadline = Platform::current().absoluteTime() + WindowScan::deepScanSeconds;
        auto walk = WindowScan::walkRemoteElements(pid, wanted, deadline);
        Log::debug([&] { return WindowScan::deepScanLogLine(pid, wanted, walk); });
        // Bookkeeping may only be touched on the work queue, so the result goes back there.
        queue->async([weak, pid, wanted, walk = std::move(walk)] {
            const auto store = lockOffMain(weak);
            // A walk that found nothing asks for no refresh, as it has no window to add.
            if (!store || !WindowScan::applyDeepScan(store->m_bookkeeping, pid, wanted, walk))
                return;
            store->m_dispatch.mainQueue()->async([weak] {
                if (auto found = weak.lock())
                    found->scheduleRefresh(0);
            });
        });
    });
}

} // namespace velmora
