// Input on X11: the core keyboard's modifier state, the pointer, warping it, holding it while this
// process's windows close, and a monitor of mouse-button presses in other applications (XInput2
// raw events on the root window).
#include "platform/x11/X11Input.h"

#include "platform/x11/X11Workspace.h"

#include <cmath>
#include <map>
#include <mutex>
#include <unistd.h>
#include <xcb/xinput.h>
// xcb's XKB header names a member "explicit", a C++ keyword.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit

namespace velmora::x11 {

namespace {

// Buttons 4 to 7 are the scroll wheel's directions.
bool isWheel(std::uint32_t button) {
    return button >= 4 && button <= 7;
}

// The window tree is rarely deeper than root, frame, client and a child or two.
constexpr int maximumDepth = 8;

// While a client holds the pointer grabbed, the server tells crossings to that client alone, and
// at the release it tells the window under the pointer with mode Ungrab, which window managers
// whose focus follows the mouse leave alone.
class X11PointerHold final : public PointerHold {
public:
    explicit X11PointerHold(xcb_connection_t* connection)
        : m_connection(connection) { }
    X11PointerHold(const X11PointerHold&) = delete;
    X11PointerHold& operator=(const X11PointerHold&) = delete;
    ~X11PointerHold() override {
        xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace

std::unique_ptr<PointerHold> holdPointer(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    // On the root window, which stays viewable: a grab on the window that closes would end with
    // it, before the server moves the pointer to the window below.
    const Reply<xcb_grab_pointer_reply> grab(connection,
        xcb_grab_pointer(connection, 0, screen->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
            XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME));
    // Not answered within the deadline, the grab may still take effect: it is released all the same.
    if (grab && grab->status != XCB_GRAB_STATUS_SUCCESS)
        return nullptr;
    return std::make_unique<X11PointerHold>(connection);
}

struct X11Input::Monitors {
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextToken = 1;
    X11EventThread::Subscription subscription;
    // The XInput extension's major opcode on the event thread's connection; 0 before first use.
    std::uint8_t inputOpcode = 0;

    void handle(const xcb_generic_event_t& event, const X11Connection& connection);
};

ModifierState modifierStateFromMask(std::uint16_t mask) {
    return {(mask & XCB_MOD_MASK_SHIFT) != 0, (mask & XCB_MOD_MASK_CONTROL) != 0,
        (mask & XCB_MOD_MASK_1) != 0, (mask & XCB_MOD_MASK_4) != 0};
}

X11Input::X11Input(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events,
    std::function<xcb_connection_t*()> windowConnection)
    : m_connection(std::move(connection))
    , m_events(std::move(events))
    , m_windowConnection(std::move(windowConnection))
    , m_monitors(std::make_shared<Monitors>()) {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(m_connection->get(), &xcb_xkb_id);
    if (xkb && xkb->present) {
        const Reply<xcb_xkb_use_extension_reply> use(m_connection->get(),
            xcb_xkb_use_extension(m_connection->get(), XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION));
        m_hasXkb = use && use->supported;
    }
}

X11Input::~X11Input() {
    const std::lock_guard lock(m_monitors->mutex);
    m_monitors->subscription.reset();
}

ModifierState X11Input::currentModifiers() {
    if (m_hasXkb) {
        const Reply<xcb_xkb_get_state_reply> state(
            m_connection->get(), xcb_xkb_get_state(m_connection->get(), XCB_XKB_ID_USE_CORE_KBD));
        // Held, latched and locked: a modifier that sticky keys latch or lock counts as held, as
        // it does for the keyboard tap. (Caps Lock locks Lock, which is no modifier here.)
        if (state)
            return modifierStateFromMask(state->baseMods | state->latchedMods | state->lockedMods);
    }
    const Reply<xcb_query_pointer_reply> pointer(
        m_connection->get(), xcb_query_pointer(m_connection->get(), m_connection->root()));
    return pointer ? modifierStateFromMask(pointer->mask) : ModifierState {};
}

std::optional<Point> X11Input::pointerLocation() {
    const Reply<xcb_query_pointer_reply> pointer(
        m_connection->get(), xcb_query_pointer(m_connection->get(), m_connection->root()));
    if (!pointer || !pointer->same_screen)
        return std::nullopt;
    return Point {static_cast<double>(pointer->root_x), static_cast<double>(pointer->root_y)};
}

void X11Input::warpPointer(Point location) {
    if (!std::isfinite(location.x) || !std::isfinite(location.y))
        return;
    const auto clamp
        = [](double v) { return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); };
    m_connection->ignoreErrors(xcb_warp_pointer_checked(m_connection->get(), XCB_WINDOW_NONE,
        m_connection->root(), 0, 0, 0, 0, clamp(location.x), clamp(location.y)));
    m_connection->flush();
}

std::unique_ptr<PointerHold> X11Input::holdPointer() {
    return m_windowConnection ? x11::holdPointer(m_windowConnection()) : nullptr;
}

std::uint64_t X11Input::addGlobalMouseDownMonitor(std::function<void()> callback) {
    if (!m_events || !m_events->isConnected())
        return 0;
    const std::lock_guard lock(m_monitors->mutex);
    if (m_monitors->callbacks.empty()) {
        const X11Connection& own = m_events->connection();
        xcb_connection_t* c = own.get();
        if (m_monitors->inputOpcode == 0) {
            const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
            // Raw events reach the root window whatever grabs are active from XInput 2.1 on.
            const Reply<xcb_input_xi_query_version_reply> version(c, xcb_input_xi_query_version(c, 2, 2));
            if (!input || !input->present || !version
                || (version->major_version == 2 && version->minor_version < 1)) {
                m_events->wake();
                return 0;
            }
            m_monitors->inputOpcode = input->major_opcode;
        }
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        const bool isSelected
            = own.succeeded(xcb_input_xi_select_events_checked(c, own.root(), 1, &mask.head));
        // The round trips above ran on the event thread's connection.
        m_events->wake();
        if (!isSelected)
            return 0;
        m_monitors->subscription
            = m_events->subscribe([weak = std::weak_ptr<Monitors>(m_monitors), connection = m_connection](
                                      const xcb_generic_event_t& event) {
                  if (const auto monitors = weak.lock())
                      monitors->handle(event, *connection);
              });
    }
    const std::uint64_t token = m_monitors->nextToken++;
    m_monitors->callbacks.emplace(token, std::move(callback));
    return token;
}

void X11Input::removeMonitor(std::uint64_t token) {
    const std::lock_guard lock(m_monitors->mutex);
    if (m_monitors->callbacks.erase(token) == 0 || !m_monitors->callbacks.empty())
        return;
    m_monitors->subscription.reset();
    if (m_events && m_events->isConnected()) {
        const X11Connection& own = m_events->connection();
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, 0};
        own.ignoreErrors(xcb_input_xi_select_events_checked(own.get(), own.root(), 1, &mask.head));
        own.flush();
    }
}

void X11Input::Monitors::handle(const xcb_generic_event_t& event, const X11Connection& connection) {
    if ((event.response_type & 0x7f) != XCB_GE_GENERIC)
        return;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    {
        const std::lock_guard lock(mutex);
        if (generic.extension != inputOpcode || generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            return;
    }
    if (isWheel(reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail))
        return;
    // A press on one of this process's windows is not one in another application.
    const auto self = static_cast<std::int32_t>(getpid());
    xcb_window_t window = connection.root();
    for (int depth = 0; depth < maximumDepth; ++depth) {
        const Reply<xcb_query_pointer_reply> pointer(
            connection.get(), xcb_query_pointer(connection.get(), window));
        if (!pointer || pointer->child == XCB_WINDOW_NONE)
            break;
        window = pointer->child;
        if (windowProcess(connection, window) == self)
            return;
    }
    std::vector<std::uint64_t> tokens;
    {
        const std::lock_guard lock(mutex);
        for (const auto& [token, callback] : callbacks)
            tokens.push_back(token);
    }
    // A monitor removed by an earlier one is not called.
    for (const std::uint64_t token : tokens) {
        std::function<void()> callback;
        {
            const std::lock_guard lock(mutex);
            const auto it = callbacks.find(token);
            if (it == callbacks.end())
                continue;
            callback = it->second;
        }
        callback();
    }
}

} // namespace velmora::x11
