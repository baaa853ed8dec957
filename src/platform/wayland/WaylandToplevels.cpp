// The windows of the desktop through wlr-foreign-toplevel-management, matched to sway's containers.
#include "platform/wayland/WaylandToplevels.h"

#include "platform/wayland/SwayTree.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <unistd.h>
#include <wayland-client.h>

namespace velmora::wayland {

namespace {

// Version 3 adds the parent event, which Velmora does not need but a compositor may send.
constexpr std::uint32_t managerVersion = 3;

using Observer = std::function<void(WaylandWindowChange, const WaylandWindow&)>;

} // namespace

// What other threads read: the published windows and their recency, under one lock.
struct WaylandToplevels::Shared {
    mutable std::mutex mutex;
    std::condition_variable listed;
    // Set once the first listing is complete; start() waits for it through `listed`.
    bool isListed = false;
    std::vector<WaylandWindow> windows; // in order of numbers
    std::vector<std::uint32_t> recency; // most recent first
    std::map<std::uint64_t, Observer> observers;
    // The last process known for each window number. Entries outlive the window, so knownPid()
    // still answers for one that has closed.
    std::map<std::uint32_t, std::int32_t> pids;
    int sharers = 0;
    std::optional<std::vector<SwayWindow>> sharedTree;
    std::uint64_t nextToken = 1;
    // Without sway: the stand-in process of each app id ("id:" and the app id; a window without
    // one by its number).
    bool givesStandInPids = false;
    std::map<std::string, std::int32_t> standInPids;
    std::string ownAppId;

    // Under the lock.
    void giveStandInPid(WaylandWindow& window) {
        if (!givesStandInPids)
            return;
        if (!window.appId.empty() && window.appId == ownAppId) {
            window.pid = pids[window.number] = getpid();
            return;
        }
        // The prefix keeps the two kinds of key apart: the app id "7" becomes "id:7", while window
        // 7 without an app id is "7".
        const std::string key = window.appId.empty() ? std::to_string(window.number) : "id:" + window.appId;
        // try_emplace keeps the number of a known key. With two keys known, a third gets
        // firstStandInPid + 2, and later windows with that app id get the same.
        const auto found
            = standInPids
                  .try_emplace(
                      key, WaylandToplevels::firstStandInPid + static_cast<std::int32_t>(standInPids.size()))
                  .first;
        window.pid = found->second;
        pids[window.number] = found->second;
    }

    void publish(WaylandWindowChange change, WaylandWindow window) {
        std::vector<Observer> toCall;
        {
            std::lock_guard lock(mutex);
            giveStandInPid(window);
            const auto found = std::find_if(windows.begin(), windows.end(),
                [&](const WaylandWindow& known) { return known.number == window.number; });
            if (change == WaylandWindowChange::closed) {
                std::erase(recency, window.number);
                if (found != windows.end())
                    windows.erase(found);
            } else if (found != windows.end()) {
                *found = window;
            } else {
                // Numbers only grow, so appending keeps the list in order of numbers.
                windows.push_back(window);
            }
            // A new window comes first, as the compositor focuses it; so does one activated again.
            if (change == WaylandWindowChange::created || change == WaylandWindowChange::activated) {
                std::erase(recency, window.number);
                recency.insert(recency.begin(), window.number);
            }
            // Copied so the observers run without the lock and may call methods that take it, or
            // add and remove observers.
            for (const auto& entry : observers)
                toCall.push_back(entry.second);
        }
        for (const Observer& observer : toCall)
            observer(change, window);
    }
};

// The protocol objects, on the Wayland thread only: one Toplevel per handle.
struct WaylandToplevels::Protocol {
    // One handle's state. Its events write to `pending`; the done event marks a complete set, and
    // only then is it compared with `published`, so observers never see half an update.
    struct Toplevel {
        Protocol* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        WaylandWindow pending;
        std::optional<WaylandWindow> published;
        // The outputs it is on, in the order it entered them.
        std::vector<wl_output*> outputs;

        ~Toplevel() { zwlr_foreign_toplevel_handle_v1_destroy(handle); }

        static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* text) {
            static_cast<Toplevel*>(data)->pending.title = text;
        }
        static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* text) {
            static_cast<Toplevel*>(data)->pending.appId = text;
        }
        static void outputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
            static_cast<Toplevel*>(data)->outputs.push_back(output);
        }
        static void outputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
            std::erase(static_cast<Toplevel*>(data)->outputs, output);
        }
        static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
            WaylandWindow& window = static_cast<Toplevel*>(data)->pending;
            // Each state event carries the full set, so all flags are cleared first: {maximized,
            // activated} followed by {activated} leaves isMaximized false.
            window.isMinimized = window.isMaximized = window.isFullScreen = window.isActivated = false;
            const auto* values = static_cast<const std::uint32_t*>(states->data);
            for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
                switch (values[i]) {
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED:
                    window.isMinimized = true;
                    break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED:
                    window.isMaximized = true;
                    break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN:
                    window.isFullScreen = true;
                    break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED:
                    window.isActivated = true;
                    break;
                default:
                    break;
                }
            }
            window.isVisible = !window.isMinimized;
        }
        static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
            auto* self = static_cast<Toplevel*>(data);
            self->owner->done(*self);
        }
        static void closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
            auto* self = static_cast<Toplevel*>(data);
            // This destroys *self, so nothing may follow that uses it.
            self->owner->closed(*self);
        }
        // Present though empty: libwayland aborts when an event arrives for a null listener entry.
        static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) { }
    };

    WaylandThread* thread = nullptr;
    std::shared_ptr<Shared> shared;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    // Non-null while the first listing is under way, and tested as that flag by toplevel(), done()
    // and closed().
    wl_callback* listing = nullptr;
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    std::uint32_t nextNumber = 1;

    ~Protocol() {
        toplevels.clear();
        if (listing)
            wl_callback_destroy(listing);
        if (manager)
            zwlr_foreign_toplevel_manager_v1_stop(manager);
        // The manager itself goes when the compositor answers with "finished"; destroying the
        // proxy now only drops that answer.
        if (manager)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    }

    static void toplevel(
        void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        static const zwlr_foreign_toplevel_handle_v1_listener listener {
            .title = Toplevel::title,
            .app_id = Toplevel::appId,
            .output_enter = Toplevel::outputEnter,
            .output_leave = Toplevel::outputLeave,
            .state = Toplevel::state,
            .done = Toplevel::done,
            .closed = Toplevel::closed,
            .parent = Toplevel::parent,
        };
        auto* self = static_cast<Protocol*>(data);
        auto toplevel = std::make_unique<Toplevel>();
        toplevel->owner = self;
        toplevel->handle = handle;
        // The first listing is numbered once complete (oldest first); later windows at once.
        if (!self->listing)
            toplevel->pending.number = self->nextNumber++;
        // The listener is given the object's address, which stays the same when the unique_ptr
        // moves into the vector.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, toplevel.get());
        self->toplevels.push_back(std::move(toplevel));
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
        auto* self = static_cast<Protocol*>(data);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(self->manager));
        // Cleared so that the destructor neither stops nor destroys the manager a second time.
        self->manager = nullptr;
    }
    static void listed(void* data, wl_callback*, std::uint32_t) {
        static_cast<Protocol*>(data)->finishListing();
    }

    void bind() {
        static const zwlr_foreign_toplevel_manager_v1_listener managerListener {
            .toplevel = toplevel,
            .finished = finished,
        };
        static const wl_callback_listener listingListener {.done = listed};
        manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            thread->connection().bind(zwlr_foreign_toplevel_manager_v1_interface, managerVersion));
        if (!manager)
            return;
        zwlr_foreign_toplevel_manager_v1_add_listener(manager, &managerListener, this);
        // Everything the compositor lists on binding arrives before the answer to this sync.
        listing = wl_display_sync(thread->connection().display());
        wl_callback_add_listener(listing, &listingListener, this);
    }

    // The compositor lists newest first: number the first listing in reverse, so that numbers
    // follow creation, and publish it with the active window in front.
    void finishListing() {
        wl_callback_destroy(listing);
        // Cleared here, so that done and closed events from now on are published as they come.
        listing = nullptr;
        // For windows listed as C, B, A this gives A 1, B 2 and C 3. With B active, the recency
        // below starts as 2, 3, 1.
        for (auto it = toplevels.rbegin(); it != toplevels.rend(); ++it)
            (*it)->pending.number = nextNumber++;
        std::vector<Toplevel*> order;
        for (const auto& toplevel : toplevels) {
            placeOnOutput(*toplevel);
            order.push_back(toplevel.get());
        }
        std::stable_partition(order.begin(), order.end(), [](Toplevel* t) { return t->pending.isActivated; });
        {
            std::lock_guard lock(shared->mutex);
            for (Toplevel* toplevel : order) {
                toplevel->published = toplevel->pending;
                shared->giveStandInPid(shared->windows.emplace_back(toplevel->pending));
                shared->recency.push_back(toplevel->pending.number);
            }
            std::sort(shared->windows.begin(), shared->windows.end(),
                [](const WaylandWindow& a, const WaylandWindow& b) { return a.number < b.number; });
            shared->isListed = true;
        }
        shared->listed.notify_all();
    }

    // Without sway nothing tells where a window is but the outputs it is on: its bounds are the
    // first one's, enough to place the panel on the window's output and to keep it in lists that
    // leave out windows too small to switch to.
    void placeOnOutput(Toplevel& toplevel) const {
        if (!shared->givesStandInPids)
            return;
        // Reset first, so that a window that has left its outputs does not keep the old place.
        toplevel.pending.bounds.reset();
        toplevel.pending.output.reset();
        if (toplevel.outputs.empty())
            return;
        if (const std::optional<WaylandOutputInfo> info
            = thread->connection().outputInfo(toplevel.outputs.front())) {
            toplevel.pending.bounds = info->layoutFrame();
            toplevel.pending.output = info->name;
        }
    }

    // Ends a batch of events and works out what it amounts to: a first batch is `created`, gaining
    // activation is `activated` even if the title changed too, any other difference is `changed`,
    // and an identical state is dropped. Losing activation therefore counts as `changed`.
    void done(Toplevel& toplevel) {
        placeOnOutput(toplevel);
        // finishListing() numbers and publishes these; until then `pending` has no number of its
        // own.
        if (listing)
            return;
        WaylandWindowChange change = WaylandWindowChange::changed;
        if (!toplevel.published)
            change = WaylandWindowChange::created;
        else if (toplevel.pending.isActivated && !toplevel.published->isActivated)
            change = WaylandWindowChange::activated;
        else if (toplevel.pending == *toplevel.published)
            return;
        toplevel.published = toplevel.pending;
        shared->publish(change, toplevel.pending);
    }

    // A window closed during the first listing was never published, so it goes without a word. The
    // erase destroys `toplevel`; publishing has to come first.
    void closed(Toplevel& toplevel) {
        if (toplevel.published && !listing)
            shared->publish(WaylandWindowChange::closed, *toplevel.published);
        std::erase_if(
            toplevels, [&](const std::unique_ptr<Toplevel>& known) { return known.get() == &toplevel; });
    }

    // Finds published windows only; the pointer holds until the window's closed event, so it must
    // not be kept past the current piece of work.
    Toplevel* find(std::uint32_t number) const {
        for (const auto& toplevel : toplevels)
            if (toplevel->published && toplevel->published->number == number)
                return toplevel.get();
        return nullptr;
    }
};

// Binds on the Wayland thread, then waits for the first listing. The deadline applies to each of
// the two waits, so a start may take twice as long before it gives up, and reading sway's tree
// comes on top.
std::shared_ptr<WaylandToplevels> WaylandToplevels::start(std::shared_ptr<WaylandThread> thread,
    std::shared_ptr<SwayIpc> sway, std::chrono::milliseconds deadline) {
    if (!thread)
        return nullptr;
    std::shared_ptr<WaylandToplevels> toplevels(new WaylandToplevels(std::move(thread), std::move(sway)));
    const std::optional<bool> bound = toplevels->m_thread->call(
        [&] {
            toplevels->m_protocol->bind();
            return toplevels->m_protocol->manager != nullptr;
        },
        deadline);
    if (!bound || !*bound)
        return nullptr;
    // Without the compositor there are no windows: each one is told closed.
    toplevels->m_thread->onDisconnect([weak = std::weak_ptr<Shared>(toplevels->m_shared)] {
        // The handler holds Shared weakly, so it neither keeps a discarded object's state alive
        // nor touches the object itself.
        const auto shared = weak.lock();
        if (!shared)
            return;
        std::vector<WaylandWindow> windows;
        {
            std::lock_guard lock(shared->mutex);
            // A copy, because publish() takes the lock and erases from the list for each window.
            windows = shared->windows;
        }
        for (const WaylandWindow& window : windows)
            shared->publish(WaylandWindowChange::closed, window);
    });
    Shared& shared = *toplevels->m_shared;
    {
        std::unique_lock lock(shared.mutex);
        if (!shared.listed.wait_for(lock, deadline, [&] { return shared.isListed; }))
            return nullptr;
    }
    if (toplevels->m_sway) {
        // The protocol tells only which window is active now, so the rest of the recency is taken
        // from the order of sway's tree. If sway does not answer, the order from the listing
        // stays.
        if (const std::optional<nlohmann::json> tree = toplevels->m_sway->getTree()) {
            const std::vector<SwayWindow> swayOrder = swayWindows(*tree);
            std::lock_guard lock(shared.mutex);
            // Matched on a copy: the container details serve only to pair the two lists, and the
            // shared windows stay as the protocol gave them.
            std::vector<WaylandWindow> windows = shared.windows;
            matchSwayWindows(windows, swayOrder);
            std::vector<WaylandWindow> byRecency;
            for (std::uint32_t number : shared.recency)
                for (const WaylandWindow& window : windows)
                    if (window.number == number)
                        byRecency.push_back(window);
            shared.recency = seedRecency(byRecency, swayOrder);
        }
    }
    return toplevels;
}

WaylandToplevels::WaylandToplevels(std::shared_ptr<WaylandThread> thread, std::shared_ptr<SwayIpc> sway)
    : m_thread(std::move(thread))
    , m_sway(std::move(sway))
    , m_shared(std::make_shared<Shared>())
    , m_protocol(std::make_unique<Protocol>()) {
    m_protocol->thread = m_thread.get();
    m_protocol->shared = m_shared;
    m_shared->givesStandInPids = m_sway == nullptr;
}

WaylandToplevels::~WaylandToplevels() {
    {
        std::lock_guard lock(m_shared->mutex);
        // Observers go first, so publications from now on call nobody, even if events arrive
        // before the protocol objects are gone.
        m_shared->observers.clear();
    }
    // The protocol objects go on the thread that uses them; once it has ended, nothing else does.
    auto* protocol = m_protocol.release();
    // A raw pointer, because std::function needs a copyable closure. Requests posted earlier run
    // before this and still find the object.
    if (!m_thread->post([protocol] { delete protocol; }))
        delete protocol;
}

std::vector<WaylandWindow> WaylandToplevels::protocolWindows() const {
    std::lock_guard lock(m_shared->mutex);
    std::vector<WaylandWindow> windows;
    for (std::uint32_t number : m_shared->recency)
        for (const WaylandWindow& window : m_shared->windows)
            if (window.number == number)
                windows.push_back(window);
    return windows;
}

namespace {

class SharedTree final : public SharedWindowReads {
public:
    explicit SharedTree(std::function<void()> release)
        : m_release(std::move(release)) { }
    ~SharedTree() override { m_release(); }

private:
    std::function<void()> m_release;
};

} // namespace

std::unique_ptr<SharedWindowReads> WaylandToplevels::shareReads() {
    if (!m_sway)
        return nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->sharers;
    }
    // Captures the shared state, not `this`, so the object returned may outlive this
    // WaylandToplevels.
    return std::make_unique<SharedTree>([shared = m_shared] {
        std::lock_guard lock(shared->mutex);
        // The last one out drops the tree, so the next group of readers starts with a fresh one.
        if (--shared->sharers == 0)
            shared->sharedTree.reset();
    });
}

// Protocol windows in recency order, filled in with sway's containers. While reads are shared, a
// fetched tree is kept and reused; otherwise each call asks sway. If sway gives no tree, the
// windows come back without container details.
std::vector<WaylandWindow> WaylandToplevels::windows() const {
    std::vector<WaylandWindow> windows = protocolWindows();
    if (!m_sway)
        return windows;
    std::optional<std::vector<SwayWindow>> sway;
    bool isShared = false;
    {
        std::lock_guard lock(m_shared->mutex);
        isShared = m_shared->sharers > 0;
        if (isShared)
            sway = m_shared->sharedTree;
    }
    // A shared tree may be older than a window opened since: without a container that window would
    // have no process, and its application would not be seen until the window changes again.
    if (sway) {
        matchSwayWindows(windows, *sway);
        if (std::any_of(
                windows.begin(), windows.end(), [](const WaylandWindow& window) { return !window.conId; })) {
            sway.reset();
            // Copied again, as the matching has already written details of the old tree into the
            // list.
            windows = protocolWindows();
        }
    }
    if (!sway) {
        // Asked without the lock, so that a slow answer does not hold up the Wayland thread, which
        // needs it to publish.
        if (const std::optional<nlohmann::json> tree = m_sway->getTree())
            sway = swayWindows(*tree);
        if (sway && isShared) {
            std::lock_guard lock(m_shared->mutex);
            // Checked again because the last sharer may have left during the read; a tree stored
            // then would be found stale by the next one.
            if (m_shared->sharers > 0)
                m_shared->sharedTree = sway;
        }
        if (sway)
            matchSwayWindows(windows, *sway);
    }
    std::lock_guard lock(m_shared->mutex);
    for (const WaylandWindow& window : windows)
        if (window.pid)
            m_shared->pids[window.number] = *window.pid;
    return windows;
}

// Goes through windows(), so each call can cost a read of sway's tree; knownPid() is the cheap way
// to the process alone.
std::optional<WaylandWindow> WaylandToplevels::window(std::uint32_t number) const {
    for (const WaylandWindow& window : windows())
        if (window.number == number)
            return window;
    return std::nullopt;
}

void WaylandToplevels::setOwnAppId(std::string appId) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->ownAppId = std::move(appId);
    for (WaylandWindow& window : m_shared->windows)
        m_shared->giveStandInPid(window);
}

// With sway it knows a window only after a windows() call has seen its container; without sway,
// from publication on.
std::optional<std::int32_t> WaylandToplevels::knownPid(std::uint32_t number) const {
    std::lock_guard lock(m_shared->mutex);
    const auto found = m_shared->pids.find(number);
    return found == m_shared->pids.end() ? std::nullopt : std::optional(found->second);
}

// Returns true when the action was run or queued, which does not say that the compositor complied.
// The window may close before a queued action runs, so each action looks its number up again and
// does nothing when it is gone.
bool WaylandToplevels::request(std::uint32_t number, std::function<void(Protocol&, std::uint32_t)> action) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (std::find(m_shared->recency.begin(), m_shared->recency.end(), number) == m_shared->recency.end())
            return false;
    }
    Protocol* protocol = m_protocol.get();
    if (m_thread->isCurrent()) {
        action(*protocol, number);
        return true;
    }
    return m_thread->post([protocol, number, action = std::move(action)] { action(*protocol, number); });
}

bool WaylandToplevels::activate(std::uint32_t number) {
    return request(number, [](Protocol& protocol, std::uint32_t which) {
        // Activation is made for a seat; without one nothing is sent, though the request counts as
        // handed over.
        wl_seat* seat = protocol.thread->connection().seat();
        if (Protocol::Toplevel* toplevel = protocol.find(which); toplevel && seat)
            zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle, seat);
    });
}

bool WaylandToplevels::close(std::uint32_t number) {
    return request(number, [](Protocol& protocol, std::uint32_t which) {
        if (Protocol::Toplevel* toplevel = protocol.find(which))
            zwlr_foreign_toplevel_handle_v1_close(toplevel->handle);
    });
}

bool WaylandToplevels::setMinimized(std::uint32_t number, bool minimized) {
    return request(number, [minimized](Protocol& protocol, std::uint32_t which) {
        Protocol::Toplevel* toplevel = protocol.find(which);
        if (!toplevel)
            return;
        if (minimized)
            zwlr_foreign_toplevel_handle_v1_set_minimized(toplevel->handle);
        else
            zwlr_foreign_toplevel_handle_v1_unset_minimized(toplevel->handle);
    });
}

bool WaylandToplevels::setFullScreen(std::uint32_t number, bool fullScreen) {
    return request(number, [fullScreen](Protocol& protocol, std::uint32_t which) {
        Protocol::Toplevel* toplevel = protocol.find(which);
        // Sending a request that the bound version lacks is a protocol error, which would end the
        // whole connection.
        if (!toplevel
            || zwlr_foreign_toplevel_handle_v1_get_version(toplevel->handle)
                < ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_SET_FULLSCREEN_SINCE_VERSION)
            return;
        if (fullScreen)
            zwlr_foreign_toplevel_handle_v1_set_fullscreen(toplevel->handle, nullptr);
        else
            zwlr_foreign_toplevel_handle_v1_unset_fullscreen(toplevel->handle);
    });
}

std::uint64_t WaylandToplevels::addObserver(
    std::function<void(WaylandWindowChange, const WaylandWindow&)> observer) {
    std::lock_guard lock(m_shared->mutex);
    const std::uint64_t token = m_shared->nextToken++;
    m_shared->observers.emplace(token, std::move(observer));
    return token;
}

void WaylandToplevels::removeObserver(std::uint64_t token) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->observers.erase(token);
}

// Neither side knows the other's identifiers, so windows are paired by app id and title. Several
// with the same pair are matched in ascending order of number and container id: windows 2 and 5
// with containers 11 and 17 become 2-11 and 5-17. Left-over windows, and those whose title differs
// between the two sources, keep what they had.
void WaylandToplevels::matchSwayWindows(
    std::vector<WaylandWindow>& windows, const std::vector<SwayWindow>& sway) {
    using Key = std::pair<std::string, std::string>;
    // Holds pointers into `windows`, which must not grow or shrink until the pairing is done.
    std::map<Key, std::vector<WaylandWindow*>> ours;
    for (WaylandWindow& window : windows)
        ours[{window.appId, window.title}].push_back(&window);
    std::map<Key, std::vector<const SwayWindow*>> theirs;
    for (const SwayWindow& window : sway)
        theirs[{window.appId, window.title}].push_back(&window);
    for (auto& [key, group] : ours) {
        const auto found = theirs.find(key);
        if (found == theirs.end())
            continue;
        std::vector<const SwayWindow*>& containers = found->second;
        std::sort(group.begin(), group.end(), [](auto* a, auto* b) { return a->number < b->number; });
        std::sort(containers.begin(), containers.end(), [](auto* a, auto* b) { return a->conId < b->conId; });
        for (std::size_t i = 0; i < std::min(group.size(), containers.size()); ++i) {
            WaylandWindow& window = *group[i];
            const SwayWindow& container = *containers[i];
            window.conId = container.conId;
            window.pid = container.pid;
            window.bounds = container.rect;
            window.workspace = container.workspace;
            window.output = container.output;
            window.isVisible = container.isVisible && !window.isMinimized;
        }
    }
}

// Sway's order comes first, then the windows without a container in the order given. With
// containers 30 and 10 and windows 1 (10), 2 (30) and 3 (none), the result is 2, 1, 3.
std::vector<std::uint32_t> WaylandToplevels::seedRecency(
    const std::vector<WaylandWindow>& windows, const std::vector<SwayWindow>& sway) {
    std::vector<std::uint32_t> order;
    for (const SwayWindow& container : sway)
        for (const WaylandWindow& window : windows)
            if (window.conId == container.conId)
                order.push_back(window.number);
    for (const WaylandWindow& window : windows)
        if (std::find(order.begin(), order.end(), window.number) == order.end())
            order.push_back(window.number);
    return order;
}

} // namespace velmora::wayland
