// Runs the switcher from the first shortcut key to the raise or the cancel: the listed windows, the
// selection, when the panel appears, search mode, the in-panel actions and the safety timer.
#pragma once

#include "app/settings/Preferences.h"
#include "app/switcher/SwitcherPorts.h"
#include "app/windows/DockBadges.h"
#include "app/windows/WindowEntry.h"
#include "core/GridLayout.h"
#include "core/SearchMatcher.h"
#include "core/ShortcutStateMachine.h"
#include "core/WindowSnapshot.h"
#include "platform/Dispatch.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmora {

class WindowFocus;
class WindowStore;

// Told every time the switcher closes, so the keyboard grammar never stays active after a close
// it did not see (a click, the safety timer, the panel losing the keyboard).
class SwitcherTapOwner {
public:
    virtual ~SwitcherTapOwner() = default;
    virtual void switcherDidClose() = 0;
    // The window a release would activate now, told after every command and every change of the
    // selection; absent when a commit needs the main thread's own steps (HotkeyTap::setCommitTarget).
    virtual void commitTargetChanged(std::optional<std::uint32_t> window) = 0;
    // Asks for the window's activation on the keyboard tap's connection, ahead of everything the
    // shared connection carries; false when that cannot be done.
    virtual bool activateWindow(std::uint32_t window) = 0;
};

// Main thread only. Every callback it hands out (panel, store, timers, monitors, background jobs)
// holds it weakly and does nothing once it is gone.
class SwitcherController : public std::enable_shared_from_this<SwitcherController> {
public:
    struct Collaborators {
        Dispatch& dispatch;
        std::shared_ptr<WindowStore> store;
        Preferences& preferences;
        std::shared_ptr<WindowFocus> focus;
        std::shared_ptr<SwitcherPanelPort> panel;
        std::shared_ptr<PreviewPort> preview;
        std::shared_ptr<ThumbnailPort> thumbnails;
        std::shared_ptr<WindowActionsPort> actions;
        // Labels the controller's background queue (with ".switcher").
        std::string bundleIdentifier;
        // A pinned switcher has no safety timer: it stays until a commit, cancel or click.
        bool pinned = false;
        // Blocks; runs on the background queue.
        std::function<DockBadges::Badges()> readBadges = DockBadges::read;
    };

    // The application's one controller, made by the first call (main thread, with a QApplication;
    // the dispatch must outlive it) over the shared store, preferences, focus, thumbnails and
    // actions, a new panel and preview overlay, and VELMORA_PIN_PANEL as it is then. Never
    // destroyed: its panel is a widget, which may not outlive the application object.
    static std::shared_ptr<SwitcherController> shared(Dispatch& dispatch);
    // Installs the panel's callbacks and the store's change callback.
    static std::shared_ptr<SwitcherController> create(Collaborators collaborators);
    ~SwitcherController();
    SwitcherController(const SwitcherController&) = delete;
    SwitcherController& operator=(const SwitcherController&) = delete;

    // Pinned only by the exact value "1" of VELMORA_PIN_PANEL; `value` is null when it is unset.
    static bool isPinnedBy(const char* value);

    void setTapOwner(std::weak_ptr<SwitcherTapOwner> owner) { m_tapOwner = std::move(owner); }

    // The one entry for commands, from the keyboard tap and from the panel's search field.
    void handle(SwitcherCommand command);
    // For the keyboard tap's thread, to call as soon as it sees the key that commits: the panel is
    // not shown any more and its captures are given up. Safe on any thread.
    std::function<void()> releaseHandler() const;

    // A window the keyboard tap may activate without the main thread: one of an application that
    // is not hidden, on the current desktop and not minimised.
    static bool isActivatedDirectly(const WindowEntry& entry);

    // A switcher is in progress, shown or not yet shown.
    bool isOpen() const { return m_isOpen; }
    // The windows shown, in display order.
    const WindowEntries& entries() const { return m_entries; }
    std::int64_t selectedIndex() const { return m_selectedIndex; }
    std::optional<std::uint32_t> selectedID() const { return m_selectedID; }

    // "App#id", then "[" and the flags when any apply: m minimised, f full screen, h hidden
    // application, s and the desktop number (or "?") when not on the current desktop.
    static std::string describe(const WindowSnapshot& snapshot);
    // The case name; a begin with its values, "begin(scope: allWindows, reverse: false)".
    static std::string describe(SwitcherCommand command);

private:
    explicit SwitcherController(Collaborators collaborators);
    void connect();

    void begin(SwitcherScope scope, bool reverse);
    WindowEntries filtered(const WindowEntries& windows);
    void applyDefaultSelection();
    void select(std::int64_t index);
    void move(std::int64_t step);
    void commit(std::uint32_t activatedWindow = 0);
    // `untilActivated`: a window's activation has been asked for, and a shown panel stays (frozen)
    // until the active window changes or a short time passes.
    void close(bool untilActivated = false);
    void dismissPanel();
    void publishCommitTarget();
    void cancel();
    void reload();
    void startSearch();
    void startModifierWatch();
    void modifierTick();
    // The screen the panel shows on: the one it is on while shown, else one of the screens as
    // just read.
    std::optional<Screen> targetScreen();
    std::optional<Screen> targetScreen(const std::vector<Screen>& screens);
    void presentPanel();
    // Asks for the windows' images now.
    void capture(const std::vector<std::uint32_t>& ids);
    void updatePreview();
    void refreshBadges();
    void movePointer(const std::shared_ptr<const WindowEntry>& entry);
    void perform(SwitcherCommand::Kind action);
    void scheduleFollowUpRefreshes();
    void closeFromOutside();
    const SearchMatcher::PreparedText& prepared(const WindowSnapshot& snapshot);

    Dispatch& m_dispatch;
    const std::shared_ptr<Queue> m_background;
    std::weak_ptr<SwitcherTapOwner> m_tapOwner;
    const std::shared_ptr<WindowStore> m_store;
    Preferences& m_preferences;
    const std::shared_ptr<WindowFocus> m_focus;
    const std::shared_ptr<SwitcherPanelPort> m_panel;
    const std::shared_ptr<PreviewPort> m_preview;
    const std::shared_ptr<ThumbnailPort> m_thumbnails;
    const std::shared_ptr<WindowActionsPort> m_actions;
    const std::function<DockBadges::Badges()> m_readBadges;
    DockBadges::Badges m_badges;
    bool m_isOpen = false;
    SwitcherScope m_scope = SwitcherScope::allWindows;
    std::optional<AppIdentity> m_scopeApp;
    WindowEntries m_entries;
    std::int64_t m_selectedIndex = 0;
    std::optional<std::uint32_t> m_selectedID;
    std::string m_query;
    WorkItem m_showWork;
    Timer m_modifierWatch;
    int m_modifierMisses = 0;
    // 0 while no click monitor is installed.
    std::uint64_t m_clickMonitor = 0;
    // Observes the active window only while a panel waits for the activation; 0 otherwise.
    std::uint64_t m_activeWindowObserver = 0;
    // The switcher has closed but its panel stays shown until the activation is seen.
    bool m_dismissesOnActivation = false;
    WorkItem m_dismissWork;
    std::shared_ptr<RunningApplication> m_appBeforeSearch;
    // The frontmost application when the switcher opened: the one the user switches away from.
    std::shared_ptr<RunningApplication> m_appAtBegin;
    const bool m_pinned;
    // The windows of `m_entries` in the store's most-recent-use order.
    WindowEntries m_recency;
    std::optional<GridLayout> m_currentLayout;
    // The windows (sorted) whose images this open switcher has asked for, or will ask for once
    // m_captureWork runs.
    std::vector<std::uint32_t> m_capturedIDs;
    // No window images are asked for before this.
    TimePoint m_capturesFrom;
    WorkItem m_captureWork;
    // No move or click since the switcher opened.
    bool m_selectionIsDefault = false;
    bool m_startsReversed = false;
    // Committed before the store's first scan: the commit is carried out when the scan arrives.
    bool m_commitsWhenLoaded = false;
    // Set by the keyboard tap's thread when it sees the commit; cleared once the main thread has
    // handled a commit or closed the switcher.
    const std::shared_ptr<std::atomic<bool>> m_releaseSeen = std::make_shared<std::atomic<bool>>(false);

    // Search texts folded once per open switcher, by window id, with the texts they were made of.
    struct PreparedWindow {
        std::string appName;
        std::string title;
        SearchMatcher::PreparedText text;
    };
    std::unordered_map<std::uint32_t, PreparedWindow> m_prepared;
};

} // namespace velmora
