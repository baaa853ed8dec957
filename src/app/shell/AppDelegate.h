// The application shell: starts and stops the services with the accessibility permission, keeps
// the tray item, opens the windows, applies preference changes and gives the desktop's own
// switcher back on every way out.
#pragma once

#include "app/input/HotkeyTap.h"
#include "core/Localization.h"
#include "platform/Dispatch.h"
#include "platform/KeyEventSource.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class Permissions;
class PermissionsWindow;
class Preferences;
class SwitcherController;
class SwitcherTapOwner;
class TerminationSignals;
class TrayItem;
class WindowStore;

// Lives on the main thread and is called there only.
class AppDelegate : public QObject {
public:
    // The development switches of the environment, each on only with the value "1".
    struct Options {
        // VELMORA_SHOW_SETTINGS: the settings open at the end of start-up.
        bool showSettings = false;
        // VELMORA_PIN_PANEL: the switcher opens 1.5 s after start-up and stays.
        bool pinPanel = false;

        static Options fromEnvironment();
    };

    // Stored once the permissions window has been offered for window previews.
    static constexpr std::string_view didOfferWindowPreviewsKey = "didOfferWindowPreviews";
    // How long a shortcut that the window manager has just been asked to let go of may stay held.
    static constexpr int grabAttempts = 20;
    static constexpr std::chrono::milliseconds grabRetryInterval {100};

    // Without a `switcher` the tap's commands are only logged.
    AppDelegate(Dispatch& dispatch, Preferences& preferences, Permissions& permissions,
        std::shared_ptr<WindowStore> store, std::shared_ptr<SwitcherController> switcher, Options options);
    // Stops the services and gives the desktop's switcher back.
    ~AppDelegate() override;

    // Start-up, once this process is known to be the only instance.
    void applicationDidFinishLaunching();
    // Another launch asked this instance to show itself.
    void reopen();
    // The compositor's key binding for switching fired (`velmora --trigger`): the keyboard tap
    // begins a switch as if it had seen the keys.
    void trigger(SwitchTrigger trigger);
    // The normal way out (quit from the menu, the session ending).
    void applicationWillTerminate();
    // SIGTERM, SIGINT and SIGHUP: the desktop's switcher back, then `terminate`.
    void handleTerminationSignal(int signalNumber);

    void showSettings(bool takesFocus = true);
    void showPermissions();
    void showAbout();
    void checkForUpdates();
    // The switcher closed for a reason the tap's machine did not see.
    void switcherDidClose();
    // Passed on to the keyboard tap (HotkeyTap::setCommitTarget, HotkeyTap::activateWindow).
    void commitTargetChanged(std::optional<std::uint32_t> window);
    bool activateWindow(std::uint32_t window);

    // Ends the application with status 0; QCoreApplication::exit(0) unless replaced.
    std::function<void()> terminate;
    // Tells the user something once, without waiting for an answer; a message box unless replaced.
    std::function<void(const QString& text)> showNotice;
    // Shows a notice on the desktop without waiting; `done` hears whether it was shown. Through the
    // notification server on the session bus unless replaced.
    std::function<void(const QString& text, std::function<void(bool shown)> done)> showDesktopNotice;
    // The updater's check; unset, the development build's alert.
    std::function<void()> onCheckForUpdates;
    // Opens the settings window, with the keyboard or without; unset, what exists instead
    // (permissions, About).
    std::function<void(bool takesFocus)> onShowSettings;
    // A key recorder records: the shortcut must not fire meanwhile.
    void setShortcutPaused(bool isPaused);

    bool areServicesRunning() const { return m_tap != nullptr; }
    HotkeyTap* tap() const { return m_tap.get(); }
    bool isNativeSwitcherDisabled() const { return m_nativeSwitcherDisabled; }
    TrayItem* trayItem() const { return m_trayItem.get(); }
    PermissionsWindow* permissionsWindow() const;
    // The text of the tray menu's first line.
    std::string hintText() const;

private:
    void startServices();
    void stopServices();
    // Grabs the shortcut, trying again for a while when the window manager still holds it.
    void startTap(int attempt);
    void applyPreferences();
    void applyNativeSwitcherSetting();
    void restoreNativeSwitcher();
    // Lets go of the hot keys; before the window manager gets its own back, since a window manager
    // that grabs them while Velmora still holds them goes without them until it restarts.
    void releaseTap();
    bool wantsNativeSwitcherOff() const;
    void updateStatusItem();
    void offerPreviewsOnce();
    void reportRefusedGrab(const KeyGrabFailure& failure);
    void handleCommand(const SwitcherCommand& command);
    void openPinnedPanel();

    Dispatch& m_dispatch;
    Preferences& m_preferences;
    Permissions& m_permissions;
    std::shared_ptr<WindowStore> m_store;
    std::shared_ptr<SwitcherController> m_switcher;
    // What the switcher holds weakly to tell this delegate that it closed.
    std::shared_ptr<SwitcherTapOwner> m_tapOwner;
    Options m_options;
    std::unique_ptr<HotkeyTap> m_tap;
    // The tap waits for the window manager to let go of the shortcut.
    WorkItem m_grabRetry;
    bool m_isStarting = false;
    bool m_hasToldOfMissingTray = false;
    std::unique_ptr<TrayItem> m_trayItem;
    QPointer<PermissionsWindow> m_permissionsWindow;
    QPointer<QWidget> m_notice;
    bool m_nativeSwitcherDisabled = false;
    bool m_isShortcutPaused = false;
    AppLanguage m_shownLanguage;
    std::unique_ptr<TerminationSignals> m_signals;
    // The last refused grab the user was told of, so that it is told once.
    std::optional<KeyGrabFailure> m_reportedFailure;
    WorkItem m_pinTimer;
};

} // namespace velmora
