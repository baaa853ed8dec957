// Running applications on X11: the facade the platform's Workspace interface is, over the
// workspace state, its event handling and the application objects.
#include "platform/x11/X11Workspace.h"

#include "platform/x11/DesktopEntries.h"
#include "platform/x11/X11RunningApplication.h"
#include "platform/x11/X11Windows.h"
#include "platform/x11/X11WorkspaceEvents.h"
#include "platform/x11/X11WorkspaceState.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace velmora::x11 {

namespace {

using namespace std::chrono_literals;

// How long a launch may take to show a window before its completion gives up waiting.
constexpr Duration launchTimeout = 10s;

} // namespace

// Seeds the state that X11WorkspaceEvents later compares against, and subscribes to events last,
// so a handler never meets a half-filled state. With null `events` the subscription is left out,
// but the queries and commands work the same.
X11Workspace::X11Workspace(
    std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events, Dispatch& dispatch)
    : m_state(std::make_shared<X11WorkspaceState>(std::move(connection), dispatch)) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->entries = DesktopEntryIndex::scan(xdgDataDirs(), localeCandidates(messagesLocale()));
        m_state->hasScannedEntries = true;
        m_state->self = m_state->makeApplication(
            m_state->ownPid, m_state->identify({}, processIdentity(m_state->ownPid, {})));
        // Read now so that currentDesktopChanged has a value to compare with: starting on desktop
        // 2, an event that reads 2 again posts nothing.
        m_state->currentDesktop = m_state->connection->cardinal(
            m_state->connection->root(), m_state->connection->atoms().netCurrentDesktop);
    }
    // What runs already was not launched now: the first look has no observers to tell.
    m_state->refresh();
    if (const auto active = m_state->connection->windowProperty(
            m_state->connection->root(), m_state->connection->atoms().netActiveWindow);
        active && *active != XCB_WINDOW_NONE) {
        m_state->connection->noteActiveWindow(*active);
        // The owner is looked up before the mutex is taken, as in activeWindowChanged. Storing it
        // means a later event that names the same application posts no didActivateApplication.
        const auto owner = m_state->owner(*active);
        const std::lock_guard lock(m_state->mutex);
        m_state->activeApplication = owner;
    }
    if (events) {
        // The callback holds only a weak pointer, so the subscription does not keep the state
        // alive. Locking it keeps the state in place for the length of one event.
        m_subscription = events->subscribe(
            [weak = std::weak_ptr<X11WorkspaceState>(m_state)](const xcb_generic_event_t& event) {
                if (const auto state = weak.lock())
                    X11WorkspaceEvents::handle(*state, event);
            });
    }
}

// Members are destroyed in reverse order of declaration, so the subscription goes before this
// object's reference to the state.
X11Workspace::~X11Workspace() = default;

// Refreshes before taking the mutex, then copies the shared pointers out, so callers hold their
// own list and need no lock.
std::vector<std::shared_ptr<RunningApplication>> X11Workspace::runningApplications() {
    m_state->refresh();
    const std::lock_guard lock(m_state->mutex);
    std::vector<std::shared_ptr<RunningApplication>> result;
    // This process is listed even when no slot holds it, for example while it has no client
    // window; it then comes first. The check keeps it from appearing twice.
    if (std::none_of(m_state->applications.begin(), m_state->applications.end(),
            [&](const auto& application) { return application.second == m_state->self; }))
        result.push_back(m_state->self);
    for (const auto& [slot, app] : m_state->applications)
        result.push_back(app);
    return result;
}

// Asks the server on each call instead of using the stored activeApplication. Null when neither
// the active window nor the focus leads to a window, or when the window found has no known owner.
std::shared_ptr<RunningApplication> X11Workspace::frontmostApplication() {
    const X11Connection& c = *m_state->connection;
    // A window manager names no active window for a moment as it reads its configuration again or
    // restarts (Fluxbox, IceWM), and some never do: the keyboard focus tells then.
    std::optional<xcb_window_t> window = activeWindow(c);
    if (!window)
        window = focusedClient(c);
    return window ? m_state->owner(*window) : nullptr;
}

std::int32_t X11Workspace::currentProcessIdentifier() {
    return m_state->ownPid;
}

void X11Workspace::activateCurrentApplication() {
    m_state->refresh();
    std::shared_ptr<X11RunningApplication> self;
    {
        const std::lock_guard lock(m_state->mutex);
        // Copied out so that activate() runs without the mutex held.
        self = m_state->self;
    }
    self->activate();
}

void X11Workspace::openApplication(
    const std::string& bundleLocation, std::function<void(std::shared_ptr<RunningApplication>)> completion) {
    // Reports failure through the main queue, not from inside the call. It moves the completion
    // away, so it may run only once, and each use is followed by a return.
    const auto fail
        = [&] { m_state->mainQueue->async([completion = std::move(completion)] { completion(nullptr); }); };
    std::optional<DesktopEntry> entry;
    {
        const std::lock_guard lock(m_state->mutex);
        // byPath points into the shared index, so the entry is copied while the mutex is held. A
        // path that is not in the index is read from its file below.
        if (const DesktopEntry* known = m_state->entries.byPath(bundleLocation))
            entry = *known;
    }
    if (!entry)
        entry = readDesktopEntry(bundleLocation, localeCandidates(messagesLocale()));
    // An entry that is missing, hidden or without usable arguments ends up as nullopt here and
    // takes the same failure path.
    const auto arguments = entry && !entry->isHidden ? execArguments(*entry) : std::nullopt;
    if (!arguments) {
        fail();
        return;
    }
    QStringList rest;
    // The first argument is the program and is passed separately: for `app --new file`, `rest`
    // holds `--new` and `file`.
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
        // The launch is filed under its own id, which the timeout below uses to finish exactly
        // this one, even if the same entry is launched twice.
        m_state->launches.emplace(id,
            X11WorkspaceState::Launch {
                bundleLocation, static_cast<std::int32_t>(pid), std::move(completion)});
    }
    // The weak pointer keeps a pending timeout from holding the state for the full ten seconds;
    // once the state is gone the timeout does nothing.
    m_state->dispatch.after(launchTimeout, m_state->mainQueue,
        [weak = std::weak_ptr<X11WorkspaceState>(m_state), id, bundleLocation] {
            const auto state = weak.lock();
            if (!state)
                return;
            std::shared_ptr<RunningApplication> running;
            {
                const std::lock_guard lock(state->mutex);
                // Looks for a running instance by location. Without a match `running` stays null,
                // and finishLaunch gets that after the mutex is released.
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
    // True means only that xdg-open was started, not that something opened the URL.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

std::uint64_t X11Workspace::addObserver(WorkspaceNotification notification, WorkspaceCallback callback) {
    const std::lock_guard lock(m_state->mutex);
    // Tokens are counted up under the mutex, so two threads adding observers at once get different
    // ones.
    const std::uint64_t token = m_state->nextToken++;
    m_state->observers.emplace(token, X11WorkspaceState::Observer {notification, std::move(callback)});
    return token;
}

void X11Workspace::removeObserver(std::uint64_t token) {
    const std::lock_guard lock(m_state->mutex);
    // A token that is unknown or already removed erases nothing.
    m_state->observers.erase(token);
}

} // namespace velmora::x11
