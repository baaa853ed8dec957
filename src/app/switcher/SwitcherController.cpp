// Runs the switcher from the first shortcut key to the raise or the cancel: the listed windows, the
// selection, when the panel appears, search mode, the in-panel actions and the safety timer.
#include "app/switcher/SwitcherController.h"

#include "app/focus/WindowActions.h"
#include "app/focus/WindowFocus.h"
#include "app/log/Log.h"
#include "app/switcher/SwitcherAdapters.h"
#include "app/switcher/ThumbnailProvider.h"
#include "app/windows/AXHelpers.h"
#include "app/windows/WindowStore.h"
#include "core/ApplicationIdentity.h"
#include "core/EnvironmentFlag.h"
#include "core/WindowOrdering.h"
#include "platform/Platform.h"
#include "platform/SwitchTrace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <vector>

namespace velmora {

namespace {

using namespace std::chrono_literals;

constexpr auto modifierWatchInterval = 50ms;
// Consecutive ticks that find the hold modifier up before the switcher commits by itself.
constexpr int modifierMissesToCommit = 3;
constexpr auto pointerMoveDelay = 300ms;
// Window images are asked for no sooner than this after the switcher opens: a quick release with
// the panel shown at once comes before, captures nothing and leaves the server to the activation.
// The cells show the images kept from before meanwhile; a panel shown after the usual show delay
// asks for them at once.
constexpr auto captureDelay = 50ms;
// How long a panel stays after a release whose activation the window manager does not report (the
// window was active already, or the request was refused).
constexpr auto activationWaitLimit = 50ms;
constexpr double pointerMoveTimeout = 0.25;
// After a window action: one refresh for a quick application, one for a slow one.
constexpr std::array followUpRefreshDelays {250ms, 900ms};

const WindowSnapshot& snapshotOf(const std::shared_ptr<const WindowEntry>& entry) {
    return entry->snapshot;
}

std::shared_ptr<RunningApplication> frontmostApplication() {
    const auto& workspace = Platform::current().workspace;
    return workspace ? workspace->frontmostApplication() : nullptr;
}

std::vector<Screen> allScreens() {
    const auto& screens = Platform::current().screens;
    return screens ? screens->screens() : std::vector<Screen> {};
}

bool mayCaptureScreen() {
    const auto& permissions = Platform::current().permissions;
    return permissions && permissions->preflightScreenCapture();
}

bool isHeld(HoldModifier hold, const ModifierState& state) {
    switch (hold) {
    case HoldModifier::option:
        return state.option;
    case HoldModifier::command:
        return state.command;
    case HoldModifier::control:
        return state.control;
    }
    return false;
}

std::string_view name(SwitcherScope scope) {
    return scope == SwitcherScope::allWindows ? "allWindows" : "frontmostApp";
}

std::string_view name(SwitcherCommand::Kind kind) {
    using Kind = SwitcherCommand::Kind;
    switch (kind) {
    case Kind::begin:
        return "begin";
    case Kind::next:
        return "next";
    case Kind::previous:
        return "previous";
    case Kind::left:
        return "left";
    case Kind::right:
        return "right";
    case Kind::up:
        return "up";
    case Kind::down:
        return "down";
    case Kind::commit:
        return "commit";
    case Kind::cancel:
        return "cancel";
    case Kind::closeWindow:
        return "closeWindow";
    case Kind::minimizeWindow:
        return "minimizeWindow";
    case Kind::quitApp:
        return "quitApp";
    case Kind::hideApp:
        return "hideApp";
    case Kind::toggleFullscreen:
        return "toggleFullscreen";
    case Kind::startSearch:
        return "startSearch";
    }
    return "unknown";
}

SwitcherCommand::Kind commandFor(CellAction action) {
    switch (action) {
    case CellAction::close:
        return SwitcherCommand::Kind::closeWindow;
    case CellAction::minimize:
        return SwitcherCommand::Kind::minimizeWindow;
    case CellAction::fullscreen:
        return SwitcherCommand::Kind::toggleFullscreen;
    case CellAction::quit:
        return SwitcherCommand::Kind::quitApp;
    }
    return SwitcherCommand::Kind::closeWindow;
}

// The same windows in the same order, each drawn as before: their use order and stacking show only
// in the order.
bool isDrawnAlike(const WindowEntries& a, const WindowEntries& b) {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
        if (x == y)
            return true;
        WindowSnapshot first = x->snapshot;
        first.focusTick = y->snapshot.focusTick;
        first.zIndex = y->snapshot.zIndex;
        return x->app == y->app && first == y->snapshot;
    });
}

// The objects of every process of the application, so that quit and hide act on all of them (on
// Linux, all terminal windows of many processes are one terminal application); the object itself
// where the process is the application.
std::vector<std::shared_ptr<RunningApplication>> processesOf(const std::shared_ptr<RunningApplication>& app) {
    if (!app)
        return {};
    const auto& workspace = Platform::current().workspace;
    if (!app->applicationKey() || !workspace)
        return {app};
    std::vector<std::shared_ptr<RunningApplication>> processes {app};
    for (auto& other : workspace->runningApplications()) {
        if (other && other != app && other->applicationKey() == app->applicationKey()
            && !other->isTerminated())
            processes.push_back(std::move(other));
    }
    return processes;
}

} // namespace

std::shared_ptr<SwitcherController> SwitcherController::shared(Dispatch& dispatch) {
    static const auto* const controller = new std::shared_ptr<SwitcherController>(
        makeSwitcherController(dispatch, WindowStore::shared(dispatch), Preferences::shared(),
            WindowFocus::shared(dispatch, WindowStore::shared(dispatch)), ThumbnailProvider::shared(dispatch),
            WindowActions::shared(dispatch), applicationBundleIdentifier,
            isPinnedBy(std::getenv("VELMORA_PIN_PANEL"))));
    return *controller;
}

std::shared_ptr<SwitcherController> SwitcherController::create(Collaborators collaborators) {
    std::shared_ptr<SwitcherController> controller(new SwitcherController(std::move(collaborators)));
    controller->connect();
    return controller;
}

SwitcherController::SwitcherController(Collaborators collaborators)
    : m_dispatch(collaborators.dispatch)
    , m_background(collaborators.dispatch.makeConcurrentQueue(
          collaborators.bundleIdentifier + ".switcher", 2, QueuePriority::userInitiated))
    , m_store(std::move(collaborators.store))
    , m_preferences(collaborators.preferences)
    , m_focus(std::move(collaborators.focus))
    , m_panel(std::move(collaborators.panel))
    , m_preview(std::move(collaborators.preview))
    , m_thumbnails(std::move(collaborators.thumbnails))
    , m_actions(std::move(collaborators.actions))
    , m_readBadges(std::move(collaborators.readBadges))
    , m_pinned(collaborators.pinned) {
}

SwitcherController::~SwitcherController() {
    // Whoever installs a monitor removes it; the timer and the show task end with their handles.
    m_showWork.cancel();
    m_captureWork.cancel();
    m_dismissWork.cancel();
    if (m_clickMonitor != 0 && Platform::current().input)
        Platform::current().input->removeMonitor(m_clickMonitor);
    if (m_activeWindowObserver != 0 && Platform::current().workspace)
        Platform::current().workspace->removeObserver(m_activeWindowObserver);
}

bool SwitcherController::isPinnedBy(const char* value) {
    return isFlagOn(value);
}

void SwitcherController::connect() {
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    SwitcherPanelPort::Callbacks callbacks;
    callbacks.onHover = [weak](std::int64_t index) {
        if (const auto self = weak.lock())
            self->select(index);
    };
    callbacks.onClick = [weak](std::int64_t index) {
        if (const auto self = weak.lock()) {
            self->select(index);
            self->commit();
        }
    };
    callbacks.onAction = [weak](std::int64_t index, CellAction action) {
        if (const auto self = weak.lock()) {
            self->select(index);
            self->perform(commandFor(action));
        }
    };
    callbacks.onQueryChange = [weak](const std::string& text) {
        const auto self = weak.lock();
        if (!self || !self->m_isOpen)
            return;
        self->m_query = text;
        self->m_selectedID.reset();
        self->reload();
    };
    callbacks.onSearchCommand = [weak](SwitcherCommand command) {
        if (const auto self = weak.lock())
            self->handle(command);
    };
    callbacks.onResignKey = [weak] {
        if (const auto self = weak.lock())
            self->closeFromOutside();
    };
    m_panel->setCallbacks(std::move(callbacks));

    m_store->setOnChange([weak] {
        const auto self = weak.lock();
        if (!self || !self->m_isOpen)
            return;
        self->reload();
        if (self->m_commitsWhenLoaded)
            self->commit();
    });
}

void SwitcherController::handle(SwitcherCommand command) {
    Log::debug([&] {
        return "command " + describe(command) + " open=" + (m_isOpen ? "true" : "false")
            + " selected=" + std::to_string(m_selectedIndex) + "/" + std::to_string(m_entries.size());
    });
    using Kind = SwitcherCommand::Kind;
    if (command.kind == Kind::begin)
        SwitchTrace::shared().step("main thread reached");
    switch (command.kind) {
    case Kind::begin:
        if (m_isOpen)
            move(command.reverse ? -1 : +1);
        else
            begin(command.scope, command.reverse);
        break;
    case Kind::next:
    case Kind::right:
        move(+1);
        break;
    case Kind::previous:
    case Kind::left:
        move(-1);
        break;
    case Kind::up:
    case Kind::down:
        if (m_isOpen && m_panel->isVisible() && m_currentLayout)
            select(m_currentLayout->moveVertically(m_selectedIndex, command.kind == Kind::up ? -1 : +1));
        break;
    case Kind::commit:
        commit(command.activatedWindow);
        m_releaseSeen->store(false);
        break;
    case Kind::cancel:
        cancel();
        break;
    case Kind::closeWindow:
    case Kind::minimizeWindow:
    case Kind::toggleFullscreen:
    case Kind::quitApp:
    case Kind::hideApp:
        perform(command.kind);
        break;
    case Kind::startSearch:
        startSearch();
        break;
    }
    // Also when nothing changed: the tap takes a target as current only once it is told after
    // the last command it posted.
    publishCommitTarget();
}

std::function<void()> SwitcherController::releaseHandler() const {
    return [seen = m_releaseSeen, thumbnails = m_thumbnails] {
        seen->store(true);
        thumbnails->abandon();
    };
}

bool SwitcherController::isActivatedDirectly(const WindowEntry& entry) {
    const WindowSnapshot& s = entry.snapshot;
    return entry.app && !s.isWindowless && !s.isMinimized && !s.isAppHidden && s.isOnCurrentSpace;
}

void SwitcherController::publishCommitTarget() {
    const auto owner = m_tapOwner.lock();
    if (!owner)
        return;
    std::optional<std::uint32_t> window;
    const bool inRange
        = m_selectedIndex >= 0 && m_selectedIndex < static_cast<std::int64_t>(m_entries.size());
    if (m_isOpen && inRange && !m_panel->isSearching()) {
        const WindowEntry& entry = *m_entries[static_cast<std::size_t>(m_selectedIndex)];
        if (isActivatedDirectly(entry))
            window = entry.snapshot.id;
    }
    owner->commitTargetChanged(window);
}

void SwitcherController::begin(SwitcherScope scope, bool reverse) {
    if (m_dismissesOnActivation)
        dismissPanel();
    m_isOpen = true;
    m_capturesFrom = m_dispatch.now() + captureDelay;
    m_scope = scope;
    m_appAtBegin = frontmostApplication();
    m_scopeApp.reset();
    if (scope == SwitcherScope::frontmostApp && m_appAtBegin)
        m_scopeApp = appIdentity(*m_appAtBegin);
    m_query.clear();
    m_entries = filtered(m_store->entries());
    m_startsReversed = reverse;
    m_selectionIsDefault = true;
    applyDefaultSelection();
    // Before anything slower: a quick release can then activate without waiting for this thread.
    publishCommitTarget();
    Log::debug([&] {
        std::string line = "begin " + std::string(name(scope)) + ": ";
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            line += (i == 0 ? "" : ", ") + describe(m_entries[i]->snapshot);
        return line;
    });

    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    auto show = [weak] {
        const auto self = weak.lock();
        if (self && self->m_isOpen && !self->m_panel->isVisible() && !self->m_releaseSeen->load())
            self->presentPanel();
    };
    const auto delay = std::chrono::milliseconds(std::max<std::int64_t>(m_preferences.showDelayMs(), 0));
    m_showWork = {};
    refreshBadges();
    if (delay == 0ms) {
        show();
        // After the panel is mapped: the refresh reads every client on this thread, and its scan
        // on the same connection would keep the map waiting (about twice the time to the first
        // paint at 200 windows).
        m_store->refresh();
    } else {
        m_store->refresh();
        m_showWork = m_dispatch.after(delay, m_dispatch.mainQueue(), std::move(show));
    }

    if (!m_pinned)
        startModifierWatch();

    if (const auto& input = Platform::current().input; input && m_clickMonitor == 0) {
        m_clickMonitor = input->addGlobalMouseDownMonitor([weak] {
            const auto self = weak.lock();
            if (self && self->m_isOpen)
                self->closeFromOutside();
        });
    }
}

WindowEntries SwitcherController::filtered(const WindowEntries& windows) {
    const WindowFilter filter = m_preferences.windowFilter(m_scopeApp);

    // Screen frames are in window-server coordinates already, the same space as window frames.
    std::vector<Rect> screenRects;
    std::optional<std::size_t> targetIndex;
    if (m_preferences.onlySwitcherScreen()) {
        const std::vector<Screen> screens = allScreens();
        if (screens.size() > 1) {
            if (const auto target = targetScreen(screens)) {
                const auto found = std::ranges::find(screens, *target);
                if (found != screens.end()) {
                    targetIndex = static_cast<std::size_t>(found - screens.begin());
                    for (const Screen& screen : screens)
                        screenRects.push_back(screen.frame);
                }
            }
        }
    }

    std::optional<SearchMatcher::PreparedQuery> query;
    if (!m_query.empty())
        query = SearchMatcher::prepareQuery(m_query);

    WindowEntries kept;
    for (const auto& entry : windows) {
        const WindowSnapshot& snapshot = entry->snapshot;
        if (!filter.accepts(snapshot))
            continue;
        if (targetIndex && !snapshot.isWindowless && snapshot.frame) {
            const auto index = WindowArrangement::screenIndex(*snapshot.frame, screenRects);
            if (index && *index != *targetIndex)
                continue;
        }
        if (query && !SearchMatcher::matches(*query, prepared(snapshot)))
            continue;
        kept.push_back(entry);
    }
    if (m_preferences.onePerApp() && !m_scopeApp)
        kept = WindowArrangement::onePerApp(kept, snapshotOf);
    m_recency = kept;
    return WindowArrangement::sorted(kept, m_preferences.sortOrder(), snapshotOf);
}

const SearchMatcher::PreparedText& SwitcherController::prepared(const WindowSnapshot& snapshot) {
    const auto found = m_prepared.find(snapshot.id);
    if (found != m_prepared.end() && found->second.appName == snapshot.appName
        && found->second.title == snapshot.title)
        return found->second.text;
    auto& slot = m_prepared[snapshot.id];
    slot = {snapshot.appName, snapshot.title, SearchMatcher::prepare(snapshot.appName, snapshot.title)};
    return slot.text;
}

void SwitcherController::applyDefaultSelection() {
    const auto count = static_cast<std::int64_t>(m_recency.size());
    if (count == 0) {
        m_selectedIndex = 0;
        m_selectedID.reset();
        return;
    }
    const WindowSnapshot& first = m_recency.front()->snapshot;
    // The most recent window of the frontmost application is the one the user is looking at.
    const std::int64_t start
        = m_appAtBegin && appIdentity(*m_appAtBegin) == first.app() && !first.isMinimized ? 1 : 0;
    std::int64_t target = 0;
    if (count == 1)
        target = 0;
    else if (m_startsReversed && m_preferences.sortOrder() == WindowSortOrder::recent)
        target = count - 1;
    else
        target = start;
    const std::uint32_t targetID = m_recency[static_cast<std::size_t>(target)]->snapshot.id;
    const auto found
        = std::ranges::find_if(m_entries, [&](const auto& e) { return e->snapshot.id == targetID; });
    m_selectedIndex = found == m_entries.end() ? 0 : found - m_entries.begin();
    if (m_entries.empty())
        m_selectedID.reset();
    else
        m_selectedID = m_entries[static_cast<std::size_t>(m_selectedIndex)]->snapshot.id;
}

void SwitcherController::select(std::int64_t index) {
    if (!m_isOpen || index < 0 || index >= static_cast<std::int64_t>(m_entries.size()))
        return;
    m_selectionIsDefault = false;
    m_selectedIndex = index;
    m_selectedID = m_entries[static_cast<std::size_t>(index)]->snapshot.id;
    publishCommitTarget();
    if (m_panel->isVisible()) {
        m_panel->select(index);
        updatePreview();
    }
}

void SwitcherController::move(std::int64_t step) {
    const auto count = static_cast<std::int64_t>(m_entries.size());
    if (!m_isOpen || count == 0)
        return;
    select(((m_selectedIndex + step) % count + count) % count);
}

void SwitcherController::reload() {
    const WindowEntries shown = m_entries;
    const std::int64_t shownSelection = m_selectedIndex;
    m_entries = filtered(m_store->entries());
    if (m_selectionIsDefault && m_query.empty()) {
        applyDefaultSelection();
    } else {
        const auto count = static_cast<std::int64_t>(m_entries.size());
        const auto found = m_selectedID
            ? std::ranges::find_if(m_entries, [&](const auto& e) { return e->snapshot.id == *m_selectedID; })
            : m_entries.end();
        if (found != m_entries.end()) {
            m_selectedIndex = found - m_entries.begin();
        } else {
            m_selectedIndex = count == 0 ? 0 : std::min(m_selectedIndex, count - 1);
            if (!m_query.empty())
                m_selectedIndex = 0;
        }
        if (count == 0)
            m_selectedID.reset();
        else
            m_selectedID = m_entries[static_cast<std::size_t>(m_selectedIndex)]->snapshot.id;
    }
    publishCommitTarget();
    // Every open switcher asks for a refresh, which mostly finds what is shown already; laying the
    // panel out again would keep the server busy painting while the user chooses.
    if (m_panel->isVisible() && !(m_selectedIndex == shownSelection && isDrawnAlike(shown, m_entries)))
        presentPanel();
}

void SwitcherController::commit(std::uint32_t activatedWindow) {
    if (!m_isOpen)
        return;
    SwitchTrace::shared().step("main thread reached");
    // Before the store's first scan there is nothing to switch to, and right after the start the
    // user still means the window they used before: the switch waits for that scan, out of sight.
    if (!m_store->hasLoaded()) {
        Log::debug([] { return std::string("commit: waiting for the first window scan"); });
        m_commitsWhenLoaded = true;
        m_showWork.cancel();
        m_showWork = {};
        m_captureWork.cancel();
        m_captureWork = {};
        m_modifierWatch.cancel();
        m_preview->hide();
        if (m_panel->isVisible())
            m_panel->dismiss();
        return;
    }
    // The window the tap has activated already is the one committed, whatever was selected since.
    std::shared_ptr<const WindowEntry> entry;
    if (activatedWindow != 0) {
        const auto found = std::ranges::find_if(
            m_entries, [&](const auto& e) { return e->snapshot.id == activatedWindow; });
        if (found != m_entries.end())
            entry = *found;
    }
    const bool inRange
        = m_selectedIndex >= 0 && m_selectedIndex < static_cast<std::int64_t>(m_entries.size());
    if (!entry && inRange)
        entry = m_entries[static_cast<std::size_t>(m_selectedIndex)];
    bool isActivated = entry && entry->snapshot.id == activatedWindow;
    // The activation comes before the panel is put away and before anything else this thread does.
    if (entry && !isActivated && isActivatedDirectly(*entry)) {
        if (const auto owner = m_tapOwner.lock())
            isActivated = owner->activateWindow(entry->snapshot.id);
    }
    const auto origin = m_appBeforeSearch;
    // Known since the switcher opened: asking the window server again would delay the switch.
    const auto front = m_appBeforeSearch ? m_appBeforeSearch : m_appAtBegin;
    close(isActivated);
    Log::debug([&] {
        if (!entry)
            return std::string("focus nothing");
        const WindowSnapshot& s = entry->snapshot;
        return "focus " + s.appName + " #" + std::to_string(s.id) + " " + s.displayTitle();
    });
    if (entry) {
        m_store->noteFocused(entry->snapshot.id);
        m_focus->focus(*entry, front, isActivated);
        if (m_preferences.cursorFollowsFocus() && !entry->snapshot.isWindowless)
            movePointer(entry);
    } else if (origin) {
        m_focus->cancelPending();
        origin->activate();
    }
}

void SwitcherController::close(bool untilActivated) {
    m_isOpen = false;
    m_commitsWhenLoaded = false;
    m_thumbnails->abandon();
    m_releaseSeen->store(false);
    m_showWork.cancel();
    m_showWork = {};
    m_captureWork.cancel();
    m_captureWork = {};
    m_modifierWatch.cancel();
    if (m_clickMonitor != 0) {
        if (const auto& input = Platform::current().input)
            input->removeMonitor(m_clickMonitor);
        m_clickMonitor = 0;
    }
    m_appBeforeSearch.reset();
    m_appAtBegin.reset();
    if (const auto owner = m_tapOwner.lock())
        owner->switcherDidClose();
    // Unmapping the panel exposes the windows under it: their repaints and the window manager's
    // would reach the server ahead of the work the activation asks of it, and delay the switch.
    // A search field holds the keyboard grab, which goes at once.
    if (untilActivated && m_panel->isVisible() && !m_panel->isSearching()) {
        m_preview->freeze();
        m_dismissesOnActivation = true;
        if (const auto& workspace = Platform::current().workspace) {
            m_activeWindowObserver = workspace->addObserver(WorkspaceNotification::activeWindowDidChange,
                [weak = weak_from_this()](WorkspaceNotification, const std::shared_ptr<RunningApplication>&) {
                    const auto self = weak.lock();
                    if (self && self->m_dismissesOnActivation)
                        self->dismissPanel();
                });
        }
        m_dismissWork
            = m_dispatch.after(activationWaitLimit, m_dispatch.mainQueue(), [weak = weak_from_this()] {
                  const auto self = weak.lock();
                  if (self && self->m_dismissesOnActivation)
                      self->dismissPanel();
              });
    } else {
        dismissPanel();
    }
    m_entries.clear();
    m_recency.clear();
    m_prepared.clear();
    m_capturedIDs.clear();
    std::set<std::uint32_t> keeping;
    for (const auto& entry : m_store->entries())
        keeping.insert(entry->snapshot.id);
    m_thumbnails->prune(keeping);
}

void SwitcherController::dismissPanel() {
    m_dismissesOnActivation = false;
    m_dismissWork.cancel();
    m_dismissWork = {};
    if (m_activeWindowObserver != 0) {
        if (const auto& workspace = Platform::current().workspace)
            workspace->removeObserver(m_activeWindowObserver);
        m_activeWindowObserver = 0;
    }
    const bool wasShown = m_panel->isVisible();
    m_preview->hide();
    m_panel->dismiss();
    // A commit's trace ends with the new active window: this line shows in it only when the wait
    // for that ran out.
    if (wasShown)
        SwitchTrace::shared().step("panel put away");
}

void SwitcherController::cancel() {
    if (!m_isOpen)
        return;
    const auto origin = m_appBeforeSearch;
    close();
    m_focus->cancelPending();
    if (origin)
        origin->activate();
}

// A click elsewhere or the panel losing the keyboard: nothing is raised.
void SwitcherController::closeFromOutside() {
    if (!m_isOpen)
        return;
    close();
    m_focus->cancelPending();
}

void SwitcherController::perform(SwitcherCommand::Kind action) {
    if (!m_isOpen || m_selectedIndex < 0 || m_selectedIndex >= static_cast<std::int64_t>(m_entries.size()))
        return;
    const auto entry = m_entries[static_cast<std::size_t>(m_selectedIndex)];
    using Kind = SwitcherCommand::Kind;
    switch (action) {
    case Kind::closeWindow:
        m_actions->close(*entry);
        break;
    case Kind::minimizeWindow:
        m_actions->toggleMinimized(*entry);
        break;
    case Kind::toggleFullscreen:
        m_actions->toggleFullscreen(*entry);
        break;
    case Kind::quitApp:
        for (const auto& app : processesOf(entry->app))
            app->terminate();
        break;
    case Kind::hideApp:
        if (entry->app) {
            const bool isHidden = entry->app->isHidden();
            for (const auto& app : processesOf(entry->app)) {
                if (isHidden)
                    app->unhide();
                else
                    app->hide();
            }
        }
        break;
    default:
        return;
    }
    scheduleFollowUpRefreshes();
}

// Two plain delayed refreshes rather than the store's debounced one, which would let the second
// request swallow the first.
void SwitcherController::scheduleFollowUpRefreshes() {
    for (const auto delay : followUpRefreshDelays) {
        m_dispatch.after(delay, m_dispatch.mainQueue(), [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->m_store->refresh();
        });
    }
}

void SwitcherController::startSearch() {
    if (!m_isOpen)
        return;
    m_showWork.cancel();
    m_showWork = {};
    // In search mode releasing the hold modifier commits nothing.
    m_modifierWatch.cancel();
    m_appBeforeSearch = frontmostApplication();
    // Active before the panel takes the keyboard, so that nothing takes it back, where the keys go
    // only to the active application.
    if (const auto& workspace = Platform::current().workspace;
        workspace && workspace->keyboardNeedsActiveApplication())
        workspace->activateCurrentApplication();
    m_panel->startSearch();
    presentPanel();
}

void SwitcherController::startModifierWatch() {
    m_modifierMisses = 0;
    m_modifierWatch
        = m_dispatch.every(modifierWatchInterval, m_dispatch.mainQueue(), [weak = weak_from_this()] {
              if (const auto self = weak.lock())
                  self->modifierTick();
          });
}

void SwitcherController::modifierTick() {
    if (!m_isOpen || m_panel->isSearching())
        return;
    const auto& input = Platform::current().input;
    if (!input)
        return;
    if (isHeld(m_preferences.holdModifier(), input->currentModifiers())) {
        m_modifierMisses = 0;
        return;
    }
    if (++m_modifierMisses >= modifierMissesToCommit)
        commit();
}

std::optional<Screen> SwitcherController::targetScreen() {
    if (m_panel->isVisible()) {
        if (auto screen = m_panel->screen())
            return screen;
    }
    return targetScreen(allScreens());
}

std::optional<Screen> SwitcherController::targetScreen(const std::vector<Screen>& screens) {
    if (m_panel->isVisible()) {
        if (auto screen = m_panel->screen())
            return screen;
    }
    if (screens.empty())
        return std::nullopt;
    if (m_preferences.screenMode() == ScreenMode::mouse) {
        if (const auto& input = Platform::current().input) {
            if (const auto pointer = input->pointerLocation()) {
                const auto under = std::ranges::find_if(
                    screens, [&](const Screen& s) { return s.frame.contains(*pointer); });
                if (under != screens.end())
                    return *under;
            }
        }
    }
    if (const auto& facility = Platform::current().screens) {
        if (const auto main = facility->mainScreenIndex(screens); main && *main < screens.size())
            return screens[*main];
    }
    return screens.front();
}

void SwitcherController::presentPanel() {
    const auto screen = targetScreen();
    // Nothing to show it on.
    if (!screen)
        return;
    const bool compact = m_preferences.style() == SwitcherStyle::titles;
    const bool thumbnails = !compact && m_preferences.showThumbnails() && mayCaptureScreen();
    m_panel->setBadges(m_preferences.showBadges() ? m_badges : DockBadges::Badges {});
    m_currentLayout = m_panel->present(m_entries, m_selectedIndex, *screen, thumbnails, compact);
    SwitchTrace::shared().step("panel presented");
    updatePreview();
    if (!thumbnails)
        return;
    std::vector<std::uint32_t> ids;
    for (const auto& entry : m_entries) {
        if (!entry->snapshot.isWindowless)
            ids.push_back(entry->snapshot.id);
    }
    // The same windows are captured once per open switcher: a reload that changes only their order
    // or the selection keeps the images coming instead of making the server start over.
    std::vector<std::uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // After the release nothing new is captured: the switcher is about to close.
    if (ids.empty() || sorted == m_capturedIDs || m_releaseSeen->load())
        return;
    m_capturedIDs = std::move(sorted);
    m_captureWork.cancel();
    m_captureWork = {};
    const Duration wait = m_capturesFrom - m_dispatch.now();
    if (wait <= Duration::zero()) {
        capture(ids);
        return;
    }
    m_captureWork = m_dispatch.after(wait, m_dispatch.mainQueue(), [weak = weak_from_this(), ids] {
        const auto self = weak.lock();
        if (self && self->m_isOpen && !self->m_releaseSeen->load())
            self->capture(ids);
    });
}

void SwitcherController::capture(const std::vector<std::uint32_t>& ids) {
    m_thumbnails->capture(
        ids, m_panel->thumbnailPixelSize(), [weak = weak_from_this()](std::uint32_t id, const QImage& image) {
            const auto self = weak.lock();
            if (self && self->m_isOpen)
                self->m_panel->setThumbnail(image, id);
        });
    SwitchTrace::shared().step("captures asked for");
}

void SwitcherController::updatePreview() {
    const bool inRange
        = m_selectedIndex >= 0 && m_selectedIndex < static_cast<std::int64_t>(m_entries.size());
    if (m_preferences.previewSelected() && m_isOpen && m_panel->isVisible() && inRange && mayCaptureScreen())
        m_preview->show(m_entries[static_cast<std::size_t>(m_selectedIndex)]->snapshot);
    else
        m_preview->hide();
}

void SwitcherController::refreshBadges() {
    if (!m_preferences.showBadges()) {
        m_badges.clear();
        return;
    }
    m_background->async([weak = weak_from_this(), read = m_readBadges, main = m_dispatch.mainQueue()] {
        DockBadges::Badges badges = read();
        main->async([weak, badges = std::move(badges)]() mutable {
            const auto self = weak.lock();
            if (!self || badges == self->m_badges)
                return;
            self->m_badges = std::move(badges);
            if (self->m_isOpen && self->m_panel->isVisible())
                self->presentPanel();
        });
    });
}

// Touches only the platform: the entry and the platform are all it needs.
void SwitcherController::movePointer(const std::shared_ptr<const WindowEntry>& entry) {
    m_dispatch.after(pointerMoveDelay, m_background, [entry] {
        const Platform& platform = Platform::current();
        if (!platform.input)
            return;
        std::optional<Rect> rect;
        if (platform.accessibility && entry->element) {
            platform.accessibility->setMessagingTimeout(entry->element, pointerMoveTimeout);
            const auto position = AX::position(entry->element);
            const auto size = AX::size(entry->element);
            if (position && size)
                rect = Rect(position->x, position->y, size->width, size->height);
        }
        if (!rect)
            rect = entry->snapshot.frame;
        if (!rect || rect->width() <= 0 || rect->height() <= 0)
            return;
        const auto pointer = platform.input->pointerLocation();
        if (pointer && rect->contains(*pointer))
            return;
        platform.input->warpPointer(rect->center());
    });
}

std::string SwitcherController::describe(const WindowSnapshot& snapshot) {
    std::string flags;
    if (snapshot.isMinimized)
        flags += 'm';
    if (snapshot.isFullscreen)
        flags += 'f';
    if (snapshot.isAppHidden)
        flags += 'h';
    if (!snapshot.isOnCurrentSpace)
        flags += "s" + (snapshot.desktopNumber ? std::to_string(*snapshot.desktopNumber) : std::string("?"));
    std::string text = snapshot.appName + "#" + std::to_string(snapshot.id);
    if (!flags.empty())
        text += "[" + flags + "]";
    return text;
}

std::string SwitcherController::describe(SwitcherCommand command) {
    if (command.kind != SwitcherCommand::Kind::begin)
        return std::string(name(command.kind));
    return "begin(scope: " + std::string(name(command.scope))
        + ", reverse: " + (command.reverse ? "true" : "false") + ")";
}

} // namespace velmora
