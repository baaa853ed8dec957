// Building the window inventory from scratch: the window server's windows matched with each
// application's accessibility windows, listed with their facts and stamped with recent-use ticks;
// and the deep scan that finds window elements an application leaves out of its window list.
#pragma once

#include "app/windows/WindowEntry.h"
#include "core/Geometry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::WindowScan {

// One window as the window server reports it.
struct ServerWindow {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    Size size;
    Rect frame;
    std::optional<std::string> name;
    std::vector<std::uint64_t> spaces;
};

// One accessibility window element that passed the acceptance test.
struct ScannedWindow {
    std::uint32_t id = 0;
    AXElement element;
    std::string title;
    bool isMinimized = false;
    bool isFullscreen = false;
    bool canMinimize = true;
};

// What one application's scan found.
struct AppScan {
    std::vector<ScannedWindow> windows;
    // The application's focused window; 0 when unknown or not asked for.
    std::uint32_t focused = 0;
    // Every element whose window number was learnt, accepted or not.
    std::map<std::uint32_t, AXElement> elements;
    // Window-server windows that should have an element but have none yet.
    std::set<std::uint32_t> missing;
    // The application did not answer; `windows` are those of its previous scan.
    bool isBusy = false;
};

// What the store remembers between scans. Owned by the store's work queue: only scans, focus
// records and the deep scan's result step touch it, all on that queue.
struct Bookkeeping {
    // Tick of each window's last recorded use; larger is more recent.
    std::map<std::uint32_t, std::uint64_t> focusTicks;
    std::uint64_t tickCounter = 0;
    bool hasSeededTicks = false;
    // Window elements found earlier, also through the deep scan or by window focus.
    std::map<std::uint32_t, AXElement> knownElements;
    // Per process, windows that a deep scan looked for in vain; not looked for again.
    std::map<std::int32_t, std::set<std::uint32_t>> unresolved;
    std::set<std::int32_t> deepScansRunning;
    // Each application's accepted windows at the last scan, kept for when it is busy.
    std::map<std::int32_t, std::vector<ScannedWindow>> lastScan;

    // Records a use of the window: it gets the next tick unless it already has the latest.
    void bump(std::uint32_t windowID);
};

struct ScanResult {
    // Most recent first.
    WindowEntries entries;
    // Applications with windows to look for through remote elements, and those windows.
    std::vector<std::pair<std::int32_t, std::set<std::uint32_t>>> deepScans;
};

// A whole scan of the applications (regular ones, not this process), `frontPID` being the
// frontmost application. Reads and updates `bookkeeping`; the per-application reads run in
// parallel. Slow: it waits for the applications' answers (bounded by messaging timeouts).
ScanResult scan(const std::vector<std::shared_ptr<RunningApplication>>& apps,
    std::optional<std::int32_t> frontPID, Bookkeeping& bookkeeping);

// One application's windows from its accessibility interface, matched to `serverWindows` (its
// own, in window-server order). Touches nothing but its arguments and the platform, so several
// run at once.
AppScan scanApp(std::int32_t pid, bool isFront, const std::vector<ServerWindow>& serverWindows,
    const std::map<std::uint32_t, AXElement>& known, const std::set<std::uint32_t>& unresolved,
    const std::vector<ScannedWindow>* previous);

// The "windows: " debug line of a finished refresh.
std::string windowsLogLine(const WindowEntries& entries);

// Bounds of one deep scan's walk through remote elements.
inline constexpr std::uint64_t deepScanElementLimit = 20000;
inline constexpr double deepScanSeconds = 3;

struct DeepScanWalk {
    std::map<std::uint32_t, AXElement> found;
    // Window elements offered by the walk.
    std::uint64_t visited = 0;
};

// Whether a walk can find anything: remote elements and element window numbers are both there.
bool canDeepScan();
// Walks the process's remote elements until every wanted window is found, the element limit is
// reached or `deadline` (Platform::absoluteTime seconds) has passed.
DeepScanWalk walkRemoteElements(std::int32_t pid, const std::set<std::uint32_t>& wanted, double deadline);
std::string deepScanLogLine(
    std::int32_t pid, const std::set<std::uint32_t>& wanted, const DeepScanWalk& walk);
// The walk's result step: found elements become known, the rest unresolved. True when anything
// was found, so a new scan can list it.
bool applyDeepScan(Bookkeeping& bookkeeping, std::int32_t pid, const std::set<std::uint32_t>& wanted,
    const DeepScanWalk& walk);

} // namespace velmora::WindowScan
