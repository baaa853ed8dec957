// Running applications on X11: the processes that own client windows, named after their .desktop
// entries, with their commands (activate, hide, unhide, terminate), launching entries and the
// workspace notifications.
#include "platform/x11/X11Workspace.h"

#include "platform/x11/DesktopEntries.h"
#include "platform/x11/Icons.h"
#include "platform/x11/X11Windows.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace velmora::x11 {

namespace {

using namespace std::chrono_literals;

// _NET_WM_ICON is read up to 16 MiB (a 2048 px icon and its smaller sizes).
constexpr std::uint32_t maximumIconLength32 = 1u << 22;
// How long a launch may take to show a window before its completion gives up waiting.
constexpr Duration launchTimeout = 10s;
// ICCCM WM_STATE values.
constexpr std::uint32_t iconicState = 3;
// _NET_CLOSE_WINDOW from a pager, as the focus route sends _NET_ACTIVE_WINDOW.
constexpr std::uint32_t pagerSource = 2;

// The facts of one client window that do not change while it is managed.
struct ClientWindow {
    std::int32_t pid = 0;
    std::string instance;
    std::string wmClass;
    // A normal window by its type (windowType).
    bool isNormal = false;
};

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

ProcessIdentity processIdentity(std::int32_t pid, const ClientWindow& window) {
    ProcessIdentity identity {window.instance, window.wmClass, {}, {}};
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", error);
    if (!error) {
        identity.executable = exe.filename().string();
        // An executable replaced on disk (an upgrade) reads as "name (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (identity.executable.ends_with(deleted))
            identity.executable.resize(identity.executable.size() - deleted.size());
    }
    identity.command = firstLine(proc + "/comm");
    return identity;
}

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

std::optional<std::int32_t> windowProcess(const X11Connection& connection, xcb_window_t window) {
    // The resource extension answers for any id its client could own, so the window must exist.
    const Reply<xcb_get_window_attributes_reply> attributes(
        connection.get(), xcb_get_window_attributes(connection.get(), window));
    if (!attributes)
        return std::nullopt;
    return ownerPids(connection, std::span(&window, 1)).front();
}

class X11RunningApplication;

struct X11Workspace::State : std::enable_shared_from_this<X11Workspace::State> {
    struct Observer {
        WorkspaceNotification notification;
        WorkspaceCallback callback;
    };
    struct Launch {
        std::string location;
        std::int32_t pid = 0;
        std::function<void(std::shared_ptr<RunningApplication>)> completion;
    };

    State(std::shared_ptr<X11Connection> c, Dispatch& d)
        : connection(std::move(c))
        , dispatch(d)
        , mainQueue(d.mainQueue())
        , icons(IconTheme::current(xsettingsIconTheme(*connection))) { }

    // Reads the client list and brings the applications up to date; posts the launches and
    // terminations it finds.
    void refresh();
    std::shared_ptr<X11RunningApplication> application(std::int32_t pid);
    std::shared_ptr<X11RunningApplication> makeApplication(std::int32_t pid, const ClientWindow* window);
    void post(WorkspaceNotification notification, std::shared_ptr<RunningApplication> app);
    void handle(const xcb_generic_event_t& event);
    void activeWindowChanged();
    void stateChanged(xcb_window_t window);
    void finishLaunch(std::uint64_t id, const std::shared_ptr<RunningApplication>& app);
    std::optional<Image> themeIcon(const std::string& name);

    // Whether the window manager keeps the window iconified; absent when the window is gone.
    std::optional<bool> iconState(xcb_window_t window) const;
    bool isIconified(xcb_window_t window) const { return iconState(window).value_or(false); }

    const std::shared_ptr<X11Connection> connection;
    Dispatch& dispatch;
    const std::shared_ptr<Queue> mainQueue;
    const IconTheme icons;
    const std::int32_t ownPid = static_cast<std::int32_t>(getpid());

    // Held through a whole refresh, so that a list read earlier is never applied after a later
    // one. Taken before `mutex`, never while holding it.
    std::mutex refreshMutex;
    mutable std::mutex mutex;
    // Replaced under both mutexes; read under either.
    DesktopEntryIndex entries;
    bool hasScannedEntries = false;
    std::map<xcb_window_t, ClientWindow> clients;
    std::map<std::int32_t, std::shared_ptr<X11RunningApplication>> applications;
    std::shared_ptr<X11RunningApplication> self;
    std::map<std::string, std::optional<Image>> themeIcons;
    // Windows whose _NET_WM_ICON could not be decoded, until they change it.
    std::set<xcb_window_t> unreadableIcons;
    std::map<std::uint64_t, Observer> observers;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, Launch> launches;
    std::uint64_t nextLaunch = 1;
    std::int32_t activePid = 0;
    std::optional<std::uint32_t> currentDesktop;
};

class X11RunningApplication final : public RunningApplication {
public:
    struct Identity {
        std::optional<std::string> name;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> bundleLocation;
        std::string iconName;
        bool hasVisibleEntry = false;
    };

    X11RunningApplication(std::int32_t pid, Identity identity, std::weak_ptr<X11Workspace::State> state)
        : m_pid(pid)
        , m_identity(std::move(identity))
        , m_state(std::move(state)) { }

    std::int32_t processIdentifier() const override { return m_pid; }
    std::optional<std::string> localizedName() const override { return m_identity.name; }
    std::optional<std::string> bundleIdentifier() const override { return m_identity.bundleIdentifier; }
    std::optional<std::string> bundleLocation() const override { return m_identity.bundleLocation; }

    std::optional<Image> icon() const override {
        const auto state = m_state.lock();
        if (!state)
            return std::nullopt;
        if (!m_identity.iconName.empty()) {
            if (auto image = state->themeIcon(m_identity.iconName))
                return image;
        }
        {
            const std::lock_guard lock(state->mutex);
            if (m_windowIcon)
                return m_windowIcon;
        }
        // The window's own icon, read anew until one is there (clients may set it late). What
        // could not be read is not read again until the window sets another one.
        for (const xcb_window_t window : windows()) {
            {
                const std::lock_guard lock(state->mutex);
                if (state->unreadableIcons.contains(window))
                    continue;
            }
            const auto data = state->connection->property(
                window, state->connection->atoms().netWmIcon, XCB_ATOM_CARDINAL, maximumIconLength32);
            auto image = imageFromNetWmIcon(data.values32(), applicationIconSize);
            const std::lock_guard lock(state->mutex);
            if (image) {
                m_windowIcon = image;
                return image;
            }
            if (data.exists())
                state->unreadableIcons.insert(window);
        }
        return std::nullopt;
    }

    ActivationPolicy activationPolicy() const override {
        const auto state = m_state.lock();
        const auto lock = guard(state);
        return m_hasNormalWindow || m_identity.hasVisibleEntry ? ActivationPolicy::regular
                                                               : ActivationPolicy::accessory;
    }

    bool isHidden() const override {
        const auto state = m_state.lock();
        if (!state)
            return false;
        std::vector<xcb_window_t> remembered;
        {
            const std::lock_guard lock(state->mutex);
            if (!m_isHiddenByUs)
                return false;
            // A window closed meanwhile neither keeps the application hidden nor ends the hiding.
            for (const xcb_window_t window : m_hiddenWindows) {
                if (owns(window))
                    remembered.push_back(window);
            }
        }
        return std::all_of(remembered.begin(), remembered.end(),
            [&](xcb_window_t window) { return state->iconState(window).value_or(true); });
    }

    bool isTerminated() const override {
        const auto state = m_state.lock();
        const auto lock = guard(state);
        return m_isTerminated || !state;
    }

    bool activate() override {
        const auto state = live();
        if (!state)
            return false;
        if (isHidden())
            unhide();
        const auto window = mostRecentWindow(*state);
        if (!window)
            return false;
        return activateWindow(*state->connection, *window);
    }

    bool hide() override {
        const auto state = live();
        if (!state)
            return false;
        const std::vector<xcb_window_t> all = windows();
        std::set<xcb_window_t> iconified;
        for (const xcb_window_t window : all) {
            if (state->isIconified(window))
                continue;
            // ICCCM: a client message to the root asks the window manager to iconify.
            state->connection->sendClientMessage(
                window, state->connection->atoms().WM_CHANGE_STATE, {iconicState, 0, 0, 0, 0});
            iconified.insert(window);
        }
        state->connection->flush();
        {
            const std::lock_guard lock(state->mutex);
            if (m_isHiddenByUs)
                m_hiddenWindows.insert(iconified.begin(), iconified.end());
            else
                m_hiddenWindows = std::move(iconified);
            m_isHiddenByUs = true;
        }
        state->post(WorkspaceNotification::didHideApplication, shared());
        return true;
    }

    bool unhide() override {
        const auto state = live();
        if (!state)
            return false;
        std::set<xcb_window_t> remembered;
        {
            const std::lock_guard lock(state->mutex);
            if (!m_isHiddenByUs)
                return true;
            m_isHiddenByUs = false;
            remembered = std::exchange(m_hiddenWindows, {});
        }
        // Activation restores an iconified window (a map request is not reliably honoured);
        // bottom first, so that the stacking order stays as it was.
        const auto stacking = state->connection->windows(
            state->connection->root(), state->connection->atoms().netClientListStacking);
        for (const xcb_window_t window : stacking) {
            if (remembered.contains(window))
                activateWindow(*state->connection, window);
        }
        state->post(WorkspaceNotification::didUnhideApplication, shared());
        return true;
    }

    bool terminate() override {
        const auto state = live();
        if (!state)
            return false;
        const std::vector<xcb_window_t> all = windows();
        for (const xcb_window_t window : all) {
            state->connection->sendClientMessage(window, state->connection->atoms().netCloseWindow,
                {state->connection->lastServerTime(), pagerSource, 0, 0, 0});
        }
        // A round trip, so that the requests cannot be lost if the connection closes next.
        state->connection->sync();
        return !all.empty();
    }

    // Called with the state's mutex held.
    void update(std::vector<xcb_window_t> windows, bool hasNormalWindow) {
        m_windows = std::move(windows);
        m_hasNormalWindow = hasNormalWindow;
    }
    void markTerminated() {
        m_isTerminated = true;
        m_windows.clear();
    }
    bool owns(xcb_window_t window) const {
        return std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
    }
    // Whether the application stopped being hidden because one of the windows Velmora hid came
    // back; it then no longer counts as hidden. Called without the mutex.
    bool noticeRestored(X11Workspace::State& state, xcb_window_t window) {
        {
            const std::lock_guard lock(state.mutex);
            if (!m_isHiddenByUs || !m_hiddenWindows.contains(window))
                return false;
        }
        // A window that is gone has not come back either.
        if (state.iconState(window).value_or(true))
            return false;
        const std::lock_guard lock(state.mutex);
        if (!m_isHiddenByUs)
            return false;
        m_isHiddenByUs = false;
        m_hiddenWindows.clear();
        return true;
    }

    void setSelf(const std::weak_ptr<X11RunningApplication>& self) { m_self = self; }

private:
    std::unique_lock<std::mutex> guard(const std::shared_ptr<X11Workspace::State>& state) const {
        return state ? std::unique_lock(state->mutex) : std::unique_lock<std::mutex>();
    }
    std::shared_ptr<RunningApplication> shared() const { return m_self.lock(); }

    // The state, after a fresh look at the client list, when the application still runs.
    std::shared_ptr<X11Workspace::State> live() const {
        auto state = m_state.lock();
        if (!state)
            return nullptr;
        state->refresh();
        const std::lock_guard lock(state->mutex);
        return m_isTerminated ? nullptr : state;
    }

    std::vector<xcb_window_t> windows() const {
        const auto state = m_state.lock();
        const auto lock = guard(state);
        return m_windows;
    }

    // The topmost of its windows that is not iconified, else its topmost window.
    std::optional<xcb_window_t> mostRecentWindow(const X11Workspace::State& state) const {
        const std::vector<xcb_window_t> own = windows();
        const auto stacking = clientStacking(*state.connection);
        std::optional<xcb_window_t> topmost;
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            if (std::find(own.begin(), own.end(), *it) == own.end())
                continue;
            if (!state.isIconified(*it))
                return *it;
            if (!topmost)
                topmost = *it;
        }
        if (!topmost && !own.empty())
            topmost = own.back();
        return topmost;
    }

    const std::int32_t m_pid;
    const Identity m_identity;
    const std::weak_ptr<X11Workspace::State> m_state;
    std::weak_ptr<X11RunningApplication> m_self;
    // Guarded by the state's mutex.
    std::vector<xcb_window_t> m_windows;
    bool m_hasNormalWindow = false;
    bool m_isTerminated = false;
    bool m_isHiddenByUs = false;
    std::set<xcb_window_t> m_hiddenWindows;
    mutable std::optional<Image> m_windowIcon;
};

std::shared_ptr<X11RunningApplication> X11Workspace::State::makeApplication(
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

void X11Workspace::State::refresh() {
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
    struct Pending {
        xcb_window_t window;
        Reply<xcb_get_window_attributes_reply> attributes;
        Property wmClass, type, transientFor;
    };
    std::vector<Pending> pending;
    std::vector<xcb_window_t> pendingWindows;
    {
        const std::lock_guard lock(mutex);
        for (const xcb_window_t window : list) {
            if (!clients.contains(window))
                pendingWindows.push_back(window);
        }
    }
    for (const xcb_window_t window : pendingWindows) {
        pending.push_back({window, {connection->get(), xcb_get_window_attributes(connection->get(), window)},
            connection->property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
            connection->property(window, atoms.netWmWindowType, XCB_ATOM_ATOM, 32),
            connection->property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1)});
    }
    const std::vector<std::optional<std::int32_t>> owners = ownerPids(*connection, pendingWindows);
    std::vector<std::pair<xcb_window_t, ClientWindow>> fresh;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = pending[i];
        // A window that vanished meanwhile is left out; the next client list will not have it.
        if (!p.attributes)
            continue;
        ClientWindow facts;
        facts.pid = owners[i].value_or(0);
        const std::vector<std::string> names = p.wmClass.texts();
        facts.instance = names.size() > 0 ? names[0] : "";
        facts.wmClass = names.size() > 1 ? names[1] : "";
        const std::vector<std::uint32_t> types = p.type.values32();
        const auto transientFor = p.transientFor.value32();
        facts.isNormal = windowType(types, transientFor && *transientFor != XCB_NONE, atoms)
            == atoms.netWmWindowTypeNormal;
        fresh.emplace_back(p.window, std::move(facts));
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

std::shared_ptr<X11RunningApplication> X11Workspace::State::application(std::int32_t pid) {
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

void X11Workspace::State::post(WorkspaceNotification notification, std::shared_ptr<RunningApplication> app) {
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

void X11Workspace::State::handle(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    const Atoms& atoms = connection->atoms();
    if (property.window != connection->root()) {
        if (property.atom == atoms.netWmState || property.atom == atoms.WM_STATE) {
            stateChanged(property.window);
        } else if (property.atom == atoms.netWmIcon) {
            const std::lock_guard lock(mutex);
            unreadableIcons.erase(property.window);
        }
        return;
    }
    if (property.atom == atoms.netClientList) {
        refresh();
    } else if (property.atom == atoms.netActiveWindow) {
        activeWindowChanged();
    } else if (property.atom == atoms.netCurrentDesktop) {
        const auto desktop = connection->cardinal(connection->root(), atoms.netCurrentDesktop);
        bool hasChanged = false;
        {
            const std::lock_guard lock(mutex);
            hasChanged = desktop && desktop != currentDesktop;
            if (desktop)
                currentDesktop = desktop;
        }
        if (hasChanged)
            post(WorkspaceNotification::activeSpaceDidChange, nullptr);
    }
}

void X11Workspace::State::activeWindowChanged() {
    const auto window = connection->windowProperty(connection->root(), connection->atoms().netActiveWindow);
    // The property reads 0 for a moment during every switch: no application became active then.
    if (!window || *window == XCB_WINDOW_NONE)
        return;
    const auto pid = windowProcess(*connection, *window);
    if (!pid)
        return;
    {
        const std::lock_guard lock(mutex);
        if (*pid == activePid)
            return;
        activePid = *pid;
    }
    if (auto app = application(*pid))
        post(WorkspaceNotification::didActivateApplication, app);
}

void X11Workspace::State::stateChanged(xcb_window_t window) {
    std::shared_ptr<X11RunningApplication> owner;
    {
        const std::lock_guard lock(mutex);
        for (const auto& [pid, app] : applications) {
            if (app->owns(window)) {
                owner = app;
                break;
            }
        }
    }
    if (owner && owner->noticeRestored(*this, window))
        post(WorkspaceNotification::didUnhideApplication, owner);
}

void X11Workspace::State::finishLaunch(std::uint64_t id, const std::shared_ptr<RunningApplication>& app) {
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

std::optional<Image> X11Workspace::State::themeIcon(const std::string& name) {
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

std::optional<bool> X11Workspace::State::iconState(xcb_window_t window) const {
    const Property states = connection->property(window, connection->atoms().netWmState, XCB_ATOM_ATOM);
    const Reply<xcb_get_window_attributes_reply> attributes(
        connection->get(), xcb_get_window_attributes(connection->get(), window));
    if (!attributes)
        return std::nullopt;
    const std::vector<std::uint32_t> atoms = states.values32();
    return std::find(atoms.begin(), atoms.end(), connection->atoms().netWmStateHidden) != atoms.end();
}

X11Workspace::X11Workspace(
    std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events, Dispatch& dispatch)
    : m_state(std::make_shared<State>(std::move(connection), dispatch)) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->entries = DesktopEntryIndex::scan(xdgDataDirs(), localeCandidates(messagesLocale()));
        m_state->hasScannedEntries = true;
        m_state->self = m_state->makeApplication(m_state->ownPid, nullptr);
        m_state->currentDesktop = m_state->connection->cardinal(
            m_state->connection->root(), m_state->connection->atoms().netCurrentDesktop);
    }
    // What runs already was not launched now: the first look has no observers to tell.
    m_state->refresh();
    if (const auto active = m_state->connection->windowProperty(
            m_state->connection->root(), m_state->connection->atoms().netActiveWindow)) {
        const std::lock_guard lock(m_state->mutex);
        m_state->activePid = windowProcess(*m_state->connection, *active).value_or(0);
    }
    if (events) {
        m_subscription
            = events->subscribe([weak = std::weak_ptr<State>(m_state)](const xcb_generic_event_t& event) {
                  if (const auto state = weak.lock())
                      state->handle(event);
              });
    }
}

X11Workspace::~X11Workspace() = default;

std::vector<std::shared_ptr<RunningApplication>> X11Workspace::runningApplications() {
    m_state->refresh();
    const std::lock_guard lock(m_state->mutex);
    std::vector<std::shared_ptr<RunningApplication>> result;
    if (!m_state->applications.contains(m_state->ownPid))
        result.push_back(m_state->self);
    for (const auto& [pid, app] : m_state->applications)
        result.push_back(app);
    return result;
}

std::shared_ptr<RunningApplication> X11Workspace::frontmostApplication() {
    const auto window = m_state->connection->windowProperty(
        m_state->connection->root(), m_state->connection->atoms().netActiveWindow);
    if (!window || *window == XCB_WINDOW_NONE)
        return nullptr;
    const auto pid = windowProcess(*m_state->connection, *window);
    return pid ? m_state->application(*pid) : nullptr;
}

std::int32_t X11Workspace::currentProcessIdentifier() {
    return m_state->ownPid;
}

void X11Workspace::activateCurrentApplication() {
    m_state->refresh();
    std::shared_ptr<X11RunningApplication> self;
    {
        const std::lock_guard lock(m_state->mutex);
        self = m_state->self;
    }
    self->activate();
}

void X11Workspace::openApplication(
    const std::string& bundleLocation, std::function<void(std::shared_ptr<RunningApplication>)> completion) {
    const auto fail
        = [&] { m_state->mainQueue->async([completion = std::move(completion)] { completion(nullptr); }); };
    std::optional<DesktopEntry> entry;
    {
        const std::lock_guard lock(m_state->mutex);
        if (const DesktopEntry* known = m_state->entries.byPath(bundleLocation))
            entry = *known;
    }
    if (!entry)
        entry = readDesktopEntry(bundleLocation, localeCandidates(messagesLocale()));
    const auto arguments = entry && !entry->isHidden ? execArguments(*entry) : std::nullopt;
    if (!arguments) {
        fail();
        return;
    }
    QStringList rest;
    for (auto it = arguments->begin() + 1; it != arguments->end(); ++it)
        rest.push_back(QString::fromStdString(*it));
    qint64 pid = 0;
    // QProcess runs the program itself (a PATH lookup, no shell) and leaves it running detached.
    if (!QProcess::startDetached(QString::fromStdString(arguments->front()), rest,
            QString::fromStdString(entry->workingDirectory), &pid)) {
        fail();
        return;
    }
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(m_state->mutex);
        id = m_state->nextLaunch++;
        m_state->launches.emplace(
            id, State::Launch {bundleLocation, static_cast<std::int32_t>(pid), std::move(completion)});
    }
    m_state->dispatch.after(
        launchTimeout, m_state->mainQueue, [weak = std::weak_ptr<State>(m_state), id, bundleLocation] {
            const auto state = weak.lock();
            if (!state)
                return;
            std::shared_ptr<RunningApplication> running;
            {
                const std::lock_guard lock(state->mutex);
                for (const auto& candidate : state->applications) {
                    if (candidate.second->bundleLocation() == bundleLocation)
                        running = candidate.second;
                }
            }
            state->finishLaunch(id, running);
        });
}

bool X11Workspace::openURL(const std::string& url) {
    if (url.empty())
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

std::uint64_t X11Workspace::addObserver(WorkspaceNotification notification, WorkspaceCallback callback) {
    const std::lock_guard lock(m_state->mutex);
    const std::uint64_t token = m_state->nextToken++;
    m_state->observers.emplace(token, State::Observer {notification, std::move(callback)});
    return token;
}

void X11Workspace::removeObserver(std::uint64_t token) {
    const std::lock_guard lock(m_state->mutex);
    m_state->observers.erase(token);
}

} // namespace velmora::x11
