// The one door to the platform: every facility the application calls, chosen at start-up.
#pragma once

#include "core/Geometry.h"
#include "core/Localization.h"
#include "platform/Accessibility.h"
#include "platform/Defaults.h"
#include "platform/Input.h"
#include "platform/KeyEventSource.h"
#include "platform/KeyboardLayout.h"
#include "platform/LauncherBadges.h"
#include "platform/OverlayHost.h"
#include "platform/PermissionChecks.h"
#include "platform/PrivateFunctions.h"
#include "platform/ScreenCapture.h"
#include "platform/Screens.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct Platform {
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<WindowServer> windowServer;
    PrivateFunctions privateFunctions;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<Input> input;
    std::shared_ptr<KeyboardLayout> keyboardLayout;
    // A new keyboard event source for each keyboard tap; empty where there is none.
    std::function<std::shared_ptr<KeyEventSource>()> makeKeyEventSource;
    std::shared_ptr<DefaultsStore> defaults;
    std::shared_ptr<PermissionChecks> permissions;
    // The shortcut of the desktop's own switcher, whose hot keys `setSymbolicHotKey` switches;
    // absent where none is known.
    std::optional<KeyCombination> nativeSwitcherShortcut;
    // Null when the platform has no public capture route.
    std::shared_ptr<ScreenCapture> screenCapture;
    // Null where badges are read from the Dock's accessibility tree instead.
    std::shared_ptr<LauncherBadges> launcherBadges;
    // Shows the panel and the preview where the toolkit's own windows cannot float above the
    // others; null where they can (X11), and the widgets stay their own windows.
    std::shared_ptr<OverlayHost> overlayHost;
    // The smallest standard window the window scans list, in the window server's units: smaller
    // ones are taken for an application's helpers (slivers, tool tips). Where only the windows a
    // window manager manages are listed, the window manager sizes them as it likes (a tiling one
    // shares the screen out in strips), and any size is a window.
    Size minimumWindowSize {80, 40};
    // Whose words the interface uses; install() hands it to Translations.
    Wording wording = Wording::macOS;
    // Seconds on a monotonic clock: the absolute time that deadlines are given in.
    std::function<double()> absoluteTime = steadyClockSeconds;

    static double steadyClockSeconds();

    // The installed platform; an empty one (no facilities, no private functions) until install().
    static const Platform& current();
    // Called before any other thread uses the platform (at start-up; in tests, per fixture).
    static void install(Platform platform);
};

} // namespace velmora
