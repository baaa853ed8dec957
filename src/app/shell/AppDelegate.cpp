// The application shell: starts and stops the services with the accessibility permission, keeps
// the tray item, opens the windows, applies preference changes and gives the desktop's own
// switcher back on every way out.
#include "app/shell/AppDelegate.h"

#include "app/input/KeyNames.h"
#include "app/input/NativeSwitcherGuard.h"
#include "app/log/Log.h"
#include "app/settings/AppVersion.h"
#include "app/settings/Permissions.h"
#include "app/settings/PermissionsWindow.h"
#include "app/settings/Preferences.h"
#include "app/shell/DesktopNotification.h"
#include "app/shell/TerminationSignals.h"
#include "app/shell/TrayItem.h"
#include "app/switcher/SwitcherController.h"
#include "app/windows/WindowStore.h"
#include "core/EnvironmentFlag.h"
#include "core/KeyWords.h"
#include "core/KoreanTexts.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstdio>

namespace velmora {

namespace {

std::string text(const UiText& uiText) {
    return Translations::text(uiText, Preferences::language());
}

bool hasHotKeySwitch() {
    return static_cast<bool>(Platform::current().privateFunctions.setSymbolicHotKey);
}

// "Alt+Shift+Tab" on a Linux desktop, "⌥⇧Tab" with the macOS wording.
std::string describe(const KeyCombination& combination) {
    const AppLanguage language = Preferences::language();
    return KeyWords::combination(combination.modifiers, KeyNames::name(combination.keyCode, language),
        language, Translations::wording());
}

class DelegateTapOwner final : public SwitcherTapOwner {
public:
    explicit DelegateTapOwner(AppDelegate& delegate)
        : m_delegate(delegate) { }
    void switcherDidClose() override { m_delegate.switcherDidClose(); }
    void commitTargetChanged(std::optional<std::uint32_t> window) override {
        m_delegate.commitTargetChanged(window);
    }
    bool activateWindow(std::uint32_t window) override { return m_delegate.activateWindow(window); }

private:
    AppDelegate& m_delegate;
};

// The tray's glyph drawn at the About box's size in device pixels, so it stays sharp on a 2× screen.
QPixmap aboutIcon(const QColor& ink, qreal devicePixelRatio) {
    constexpr qreal size = 48;
    const qreal drawnSize = TrayItem::image(ink, 1).width();
    QPixmap icon = TrayItem::image(ink, devicePixelRatio * size / drawnSize);
    icon.setDevicePixelRatio(devicePixelRatio);
    return icon;
}

void centre(QWidget* window) {
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

AppDelegate::Options AppDelegate::Options::fromEnvironment() {
    return {isEnvironmentFlagOn("VELMORA_SHOW_SETTINGS"), isEnvironmentFlagOn("VELMORA_PIN_PANEL")};
}

AppDelegate::AppDelegate(Dispatch& dispatch, Preferences& preferences, Permissions& permissions,
    std::shared_ptr<WindowStore> store, std::shared_ptr<SwitcherController> switcher, Options options)
    : terminate([] { QCoreApplication::exit(0); })
    , showDesktopNotice([](const QString& text, std::function<void(bool shown)> done) {
        showDesktopNotification(QStringLiteral("Velmora"), text, QStringLiteral("velmora"), std::move(done));
    })
    , m_dispatch(dispatch)
    , m_preferences(preferences)
    , m_permissions(permissions)
    , m_store(std::move(store))
    , m_switcher(std::move(switcher))
    , m_tapOwner(std::make_shared<DelegateTapOwner>(*this))
    , m_options(options)
    , m_shownLanguage(Preferences::language()) {
}

AppDelegate::~AppDelegate() {
    m_pinTimer.cancel();
    m_grabRetry.cancel();
    m_preferences.onChange = nullptr;
    m_permissions.onAccessibilityChange = nullptr;
    releaseTap();
    restoreNativeSwitcher();
    delete m_permissionsWindow.data();
    delete m_notice.data();
}

void AppDelegate::applicationDidFinishLaunching() {
    if (m_switcher)
        m_switcher->setTapOwner(m_tapOwner);
    m_preferences.onChange = [this] { applyPreferences(); };
    m_permissions.onAccessibilityChange = [this](bool isGranted) {
        if (isGranted)
            startServices();
        else
            stopServices();
    };
    // An earlier run may have ended without giving the desktop's switcher back.
    NativeSwitcherGuard::repairAtStart();
    m_signals = std::make_unique<TerminationSignals>(
        [this](int signalNumber) { handleTerminationSignal(signalNumber); });
    updateStatusItem();
    if (m_permissions.accessibility()) {
        startServices();
        offerPreviewsOnce();
    } else {
        showPermissions();
    }
    if (m_options.showSettings)
        showSettings();
    if (m_options.pinPanel)
        m_pinTimer = m_dispatch.after(
            std::chrono::milliseconds(1500), m_dispatch.mainQueue(), [this] { openPinnedPanel(); });
}

void AppDelegate::reopen() {
    // The user may have freed a shortcut that was held by another program.
    if (!m_tap && m_permissions.accessibility())
        startServices();
    showSettings();
}

void AppDelegate::trigger(SwitchTrigger trigger) {
    if (!m_tap || !m_tap->trigger(trigger))
        Log::debug(
            [&] { return "the keyboard tap cannot begin from a binding: " + std::string(name(trigger)); });
}

void AppDelegate::applicationWillTerminate() {
    releaseTap();
    restoreNativeSwitcher();
}

void AppDelegate::handleTerminationSignal(int signalNumber) {
    Log::debug([&] { return "ending on signal " + std::to_string(signalNumber); });
    releaseTap();
    restoreNativeSwitcher();
    if (terminate)
        terminate();
}

void AppDelegate::startServices() {
    if (m_tap || m_isStarting)
        return;
    if (!Platform::current().makeKeyEventSource) {
        Log::debug([] { return std::string("services: this platform has no keyboard event source"); });
        showPermissions();
        return;
    }
    m_isStarting = true;
    // The window manager lets go of its own switching keys before the tap grabs them.
    applyNativeSwitcherSetting();
    startTap(1);
}

void AppDelegate::startTap(int attempt) {
    auto tap = std::make_unique<HotkeyTap>(
        m_preferences.shortcutConfig(), Platform::current().makeKeyEventSource(), m_dispatch);
    tap->onCommand = [this](const SwitcherCommand& command) { handleCommand(command); };
    if (m_switcher)
        tap->onCommitSeen = m_switcher->releaseHandler();
    if (tap->start()) {
        m_isStarting = false;
        m_tap = std::move(tap);
        m_tap->setPaused(m_isShortcutPaused);
        m_reportedFailure.reset();
        m_store->start();
        Log::debug([] { return std::string("services started"); });
        if (m_permissions.screenRecording()) {
            if (m_permissionsWindow)
                m_permissionsWindow->close();
        } else if (m_permissionsWindow && m_permissionsWindow->isVisible()) {
            if (const auto& defaults = Platform::current().defaults)
                defaults->setValue(didOfferWindowPreviewsKey, true);
        }
        return;
    }
    const KeyGrabFailure failure = tap->failure().value_or(KeyGrabFailure {});
    tap.reset();
    Log::debug([&] { return "services: the tap did not start: " + failure.reason; });
    // Asked to let go of the shortcut, the window manager may take a moment. Started with the
    // session, Velmora may also come before the window manager has made its keys known to its
    // settings (KWin to kglobalaccel), when there was nothing to switch off yet: asked again.
    if (failure.combination && !m_nativeSwitcherDisabled)
        applyNativeSwitcherSetting();
    if (failure.combination && (m_nativeSwitcherDisabled || wantsNativeSwitcherOff())
        && attempt < grabAttempts) {
        m_grabRetry = m_dispatch.after(
            grabRetryInterval, m_dispatch.mainQueue(), [this, attempt] { startTap(attempt + 1); });
        return;
    }
    m_isStarting = false;
    applyNativeSwitcherSetting();
    if (failure.combination)
        reportRefusedGrab(failure);
    else
        showPermissions();
}

void AppDelegate::stopServices() {
    m_grabRetry.cancel();
    m_isStarting = false;
    if (m_tap) {
        m_tap->stop();
        m_tap.reset();
        m_store->stop();
        Log::debug([] { return std::string("services stopped"); });
    }
    restoreNativeSwitcher();
    showPermissions();
}

bool AppDelegate::wantsNativeSwitcherOff() const {
    const std::optional<KeyCombination>& native = Platform::current().nativeSwitcherShortcut;
    if (!native || (!m_tap && !m_isStarting))
        return false;
    const ShortcutConfig config = m_preferences.shortcutConfig();
    return modifiers(config.hold) == native->modifiers && config.allWindowsKey == native->keyCode;
}

void AppDelegate::applyNativeSwitcherSetting() {
    const bool wish = wantsNativeSwitcherOff();
    if (wish == m_nativeSwitcherDisabled || !hasHotKeySwitch())
        return;
    Log::debug([&] { return std::string(wish ? "taking over" : "giving back") + " the native switcher"; });
    // A restore that could not be confirmed stays due: the guard keeps its flag and watchdog, and
    // the next way out tries again.
    m_nativeSwitcherDisabled
        = wish ? NativeSwitcherGuard::disableNative() : !NativeSwitcherGuard::restoreNative();
}

void AppDelegate::releaseTap() {
    if (!m_tap)
        return;
    m_tap->stop();
    m_tap.reset();
    m_store->stop();
}

void AppDelegate::restoreNativeSwitcher() {
    if (!m_nativeSwitcherDisabled)
        return;
    if (hasHotKeySwitch())
        NativeSwitcherGuard::restoreNative();
    m_nativeSwitcherDisabled = false;
}

void AppDelegate::applyPreferences() {
    if (Preferences::language() != m_shownLanguage) {
        m_shownLanguage = Preferences::language();
        m_trayItem.reset();
        // Rebuilt in the new language when next shown; one the user is looking at stays.
        if (m_permissionsWindow && !m_permissionsWindow->isVisible())
            delete m_permissionsWindow.data();
    }
    if (m_tap) {
        // Each key is let go of and grabbed again with a request that waits for the server: only
        // for a new shortcut.
        if (const ShortcutConfig config = m_preferences.shortcutConfig(); config != m_tap->config()) {
            // Switched off before the new keys are grabbed, given back after the old ones are let go.
            if (wantsNativeSwitcherOff())
                applyNativeSwitcherSetting();
            if (const auto failure = m_tap->setConfig(config); failure && failure->combination)
                reportRefusedGrab(*failure);
        }
    } else if (m_permissions.accessibility() && !m_isStarting) {
        // A shortcut that could not be grabbed may have been changed for a free one.
        startServices();
    }
    applyNativeSwitcherSetting();
    updateStatusItem();
}

void AppDelegate::switcherDidClose() {
    if (m_tap)
        m_tap->deactivate();
}

void AppDelegate::commitTargetChanged(std::optional<std::uint32_t> window) {
    if (m_tap)
        m_tap->setCommitTarget(window);
}

bool AppDelegate::activateWindow(std::uint32_t window) {
    return m_tap && m_tap->activateWindow(window);
}

void AppDelegate::updateStatusItem() {
    if (!m_preferences.showMenuBarIcon()) {
        m_trayItem.reset();
        return;
    }
    if (m_trayItem)
        return;
    m_trayItem = std::make_unique<TrayItem>(m_shownLanguage,
        TrayItem::Actions {
            .showSettings = [this] { showSettings(); },
            .showPermissions = [this] { showPermissions(); },
            .checkForUpdates = [this] { checkForUpdates(); },
            .showAbout = [this] { showAbout(); },
            .quit = [] { QCoreApplication::quit(); },
            .hint = [this] { return hintText(); },
        });
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_hasToldOfMissingTray) {
        m_hasToldOfMissingTray = true;
        const std::string missing = text(DesktopTexts::noSystemTray);
        std::fprintf(stderr, "Velmora: %s\n", missing.c_str());
        // Without an icon the user would not see that Velmora runs: a notice says so, and where
        // nothing can show one, the settings window does, leaving the keyboard where the user
        // types meanwhile (the answer may come late).
        showDesktopNotice(QString::fromStdString(missing), [self = QPointer(this)](bool shown) {
            if (self && !shown)
                self->showSettings(false);
        });
    }
}

std::string AppDelegate::hintText() const {
    if (!m_permissions.accessibility())
        return text(UiTexts::accessibilityNeeded);
    return Translations::fill(text(UiTexts::pressShortcutToSwitch), m_preferences.shortcutLabel());
}

PermissionsWindow* AppDelegate::permissionsWindow() const {
    return m_permissionsWindow.data();
}

void AppDelegate::setShortcutPaused(bool isPaused) {
    m_isShortcutPaused = isPaused;
    if (m_tap)
        m_tap->setPaused(isPaused);
}

void AppDelegate::showSettings(bool takesFocus) {
    if (onShowSettings) {
        onShowSettings(takesFocus);
        return;
    }
    // Without a settings window, what exists is shown instead.
    if (!m_permissions.accessibility() || !m_permissions.screenRecording()) {
        Log::debug([] {
            return std::string("settings: no settings window in this build, showing the permissions");
        });
        showPermissions();
    } else {
        Log::debug([] { return std::string("settings: no settings window in this build, showing About"); });
        showAbout();
    }
}

void AppDelegate::showPermissions() {
    if (!m_permissionsWindow) {
        m_permissionsWindow = new PermissionsWindow(m_permissions, Preferences::language(), [this] {
            if (m_permissionsWindow)
                m_permissionsWindow->close();
        });
        centre(m_permissionsWindow);
    }
    bringForward(m_permissionsWindow);
}

void AppDelegate::offerPreviewsOnce() {
    const auto& defaults = Platform::current().defaults;
    if (m_permissions.screenRecording() || !defaults)
        return;
    const auto offered = defaults->value(didOfferWindowPreviewsKey);
    if (offered && std::holds_alternative<bool>(*offered) && std::get<bool>(*offered))
        return;
    defaults->setValue(didOfferWindowPreviewsKey, true);
    showPermissions();
}

void AppDelegate::showAbout() {
    const QString title = QString::fromStdString(text(UiTexts::aboutVelmora));
    // The description in the text colour: the palette's mid grey is unreadable on the dialog's grey.
    const QString body = QStringLiteral("<p><b>Velmora</b> %1</p><p>%2</p>")
                             .arg(QString::fromStdString(AppVersion::current()).toHtmlEscaped(),
                                 QString::fromStdString(text(DesktopTexts::aboutLine)).toHtmlEscaped());
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, body, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->setIconPixmap(aboutIcon(TrayItem::inkFor(box->palette()), box->devicePixelRatioF()));
    bringForward(box);
}

void AppDelegate::checkForUpdates() {
    if (onCheckForUpdates) {
        onCheckForUpdates();
        return;
    }
    const QString body = QString::fromStdString(
        text(UiTexts::developmentBuild) + "\n\n" + text(UiTexts::updatesOnlyInPackagedApp));
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"), body, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    bringForward(box);
}

void AppDelegate::reportRefusedGrab(const KeyGrabFailure& failure) {
    if (m_reportedFailure == failure)
        return;
    m_reportedFailure = failure;
    const std::string shortcut = failure.combination ? describe(*failure.combination) : std::string();
    const std::optional<KeyCombination>& native = Platform::current().nativeSwitcherShortcut;
    const bool isWindowManagers = failure.combination && native
        && failure.combination->keyCode == native->keyCode
        && failure.combination->modifiers.contains(native->modifiers);
    std::string message = Translations::fill(text(DesktopTexts::shortcutTaken), shortcut);
    message += "\n\n";
    message += text(
        isWindowManagers ? DesktopTexts::shortcutIsWindowManagers : DesktopTexts::shortcutIsOtherPrograms);
    std::fprintf(stderr, "Velmora: %s\n", failure.reason.c_str());
    const QString notice = QString::fromStdString(message);
    if (showNotice) {
        showNotice(notice);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"), notice, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_notice = box;
    bringForward(box);
}

void AppDelegate::handleCommand(const SwitcherCommand& command) {
    if (m_switcher)
        m_switcher->handle(command);
    else
        Log::debug(
            [&] { return "switcher command " + SwitcherController::describe(command) + ": no switcher"; });
}

void AppDelegate::openPinnedPanel() {
    if (!m_switcher || !m_switcher->isOpen())
        handleCommand(SwitcherCommand::begin(SwitcherScope::allWindows, false));
}

} // namespace velmora
