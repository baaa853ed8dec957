// The X11 backend's factory: fills a Platform with the X11 facilities.
#include "platform/x11/X11Platform.h"

#include "platform/x11/DBusLauncherBadges.h"
#include "platform/x11/X11Accessibility.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DefaultsStore.h"
#include "platform/x11/X11EventThread.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11KeyEventSource.h"
#include "platform/x11/X11KeyboardLayout.h"
#include "platform/x11/X11PermissionChecks.h"
#include "platform/x11/X11PrivateFunctions.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11Screens.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"

#include <QGuiApplication>
#include <memory>

namespace velmora::x11 {

namespace {

// Far beyond any answer of a server that is not held by another client's grab, and short enough
// that such a grab does not freeze the interface.
constexpr std::chrono::milliseconds mainThreadReplyDeadline {1000};

} // namespace

std::optional<Platform> makeX11Platform(Dispatch& dispatch, const std::string& displayName) {
    setReplyDeadline(mainThreadReplyDeadline);
    const std::shared_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection)
        return std::nullopt;
    const std::shared_ptr<X11EventThread> events = X11EventThread::start(connection, dispatch);
    if (!events)
        return std::nullopt;

    Platform platform;
    platform.keyboardLayout = std::make_shared<X11KeyboardLayout>(connection);
    // Key times go to the shared connection, so that focus requests carry the committing key's.
    platform.makeKeyEventSource
        = [displayName, connection] { return std::make_shared<X11KeyEventSource>(displayName, connection); };
    // One scan's window list and reads of windows come from one read of the desktop.
    const auto sharing = std::make_shared<X11DesktopReadSharing>(connection);
    platform.accessibility = std::make_shared<X11Accessibility>(connection, events, sharing);
    platform.windowServer = std::make_shared<X11WindowServer>(connection, sharing);
    platform.screenCapture = std::make_shared<X11ScreenCapture>(connection, platform.windowServer);
    // Captures on a connection of their own: focus requests and window reads never queue behind one.
    std::shared_ptr<X11Connection> captureConnection = X11Connection::open(displayName);
    platform.privateFunctions = makeX11PrivateFunctions(connection,
        X11WindowCapture::make(captureConnection ? captureConnection : connection, dispatch), sharing);
    platform.launcherBadges = std::make_shared<DBusLauncherBadges>(DBusLauncherBadges::sessionBusAddress());
    platform.workspace = std::make_shared<X11Workspace>(connection, events, dispatch);
    platform.screens = std::make_shared<X11Screens>(connection);
    // The panel is the toolkit's window: the pointer is held on the toolkit's connection, whose
    // requests reach the server in order with the panel's unmapping.
    platform.input = std::make_shared<X11Input>(connection, events, []() -> xcb_connection_t* {
        const auto* application
            = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return application ? application->connection() : nullptr;
    });
    platform.defaults = std::make_shared<X11DefaultsStore>();
    platform.permissions = std::make_shared<X11PermissionChecks>(connection);
    platform.privateFunctions.setSymbolicHotKey = makeX11HotKeySwitch(connection);
    platform.privateFunctions.isSymbolicHotKeyEnabled = makeX11HotKeyReader();
    // The window managers whose bindings are known all switch windows with Alt+Tab.
    platform.nativeSwitcherShortcut = KeyCombination {KeyModifiers::option, KeyCode::tab};
    // The application windows are the window manager's clients: helpers are typed or unmanaged.
    platform.minimumWindowSize = {1, 1};
    platform.wording = Wording::linuxDesktop;
    return platform;
}

} // namespace velmora::x11
