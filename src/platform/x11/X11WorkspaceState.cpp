// The state of the X11 workspace and the refresh that brings it up to date with the client list.
#include "platform/x11/X11WorkspaceState.h"

#include "platform/x11/X11RunningApplication.h"

#include <algorithm>

namespace velmora::x11 {

namespace {

// The icon theme a settings daemon (GNOME, Xfce, ...) publishes for the screen, if one runs.
std::optional<std::string> xsettingsIconTheme(const X11Connection& connection) {
    // The settings selection is named by screen number, while xcb only hands out a list of roots,
    // so the loop counts the roots ahead of this connection's own. A connection on the third root
    // ends with 2 and asks for _XSETTINGS_S2.
    int screen = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
         it.rem > 0 && it.data->root != connection.root(); xcb_screen_next(&it))
        ++screen;
    const xcb_atom_t selection = connection.intern("_XSETTINGS_S" + std::to_string(screen));
    const Reply<xcb_get_selection_owner_reply> owner(
        connection.get(), xcb_get_selection_owner(connection.get(), selection));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_atom_t settings = connection.intern("_XSETTINGS_SETTINGS");
    // The length counts 32-bit units, so 1u << 16 asks for up to 256 KiB. A missing property still
    // gets a reply, with format 0, which the format check below turns away.
    const Reply<xcb_get_property_reply> data(connection.get(),
        xcb_get_property(connection.get(), 0, owner->owner, settings, settings, 0, 1u << 16));
    if (!data || data->format != 8)
        return std::nullopt;
    auto* reply = const_cast<xcb_get_property_reply_t*>(data.get());
    // The view points into the reply's own memory, so it is good only while `data` lives.
    return xsettingsString(std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply))),
        "Net/IconThemeName");
}

} // namespace

// `icons` reads the member `connection`, since `c` has been moved from by then. That works because
// `connection` is declared before `icons` and members are initialised in that order. The theme is
// asked for once, here, and stays the same for the life of the state.
X11WorkspaceState::X11WorkspaceState(std::shared_ptr<X11Connection> c, Dispatch& d)
    : connection(std::move(c))
    , dispatch(d)
    , mainQueue(d.mainQueue())
    , icons(IconTheme::current(xsettingsIconTheme(*connection))) {
}

// The key chosen here decides which windows of a process count as one application, as refresh()
// pairs it with the pid to form a Slot. `entries` is read without taking a lock, so the caller
// must hold one of the two mutexes; refresh() holds refreshMutex.
X11RunningApplication::Identity X11WorkspaceState::identify(
    const ClientWindow& window, const ProcessIdentity& process) const {
    X11RunningApplication::Identity identity;
    if (const DesktopEntry* entry = entries.match(process)) {
        identity.key = entry->id;
        identity.name = entry->name;
        identity.bundleIdentifier = entry->id;
        identity.bundleLocation = entry->path;
        identity.iconName = entry->icon;
        identity.hasVisibleEntry = entry->isVisible();
    } else if (!window.wmClass.empty()) {
        identity.key = window.wmClass;
        identity.name = identity.bundleIdentifier = window.wmClass;
    } else if (!process.command.empty()) {
        identity.key = process.command;
        identity.name = process.command;
    }
    return identity;
}

std::shared_ptr<X11RunningApplication> X11WorkspaceState::makeApplication(
    std::int32_t pid, X11RunningApplication::Identity identity) {
    // The application gets only a weak reference to the state, because the state owns the
    // application through its map and a strong one would make a cycle. The state must itself be
    // held by a shared_ptr, or that reference is empty.
    auto app = std::make_shared<X11RunningApplication>(pid, std::move(identity), weak_from_this());
    app->setSelf(app);
    return app;
}

// Works in three steps: read from X and the processes without `mutex`, apply everything under it
// in one go, then post what was found once it is released. Other threads thus see the maps either
// before or after a refresh, and do not wait for its reading.
void X11WorkspaceState::refresh() {
    // This mutex is not recursive, so nothing called from here may come back to refresh(), not
    // even through owner().
    const std::lock_guard serial(refreshMutex);
    // Reading the entries takes a while: the workspace's other users do not wait for it.
    if (!hasScannedEntries || entries.isStale()) {
        DesktopEntryIndex scanned
            = DesktopEntryIndex::scan(xdgDataDirs(), localeCandidates(messagesLocale()));
        const std::lock_guard lock(mutex);
        entries = std::move(scanned);
        hasScannedEntries = true;
    }
    const Atoms& atoms = connection->atoms();
    // This one reading decides both which windows are added and which are dropped below, so the
    // two steps agree with each other.
    const std::vector<xcb_window_t> list = connection->windows(connection->root(), atoms.netClientList);

    // The facts of windows not seen before, all requests in flight at once.
    std::vector<xcb_window_t> pendingWindows;
    {
        // Windows already in `clients` keep their stored facts and cost no requests here.
        const std::lock_guard lock(mutex);
        for (const xcb_window_t window : list) {
            if (!clients.contains(window))
                pendingWindows.push_back(window);
        }
    }
    // The answers run parallel to `pendingWindows`: entry i is about window i, and is absent if
    // that window could not be read.
    std::vector<std::optional<ClientWindow>> pending = readClientWindows(*connection, pendingWindows);
    std::vector<std::pair<xcb_window_t, ClientWindow>> fresh;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // A window that vanished meanwhile is left out; the next client list will not have it.
        if (pending[i])
            fresh.emplace_back(pendingWindows[i], std::move(*pending[i]));
    }

    // Who each new window is, asked of its process once per refresh.
    std::map<std::int32_t, ProcessIdentity> processes;
    // Runs parallel to `fresh`, so both must be filled in the same order; they are joined by index
    // further down.
    std::vector<X11RunningApplication::Identity> identities;
    identities.reserve(fresh.size());
    for (const auto& [window, facts] : fresh) {
        auto process = processes.find(facts.pid);
        if (process == processes.end())
            process = processes.emplace(facts.pid, processIdentity(facts.pid, {})).first;
        // A copy, because the class differs by window while the process does not. Two windows of
        // pid 4000 with classes A and B read the process once and are identified separately.
        ProcessIdentity identity = process->second;
        identity.wmClassInstance = facts.instance;
        identity.wmClassClass = facts.wmClass;
        identities.push_back(identify(facts, identity));
    }

    // Filled under the lock and used after it, since finishLaunch() takes `mutex` itself and would
    // deadlock if called inside the block.
    std::vector<std::shared_ptr<X11RunningApplication>> launched, terminated;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<RunningApplication>>> finished;
    {
        const std::lock_guard lock(mutex);
        std::set<xcb_window_t> newWindows;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            auto& [window, facts] = fresh[i];
            // emplace keeps an entry that is already there, so a window listed twice counts as new
            // only once.
            if (clients.emplace(window, Client {std::move(facts), std::move(identities[i])}).second)
                newWindows.insert(window);
        }
        std::erase_if(clients, [&](const auto& client) {
            return std::find(list.begin(), list.end(), client.first) == list.end();
        });
        // X can hand out a window id again, and a leftover mark would then apply to an unrelated
        // window.
        std::erase_if(unreadableIcons, [&](xcb_window_t window) { return !clients.contains(window); });

        // Each window goes to its application in its process; this process is one application.
        std::map<Slot, X11RunningApplication::Windows> bySlot;
        // The pointers lead into `clients`; they hold because map nodes do not move and nothing is
        // erased from it before they are used.
        std::map<Slot, const Client*> firstClient;
        std::map<xcb_window_t, Slot> slotOf;
        for (const xcb_window_t window : list) {
            const auto it = clients.find(window);
            // Either the window vanished while its facts were read, or its process is unknown and
            // it can belong to no application.
            if (it == clients.end() || it->second.facts.pid == 0)
                continue;
            const ClientWindow& facts = it->second.facts;
            // One foreign process may yield several applications: pid 700 with keys "a" and "b"
            // makes two slots. Windows of this process take the key of `self` whatever their own
            // identity says, so they share one slot, and `self` must be set before such a window
            // turns up.
            const Slot slot {facts.pid, facts.pid == ownPid ? self->key() : it->second.identity.key};
            X11RunningApplication::Windows& owned = bySlot[slot];
            owned.all.push_back(window);
            // A desktop part still belongs to its application but is kept from the closable ones:
            // three windows with one such part give three in `all` and two in `closable`.
            if (!facts.isDesktopPart)
                owned.closable.push_back(window);
            owned.hasNormalWindow = owned.hasNormalWindow || facts.isNormal;
            // The first window in list order gives a new application its identity; later ones
            // leave it alone.
            firstClient.try_emplace(slot, &it->second);
            slotOf.emplace(window, slot);
        }
        // `self` is put into the map like the others but is not reported as launched. The window
        // sets are moved out here, so after this loop only the keys of `bySlot` count.
        for (auto& [slot, owned] : bySlot) {
            auto it = applications.find(slot);
            if (it == applications.end()) {
                auto app = slot.first == ownPid ? self
                                                : makeApplication(slot.first, firstClient.at(slot)->identity);
                it = applications.emplace(slot, app).first;
                if (slot.first != ownPid)
                    launched.push_back(app);
            }
            it->second->update(std::move(owned));
        }
        for (auto it = applications.begin(); it != applications.end();) {
            if (bySlot.contains(it->first)) {
                ++it;
                continue;
            }
            // This process still runs when its last window goes, so `self` is emptied rather than
            // marked terminated. It leaves the map and is put back once a window of its own
            // appears.
            if (it->first.first == ownPid) {
                it->second->update({});
            } else {
                // Marked before the notification is posted, so an observer already finds the
                // application terminated.
                it->second->markTerminated();
                terminated.push_back(it->second);
            }
            it = applications.erase(it);
        }

        // A launch is done when a new window belongs to the launched process or to the entry.
        for (auto& [id, launch] : launches) {
            // Matching the location as well covers a program that hands over to another process:
            // started as pid 900, its window may come from 905. The first match ends the search,
            // so a launch is finished once.
            for (const xcb_window_t window : newWindows) {
                const auto slot = slotOf.find(window);
                if (slot == slotOf.end())
                    continue;
                // at() finds the slot: each slot in `slotOf` is also in `bySlot`, so the loops
                // above gave it an application and did not erase it.
                const auto& owner = applications.at(slot->second);
                if (slot->second.first == launch.pid || owner->bundleLocation() == launch.location) {
                    finished.emplace_back(id, owner);
                    break;
                }
            }
        }
    }
    // Launches are queued ahead of the completions, so the notification for a new application is
    // submitted before its launcher is answered.
    for (const auto& app : launched)
        post(WorkspaceNotification::didLaunchApplication, app);
    for (const auto& app : terminated)
        post(WorkspaceNotification::didTerminateApplication, app);
    for (const auto& [id, app] : finished)
        finishLaunch(id, app);
}

// The search is a lambda so that `mutex` is released before refresh(), which takes refreshMutex
// first. A window that stays unknown costs a whole refresh on each call and gives null.
std::shared_ptr<X11RunningApplication> X11WorkspaceState::owner(xcb_window_t window) {
    const auto find = [&]() -> std::shared_ptr<X11RunningApplication> {
        const std::lock_guard lock(mutex);
        for (const auto& [slot, app] : applications) {
            if (app->owns(window))
                return app;
        }
        return nullptr;
    };
    if (auto app = find())
        return app;
    // A window not seen yet: a look at the client list may find it.
    refresh();
    return find();
}

void X11WorkspaceState::post(WorkspaceNotification notification, std::shared_ptr<RunningApplication> app) {
    // The weak reference keeps a queued notification from prolonging the state's life; one that
    // outlives the state does nothing.
    mainQueue->async([weak = weak_from_this(), notification, app = std::move(app)] {
        const auto state = weak.lock();
        if (!state)
            return;
        // Tokens are gathered when the block runs, not when it is posted: an observer added in
        // between is called, one added by a callback of this round is not.
        std::vector<std::uint64_t> tokens;
        {
            const std::lock_guard lock(state->mutex);
            for (const auto& [token, observer] : state->observers) {
                if (observer.notification == notification)
                    tokens.push_back(token);
            }
        }
        // An observer removed by an earlier one in this round is not called.
        for (const std::uint64_t token : tokens) {
            WorkspaceCallback callback;
            {
                const std::lock_guard lock(state->mutex);
                const auto it = state->observers.find(token);
                if (it == state->observers.end())
                    continue;
                // Copied and called without the lock, so a callback may add or remove observers,
                // itself included.
                callback = it->second.callback;
            }
            callback(notification, app);
        }
    });
}

// Finding and erasing the launch under one lock makes its completion run at most once: a second
// call with the same id finds nothing and returns.
void X11WorkspaceState::finishLaunch(std::uint64_t id, const std::shared_ptr<RunningApplication>& app) {
    std::function<void(std::shared_ptr<RunningApplication>)> completion;
    {
        const std::lock_guard lock(mutex);
        const auto it = launches.find(id);
        if (it == launches.end())
            return;
        completion = std::move(it->second.completion);
        launches.erase(it);
    }
    mainQueue->async([completion = std::move(completion), app] { completion(app); });
}

std::optional<Image> X11WorkspaceState::themeIcon(const std::string& name) {
    {
        const std::lock_guard lock(mutex);
        if (const auto it = themeIcons.find(name); it != themeIcons.end())
            return it->second;
    }
    // Searching and decoding happen without the lock, so two threads may load the same icon. The
    // emplace below then keeps the first result and both return it. An absent image is stored too,
    // so a name without a usable file is not searched for again.
    std::optional<Image> image;
    if (const auto file = icons.find(name, applicationIconSize))
        image = imageFromFile(*file, applicationIconSize);
    const std::lock_guard lock(mutex);
    return themeIcons.emplace(name, std::move(image)).first->second;
}

std::optional<bool> X11WorkspaceState::iconState(xcb_window_t window) const {
    const Property states = connection->property(window, connection->atoms().netWmState, XCB_ATOM_ATOM);
    const Reply<xcb_get_window_attributes_reply> attributes(
        connection->get(), xcb_get_window_attributes(connection->get(), window));
    // A window without the hidden state and one that is gone can both show no state atoms; the
    // attributes reply tells them apart.
    if (!attributes)
        return std::nullopt;
    const std::vector<std::uint32_t> atoms = states.values32();
    return std::find(atoms.begin(), atoms.end(), connection->atoms().netWmStateHidden) != atoms.end();
}

} // namespace velmora::x11
