// showsettings: shows the settings window on the current X display, for looks and screenshots.
//
// usage: showsettings [--permissions] [--wayland-words] [--language CODE] [--scroll FRACTION]
//                     [--screenshot FILE]
//   --permissions      the permissions window (what Velmora needs from the desktop) instead
//   --wayland-words    the texts as the Wayland backend words them (the compositor and its protocols);
//                      what is checked is still this X display
//   --language CODE    the interface language ("ko", "ja", ...; default: the system's)
//   --scroll FRACTION  scroll the form this far down, 0 to 1 (default 0)
//   --screenshot FILE  save what the screen shows where the window is (its frame included) as a
//                      PNG once it is drawn, then exit
// Settings are not read from or written to the user's preferences, and launch at login is read
// from a scratch directory.
#include "app/settings/Permissions.h"
#include "app/settings/PermissionsWindow.h"
#include "app/settings/Preferences.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/UpdaterManagerControls.h"
#include "app/shell/UpdaterManager.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/QtDispatch.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

using namespace velmora;

int main(int argc, char** argv) {
    std::string language;
    std::string screenshot;
    double scroll = 0;
    bool showPermissions = false;
    bool waylandWords = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--permissions") {
            showPermissions = true;
        } else if (arg == "--wayland-words") {
            waylandWords = true;
        } else if (i + 1 < argc && arg == "--language") {
            language = argv[++i];
        } else if (i + 1 < argc && arg == "--scroll") {
            scroll = std::stod(argv[++i]);
        } else if (i + 1 < argc && arg == "--screenshot") {
            screenshot = argv[++i];
        } else {
            std::fputs(
                "usage: showsettings [--permissions] [--wayland-words] [--language CODE] [--scroll FRACTION] "
                "[--screenshot FILE]\n",
                stderr);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("showsettings: no X display (DISPLAY is not set)\n", stderr);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QtDispatch dispatch;
    std::optional<Platform> platform = x11::makeX11Platform(dispatch);
    if (!platform) {
        std::fputs("showsettings: cannot open the display\n", stderr);
        return 1;
    }
    if (waylandWords)
        platform->wording = Wording::waylandDesktop;
    Platform::install(*platform);

    Preferences preferences(
        std::make_shared<MemoryDefaultsStore>(), SystemLanguages::preferred(SystemLanguages::current()));
    if (!language.empty())
        preferences.setLanguageCode(language);
    QTemporaryDir scratch;
    Permissions permissions(dispatch, platform->permissions, platform->workspace);
    SettingsServices services = SettingsServices::fromPlatform(
        permissions, std::make_shared<UpdaterManagerControls>(UpdaterManager::shared(dispatch)));
    services.autostart = AutostartEntry(scratch.filePath("autostart"), AutostartEntry::runningExecutable());
    SettingsWindow settingsWindow(preferences, std::move(services));
    PermissionsWindow permissionsWindow(permissions, Preferences::language(), [] { QApplication::quit(); });
    QWidget& window = showPermissions ? static_cast<QWidget&>(permissionsWindow) : settingsWindow;
    if (showPermissions) {
        permissionsWindow.show();
    } else {
        settingsWindow.showAndRaise();
        if (auto* area = settingsWindow.findChild<QScrollArea*>())
            area->verticalScrollBar()->setValue(
                static_cast<int>(scroll * area->verticalScrollBar()->maximum()));
    }

    if (!screenshot.empty()) {
        // Once the window manager has framed and mapped it and Qt has painted it.
        QTimer::singleShot(800, [&] {
            const QRect frame = window.frameGeometry();
            const QPixmap shot
                = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            app.exit(shot.save(QString::fromStdString(screenshot), "PNG") ? 0 : 1);
        });
    }
    const int status = app.exec();
    Platform::install({});
    return status;
}
