// An owned xcb connection with its atoms, RAII replies and properties, and EWMH client messages.
#pragma once

#include "platform/x11/CompoundTextDecoder.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace velmora::x11 {

// The atoms the backend uses, interned once per connection in one batch.
struct Atoms {
    xcb_atom_t UTF8_STRING = XCB_ATOM_NONE;
    xcb_atom_t COMPOUND_TEXT = XCB_ATOM_NONE;
    xcb_atom_t WM_STATE = XCB_ATOM_NONE;
    xcb_atom_t WM_CHANGE_STATE = XCB_ATOM_NONE;
    xcb_atom_t WM_PROTOCOLS = XCB_ATOM_NONE;
    xcb_atom_t WM_DELETE_WINDOW = XCB_ATOM_NONE;
    xcb_atom_t WM_TAKE_FOCUS = XCB_ATOM_NONE;
    xcb_atom_t WM_CLIENT_LEADER = XCB_ATOM_NONE;
    xcb_atom_t WM_WINDOW_ROLE = XCB_ATOM_NONE;
    xcb_atom_t netSupported = XCB_ATOM_NONE;
    xcb_atom_t netSupportingWmCheck = XCB_ATOM_NONE;
    xcb_atom_t netClientList = XCB_ATOM_NONE;
    xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
    xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
    xcb_atom_t netCurrentDesktop = XCB_ATOM_NONE;
    xcb_atom_t netNumberOfDesktops = XCB_ATOM_NONE;
    xcb_atom_t netDesktopNames = XCB_ATOM_NONE;
    xcb_atom_t netDesktopGeometry = XCB_ATOM_NONE;
    xcb_atom_t netDesktopViewport = XCB_ATOM_NONE;
    xcb_atom_t netWorkarea = XCB_ATOM_NONE;
    xcb_atom_t netShowingDesktop = XCB_ATOM_NONE;
    xcb_atom_t netCloseWindow = XCB_ATOM_NONE;
    xcb_atom_t netRestackWindow = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t netWmVisibleName = XCB_ATOM_NONE;
    xcb_atom_t netWmIconName = XCB_ATOM_NONE;
    xcb_atom_t netWmIcon = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    xcb_atom_t netWmDesktop = XCB_ATOM_NONE;
    xcb_atom_t netWmUserTime = XCB_ATOM_NONE;
    xcb_atom_t netWmUserTimeWindow = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowOpacity = XCB_ATOM_NONE;
    xcb_atom_t netFrameExtents = XCB_ATOM_NONE;
    xcb_atom_t netWmState = XCB_ATOM_NONE;
    xcb_atom_t netWmStateHidden = XCB_ATOM_NONE;
    xcb_atom_t netWmStateFullscreen = XCB_ATOM_NONE;
    xcb_atom_t netWmStateAbove = XCB_ATOM_NONE;
    xcb_atom_t netWmStateBelow = XCB_ATOM_NONE;
    xcb_atom_t netWmStateSticky = XCB_ATOM_NONE;
    xcb_atom_t netWmStateModal = XCB_ATOM_NONE;
    xcb_atom_t netWmStateShaded = XCB_ATOM_NONE;
    xcb_atom_t netWmStateSkipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t netWmStateSkipPager = XCB_ATOM_NONE;
    xcb_atom_t netWmStateMaximizedVert = XCB_ATOM_NONE;
    xcb_atom_t netWmStateMaximizedHorz = XCB_ATOM_NONE;
    xcb_atom_t netWmStateDemandsAttention = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowType = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeNormal = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeDialog = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeUtility = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeToolbar = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeSplash = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeMenu = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeDropdownMenu = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypePopupMenu = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeTooltip = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeCombo = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeDnd = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeDock = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeDesktop = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeNotification = XCB_ATOM_NONE;
};

// Frees what xcb allocated.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template<typename T> using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// How long the calling thread waits for a reply before it gives up on it: without limit unless
// set for the thread. The main thread sets a limit, so that a server held by another client's
// grab cannot freeze the interface; the work queues wait, since nothing waits for them.
void setReplyDeadline(std::optional<std::chrono::milliseconds> limit);
// The replies the calling thread has given up on so far: a read during which it grows did not
// complete.
std::uint64_t replyTimeouts();

namespace detail {
// xcb_wait_for_reply within the calling thread's limit; a reply given up on is discarded and
// counted, and gives null like a failed request.
void* waitForReply(xcb_connection_t* connection, unsigned int sequence, xcb_generic_error_t** error);

template<auto ReplyFunction> struct ReplyTraits;
template<typename R, typename C, R* (*ReplyFunction)(xcb_connection_t*, C, xcb_generic_error_t**)>
struct ReplyTraits<ReplyFunction> {
    using Reply = R;
    using Cookie = C;
};
} // namespace detail

// A request in flight: sent at construction, its reply read on first use (so many can be in
// flight at once), freed at destruction, and discarded unread if never used. An X error (the
// window vanished meanwhile, for instance) is an ordinary absent reply, and so is a reply that did
// not come within the thread's deadline (setReplyDeadline).
//   Reply<xcb_get_geometry_reply> geometry(c, xcb_get_geometry(c, window));
//   if (geometry) use(geometry->width);
template<auto ReplyFunction> class Reply {
public:
    using ReplyType = typename detail::ReplyTraits<ReplyFunction>::Reply;
    using Cookie = typename detail::ReplyTraits<ReplyFunction>::Cookie;

    Reply() = default;
    Reply(xcb_connection_t* connection, Cookie cookie)
        : m_connection(connection)
        , m_cookie(cookie)
        , m_isPending(connection != nullptr) { }
    Reply(Reply&& other) noexcept
        : m_connection(other.m_connection)
        , m_cookie(other.m_cookie)
        , m_isPending(std::exchange(other.m_isPending, false))
        , m_reply(std::move(other.m_reply)) { }
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            discard();
            m_connection = other.m_connection;
            m_cookie = other.m_cookie;
            m_isPending = std::exchange(other.m_isPending, false);
            m_reply = std::move(other.m_reply);
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { discard(); }

    // The reply, or null when the request failed.
    const ReplyType* get() const {
        if (m_isPending) {
            m_isPending = false;
            xcb_generic_error_t* error = nullptr;
            // Every generated reply function is this wait and a cast.
            m_reply.reset(
                static_cast<ReplyType*>(detail::waitForReply(m_connection, m_cookie.sequence, &error)));
            std::free(error);
        }
        return m_reply.get();
    }
    const ReplyType* operator->() const { return get(); }
    const ReplyType& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    void discard() {
        if (m_isPending)
            xcb_discard_reply(m_connection, m_cookie.sequence);
        m_isPending = false;
    }

    xcb_connection_t* m_connection = nullptr;
    Cookie m_cookie {};
    mutable bool m_isPending = false;
    mutable XcbPointer<ReplyType> m_reply;
};

// A window property in flight, with typed readers that check type and format and give absent
// or empty results for a missing property, another type or a vanished window.
class Property {
public:
    Property() = default;
    Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
        std::uint32_t maxLength32);

    bool exists() const;
    // The property's actual type (XCB_ATOM_NONE when missing).
    xcb_atom_t type() const;

    // Format-32 values (CARDINAL, WINDOW, ATOM, ...).
    std::vector<std::uint32_t> values32() const;
    std::optional<std::uint32_t> value32() const;
    // Format-8 bytes as a string (UTF8_STRING, STRING); a trailing NUL is dropped.
    std::optional<std::string> text() const;
    // Format-8 strings separated by NULs (WM_CLASS, _NET_DESKTOP_NAMES).
    std::vector<std::string> texts() const;

private:
    const xcb_get_property_reply_t* valid(std::uint8_t format) const;

    xcb_atom_t m_requestedType = XCB_ATOM_ANY;
    Reply<xcb_get_property_reply> m_reply;
};

// One client connection to the X server. xcb is thread-safe, so one connection serves several
// threads: the main thread, the store work queue, the focus, thumbnail and actions queues all
// send requests on the backend's shared connection. That connection selects no events; its void
// requests are sent checked and their errors collected or discarded, so nothing piles up in its
// event queue. Event readers (the X event thread, the keyboard tap) open their own connections.
class X11Connection {
public:
    // Null when the display cannot be opened or the atoms cannot be interned. An empty name
    // means $DISPLAY.
    static std::shared_ptr<X11Connection> open(const std::string& displayName = {});

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    const std::string& displayName() const { return m_displayName; }
    const xcb_screen_t& screen() const { return *m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    const Atoms& atoms() const { return m_atoms; }
    // True once the server has gone away; every request then fails and gives absent results.
    bool hasError() const;

    // Starts reading a property; `maxLength32` bounds the value in 32-bit units.
    Property property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_ANY,
        std::uint32_t maxLength32 = 1u << 16) const;
    // Convenience readers: absent or empty when the property is missing or has another type.
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property) const;
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property) const;
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t property) const;
    std::vector<xcb_window_t> windows(xcb_window_t window, xcb_atom_t property) const;
    std::vector<xcb_atom_t> atomList(xcb_window_t window, xcb_atom_t property) const;
    std::optional<std::string> utf8String(xcb_window_t window, xcb_atom_t property) const;
    // Decodes COMPOUND_TEXT properties of this display.
    const CompoundTextDecoder& compoundText() const { return m_compoundText; }

    // Interns one atom that is not in Atoms (a round trip); XCB_ATOM_NONE on failure.
    xcb_atom_t intern(std::string_view name) const;

    // An EWMH client message about `window`, sent to the root window so that the window manager
    // receives it (SubstructureRedirect | SubstructureNotify).
    void sendClientMessage(
        xcb_window_t window, xcb_atom_t type, const std::array<std::uint32_t, 5>& data) const;
    // Sends a void request's error (if any) nowhere: for `xcb_*_checked` requests whose failure is
    // an ordinary outcome.
    void ignoreErrors(xcb_void_cookie_t checkedCookie) const;
    // True when the checked request succeeded (a round trip, within the thread's deadline).
    bool succeeded(xcb_void_cookie_t checkedCookie) const;
    void flush() const;
    // One round trip: everything sent before has reached the server and been processed. False
    // when the connection is broken.
    bool sync() const;

    // The latest server time seen (from events or user input); XCB_CURRENT_TIME before any.
    // Focus requests carry it so that the window manager orders them after the user's input.
    xcb_timestamp_t lastServerTime() const { return m_lastServerTime.load(std::memory_order_relaxed); }
    void noteServerTime(xcb_timestamp_t time);

    // The windows _NET_ACTIVE_WINDOW has named since the connection opened, the latest first, each
    // once (at most activeHistoryLimit). Window managers whose stacking does not follow the focus
    // (i3, Fluxbox, IceWM) leave it the only record of which window of an application was used last.
    static constexpr std::size_t activeHistoryLimit = 256;
    void noteActiveWindow(xcb_window_t window);
    std::vector<xcb_window_t> activeHistory() const;

    // Notes that the window manager is asked to activate the window now, and tells how long ago the
    // request before this one was made when it asked for the same window (absent otherwise): a
    // request repeated after a while that finds the window still not active was not carried out.
    std::optional<std::chrono::steady_clock::duration> noteActivationRequest(xcb_window_t window) const;

private:
    X11Connection(xcb_connection_t* connection, std::string displayName, const xcb_screen_t* screen);

    xcb_connection_t* m_connection;
    std::string m_displayName;
    const xcb_screen_t* m_screen;
    Atoms m_atoms;
    CompoundTextDecoder m_compoundText;
    std::atomic<xcb_timestamp_t> m_lastServerTime {XCB_CURRENT_TIME};
    mutable std::mutex m_activeHistoryLock;
    std::vector<xcb_window_t> m_activeHistory;
    // The last activation request; kept by const users of the connection, as the focus route is.
    mutable std::mutex m_activationLock;
    mutable xcb_window_t m_requestedWindow = XCB_NONE;
    mutable std::chrono::steady_clock::time_point m_requestTime;
};

} // namespace velmora::x11
