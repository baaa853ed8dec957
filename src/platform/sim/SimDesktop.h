// The simulated desktop: an in-memory model of applications, windows, accessibility elements,
// Spaces and the window server with macOS semantics. It implements the real platform interfaces
// (platform()) and offers tests a separate interface to script and inspect it, and it reports
// misuse by its callers (a null element, a malformed byte record, an observer on a terminated
// application, registrations left behind at shutdown).
#pragma once

#include "platform/Dispatch.h"
#include "platform/Platform.h"
#include "platform/WireFormats.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::sim {

enum class PrivateSymbol {
    mainConnection,
    copySpacesForWindows,
    copyManagedDisplaySpaces,
    captureWindowList,
    setSymbolicHotKey,
    setFrontProcess,
    postEventRecord,
    getProcessForPID,
    getWindow,
    createWithRemoteToken,
};

struct AppSetup {
    std::int32_t pid = 0;
    std::string name {};
    std::optional<std::string> bundleIdentifier {};
    std::optional<std::string> bundleLocation {};
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    std::optional<Image> icon {};
    // What groups processes into one application where a platform does so (Linux); absent, as on
    // macOS, the process is the application.
    std::optional<std::string> applicationKey {};
};

struct WindowSetup {
    std::int32_t pid = 0;
    std::string title {};
    Rect frame {100, 100, 800, 600};
    std::int64_t layer = 0;
    double alpha = 1;
    // The window server's own name of the window.
    std::optional<std::string> serverName {};
    // Absent: the current Space of the first display.
    std::optional<std::vector<std::uint64_t>> spaces {};
    bool isMinimized = false;
    bool isFullscreen = false;
    std::string role = "AXWindow";
    std::string subrole = "AXStandardWindow";
    // Listed under the application's "AXWindows"; an unlisted window is still reachable through
    // remote tokens.
    bool isListed = true;
    // Without an element the window exists only for the window server (overlays, panels).
    bool hasElement = true;
    // Whether the window number of its element can be looked up.
    bool hasWindowNumber = true;
    bool hasCloseButton = true;
    std::optional<Image> image {};
    // False as on a desktop that does not minimise windows: "AXMinimized" is not settable.
    bool canMinimize = true;
};

struct SpaceSetup {
    std::uint64_t id = 0;
    // 0 for an ordinary desktop; 4 for a full-screen Space.
    int type = 0;
    // Describe the Space with "ManagedSpaceID" instead of "id64".
    bool hasManagedIDOnly = false;
};

struct DisplaySetup {
    std::vector<SpaceSetup> spaces;
    std::uint64_t currentSpace = 0;
};

// An element of the model: id 0 is the application element of the process.
struct ElementRef {
    std::int32_t pid = 0;
    std::uint64_t id = 0;
    friend auto operator<=>(const ElementRef&, const ElementRef&) = default;
};

struct PostedEventRecord {
    ProcessSerialNumber process;
    WireFormats::DecodedEventRecord record;
    friend bool operator==(const PostedEventRecord&, const PostedEventRecord&) = default;
};

// One accessibility request as the model received it, with the messaging timeout it carried.
struct AXRequest {
    ElementRef element;
    std::string operation; // "read", "batch", "write", "action", "observe"
    std::string name {};
    std::optional<double> timeout;
};

struct Model;

class SimDesktop {
public:
    // One display with one ordinary desktop (Space 1, shown), every private function present,
    // both permissions granted, one 1440 × 900 screen, own process id 1.
    SimDesktop();
    // Checks the shutdown rules (checkShutdown()).
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // The platform interfaces of this desktop; private functions as present at this call.
    Platform platform() const;

    // Misuse goes to the handler; the default one prints the message and aborts.
    void setMisuseHandler(std::function<void(const std::string&)> handler);
    // Reports observers still scheduled, workspace registrations and click monitors not removed.
    void checkShutdown();

    // The absolute-time clock, in seconds; a busy application costs a request its timeout.
    double now() const;
    void advanceClock(double seconds);
    // Reads time from elsewhere instead of the desktop's own clock; request costs then no longer
    // move it.
    void setClock(std::function<double()> clock);
    // Takes the clock from `dispatch` and delivers notifications on its main queue, so that they
    // arrive as they do on a real desktop: later, on the main thread. `dispatch` must outlive the
    // desktop's platform.
    void attach(Dispatch& dispatch);

    // Applications.
    void launch(const AppSetup& app);
    void terminate(std::int32_t pid);
    void activate(std::int32_t pid);
    void setHidden(std::int32_t pid, bool isHidden);
    void setOwnProcess(std::int32_t pid);
    // Every accessibility request to the application fails with cannotComplete.
    void setBusy(std::int32_t pid, bool isBusy);
    // Batch reads of the application fail as a whole; single reads still work.
    void setBatchReadsFail(std::int32_t pid, bool fails);
    // "AXRaise" succeeds without raising.
    void setIgnoresRaise(std::int32_t pid, bool ignores);
    // After each of the next `times` activations of another application, `origin` takes the
    // front back.
    void setFocusBouncesBack(std::int32_t origin, int times = 1);
    // Notifications the application's observers cannot register.
    void setNotificationsUnsupported(std::int32_t pid, bool unsupported);
    std::optional<std::int32_t> frontmostPid() const;
    bool isHidden(std::int32_t pid) const;

    // Windows; numbers are handed out from 100 upwards, each new window in front.
    std::uint32_t addWindow(const WindowSetup& window);
    void closeWindow(std::uint32_t window);
    void setMinimized(std::uint32_t window, bool isMinimized);
    void setTitle(std::uint32_t window, const std::string& title);
    void setImage(std::uint32_t window, std::optional<Image> image);
    void setFocusedWindow(std::int32_t pid, std::uint32_t window);
    std::optional<std::uint32_t> focusedWindow(std::int32_t pid) const;
    bool isMinimized(std::uint32_t window) const;
    bool isFullscreen(std::uint32_t window) const;
    // Window numbers, front to back.
    std::vector<std::uint32_t> stacking() const;

    // Elements.
    ElementRef applicationElementRef(std::int32_t pid) const;
    std::optional<ElementRef> windowElementRef(std::uint32_t window) const;
    // A further element with fixed attributes (for example the Dock's items).
    ElementRef addElement(std::int32_t pid, std::map<std::string, AXValue> attributes);
    // Overrides what the model computes for the attribute.
    void setAttribute(ElementRef element, const std::string& attribute, AXValue value);
    // Reads and writes of the attribute fail with this error.
    void setAttributeError(ElementRef element, const std::string& attribute, AXError error);
    void setActionError(ElementRef element, const std::string& action, AXError error);
    // The window gets a new element; handles of the old one report invalidUIElement.
    ElementRef renewWindowElement(std::uint32_t window);
    AXElement element(ElementRef ref) const;
    std::optional<ElementRef> refOf(const AXElement& element) const;
    std::optional<double> messagingTimeout(const AXElement& element) const;
    std::vector<AXRequest> requests() const;
    void clearRequests();

    // Notifications are queued and run by deliverNotifications(), or handed to the poster.
    void deliverNotifications();
    void setNotificationPoster(std::function<void(std::function<void()>)> poster);
    void postNotification(ElementRef element, const std::string& notification);
    // "name" for each notification registered by the process's observers, sorted.
    std::vector<std::string> registeredNotifications(std::int32_t pid) const;
    std::size_t scheduledObserverCount() const;
    std::size_t workspaceRegistrationCount() const;

    // Spaces.
    void setDisplays(std::vector<DisplaySetup> displays);
    void switchSpace(std::size_t display, std::uint64_t space);
    void setWindowSpaces(std::uint32_t window, std::vector<std::uint64_t> spaces);
    // Replaces the model's answer to copyManagedDisplaySpaces (absent: the call fails).
    void overrideManagedDisplaySpaces(std::optional<PropertyList> answer);

    // Private functions.
    void setSymbolPresent(PrivateSymbol symbol, bool isPresent);
    void removeAllSymbols();
    std::optional<bool> symbolicHotKeyEnabled(std::int32_t hotKey) const;
    std::vector<PostedEventRecord> postedEventRecords() const;
    std::vector<std::uint32_t> captureOptionsUsed() const;
    std::uint64_t remoteTokensTried() const;
    // Clock time each remote token costs.
    void setRemoteTokenCost(double seconds);

    // Permissions, screens, input, workspace.
    void setAccessibilityTrusted(bool trusted);
    void setScreenRecordingAllowed(bool allowed);
    void setPublicCaptureAvailable(bool available);
    void setScreens(std::vector<Screen> screens, std::optional<std::size_t> mainIndex);
    // Whether translucent windows blend with what lies behind them (true at first).
    void setCompositingManager(bool running);
    // Whether this application must be active for its windows to get the keys: true, as on
    // macOS, unless set otherwise.
    void setKeyboardNeedsActiveApplication(bool needs);
    // How often the screens were read (screens(), mainScreenIndex() without them).
    int screenScans() const;
    void setModifiers(ModifierState modifiers);
    void setPointer(std::optional<Point> location);
    std::vector<Point> pointerWarps() const;
    void clickElsewhere();
    std::vector<std::string> openedURLs() const;
    // What each key types in the keyboard's layout; keys not listed type nothing.
    void setKeyCharacters(std::map<std::uint16_t, std::string> characters);
    // The simulated keyboard's native key code of a key: a number of its own, so that a caller
    // that takes a native code for a virtual one is caught.
    static std::uint32_t nativeKeyCode(std::uint16_t virtualKeyCode) {
        return virtualKeyCode + nativeKeyCodeBase;
    }
    static constexpr std::uint32_t nativeKeyCodeBase = 0x1000;
    std::vector<std::string> openedApplications() const;

private:
    std::shared_ptr<Model> m_model;
};

} // namespace velmora::sim
