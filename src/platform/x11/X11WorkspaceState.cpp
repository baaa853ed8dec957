// The state of the X11 workspace and the refresh that brings it up to date with the client list.
#include "platform/x11/X11WorkspaceState.h"

#include "platform/x11/X11RunningApplication.h"

#include <algorithm>

namespace velmora::x11 {

namespace {

// The icon theme a settings daemon (GNOME, Xfce, ...) publishes for the screen, if one runs.
std::optional<std::string> xsettingsIconTheme(const X11Connection& connection) {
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
    const Reply<xcb_get_property_reply> data(connection.get(),
        xcb_get_property(connection.get(), 0, owner->owner, settings, settings, 0, 1u << 16));
    if (!data || data->format != 8)
        return std::nullopt;
    auto* reply = const_cast<xcb_get_property_reply_t*>(data.get());
    return xsettingsString(std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply))),
        "Net/IconThemeName");
}

} // namespace

X11WorkspaceState::X11WorkspaceState(std::shared_ptr<X11Connection> c, Dispatch& d)
    : connection(std::move(c))
    , dispatch(d)
    , mainQueue(d.mainQueue())
    , icons(IconTheme::current(xsettingsIconTheme(*connection))) {
}

std::shared_ptr<X11RunningApplication> X11WorkspaceState::makeApplication(
    std::int32_t pid, const ClientWindow* window) {
    X11RunningApplication::Identity identity;
    const ClientWindow none;
    const ClientWindow& facts = window ? *window : none;
    const ProcessIdentity process = processIdentity(pid, facts);
    if (const DesktopEntry* entry = entries.match(process)) {
        identity.name = entry->name;
        identity.bundleIdentifier = entry->id;
        identity.bundleLocation = entry->path;
        identity.iconName = entry->icon;
        identity.hasVisibleEntry = entry->isVisible();
    } else {
        if (!facts.wmClass.empty())
            identity.name = identity.bundleIdentifier = facts.wmClass;
        else if (!process.command.empty())
            identity.name = process.command;
    }
    auto app = std::make_shared<X11RunningApplication>(pid, std::move(identity), weak_from_this());
    app->setSelf(app);
    return app;
}

void X11WorkspaceState::refresh() {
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
    const std::vector<xcb_window_t> list = connection->windows(connection->root(), atoms.netClientList);

    // The facts of windows not seen before, all requests in flight at once.
    std::vector<xcb_window_t> pendingWindows;
    {
        const std::lock_guard lock(mutex);
        for (const xcb_window_t window : list) {
            if (!clients.contains(window))
                pendingWindows.push_back(window);
        }
    }
    std::vector<std::optional<ClientWindow>> pending = readClientWindows(*connection, pendingWindows);
    std::vector<std::pair<xcb_window_t, ClientWindow>> fresh;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // A window that vanished meanwhile is left out; the next client list will not have it.
        if (pending[i])
            fresh.emplace_back(pendingWindows[i], std::move(*pending[i]));
    }

    std::vector<std::shared_ptr<X11RunningApplication>> launched, terminated;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<RunningApplication>>> finished;
    {
        const std::lock_guard lock(mutex);
        std::set<xcb_window_t> newWindows;
        for (auto& [window, facts] : fresh) {
            if (clients.emplace(window, std::move(facts)).second)
                newWindows.insert(window);
        }
        std::erase_if(clients, [&](const auto& client) {
            return std::find(list.begin(), list.end(), client.first) == list.end();
        });
        std::erase_if(unreadableIcons, [&](xcb_window_t window) { return !clients.contains(window); });

        struct Owned {
            std::vector<xcb_window_t> windows;
            bool hasNormalWindow = false;
        };
        std::map<std::int32_t, Owned> byPid;
        for (const xcb_window_t window : list) {
            const auto it = clients.find(window);
            if (it == clients.end() || it->second.pid == 0)
                continue;
            Owned& owned = byPid[it->second.pid];
            owned.windows.push_back(window);
            owned.hasNormalWindow = owned.hasNormalWindow || it->second.isNormal;
        }
        for (auto& [pid, owned] : byPid) {
            auto it = applications.find(pid);
            if (it == applications.end()) {
                const ClientWindow* facts = &clients.at(owned.windows.front());
                for (const xcb_window_t window : owned.windows) {
                    if (!clients.at(window).wmClass.empty()) {
                        facts = &clients.at(window);
                        break;
                    }
                }
                auto app = pid == ownPid ? self : makeApplication(pid, facts);
                it = applications.emplace(pid, app).first;
                if (pid != ownPid)
                    launched.push_back(app);
            }
            it->second->update(std::move(owned.windows), owned.hasNormalWindow);
        }
        for (auto it = applications.begin(); it != applications.end();) {
            if (byPid.contains(it->first)) {
                ++it;
                continue;
            }
            if (it->first == ownPid) {
                it->second->update({}, false);
            } else {
                it->second->markTerminated();
                terminated.push_back(it->second);
            }
            it = applications.erase(it);
        }

        // A launch is done when a new window belongs to the launched process or to the entry.
        for (auto& [id, launch] : launches) {
            for (const xcb_window_t window : newWindows) {
                const auto owner = applications.find(clients.at(window).pid);
                if (owner == applications.end())
                    continue;
                if (owner->first == launch.pid || owner->second->bundleLocation() == launch.location) {
                    finished.emplace_back(id, owner->second);
                    break;
                }
            }
        }
    }
    for (const auto& app : launched)
        post(WorkspaceNotification::didLaunchApplication, app);
    for (const auto& app : terminated)
        post(WorkspaceNotification::didTerminateApplication, app);
    for (const auto& [id, app] : finished)
        finishLaunch(id, app);
}

std::shared_ptr<X11RunningApplication> X11WorkspaceState::application(std::int32_t pid) {
    {
        const std::lock_guard lock(mutex);
        if (pid == ownPid)
            return self;
        if (const auto it = applications.find(pid); it != applications.end())
            return it->second;
    }
    refresh();
    const std::lock_guard lock(mutex);
    const auto it = applications.find(pid);
    return it == applications.end() ? nullptr : it->second;
}

void X11WorkspaceState::post(WorkspaceNotification notification, std::shared_ptr<RunningApplication> app) {
    mainQueue->async([weak = weak_from_this(), notification, app = std::move(app)] {
        const auto state = weak.lock();
        if (!state)
            return;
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
                callback = it->second.callback;
            }
            callback(notification, app);
        }
    });
}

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
    if (!attributes)
        return std::nullopt;
    const std::vector<std::uint32_t> atoms = states.values32();
    return std::find(atoms.begin(), atoms.end(), connection->atoms().netWmStateHidden) != atoms.end();
}

} // namespace velmora::x11
