// The state of the simulated desktop, shared by its facilities and its scripting interface.
#pragma once

#include "platform/sim/SimDesktop.h"

#include <mutex>
#include <set>

namespace velmora::sim {

// Only declared here because SimFacilities.h, which defines both classes, includes this header.
// Smart pointers to them need no more than that.
class SimObserver;
class SimRunningApplication;

// Kept after termination with `isTerminated` set, so old process IDs can still be looked up.
struct AppState {
    AppSetup setup;
    bool isHidden = false;
    bool isTerminated = false;
    bool isBusy = false;
    bool batchReadsFail = false;
    bool ignoresRaise = false;
    bool notificationsUnsupported = false;
    // Remembered while the application is hidden or in the background, and used again by
    // activateApp() when no window is requested.
    std::optional<std::uint32_t> focusedWindow;
    // Starts at 1, which leaves 0 free to mean "no element" in WindowState.
    std::uint64_t nextElementID = 1;
    std::shared_ptr<SimRunningApplication> object;
};

struct WindowState {
    std::uint32_t number = 0;
    WindowSetup setup;
    // Empty means the window is on whichever space is current; see isOnScreen().
    std::vector<std::uint64_t> spaces;
    std::uint64_t elementID = 0; // 0: no element
    std::uint64_t closeButtonID = 0; // 0: no close button
};

// Decides which attributes and actions read(), write() and perform() offer beyond the scripted
// ones.
enum class ElementKind { application, window, closeButton, custom };

struct ElementState {
    ElementKind kind = ElementKind::custom;
    std::uint32_t window = 0;
    // Cleared when the window or application goes away. The entry itself stays, so old handles get
    // an error, not a failed lookup.
    bool isAlive = true;
    // Fixed values, which take precedence over the model's real state and are replaced by writes
    // of the same type.
    std::map<std::string, AXValue> attributes;
    // Keyed by attribute and applied to reads and writes alike, before `attributes` is consulted.
    std::map<std::string, AXError> errors;
    std::map<std::string, AXError> actionErrors;
};

class SimElementHandle : public AXElementHandle {
public:
    SimElementHandle(std::weak_ptr<Model> owner, ElementRef element)
        : model(std::move(owner))
        , ref(element) { }
    // Weak, so a handle kept by a client does not keep the desktop alive.
    std::weak_ptr<Model> model;
    ElementRef ref;
    std::optional<double> timeout; // guarded by the model's mutex
};

struct WorkspaceRegistration {
    WorkspaceNotification notification;
    WorkspaceCallback callback;
};

// Member functions change the state at once and queue the resulting notifications, whose callbacks
// run later through `pending` or `poster`. They take no lock themselves, apart from the queued
// work, so callers must hold `mutex`. Has to be owned by a shared_ptr, as handles and queued work
// use weak_from_this().
struct Model : std::enable_shared_from_this<Model> {
    // Recursive, so a thread that already holds it can run queued notification work, which locks
    // it again.
    mutable std::recursive_mutex mutex;
    std::function<void(const std::string&)> misuseHandler;

    // Read by now() and advanced by requests to busy applications, unless `externalClock` is set.
    double ownTime = 1000;
    std::function<double()> externalClock;
    double remoteTokenCost = 0;

    std::int32_t ownPid = 1;
    std::map<std::int32_t, AppState> apps;
    std::vector<std::int32_t> launchOrder;
    // Empty after the frontmost application is hidden or terminated, until another is activated.
    std::optional<std::int32_t> frontmost;
    // The frontmost application's focused window when it last changed.
    std::optional<std::uint32_t> activeWindow;
    // While `bouncesLeft` is above zero, this application takes the front back whenever another is
    // activated.
    std::optional<std::int32_t> bounceOrigin;
    int bouncesLeft = 0;

    std::map<std::uint32_t, WindowState> windows;
    // Must hold only numbers present in `windows`; windowsOf() throws on one that is not.
    std::vector<std::uint32_t> stacking; // front to back
    std::uint32_t nextWindowNumber = 100;

    std::map<ElementRef, ElementState> elements;
    std::vector<AXRequest> requests;

    std::vector<DisplaySetup> displays;
    // Two levels, so that no override can be told from an override holding no list.
    std::optional<std::optional<PropertyList>> managedDisplaySpacesOverride;

    std::set<PrivateSymbol> absentSymbols;
    std::map<std::int32_t, bool> symbolicHotKeys;
    std::vector<PostedEventRecord> postedRecords;
    std::vector<std::uint32_t> captureOptions;
    std::uint64_t remoteTokens = 0;

    bool accessibilityTrusted = true;
    bool screenRecordingAllowed = true;
    bool publicCaptureAvailable = true;
    std::vector<Screen> screens;
    std::optional<std::size_t> mainScreen;
    bool hasCompositingManager = true;
    bool keyboardNeedsActiveApplication = true;
    // Reads of the screens: screens() and mainScreenIndex() without the screens.
    int screenScans = 0;
    ModifierState modifiers;
    std::optional<Point> pointer;
    std::vector<Point> warps;
    std::map<std::uint64_t, std::function<void()>> clickMonitors;
    std::map<std::uint64_t, WorkspaceRegistration> workspaceRegistrations;
    std::uint64_t nextToken = 1;
    std::vector<std::string> urls;
    std::vector<std::string> openedApps;
    std::map<std::string, DefaultsValue, std::less<>> defaults;
    std::map<std::uint16_t, std::string> keyCharacters;

    // Observers live here while scheduled, as a run loop keeps its sources.
    std::vector<std::weak_ptr<SimObserver>> observers;
    // Owns its observers, and notify() calls only those in this set. `observers` holds them weakly
    // and does not keep them alive.
    std::set<std::shared_ptr<SimObserver>> scheduledObservers;

    std::vector<std::function<void()>> pending;
    // When set, receives all queued work in place of `pending`.
    std::function<void(std::function<void()>)> poster;

    void misuse(const std::string& message) const;
    double now() const;

    AppState* liveApp(std::int32_t pid);
    const AppState* liveApp(std::int32_t pid) const;
    // Unlike liveApp(), also finds terminated applications and treats an unknown process ID as
    // misuse.
    AppState& app(std::int32_t pid);
    WindowState& window(std::uint32_t number);
    const WindowState& window(std::uint32_t number) const;

    ElementRef newElement(std::int32_t pid, ElementKind kind, std::uint32_t window);
    AXElement handle(ElementRef ref);
    // The element a handle refers to; reports misuse for a null or foreign handle.
    SimElementHandle* resolve(const AXElement& element, const char* operation) const;
    void record(const SimElementHandle& handle, const char* operation, std::string_view name);
    // The error every request to the element gets before attributes are looked at, if any.
    std::optional<AXError> requestError(const SimElementHandle& handle);

    AXResult read(ElementRef ref, const std::string& attribute);
    AXError write(ElementRef ref, const std::string& attribute, const AXValue& value);
    // Whether write() changes the attribute.
    bool isSettable(ElementRef ref, const std::string& attribute) const;
    AXError perform(ElementRef ref, const std::string& action);

    bool isOnScreen(const WindowState& window) const;
    std::vector<std::uint32_t> windowsOf(std::int32_t pid) const;
    void bringToFront(std::uint32_t window);
    void raiseWithinApp(std::uint32_t window);
    // False only when the application is unknown or terminated; a window it does not own is passed
    // over without an error.
    bool activateApp(std::int32_t pid, std::optional<std::uint32_t> window);
    void hideApp(std::int32_t pid, bool hide);
    void terminateApp(std::int32_t pid);
    void removeWindow(std::uint32_t window);
    void focusWindow(std::int32_t pid, std::uint32_t window);
    PropertyList managedDisplaySpaces() const;

    void enqueue(std::function<void()> work);
    void notify(ElementRef subject, const std::string& notification);
    void notifyWorkspace(WorkspaceNotification notification, std::optional<std::int32_t> pid);
    std::shared_ptr<RunningApplication> appObject(std::int32_t pid);
};

} // namespace velmora::sim
