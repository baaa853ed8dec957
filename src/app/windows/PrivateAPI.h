// The window server's optional functions as the application uses them: Spaces, window capture,
// the front-process focus route, remote element walks and element window numbers. Each operation
// gives its empty result when a function it needs is missing.
#pragma once

#include "platform/Accessibility.h"
#include "platform/Image.h"
#include "platform/PrivateFunctions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

struct SpaceLayout {
    // The Spaces shown now, one per display.
    std::set<std::uint64_t> currentSpaces;
    // Space id → desktop number from 1, counted across displays, for ordinary desktops only.
    std::map<std::uint64_t, int> desktopNumbers;
    // False when Spaces are unknown; the collections are then empty.
    bool isAvailable = false;

    friend bool operator==(const SpaceLayout&, const SpaceLayout&) = default;
};

namespace PrivateAPI {

// The installed platform's functions (platform/Platform.h); any member may be empty.
const PrivateFunctions& functions();
// This process's connection to the window server; absent without one.
std::optional<std::uint32_t> connection();

SpaceLayout spaceLayout();
// The Spaces the window is on, in the window server's order; empty when unknown.
std::vector<std::uint64_t> spaces(std::uint32_t window);

// Whether captureWindow() can give anything at all.
bool canCaptureWindows();
// The window's image at full or nominal resolution; absent when it cannot be captured or is
// smaller than 2 × 2 pixels.
std::optional<Image> captureWindow(std::uint32_t window, bool fullResolution);
// The window's image at nominal resolution, scaled down in the window server where it can, so
// that its longest side is at most `maxPixelSize`; elsewhere as captureWindow() gives it.
std::optional<Image> captureWindow(std::uint32_t window, int maxPixelSize);

// Makes the process frontmost with this window as its key window; false when the route is
// missing or the process lookup or the front-process call failed.
bool focusWindow(std::int32_t pid, std::uint32_t window);

// Whether remoteWindowElements() can find anything.
bool canWalkRemoteElements();
// Offers the process's window elements, found by walking element ids 0 ..< limit through remote
// tokens, to `visit` until it returns true; stops at `deadline` (Platform::absoluteTime seconds,
// checked every 16 ids). Returns the number of window elements offered.
std::uint64_t remoteWindowElements(std::int32_t pid, std::uint64_t limit, double deadline,
    const std::function<bool(const AXElement&)>& visit);

// The window number of a window element; absent when the lookup is missing, fails or gives 0.
std::optional<std::uint32_t> windowNumber(const AXElement& element);

} // namespace PrivateAPI

} // namespace velmora
