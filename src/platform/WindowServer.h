// The window server's list of windows, front to back, with owners, layers, alpha and bounds.
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One window as the window server describes it. Fields the server did not report are absent;
// callers decide what an absent field means.
struct WindowInfo {
    std::uint32_t number = 0;
    std::optional<std::int32_t> ownerPid;
    // 0 for ordinary application windows; higher for docks, panels, menus and overlays.
    std::optional<std::int64_t> layer;
    // In window-server coordinates: top-left of the first screen, y downwards.
    std::optional<Rect> bounds;
    std::optional<double> alpha;
    std::optional<std::string> name;
    bool isOnScreen = false;

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

enum class WindowListOption {
    all, // on-screen and off-screen windows, desktop elements left out
    onScreenOnly, // windows shown now, desktop elements left out
};

// Held by a caller for one pass over the desktop (a window scan): while it lives, the backend may
// answer the window list and the accessibility reads of windows from reads taken when it began.
// Nothing outlives it.
class SharedWindowReads {
public:
    virtual ~SharedWindowReads() = default;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;

    // Front to back; empty when the list cannot be read.
    virtual std::vector<WindowInfo> windowList(WindowListOption option) = 0;
    // Places the top-level `window` directly below the top-level `sibling` in the stacking order,
    // shown or not; both are this process's unmanaged windows. False when it was not done; a
    // backend without restacking keeps this default.
    virtual bool stackBelow(std::uint32_t /*window*/, std::uint32_t /*sibling*/) { return false; }
    // Starts sharing reads until the result is dropped; null where a backend reads afresh anyway.
    virtual std::unique_ptr<SharedWindowReads> shareReads() { return nullptr; }
};

} // namespace velmora
