// The Wayland backend's factory: fills a Platform with the facilities of a wlroots compositor.
#include "platform/wayland/WaylandPlatform.h"

#include "platform/wayland/SwayBindings.h"
#include "platform/wayland/WaylandAccessibility.h"
#include "platform/wayland/WaylandKeyEventSource.h"
#include "platform/wayland/WaylandKeyboardLayout.h"
#include "platform/wayland/WaylandOverlaySurface.h"
#include "platform/wayland/WaylandPermissionChecks.h"
#include "platform/wayland/WaylandPrivateFunctions.h"
#include "platform/wayland/WaylandScreens.h"
#include "platform/wayland/WaylandWindowServer.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/x11/DBusLauncherBadges.h"
#include "platform/x11/X11DefaultsStore.h"

#include <QGuiApplication>

namespace velmora::wayland {

namespace {

bool offersWhatIsNeeded(const WaylandConnection& connection) {
    return connection.offers("zwlr_foreign_toplevel_manager_v1") && connection.layerShell();
}

} // namespace

bool compositorIsSupported(const std::string& displayName) {
    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(displayName);
    return connection && offersWhatIsNeeded(*connection);
}

std::optional<Platform> makeWaylandPlatform(Dispatch& dispatch, const std::string& displayName) {
    const std::shared_ptr<WaylandThread> thread = WaylandThread::start(displayName);
    if (!thread)
        return std::nullopt;
    const std::optional<bool> supported = thread->call(
        [&] { return offersWhatIsNeeded(thread->connection()); }, std::chrono::milliseconds(1000));
    if (!supported || !*supported)
        return std::nullopt;
    std::shared_ptr<SwayIpc> sway;
    if (const std::optional<std::string> path = swaySocketPath())
        sway = SwayIpc::connect(*path);
    const std::shared_ptr<WaylandToplevels> toplevels = WaylandToplevels::start(thread, sway);
    if (!toplevels)
        return std::nullopt;
    toplevels->setOwnAppId(QGuiApplication::desktopFileName().toStdString());
    // Sway has no minimised state: it ignores the protocol's minimise requests. Other wlroots
    // compositors carry them out.
    const bool compositorMinimizes = sway == nullptr;

    Platform platform;
    platform.accessibility = std::make_shared<WaylandAccessibility>(toplevels, compositorMinimizes, dispatch);
    platform.windowServer = std::make_shared<WaylandWindowServer>(toplevels);
    // Windows are cut out of output captures by the geometry sway tells.
    const bool canCapture = sway
        && thread
               ->call([&] { return thread->connection().screencopyManager() != nullptr; },
                   std::chrono::milliseconds(1000))
               .value_or(false);
    const auto images = canCapture ? std::make_shared<WaylandWindowImages>(thread, toplevels) : nullptr;
    platform.privateFunctions = makeWaylandPrivateFunctions(toplevels, sway, images);
    std::unique_ptr<SwayEvents> workspaceEvents;
    if (const std::optional<std::string> path = swaySocketPath(); path && sway)
        workspaceEvents = SwayEvents::subscribe(*path, {"workspace"});
    platform.workspace = std::make_shared<WaylandWorkspace>(
        toplevels, compositorMinimizes, dispatch, thread, std::move(workspaceEvents));
    platform.screens = std::make_shared<WaylandScreens>(thread, sway, toplevels);
    platform.keyboardLayout = std::make_shared<WaylandKeyboardLayout>();
    platform.defaults = std::make_shared<x11::X11DefaultsStore>();
    platform.permissions = std::make_shared<WaylandPermissionChecks>(thread, sway != nullptr);
    platform.launcherBadges
        = std::make_shared<x11::DBusLauncherBadges>(x11::DBusLauncherBadges::sessionBusAddress());
    // Foreign-toplevel lists application windows only, sized by the compositor (a tiling one shares
    // the output out in strips): any size is a window.
    platform.minimumWindowSize = {1, 1};
    platform.wording = Wording::waylandDesktop;
    // The panel and the preview on layer surfaces, whose keyboard carries a switch after the
    // compositor's binding began it.
    if (const std::shared_ptr<WaylandOverlaySurface> overlay
        = WaylandOverlaySurface::create(thread, dispatch)) {
        platform.overlayHost = overlay;
        if (images) {
            // A switch captures the screen as it takes the keyboard. The compositor reads it at
            // its next frame, and only then may the panel cover the screen, so that it is in no
            // window's image: a panel shown at once comes with the frame after. The images are
            // cut out beside the switch and reach the panel as they come.
            std::shared_ptr<Queue> captures
                = dispatch.makeSerialQueue("velmora.wayland.captures", QueuePriority::userInitiated);
            thread->call(
                [&] {
                    overlay->setOnHoldKeyboard(
                        [images, captures, thread, weakOverlay = std::weak_ptr(overlay)](bool isHeld) {
                            images->setOverlayUp(isHeld);
                            const std::shared_ptr<WaylandOverlaySurface> held = weakOverlay.lock();
                            if (!isHeld || !held)
                                return;
                            const auto uncover = [weakOverlay, hold = held->holdCover()] {
                                if (const auto surface = weakOverlay.lock())
                                    surface->releaseCover(hold);
                            };
                            const auto capture = images->beginCapture(uncover);
                            if (!capture) {
                                uncover();
                                return;
                            }
                            // A compositor that never answers holds the panel back no longer than
                            // the capture is waited for.
                            captures->async([images, capture, thread, uncover] {
                                images->keep(capture);
                                thread->post(uncover);
                            });
                        });
                },
                std::chrono::milliseconds(1000));
        }
        platform.makeKeyEventSource
            = [thread, overlay, toplevels, sway]() -> std::shared_ptr<KeyEventSource> {
            return std::make_shared<WaylandKeyEventSource>(thread, overlay, toplevels, sway);
        };
    }
    if (sway) {
        platform.nativeSwitcherShortcut = KeyCombination {KeyModifiers::option, KeyCode::tab};
        platform.privateFunctions.setSymbolicHotKey
            = [bindings = SwayBindings::forUser()](
                  std::int32_t hotKey, bool enabled) { return bindings.set(hotKey, enabled); };
    }
    return platform;
}

} // namespace velmora::wayland
