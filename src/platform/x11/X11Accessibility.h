// The accessibility interface on X11: applications are process ids, windows are the window
// manager's client windows, and notifications come from the X event thread.
#pragma once

#include "platform/Accessibility.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DesktopReads.h"
#include "platform/x11/X11EventThread.h"

#include <atomic>
#include <memory>

namespace velmora::x11 {

// What an element of this backend is: an application (a process id), one of its client windows,
// or the close button of a window.
class X11Element final : public AXElementHandle {
public:
    enum class Kind { application, window, closeButton };

    X11Element(Kind elementKind, std::int32_t owner, xcb_window_t clientWindow)
        : kind(elementKind)
        , pid(owner)
        , window(clientWindow) { }

    const Kind kind;
    // 0 for a window whose owner is not known.
    const std::int32_t pid;
    // XCB_NONE for an application.
    const xcb_window_t window;
    // Kept for callers that read it back; X requests are answered by the server, not the
    // application, so nothing here waits on a busy application. What bounds a wait for the
    // server is the thread's reply deadline.
    std::atomic<double> messagingTimeout {0};
};

// The element's X11 handle, or null for a null element or one of another backend.
X11Element* x11Element(const AXElement& element);
AXElement makeWindowElement(std::int32_t pid, xcb_window_t window);

class X11WindowTracker;

// Attributes:
//   application: "AXRole" ("AXApplication"), "AXWindows" (its client windows, front to back),
//     "AXFocusedWindow" and "AXMainWindow" (the active window when it is the application's, else
//     its frontmost window), "AXFrontmost" (owns the active window).
//   window: "AXRole" ("AXWindow"), "AXSubrole" (from _NET_WM_WINDOW_TYPE), "AXTitle",
//     "AXMinimized", "AXFullScreen", "AXPosition", "AXSize", "AXFrame" (frame in root
//     coordinates), "AXMain" and "AXFocused" (is the active window), "AXCloseButton", "AXParent".
//   close button: "AXRole" ("AXButton"), "AXSubrole" ("AXCloseButton").
// Writes: "AXMinimized" (iconify; false restores through activation), "AXFullScreen" (the
//   _NET_WM_STATE request), "AXMain" true on a window and "AXFrontmost" true on an application
//   (activation through the focus route). Actions: "AXRaise" on a window (restack above),
//   "AXPress" on a close button (_NET_CLOSE_WINDOW: the application may ask to save).
// A window that no longer exists gives invalidUIElement; a read that the server did not answer
// within the thread's reply deadline (the main thread's, see setReplyDeadline) gives cannotComplete
// for every attribute. Any thread, except that observers are scheduled, unscheduled and called on
// the main thread.
class X11Accessibility final : public Accessibility {
public:
    // While `sharing` shares a read of the desktop, the reads of applications and windows come
    // from it (windows it does not know are read afresh); writes and actions always read afresh.
    X11Accessibility(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events,
        std::shared_ptr<X11DesktopReadSharing> sharing = nullptr);
    ~X11Accessibility() override;

    AXElement applicationElement(std::int32_t pid) override;
    std::optional<std::int32_t> pid(const AXElement& element) override;
    void setMessagingTimeout(const AXElement& element, double seconds) override;
    AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) override;
    std::optional<std::vector<AXValue>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes) override;
    // The windows' requests are all in flight together.
    std::vector<std::optional<std::vector<AXValue>>> copyMultipleAttributeValuesOfElements(
        const std::vector<AXElement>& elements, const std::vector<std::string>& attributes) override;
    AXResult isAttributeSettable(const AXElement& element, std::string_view attribute) override;
    AXError setAttributeValue(
        const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXError performAction(const AXElement& element, std::string_view action) override;
    std::shared_ptr<AXObserver> createObserver(std::int32_t pid, AXNotificationCallback callback) override;

private:
    std::optional<std::vector<AXValue>> readAttributes(
        const AXElement& element, const std::vector<std::string>& attributes);
    std::vector<std::optional<std::vector<AXValue>>> readAttributesOfElements(
        const std::vector<AXElement>& elements, const std::vector<std::string>& attributes);

    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<X11WindowTracker> m_tracker;
    std::shared_ptr<X11DesktopReadSharing> m_sharing;
};

} // namespace velmora::x11
