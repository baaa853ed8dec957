// An owned xcb connection with its atoms, RAII replies and properties, and EWMH client messages.
#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <thread>
#include <utility>
#include <xcb/xcbext.h>

namespace velmora::x11 {

namespace {

// Opens an X display, interns a fixed table of atoms in one batch, and turns property replies into
// typed values that are empty or absent on failure. A request goes out when its Reply or Property
// is built, and the first read of it ends in detail::waitForReply, which obeys the calling
// thread's replyLimit. The connection's one-call readers build a Property and consume it at once,
// so each costs a round trip. The server time is shared between threads through an atomic, the
// active-window history and the last activation request each through a mutex of its own.
thread_local std::optional<std::chrono::milliseconds> replyLimit;
// Per thread like the limit, so a caller can compare the count before and after its own reads
// without other threads' timeouts mixed in.
thread_local std::uint64_t replyTimeoutCount = 0;
// While another thread reads the connection, a reply it takes off the socket and queues for this
// one wakes nothing here: the wait looks again after a short slice while an answer is due (replies
// take tens of microseconds), then after a long one, so that a server held for long wakes it
// rarely.
constexpr std::chrono::microseconds shortReplyPollSlice {20};
constexpr std::chrono::microseconds longReplyPollSlice {1000};
// Counted from the flush. With a limit of 100 ms, a wait polls in 20 µs slices for about the first
// 5 ms and in 1000 µs slices for the rest.
constexpr std::chrono::milliseconds replyDueTime {5};

struct AtomName {
    const char* name;
    xcb_atom_t Atoms::*member;
};

// Each row is one request in open(), which pairs reply i with row i. A member of Atoms without a
// row here stays XCB_ATOM_NONE, so a new member needs a new row.
constexpr AtomName atomNames[] = {
    {"UTF8_STRING", &Atoms::UTF8_STRING},
    {"COMPOUND_TEXT", &Atoms::COMPOUND_TEXT},
    {"WM_STATE", &Atoms::WM_STATE},
    {"WM_CHANGE_STATE", &Atoms::WM_CHANGE_STATE},
    {"WM_PROTOCOLS", &Atoms::WM_PROTOCOLS},
    {"WM_DELETE_WINDOW", &Atoms::WM_DELETE_WINDOW},
    {"WM_TAKE_FOCUS", &Atoms::WM_TAKE_FOCUS},
    {"WM_CLIENT_LEADER", &Atoms::WM_CLIENT_LEADER},
    {"WM_WINDOW_ROLE", &Atoms::WM_WINDOW_ROLE},
    {"_NET_SUPPORTED", &Atoms::netSupported},
    {"_NET_SUPPORTING_WM_CHECK", &Atoms::netSupportingWmCheck},
    {"_NET_CLIENT_LIST", &Atoms::netClientList},
    {"_NET_CLIENT_LIST_STACKING", &Atoms::netClientListStacking},
    {"_NET_ACTIVE_WINDOW", &Atoms::netActiveWindow},
    {"_NET_CURRENT_DESKTOP", &Atoms::netCurrentDesktop},
    {"_NET_NUMBER_OF_DESKTOPS", &Atoms::netNumberOfDesktops},
    {"_NET_DESKTOP_NAMES", &Atoms::netDesktopNames},
    {"_NET_DESKTOP_GEOMETRY", &Atoms::netDesktopGeometry},
    {"_NET_DESKTOP_VIEWPORT", &Atoms::netDesktopViewport},
    {"_NET_WORKAREA", &Atoms::netWorkarea},
    {"_NET_SHOWING_DESKTOP", &Atoms::netShowingDesktop},
    {"_NET_CLOSE_WINDOW", &Atoms::netCloseWindow},
    {"_NET_RESTACK_WINDOW", &Atoms::netRestackWindow},
    {"_NET_WM_NAME", &Atoms::netWmName},
    {"_NET_WM_VISIBLE_NAME", &Atoms::netWmVisibleName},
    {"_NET_WM_ICON_NAME", &Atoms::netWmIconName},
    {"_NET_WM_ICON", &Atoms::netWmIcon},
    {"_NET_WM_PID", &Atoms::netWmPid},
    {"_NET_WM_DESKTOP", &Atoms::netWmDesktop},
    {"_NET_WM_USER_TIME", &Atoms::netWmUserTime},
    {"_NET_WM_USER_TIME_WINDOW", &Atoms::netWmUserTimeWindow},
    {"_NET_WM_WINDOW_OPACITY", &Atoms::netWmWindowOpacity},
    {"_NET_FRAME_EXTENTS", &Atoms::netFrameExtents},
    {"_NET_WM_STATE", &Atoms::netWmState},
    {"_NET_WM_STATE_HIDDEN", &Atoms::netWmStateHidden},
    {"_NET_WM_STATE_FULLSCREEN", &Atoms::netWmStateFullscreen},
    {"_NET_WM_STATE_ABOVE", &Atoms::netWmStateAbove},
    {"_NET_WM_STATE_BELOW", &Atoms::netWmStateBelow},
    {"_NET_WM_STATE_STICKY", &Atoms::netWmStateSticky},
    {"_NET_WM_STATE_MODAL", &Atoms::netWmStateModal},
    {"_NET_WM_STATE_SHADED", &Atoms::netWmStateShaded},
    {"_NET_WM_STATE_SKIP_TASKBAR", &Atoms::netWmStateSkipTaskbar},
    {"_NET_WM_STATE_SKIP_PAGER", &Atoms::netWmStateSkipPager},
    {"_NET_WM_STATE_MAXIMIZED_VERT", &Atoms::netWmStateMaximizedVert},
    {"_NET_WM_STATE_MAXIMIZED_HORZ", &Atoms::netWmStateMaximizedHorz},
    {"_NET_WM_STATE_DEMANDS_ATTENTION", &Atoms::netWmStateDemandsAttention},
    {"_NET_WM_WINDOW_TYPE", &Atoms::netWmWindowType},
    {"_NET_WM_WINDOW_TYPE_NORMAL", &Atoms::netWmWindowTypeNormal},
    {"_NET_WM_WINDOW_TYPE_DIALOG", &Atoms::netWmWindowTypeDialog},
    {"_NET_WM_WINDOW_TYPE_UTILITY", &Atoms::netWmWindowTypeUtility},
    {"_NET_WM_WINDOW_TYPE_TOOLBAR", &Atoms::netWmWindowTypeToolbar},
    {"_NET_WM_WINDOW_TYPE_SPLASH", &Atoms::netWmWindowTypeSplash},
    {"_NET_WM_WINDOW_TYPE_MENU", &Atoms::netWmWindowTypeMenu},
    {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &Atoms::netWmWindowTypeDropdownMenu},
    {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &Atoms::netWmWindowTypePopupMenu},
    {"_NET_WM_WINDOW_TYPE_TOOLTIP", &Atoms::netWmWindowTypeTooltip},
    {"_NET_WM_WINDOW_TYPE_COMBO", &Atoms::netWmWindowTypeCombo},
    {"_NET_WM_WINDOW_TYPE_DND", &Atoms::netWmWindowTypeDnd},
    {"_NET_WM_WINDOW_TYPE_DOCK", &Atoms::netWmWindowTypeDock},
    {"_NET_WM_WINDOW_TYPE_DESKTOP", &Atoms::netWmWindowTypeDesktop},
    {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &Atoms::netWmWindowTypeNotification},
};

using InternReply = Reply<xcb_intern_atom_reply>;

InternReply internRequest(xcb_connection_t* connection, std::string_view name) {
    // The 0 (only_if_exists) makes the server create an atom nobody has used yet, so a missing
    // name is not a failure. The length travels in 16 bits: a name may have at most 65535 bytes.
    return {connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data())};
}

} // namespace

// The limit applies to each reply afresh, not to a batch: with 100 ms, three unanswered requests
// read in turn can take about 300 ms. An absent limit brings back the unbounded wait.
void setReplyDeadline(std::optional<std::chrono::milliseconds> limit) {
    replyLimit = limit;
}

std::uint64_t replyTimeouts() {
    return replyTimeoutCount;
}

void* detail::waitForReply(xcb_connection_t* connection, unsigned int sequence, xcb_generic_error_t** error) {
    if (!replyLimit)
        return xcb_wait_for_reply(connection, sequence, error);
    using Clock = std::chrono::steady_clock;
    // Taken before the flush, so that time spent in a flush that blocks on a full socket counts
    // against the limit.
    const Clock::time_point deadline = Clock::now() + *replyLimit;
    // Polling reads only what has come: the request must be on its way first.
    xcb_flush(connection);
    const Clock::time_point due = Clock::now() + replyDueTime;
    bool wasDataWaiting = false;
    for (;;) {
        void* reply = nullptr;
        // Nonzero means the request is settled, by a reply or by an error, so a null reply can be
        // returned here without counting as a timeout. As this comes before the deadline test, a
        // reply already here is taken even with a limit of zero.
        if (xcb_poll_for_reply(connection, sequence, &reply, error) != 0)
            return reply;
        if (xcb_connection_has_error(connection) != 0)
            return nullptr;
        // Rounded up, so that a remainder below one microsecond still counts as time left.
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // Tells xcb to drop the reply if it still comes; otherwise it would stay queued for a
            // reader that has gone.
            xcb_discard_reply(connection, sequence);
            ++replyTimeoutCount;
            return nullptr;
        }
        // Capped by the time left, so the last sleep does not overrun the deadline: with 300 µs
        // left, a long slice shrinks to 300 µs.
        const auto wait = std::min(left, Clock::now() < due ? shortReplyPollSlice : longReplyPollSlice);
        pollfd fd {xcb_get_file_descriptor(connection), POLLIN, 0};
        // The look above read what had come unless another thread is reading: data still waiting
        // means more came meanwhile (look again at once), or, found again, that the other thread
        // has it (let it run for a slice).
        const timespec now {0, 0};
        if (ppoll(&fd, 1, &now, nullptr) > 0) {
            if (std::exchange(wasDataWaiting, true))
                std::this_thread::sleep_for(wait);
            continue;
        }
        // An empty socket ends the run of sightings, so the next data found is again read at once
        // instead of after a sleep.
        wasDataWaiting = false;
        // The nanosecond field must stay below one second; a slice is at most 1000 µs, or
        // 1,000,000 ns, so the seconds can be 0.
        const timespec timeout {0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
        // The result does not matter: data, a timeout or a signal all lead back to the poll and
        // the deadline test.
        ppoll(&fd, 1, &timeout, nullptr);
    }
}

// Sends the request without waiting. The value is read from offset 0, and one longer than
// maxLength32 units is cut there, without a sign of it in the typed readers.
Property::Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
    std::uint32_t maxLength32)
    : m_requestedType(type)
    , m_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, maxLength32)) {
}

const xcb_get_property_reply_t* Property::valid(std::uint8_t format) const {
    const xcb_get_property_reply_t* reply = m_reply.get();
    // A missing property is no X error: the server answers with type None, so a null check alone
    // would not catch it.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != format)
        return nullptr;
    // When the type differs, the server reports the actual type with no value. Without this test,
    // such a property would pass for one that is present but empty.
    if (m_requestedType != XCB_ATOM_ANY && reply->type != m_requestedType)
        return nullptr;
    return reply;
}

// Ignores the requested type: a property of another type exists, though the typed readers give
// nothing for it.
bool Property::exists() const {
    return type() != XCB_ATOM_NONE;
}

xcb_atom_t Property::type() const {
    const xcb_get_property_reply_t* reply = m_reply.get();
    return reply ? reply->type : xcb_atom_t {XCB_ATOM_NONE};
}

std::vector<std::uint32_t> Property::values32() const {
    const xcb_get_property_reply_t* reply = valid(32);
    if (!reply)
        return {};
    // The reply is not const in xcb's accessors, though they only read.
    auto* mutableReply = const_cast<xcb_get_property_reply_t*>(reply);
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(mutableReply));
    // The length is in bytes: 12 bytes give 3 values.
    const int count = xcb_get_property_value_length(mutableReply) / 4;
    return {values, values + count};
}

// A property that is present but holds no value is absent here too.
std::optional<std::uint32_t> Property::value32() const {
    const std::vector<std::uint32_t> values = values32();
    if (values.empty())
        return std::nullopt;
    return values.front();
}

// An empty property gives an empty string, a missing one gives absent.
std::optional<std::string> Property::text() const {
    const xcb_get_property_reply_t* reply = valid(8);
    if (!reply)
        return std::nullopt;
    auto* mutableReply = const_cast<xcb_get_property_reply_t*>(reply);
    std::string value(static_cast<const char*>(xcb_get_property_value(mutableReply)),
        static_cast<std::size_t>(xcb_get_property_value_length(mutableReply)));
    // Just one NUL goes; earlier ones stay inside the string.
    if (!value.empty() && value.back() == '\0')
        value.pop_back();
    return value;
}

// NULs end strings rather than separate them at the tail: "a\0b\0" gives "a" and "b", while
// "a\0\0b" gives "a", "" and "b".
std::vector<std::string> Property::texts() const {
    const xcb_get_property_reply_t* reply = valid(8);
    if (!reply)
        return {};
    auto* mutableReply = const_cast<xcb_get_property_reply_t*>(reply);
    const std::string_view all(static_cast<const char*>(xcb_get_property_value(mutableReply)),
        static_cast<std::size_t>(xcb_get_property_value_length(mutableReply)));
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < all.size()) {
        // The last string may lack its NUL; find then gives npos, which the minimum turns into the
        // end of the data.
        const std::size_t end = std::min(all.find('\0', start), all.size());
        result.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection
        = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, never null, and that object must be
    // disconnected as well.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The number comes from the display name: ":0.1" gives 1, so one step is taken. If the
    // iterator runs out, there is no such screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here on the result owns the connection, and an early return disconnects through its
    // destructor; the exits above had to do so themselves.
    std::shared_ptr<X11Connection> result(new X11Connection(connection, displayName, screens.data));

    // Declared after the result, so it is destroyed first: replies still pending are discarded
    // while the connection is alive.
    std::vector<InternReply> replies;
    replies.reserve(std::size(atomNames));
    // All requests are sent before the first reply is read, so the whole table costs about one
    // round trip instead of one per atom.
    for (const AtomName& atom : atomNames)
        replies.push_back(internRequest(connection, atom.name));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // The thread's reply deadline holds here too: one atom that does not come in time makes
        // open() fail.
        if (!replies[i])
            return nullptr;
        result->m_atoms.*atomNames[i].member = replies[i]->atom;
    }
    return result;
}

// The screen points into setup data that xcb owns, so it is valid just as long as the connection.
// The decoder is built from m_displayName, which must therefore stay declared before it.
X11Connection::X11Connection(
    xcb_connection_t* connection, std::string displayName, const xcb_screen_t* screen)
    : m_connection(connection)
    , m_displayName(std::move(displayName))
    , m_screen(screen)
    , m_compoundText(m_displayName) {
}

// Pending Reply and Property objects keep the raw connection pointer and use it when destroyed, so
// they must be gone by now.
X11Connection::~X11Connection() {
    xcb_disconnect(m_connection);
}

bool X11Connection::hasError() const {
    return xcb_connection_has_error(m_connection) != 0;
}

// The result is still in flight: start several, then read them, to share one round trip.
Property X11Connection::property(
    xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t maxLength32) const {
    return {m_connection, window, property, type, maxLength32};
}

std::optional<std::uint32_t> X11Connection::cardinal(xcb_window_t window, xcb_atom_t property) const {
    // One 32-bit unit is enough, as value32() uses just the first. The parameter hides the method
    // of the same name, hence this->.
    return this->property(window, property, XCB_ATOM_CARDINAL, 1).value32();
}

std::vector<std::uint32_t> X11Connection::cardinals(xcb_window_t window, xcb_atom_t property) const {
    // The default length allows 65536 values; a longer list is cut there.
    return this->property(window, property, XCB_ATOM_CARDINAL).values32();
}

std::optional<xcb_window_t> X11Connection::windowProperty(xcb_window_t window, xcb_atom_t property) const {
    return this->property(window, property, XCB_ATOM_WINDOW, 1).value32();
}

std::vector<xcb_window_t> X11Connection::windows(xcb_window_t window, xcb_atom_t property) const {
    return this->property(window, property, XCB_ATOM_WINDOW).values32();
}

std::vector<xcb_atom_t> X11Connection::atomList(xcb_window_t window, xcb_atom_t property) const {
    return this->property(window, property, XCB_ATOM_ATOM).values32();
}

std::optional<std::string> X11Connection::utf8String(xcb_window_t window, xcb_atom_t property) const {
    // The type must match exactly: a property stored as STRING gives absent.
    return this->property(window, property, m_atoms.UTF8_STRING).text();
}

xcb_atom_t X11Connection::intern(std::string_view name) const {
    const InternReply reply = internRequest(m_connection, name);
    return reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
}

void X11Connection::sendClientMessage(
    xcb_window_t window, xcb_atom_t type, const std::array<std::uint32_t, 5>& data) const {
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // The window the message is about; the destination, the root, is given to
    // xcb_send_event_checked.
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
    // xcb_send_event copies exactly 32 bytes, which is the size of the client message event.
    char bytes[32];
    static_assert(sizeof event == sizeof bytes);
    std::memcpy(bytes, &event, sizeof bytes);
    // This does not flush: the message can sit in xcb's buffer until flush() or a wait for some
    // reply.
    ignoreErrors(xcb_send_event_checked(m_connection, 0, root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, bytes));
}

void X11Connection::ignoreErrors(xcb_void_cookie_t checkedCookie) const {
    xcb_discard_reply(m_connection, checkedCookie.sequence);
}

bool X11Connection::succeeded(xcb_void_cookie_t checkedCookie) const {
    // Once a later request's reply is in, so is the error of this one, if any: the check then does
    // not wait, and the round trip keeps to the thread's deadline.
    if (!sync()) {
        // The outcome is unknown here: false does not prove that the request was not carried out.
        xcb_discard_reply(m_connection, checkedCookie.sequence);
        return false;
    }
    const XcbPointer<xcb_generic_error_t> error(xcb_request_check(m_connection, checkedCookie));
    // xcb_request_check also gives no error on a broken connection, so that has to be ruled out
    // separately.
    return !error && !hasError();
}

void X11Connection::flush() const {
    xcb_flush(m_connection);
}

// The server handles a connection's requests in order, so any request with a reply would do. False
// also when the thread's deadline passes first.
bool X11Connection::sync() const {
    const Reply<xcb_get_input_focus_reply> reply(m_connection, xcb_get_input_focus(m_connection));
    return static_cast<bool>(reply);
}

void X11Connection::noteServerTime(xcb_timestamp_t time) {
    if (time == XCB_CURRENT_TIME)
        return;
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a later
    // time. Across the wrap, seen 0xFFFFFFF0 and time 0x10 differ by 32, which is positive, so the
    // new time wins.
    xcb_timestamp_t seen = m_lastServerTime.load(std::memory_order_relaxed);
    // Server time wraps every 49.7 days; "later" is a positive difference modulo 2^32.
    while ((seen == XCB_CURRENT_TIME || static_cast<std::int32_t>(time - seen) > 0)
        && !m_lastServerTime.compare_exchange_weak(seen, time, std::memory_order_relaxed)) { }
}

void X11Connection::noteActiveWindow(xcb_window_t window) {
    if (window == XCB_NONE)
        return;
    const std::lock_guard lock(m_activeHistoryLock);
    // Removed before it is inserted at the front, which keeps each window once: A, B, C with C
    // noted becomes C, A, B.
    std::erase(m_activeHistory, window);
    m_activeHistory.insert(m_activeHistory.begin(), window);
    // A call adds at most one entry, so dropping one, the oldest, restores the limit.
    if (m_activeHistory.size() > activeHistoryLimit)
        m_activeHistory.pop_back();
}

// Gives a copy, so that the caller can walk it without holding the lock.
std::vector<xcb_window_t> X11Connection::activeHistory() const {
    const std::lock_guard lock(m_activeHistoryLock);
    return m_activeHistory;
}

std::optional<std::chrono::steady_clock::duration> X11Connection::noteActivationRequest(
    xcb_window_t window) const {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(m_activationLock);
    // Compared before the window is overwritten below. Requests for A at 0 ms, A at 300, B at 400
    // and A at 500 give absent, 300 ms, absent and absent: B in between breaks the repetition.
    const bool isRepeated = m_requestedWindow == window;
    const auto previous = std::exchange(m_requestTime, now);
    m_requestedWindow = window;
    if (!isRepeated)
        return std::nullopt;
    return now - previous;
}

} // namespace velmora::x11
