// A wl_keyboard's events in the key model.
#include "platform/wayland/WaylandKeyboard.h"

#include "platform/XkbKeyCodes.h"

#include <algorithm>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

namespace velmora::wayland {

namespace {

// Wayland's key codes are evdev's; xkb's are those plus 8.
constexpr std::uint32_t xkbOffset = 8;

// The real modifiers that a key typing `keysym` sets in this keymap, found by pressing it in a
// state of its own; else those of the modifier called `fallbackName`. Keymaps differ in which
// bit Alt or Super is.
xkb_mod_mask_t maskOf(
    xkb_keymap* keymap, std::initializer_list<xkb_keysym_t> keysyms, const char* fallbackName) {
    // Stays 0 when no key matches or the matching keys set no modifier, which is what leads to the
    // lookup by name below.
    xkb_mod_mask_t mask = 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
         ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        // Only a key with exactly one symbol at the first level of the first layout counts, which
        // also makes `syms[0]` valid to read.
        if (count != 1 || std::find(keysyms.begin(), keysyms.end(), syms[0]) == keysyms.end())
            continue;
        // A fresh state for each key keeps one key's modifiers out of the next key's reading. The
        // results are joined, so a left and a right key that set different bits both end up in the
        // mask.
        xkb_state* scratch = xkb_state_new(keymap);
        if (!scratch)
            break;
        xkb_state_update_key(scratch, code, XKB_KEY_DOWN);
        mask |= xkb_state_serialize_mods(scratch, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(scratch);
    }
    if (mask != 0)
        return mask;
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, fallbackName);
    // An index of 3 gives the mask 8. A name the keymap lacks gives 0, which readModifiers() can
    // never find active.
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t {1} << index;
}

} // namespace

// The context may come out null. Then setKeymap() refuses each text and the object stays without a
// keymap.
WaylandKeyboard::WaylandKeyboard()
    : m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
}

// The unref functions take null, so an object that never got a keymap needs no checks here.
WaylandKeyboard::~WaylandKeyboard() {
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

bool WaylandKeyboard::setKeymap(std::uint32_t format, int fd, std::uint32_t size) {
    // The descriptor belongs to this call, so the early returns close it too.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || size > maximumKeymapSize) {
        close(fd);
        return false;
    }
    // Pages of the mapping past the file's end cannot be read (SIGBUS): the file must have the size.
    struct stat file { };
    if (fstat(fd, &file) != 0 || file.st_size < static_cast<off_t>(size)) {
        close(fd);
        return false;
    }
    // Private mapping: the compositor may hand the same file to every client, read-only.
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // A mapping outlives its descriptor, so one close here serves both the failed and the
    // successful mapping.
    close(fd);
    if (data == MAP_FAILED)
        return false;
    const char* text = static_cast<const char*>(data);
    // The text ends at its terminating zero, which the size counts; a file without one is read
    // to its end.
    std::size_t length = 0;
    // With a size of 5 and the bytes `abc`, zero, `x`, the length is 3.
    while (length < size && text[length] != '\0')
        ++length;
    const bool isSet = setKeymap(std::string(text, length));
    munmap(data, size);
    return isSet;
}

bool WaylandKeyboard::setKeymap(const std::string& text) {
    if (!m_context)
        return false;
    // The new keymap and state are complete before the old pair is released, so a failure at
    // either step leaves the old pair in use.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(
        m_context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return false;
    xkb_state* state = xkb_state_new(keymap);
    if (!state) {
        xkb_keymap_unref(keymap);
        return false;
    }
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    m_state = state;
    // The bits belong to one keymap, so they are found anew with each; old masks would make
    // readModifiers() test the wrong bits.
    m_alt = maskOf(keymap, {XKB_KEY_Alt_L, XKB_KEY_Alt_R}, XKB_MOD_NAME_ALT);
    m_shift = maskOf(keymap, {XKB_KEY_Shift_L, XKB_KEY_Shift_R}, XKB_MOD_NAME_SHIFT);
    m_control = maskOf(keymap, {XKB_KEY_Control_L, XKB_KEY_Control_R}, XKB_MOD_NAME_CTRL);
    m_logo = maskOf(keymap, {XKB_KEY_Super_L, XKB_KEY_Super_R}, XKB_MOD_NAME_LOGO);
    m_reportModifiers = true;
    return true;
}

void WaylandKeyboard::enter(std::span<const std::uint32_t> keys) {
    m_down.reset();
    // Codes of 768 and above are skipped, since the bitset throws when asked to set a bit outside
    // its range.
    for (const std::uint32_t key : keys)
        if (key < m_down.size())
            m_down.set(key);
    m_reportModifiers = true;
}

void WaylandKeyboard::leave() {
    m_down.reset();
}

// True when any first-level symbol of the key is a modifier. The range from Shift_L to Hyper_R
// also holds Control, Caps Lock, Meta, Alt and Super; the level shifts, Mode_switch and Num Lock
// lie outside it and are named one by one.
bool WaylandKeyboard::isModifierKey(std::uint32_t key) const {
    if (!m_keymap)
        return false;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(m_keymap, key + xkbOffset, 0, 0, &syms);
    for (int i = 0; i < count; ++i) {
        const xkb_keysym_t sym = syms[i];
        if ((sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || sym == XKB_KEY_ISO_Level3_Shift
            || sym == XKB_KEY_ISO_Level5_Shift || sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock)
            return true;
    }
    return false;
}

std::optional<KeyInput> WaylandKeyboard::key(std::uint32_t key, bool isPressed) {
    // Read before the bit changes: two presses of key 30 without a release between them give
    // false, then true, and the second `down` is marked as a repeat.
    const bool wasDown = key < m_down.size() && m_down.test(key);
    if (key < m_down.size())
        m_down.set(key, isPressed);
    // The table takes 8-bit xkb codes, so key 247 (255 in xkb) is the last one looked up.
    const std::optional<std::uint16_t> keyCode = key + xkbOffset <= 0xFF
        ? XkbKeyCodes::virtualKeyCode(static_cast<std::uint8_t>(key + xkbOffset))
        : std::nullopt;
    if (isModifierKey(key)) {
        // Kept for the `flagsChanged` that modifiers() builds; 0 stands for a modifier key without
        // a code in the key model.
        m_lastModifierKey = keyCode.value_or(0);
        return std::nullopt;
    }
    if (!keyCode)
        return std::nullopt;
    if (!isPressed)
        return KeyInput {KeyInput::Kind::up, *keyCode, m_modifiers, false};
    return KeyInput {KeyInput::Kind::down, *keyCode, m_modifiers, wasDown};
}

std::optional<KeyInput> WaylandKeyboard::modifiers(
    std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    if (!m_state)
        return std::nullopt;
    // The event carries one group, passed as the locked layout with the other two left at 0. The
    // state is updated even when no event results, so text() follows Caps Lock and layout changes.
    xkb_state_update_mask(m_state, depressed, latched, locked, 0, 0, group);
    const KeyModifiers now = readModifiers();
    if (now == m_modifiers && !m_reportModifiers)
        return std::nullopt;
    m_modifiers = now;
    m_reportModifiers = false;
    return KeyInput {KeyInput::Kind::flagsChanged, m_lastModifierKey, now, false};
}

KeyModifiers WaylandKeyboard::readModifiers() const {
    // A latched or locked modifier (sticky keys) counts as held, as on X11.
    const xkb_mod_mask_t effective = xkb_state_serialize_mods(m_state, XKB_STATE_MODS_EFFECTIVE);
    const auto isActive = [effective](xkb_mod_mask_t mask) { return (effective & mask) != 0; };
    KeyModifiers held;
    if (isActive(m_alt))
        held.insert(KeyModifiers::option);
    if (isActive(m_shift))
        held.insert(KeyModifiers::shift);
    if (isActive(m_control))
        held.insert(KeyModifiers::control);
    if (isActive(m_logo))
        held.insert(KeyModifiers::command);
    return held;
}

std::string WaylandKeyboard::text(std::uint32_t key) const {
    if (!m_state)
        return {};
    char buffer[64];
    const int length = xkb_state_key_get_utf8(m_state, key + xkbOffset, buffer, sizeof(buffer));
    // The returned length is the one needed, even when the buffer was too small. At 64 or more the
    // text was cut, so nothing is returned instead of a part.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer))
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace velmora::wayland
