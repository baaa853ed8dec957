// The keyboard event tap on X11.
#include "platform/x11/X11KeyEventSource.h"

#include "platform/SwitchTrace.h"
#include "platform/XkbKeyCodes.h"
#include "platform/x11/X11Activation.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

// xcb's XKB header names a field `explicit`, which C++ reserves (Qt works around it the same way).
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace velmora::x11 {

namespace {

constexpr xcb_keysym_t numLockKeysym = 0xff7f;
constexpr std::uint8_t badAccess = 10;
// Linux keeps thread names of at most 15 bytes and refuses longer ones.
constexpr std::size_t threadNameLimit = 15;

// The keysyms of every key code, as the core keyboard mapping gives them.
class KeyboardMapping {
public:
    explicit KeyboardMapping(const X11Connection& c)
        : m_minKeyCode(xcb_get_setup(c.get())->min_keycode) {
        const xcb_keycode_t maxKeyCode = xcb_get_setup(c.get())->max_keycode;
        const Reply<xcb_get_keyboard_mapping_reply> reply(c.get(),
            xcb_get_keyboard_mapping(
                c.get(), m_minKeyCode, static_cast<std::uint8_t>(maxKeyCode - m_minKeyCode + 1)));
        if (!reply)
            return;
        m_perKeyCode = reply->keysyms_per_keycode;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        m_keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    }

    bool hasKeysym(xcb_keycode_t keyCode, xcb_keysym_t keysym) const {
        for (std::size_t level = 0; level < m_perKeyCode; ++level) {
            if (at(keyCode, level) == keysym)
                return true;
        }
        return false;
    }

    // "Tab", "grave": the name of the key's first keysym.
    std::string name(xcb_keycode_t keyCode) const {
        char text[64];
        if (const xcb_keysym_t keysym = at(keyCode, 0);
            keysym != XCB_NO_SYMBOL && xkb_keysym_get_name(keysym, text, sizeof text) > 0)
            return text;
        return "key " + std::to_string(keyCode);
    }

    std::vector<xcb_keycode_t> keyCodesOf(xcb_keysym_t keysym) const {
        std::vector<xcb_keycode_t> keyCodes;
        for (unsigned keyCode = m_minKeyCode; m_perKeyCode > 0 && keyCode < 256; ++keyCode) {
            if (hasKeysym(static_cast<xcb_keycode_t>(keyCode), keysym))
                keyCodes.push_back(static_cast<xcb_keycode_t>(keyCode));
        }
        return keyCodes;
    }

private:
    xcb_keysym_t at(xcb_keycode_t keyCode, std::size_t level) const {
        const std::size_t index = static_cast<std::size_t>(keyCode - m_minKeyCode) * m_perKeyCode + level;
        return keyCode >= m_minKeyCode && index < m_keysyms.size() ? m_keysyms[index] : XCB_NO_SYMBOL;
    }

    xcb_keycode_t m_minKeyCode;
    std::size_t m_perKeyCode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
};

ModifierMap modifierMap(const xcb_get_modifier_mapping_reply_t& reply) {
    const auto* keyCodes = xcb_get_modifier_mapping_keycodes(&reply);
    return ModifierMap::fromMapping(
        {keyCodes, static_cast<std::size_t>(xcb_get_modifier_mapping_keycodes_length(&reply))},
        reply.keycodes_per_modifier);
}

KeysDown keysDown(const xcb_query_keymap_reply_t& reply) {
    KeysDown keys;
    for (std::size_t key = 0; key < keys.size(); ++key)
        keys.set(key, (reply.keys[key / 8] >> (key % 8)) & 1);
    return keys;
}

// "Alt+Shift+Tab", in the names X users know the modifiers by.
std::string describe(const KeyCombination& combination, const KeyboardMapping& mapping) {
    const std::pair<KeyModifiers, const char*> names[] = {
        {KeyModifiers::control, "Control"},
        {KeyModifiers::option, "Alt"},
        {KeyModifiers::command, "Super"},
        {KeyModifiers::shift, "Shift"},
    };
    std::string text;
    for (const auto& [modifier, name] : names) {
        if (combination.modifiers.contains(modifier))
            text += std::string(name) + "+";
    }
    const auto xKey = XkbKeyCodes::xKeyCode(combination.keyCode);
    return text + (xKey ? mapping.name(*xKey) : "key " + std::to_string(combination.keyCode));
}

// Sets up XKB on the tap's connection and gives the code of its events; absent without XKB. The
// server reports auto-repeats as presses without releases in between, so that a repeat can be told
// from a new press (without XKB repeats look like quick new presses), and reports every change of
// the latched and locked modifiers, which sticky keys set without a key held.
std::optional<std::uint8_t> useXkb(const X11Connection& c) {
    const Reply<xcb_xkb_use_extension_reply> xkb(
        c.get(), xcb_xkb_use_extension(c.get(), XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION));
    if (!xkb || !xkb->supported)
        return std::nullopt;
    const Reply<xcb_xkb_per_client_flags_reply> flags(c.get(),
        xcb_xkb_per_client_flags(c.get(), XCB_XKB_ID_USE_CORE_KBD,
            XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0,
            0, 0));
    static_cast<void>(flags.get());
    xcb_xkb_select_events_details_t details {};
    details.affectState = XCB_XKB_STATE_PART_MODIFIER_LATCH | XCB_XKB_STATE_PART_MODIFIER_LOCK;
    details.stateDetails = details.affectState;
    c.ignoreErrors(xcb_xkb_select_events_aux_checked(
        c.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, 0, &details));
    return xcb_get_extension_data(c.get(), &xcb_xkb_id)->first_event;
}

// The modifier bits XKB holds without a key: latched and locked.
std::uint16_t latchedOrLocked(const Reply<xcb_xkb_get_state_reply>& state) {
    return state ? static_cast<std::uint16_t>(state->latchedMods | state->lockedMods) : 0;
}

} // namespace

X11KeyEventSource::X11KeyEventSource(std::string displayName, std::shared_ptr<X11Connection> timeKeeper)
    : m_displayName(std::move(displayName))
    , m_timeKeeper(std::move(timeKeeper)) {
}

X11KeyEventSource::~X11KeyEventSource() {
    stop();
}

std::optional<KeyGrabFailure> X11KeyEventSource::start(
    const std::vector<KeyCombination>& combinations, Client client) {
    if (isStarted())
        return std::nullopt;
    std::shared_ptr<X11Connection> connection = X11Connection::open(m_displayName);
    if (!connection)
        return KeyGrabFailure {std::nullopt, "The X display cannot be opened."};
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return KeyGrabFailure {std::nullopt, "The keyboard thread cannot be set up."};
    m_connection = std::move(connection);
    m_wakeFd = wakeFd;
    if (auto failure = grabCombinations(combinations)) {
        xcb_ungrab_key(m_connection->get(), XCB_GRAB_ANY, m_connection->root(), XCB_MOD_MASK_ANY);
        // Let go before returning, not only once the server notices the disconnection.
        m_connection->sync();
        m_connection.reset();
        close(m_wakeFd);
        m_wakeFd = -1;
        return failure;
    }
    m_xkbEvent = useXkb(*m_connection);
    const Reply<xcb_get_modifier_mapping_reply> mapping(
        m_connection->get(), xcb_get_modifier_mapping(m_connection->get()));
    m_modifierMap = mapping ? modifierMap(*mapping.get()) : ModifierMap {};
    m_latchedOrLocked = m_xkbEvent ? latchedOrLocked({m_connection->get(),
                            xcb_xkb_get_state(m_connection->get(), XCB_XKB_ID_USE_CORE_KBD)})
                                   : 0;
    m_keysDown.reset();
    m_lastReported = {};
    m_hasKeyboard = false;
    m_lastKeyTime = XCB_CURRENT_TIME;
    m_pendingActivation = XCB_NONE;
    m_isStopping = false;
    m_isGrabCheckDue = false;
    m_client = std::move(client);
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), std::string(threadName).substr(0, threadNameLimit).c_str());
    return std::nullopt;
}

std::optional<KeyGrabFailure> X11KeyEventSource::setCombinations(
    const std::vector<KeyCombination>& combinations) {
    if (!isStarted())
        return std::nullopt;
    std::optional<KeyGrabFailure> failure = grabCombinations(combinations);
    // The replies were read here, and key events that came with them now wait in xcb's queue,
    // where the tap thread's poll() cannot see them: an Alt release among them would keep the
    // keyboard grabbed until the next key.
    wake();
    return failure;
}

std::optional<KeyGrabFailure> X11KeyEventSource::grabCombinations(
    const std::vector<KeyCombination>& combinations) {
    const X11Connection& c = *m_connection;
    xcb_ungrab_key(c.get(), XCB_GRAB_ANY, c.root(), XCB_MOD_MASK_ANY);

    const KeyboardMapping mapping(c);
    const Reply<xcb_get_modifier_mapping_reply> modifierReply(c.get(), xcb_get_modifier_mapping(c.get()));
    std::uint16_t numLock = 0;
    if (modifierReply) {
        const ModifierMap modifiers = modifierMap(*modifierReply.get());
        for (const xcb_keycode_t key : mapping.keyCodesOf(numLockKeysym))
            numLock |= modifiers.maskOf(key);
    }
    const std::set<std::uint16_t> lockVariants {
        0, XCB_MOD_MASK_LOCK, numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};

    struct Pending {
        KeyCombination combination;
        xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    std::optional<KeyGrabFailure> failure;
    for (const KeyCombination& combination : combinations) {
        const std::optional<std::uint8_t> xKey = XkbKeyCodes::xKeyCode(combination.keyCode);
        if (!xKey) {
            if (!failure)
                failure = KeyGrabFailure {combination,
                    "This keyboard has no key with virtual key code " + std::to_string(combination.keyCode)
                        + "."};
            continue;
        }
        for (const std::uint16_t locks : lockVariants) {
            const auto modifiers
                = static_cast<std::uint16_t>(stateFromModifiers(combination.modifiers) | locks);
            pending.push_back({combination,
                xcb_grab_key_checked(
                    c.get(), 0, c.root(), modifiers, *xKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    // Once a later request is answered, so is every grab: the checks below do not wait, and the
    // round trip keeps to the calling thread's reply deadline.
    if (!c.sync()) {
        for (const Pending& grab : pending)
            xcb_discard_reply(c.get(), grab.cookie.sequence);
        return KeyGrabFailure {std::nullopt,
            c.hasError() ? "The connection to the X display was lost."
                         : "The X display did not answer in time."};
    }
    for (const Pending& grab : pending) {
        const XcbPointer<xcb_generic_error_t> error(xcb_request_check(c.get(), grab.cookie));
        if (!error || failure)
            continue;
        const std::string keys = describe(grab.combination, mapping);
        failure = KeyGrabFailure {grab.combination,
            error->error_code == badAccess
                ? "Another application already uses " + keys + "."
                : keys + " cannot be grabbed (X error " + std::to_string(error->error_code) + ")."};
    }
    if (c.hasError() && !failure)
        failure = KeyGrabFailure {std::nullopt, "The connection to the X display was lost."};
    return failure;
}

void X11KeyEventSource::updateKeyboardGrab() {
    if (!isStarted())
        return;
    m_isGrabCheckDue = true;
    wake();
}

void X11KeyEventSource::stop() {
    if (!isStarted())
        return;
    // The thread looks at the flag before every wait, so it ends even if it has not waited yet.
    m_isStopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    m_threadID = std::thread::id();
    const X11Connection& c = *m_connection;
    xcb_ungrab_keyboard(c.get(), XCB_CURRENT_TIME);
    xcb_ungrab_key(c.get(), XCB_GRAB_ANY, c.root(), XCB_MOD_MASK_ANY);
    // The grabs are gone when stop() returns, not only once the server notices the disconnection.
    c.sync();
    m_connection.reset();
    close(m_wakeFd);
    m_wakeFd = -1;
    m_client = {};
}

bool X11KeyEventSource::activateWindow(std::uint32_t window) {
    if (!isStarted() || window == XCB_NONE)
        return false;
    if (std::this_thread::get_id() == m_threadID.load()) {
        sendActivation(window);
        return true;
    }
    m_pendingActivation = window;
    wake();
    return true;
}

void X11KeyEventSource::sendActivation(xcb_window_t window) {
    // Requests are kept on the shared connection, where the focus checks' repeated requests go.
    requestActivation(*m_connection, window, m_lastKeyTime, m_timeKeeper ? *m_timeKeeper : *m_connection);
    SwitchTrace::shared().step("request sent");
}

void X11KeyEventSource::wake() {
    const std::uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
}

void X11KeyEventSource::run() {
    m_threadID = std::this_thread::get_id();
    xcb_connection_t* c = m_connection->get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_isStopping) {
        bool isBusy = false;
        if (const xcb_window_t window = m_pendingActivation.exchange(XCB_NONE))
            sendActivation(window);
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            const XcbPointer<xcb_generic_event_t> event(raw);
            isBusy = true;
            const std::uint8_t type = event->response_type & 0x7f;
            if (m_xkbEvent && type == *m_xkbEvent) {
                handleXkbEvent(*event);
                continue;
            }
            if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
                continue;
            const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(*event);
            SwitchTrace::shared().keyRead();
            m_lastKeyTime = key.time;
            if (m_timeKeeper)
                m_timeKeeper->noteServerTime(key.time);
            handleKeyEvent({type == XCB_KEY_PRESS, key.detail, key.state});
        }
        if (m_connection->hasError())
            return;
        if (m_isGrabCheckDue.exchange(false)) {
            settleKeyboardGrab();
            isBusy = true;
        }
        // Requests with replies may have queued events inside xcb, where poll() cannot see them.
        if (isBusy)
            continue;
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        std::uint64_t wakes = 0;
        while (read(m_wakeFd, &wakes, sizeof wakes) < 0 && errno == EINTR) { }
    }
}

void X11KeyEventSource::handleKeyEvent(const XKeyEvent& event) {
    if (const std::optional<KeyInput> input = translate(event, m_modifierMap, m_keysDown, m_latchedOrLocked))
        deliver(*input);
}

void X11KeyEventSource::handleXkbEvent(const xcb_generic_event_t& event) {
    // Every XKB event has its kind in the second byte, where core events have their detail.
    const auto& state = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
    if (state.xkbType != XCB_XKB_STATE_NOTIFY)
        return;
    if (m_timeKeeper)
        m_timeKeeper->noteServerTime(state.time);
    m_latchedOrLocked = static_cast<std::uint16_t>(state.latchedMods | state.lockedMods);
    // The base modifiers are those of the keys down, whether or not the tap holds the keyboard.
    const std::uint16_t now = static_cast<std::uint16_t>(state.baseMods | m_latchedOrLocked);
    if (const std::optional<KeyInput> change = missedModifierChange(m_lastReported, now, m_modifierMap))
        deliver(*change);
}

void X11KeyEventSource::deliver(const KeyInput& input) {
    m_lastReported = input.modifiers;
    m_client.onKey(input);
    settleKeyboardGrab();
}

void X11KeyEventSource::settleKeyboardGrab() {
    // Taking the keyboard can reveal a missed release, which can make the client let it go again:
    // two rounds settle it, the third only guards against a client that keeps changing its mind.
    for (int round = 0; round < 3; ++round) {
        const bool wantsKeyboard = m_client.wantsKeyboard();
        if (wantsKeyboard == m_hasKeyboard)
            return;
        xcb_connection_t* c = m_connection->get();
        if (!wantsKeyboard) {
            xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
            xcb_flush(c);
            m_hasKeyboard = false;
            m_keysDown.reset();
            return;
        }
        // Sent together, so the mapping and the keys are read as they are once the grab is in place.
        const Reply<xcb_grab_keyboard_reply> grab(c,
            xcb_grab_keyboard(
                c, 0, m_connection->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const Reply<xcb_get_modifier_mapping_reply> mapping(c, xcb_get_modifier_mapping(c));
        const Reply<xcb_query_keymap_reply> keymap(c, xcb_query_keymap(c));
        Reply<xcb_xkb_get_state_reply> xkbState;
        if (m_xkbEvent)
            xkbState = {c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD)};
        m_hasKeyboard = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
        if (mapping)
            m_modifierMap = modifierMap(*mapping.get());
        if (!keymap)
            return;
        m_keysDown = keysDown(*keymap.get());
        if (xkbState)
            m_latchedOrLocked = latchedOrLocked(xkbState);
        const std::optional<KeyInput> missed = missedModifierChange(
            m_lastReported, m_modifierMap.stateOf(m_keysDown) | m_latchedOrLocked, m_modifierMap);
        if (!m_hasKeyboard)
            m_keysDown.reset();
        if (!missed)
            return;
        m_lastReported = missed->modifiers;
        m_client.onKey(*missed);
    }
}

} // namespace velmora::x11
