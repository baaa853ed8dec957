// Process entry of Velmora.
#include "app/input/NativeSwitcherGuard.h"
#include "app/log/Log.h"
#include "app/settings/AppVersion.h"
#include "app/settings/Permissions.h"
#include "app/settings/Preferences.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/UpdaterManagerControls.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CommandLine.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UpdaterManager.h"
#include "app/switcher/SwitcherController.h"
#include "app/windows/WindowStore.h"
#include "platform/HotKeySwitch.h"
#include "platform/NativePlatform.h"
#include "platform/QtDispatch.h"

#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace velmora;
    // A watchdog only waits and restores: no application, no user interface.
    // Velmora's own bindings go first: the user's come back on the same keys after them.
    if (NativeSwitcherGuard::runIfRequested(argc, argv, [] {
            removeNativeOwnBindings();
            return makeNativeSymbolicHotKeySwitch();
        }))
        return 0;
    // Read before the application object exists, which needs a display: --version and --help work
    // without one.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    const CommandLine::Request request = CommandLine::parse(arguments);
    if (request.action == CommandLine::Action::trigger) {
        const auto directory = SingleInstance::privateDirectory();
        if (directory && SingleInstance::sendTrigger(*directory, *request.trigger))
            return 0;
        std::fputs("velmora: no running Velmora answered.\n", stderr);
        return 1;
    }
    if (request.action != CommandLine::Action::run) {
        const CommandLine::Reply reply = CommandLine::reply(request, AppVersion::current());
        std::fputs(reply.text.c_str(), reply.toStandardError ? stderr : stdout);
        return reply.exitStatus;
    }
    // The backend decides the Qt platform: the X11 backend's panel is an X window, also under
    // Xwayland; on Wayland the windows are Wayland surfaces. So it is chosen before Qt starts.
    const NativeBackend backend = chooseNativeBackend(request.platform);
    const bool isWayland = backend == NativeBackend::wayland;
    // Qt aborts when it finds no display; say so plainly instead.
    if (qEnvironmentVariableIsEmpty(isWayland ? "WAYLAND_DISPLAY" : "DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs(isWayland ? "Velmora: no Wayland compositor to run on (WAYLAND_DISPLAY is not set).\n"
                             : "Velmora: no X display to run on (DISPLAY is not set).\n",
            stderr);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", isWayland ? "wayland" : "xcb");
    // Before anything is created: a second launch only asks the running instance to reopen.
    std::optional<SingleInstance> instance;
    if (const auto directory = SingleInstance::privateDirectory()) {
        instance.emplace(*directory);
        if (instance->claim() == SingleInstance::Role::secondary)
            return 0;
    } else {
        std::fputs("Velmora: no private runtime directory for the instance socket; running without "
                   "the check for another instance.\n",
            stderr);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    QApplication::setApplicationVersion(QString::fromStdString(AppVersion::current()));
    // The installed desktop entry and its theme icon name Velmora's windows for the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velmora")));
    // An agent: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    QtDispatch dispatch;
    std::optional<Platform> platform = makeNativePlatform(dispatch, backend);
    if (!platform) {
        std::fputs(isWayland
                ? "Velmora: the Wayland compositor cannot be reached or lacks the wlroots window "
                  "list and overlay protocols.\n"
                : "Velmora: the X display cannot be opened.\n",
            stderr);
        return 1;
    }
    Platform::install(std::move(*platform));

    AppDelegate delegate(dispatch, Preferences::shared(), Permissions::shared(dispatch),
        WindowStore::shared(dispatch), SwitcherController::shared(dispatch),
        AppDelegate::Options::fromEnvironment());
    // Created now, so that a packaged build's scheduled checks run from the start.
    UpdaterManager& updater = UpdaterManager::shared(dispatch);
    delegate.onCheckForUpdates = [&updater] { updater.checkForUpdates(); };
    // Made when first asked for; destroyed before the delegate, which it tells that recording ended.
    std::unique_ptr<SettingsWindow> settingsWindow;
    delegate.onShowSettings = [&](bool takesFocus) {
        if (!settingsWindow) {
            settingsWindow = std::make_unique<SettingsWindow>(Preferences::shared(),
                SettingsServices::fromPlatform(
                    Permissions::shared(dispatch), std::make_shared<UpdaterManagerControls>(updater)));
            settingsWindow->view().onRecordingChange
                = [&delegate](bool isRecording) { delegate.setShortcutPaused(isRecording); };
        }
        settingsWindow->showAndRaise(takesFocus);
    };
    if (instance) {
        instance->onReopen = [&delegate] { delegate.reopen(); };
        instance->onTrigger = [&delegate](SwitchTrigger trigger) { delegate.trigger(trigger); };
        instance->listen();
    }
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    Log::debug([&] { return "exiting with status " + std::to_string(status); });
    return status;
}
