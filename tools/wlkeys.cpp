// wlkeys: types keys into a Wayland compositor through a virtual keyboard, for the tests.
//
//   wlkeys [--modifiers-only] STEP...
//
// Each step is one of
//   NAME          press and release the key whose keysym is NAME (tab, Escape, a, Return, ...)
//   NAME:down     press it;  NAME:up  release it
//   wait:MS       wait MS milliseconds
//   cue           wait for a line on standard input (or its end), so that a test holds keys down
//                 for as long as it needs
//   stamp         print "stamp MICROSECONDS" (the wall clock, as bash's $EPOCHREALTIME) once the
//                 keys before it have been sent, for timings
// where the modifier names alt, shift, ctrl and super stand for their left keys. Modifier keys
// change the modifier state the compositor is told about; with --modifiers-only they send that
// state alone, without the key event, as some injectors do.
#include "platform/wayland/WaylandConnection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

using velmora::wayland::WaylandConnection;

// Turns command-line words into key events on a virtual keyboard. Every word is parsed into a Step
// before the compositor is contacted, so a mistyped word sends nothing at all. The keymap that
// resolves names to key codes is also the one uploaded, which makes the codes mean the same at
// both ends. While the steps run, a local xkb state follows each press and release, and the
// modifier masks sent to the compositor are read from it. Keys are flushed as they go, and waits
// and cues first let the compositor catch up.
struct Step {
    enum class Kind { tap, down, up, wait, cue, stamp };
    Kind kind = Kind::tap;
    xkb_keycode_t keyCode = 0;
    int milliseconds = 0;
};

// Names not listed pass through unchanged, to be looked up as keysyms.
std::string keysymName(std::string_view name) {
    if (name == "alt")
        return "Alt_L";
    if (name == "shift")
        return "Shift_L";
    if (name == "ctrl" || name == "control")
        return "Control_L";
    if (name == "super")
        return "Super_L";
    return std::string(name);
}

// The first key that types `keysym` at its first level, else at any level.
std::optional<xkb_keycode_t> keyCodeOf(xkb_keymap* keymap, xkb_keysym_t keysym) {
    // The fallback for symbols that need a modifier. On the us layout A sits on the second level
    // of the a key, so A resolves to that key, and the caller must hold shift to type the capital.
    std::optional<xkb_keycode_t> anyLevel;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
         ++code) {
        // Only layout 0 is searched, which is enough for the single layout that main compiles. A
        // key without symbols has no levels and is passed over.
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] != keysym)
                    continue;
                if (level == 0)
                    return code;
                if (!anyLevel)
                    anyLevel = code;
            }
        }
    }
    return anyLevel;
}

// Gives no value for a word that is neither a step nor a key of the keymap. The fixed words come
// first, then the suffix is split off, and what is left is looked up as a key.
std::optional<Step> parseStep(std::string_view text, xkb_keymap* keymap) {
    Step step;
    if (text == "stamp" || text == "cue") {
        step.kind = text == "stamp" ? Step::Kind::stamp : Step::Kind::cue;
        return step;
    }
    std::string_view name = text;
    // Splits at the last colon: alt:down becomes alt and down. A colon in first place is not a
    // separator, so the word stays whole.
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos && colon > 0) {
        name = text.substr(0, colon);
        const std::string_view suffix = text.substr(colon + 1);
        if (name == "wait") {
            const auto [end, error]
                = std::from_chars(suffix.data(), suffix.data() + suffix.size(), step.milliseconds);
            // wait:250 gives 250. An empty or overflowing number sets error, 5s stops before the
            // end, and -1 parses but is negative; all are refused.
            if (error != std::errc() || end != suffix.data() + suffix.size() || step.milliseconds < 0)
                return std::nullopt;
            step.kind = Step::Kind::wait;
            return step;
        }
        if (suffix == "down")
            step.kind = Step::Kind::down;
        else if (suffix == "up")
            step.kind = Step::Kind::up;
        else
            return std::nullopt;
    }
    const std::string symbol = keysymName(name);
    // The exact spelling goes first because a and A are different keysyms. Only when it is unknown
    // is case ignored, which lets tab find Tab.
    xkb_keysym_t keysym = xkb_keysym_from_name(symbol.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol)
        keysym = xkb_keysym_from_name(symbol.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    const std::optional<xkb_keycode_t> code = keyCodeOf(keymap, keysym);
    if (!code)
        return std::nullopt;
    step.keyCode = *code;
    return step;
}

// The keymap as text in a sealed anonymous file, for the compositor to map.
int keymapFile(const std::string& text) {
    // The caller owns the returned descriptor; -1 stands for any failure, with nothing left open.
    const int fd = memfd_create("wlkeys-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const char* data = text.c_str();
    // The extra byte is the terminating zero, which main also counts in the size it announces.
    std::size_t left = text.size() + 1;
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        // An interrupted write is tried again and a short one continues from where it stopped. A
        // result of 0 counts as failure, or the loop might never end.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            close(fd);
            return -1;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return fd;
}

// Milliseconds on a clock that is never set back. The 32-bit value wraps after about 49.7 days, so
// only differences between stamps mean anything.
std::uint32_t now() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int usage() {
    std::fputs(
        "usage: wlkeys [--modifiers-only] STEP...   (STEP: NAME, NAME:down, NAME:up, wait:MS, cue, stamp)\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool modifiersOnly = false;
    std::vector<std::string_view> words;
    // The option is recognised at any position and applies to all steps, including those before
    // it.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--modifiers-only")
            modifiersOnly = true;
        else
            words.push_back(word);
    }
    if (words.empty())
        return usage();

    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    // The layout is fixed, so a name gives the same key whatever layout the user has configured.
    const xkb_rule_names names {"evdev", "pc105", "us", "", ""};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr,
        xkb_keymap_unref);
    if (!keymap) {
        std::fputs("wlkeys: no xkb keymap for the us layout\n", stderr);
        return 1;
    }
    std::vector<Step> steps;
    for (const std::string_view word : words) {
        const std::optional<Step> step = parseStep(word, keymap.get());
        if (!step) {
            std::fprintf(
                stderr, "wlkeys: no such key or step '%.*s'\n", static_cast<int>(word.size()), word.data());
            return usage();
        }
        steps.push_back(*step);
    }

    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!connection) {
        std::fputs("wlkeys: no Wayland compositor (WAYLAND_DISPLAY)\n", stderr);
        return 1;
    }
    if (!connection->virtualKeyboardManager() || !connection->seat()) {
        std::fputs("wlkeys: the compositor offers no virtual keyboard\n", stderr);
        return 1;
    }
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection->virtualKeyboardManager(), connection->seat());

    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
    const int fd = text ? keymapFile(text.get()) : -1;
    if (fd < 0) {
        std::fputs("wlkeys: cannot hand the keymap over\n", stderr);
        return 1;
    }
    // The size includes the terminating zero. The descriptor can be closed right after, since
    // libwayland sends a duplicate.
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
        static_cast<std::uint32_t>(std::strlen(text.get()) + 1));
    close(fd);
    // Lets the compositor take in the keymap before the first key is sent.
    wl_display_roundtrip(connection->display());

    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
        xkb_state_new(keymap.get()), xkb_state_unref);
    // The state is updated first, and the components it reports as changed decide whether the key
    // counts as a modifier: Alt_L changes the depressed mask, a plain letter changes none. Alt_L,
    // 64 to xkb, goes out as 56.
    const auto send = [&](xkb_keycode_t code, bool isPress) {
        const bool isModifier = xkb_state_update_key(state.get(), code, isPress ? XKB_KEY_DOWN : XKB_KEY_UP)
            & (XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LATCHED | XKB_STATE_MODS_LOCKED);
        // Wayland's key codes are evdev's, eight below xkb's.
        if (!isModifier || !modifiersOnly)
            zwp_virtual_keyboard_v1_key(keyboard, now(), code - 8,
                isPress ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // Read after the update, so the masks already include this key: alt:down sends the Alt bit
        // set, alt:up sends it cleared.
        if (isModifier)
            zwp_virtual_keyboard_v1_modifiers(keyboard,
                xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED),
                xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED),
                xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED),
                xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
        // Writes the requests out without waiting for an answer, which keeps the delay between
        // keys small.
        wl_display_flush(connection->display());
    };
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Kind::wait:
            // Without the round trip the wait would start while the compositor might still be
            // working on the earlier keys.
            wl_display_roundtrip(connection->display());
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            break;
        case Step::Kind::cue: {
            wl_display_roundtrip(connection->display());
            int c = 0;
            // Reads one line, so each cue uses up one; at the end of input this and later cues
            // return at once.
            while ((c = std::getchar()) != EOF && c != '\n') { }
            break;
        }
        case Step::Kind::tap:
            // Press and release follow each other without a pause; a test that needs the key held
            // uses down, wait and up.
            send(step.keyCode, true);
            send(step.keyCode, false);
            break;
        case Step::Kind::down:
            send(step.keyCode, true);
            break;
        case Step::Kind::up:
            send(step.keyCode, false);
            break;
        // Uses the wall clock, unlike now(), so that the number can be compared with times taken
        // in other processes.
        case Step::Kind::stamp:
            std::printf("stamp %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                                           .count()));
            break;
        }
    }
    // Every event has reached the compositor before the keyboard goes.
    wl_display_roundtrip(connection->display());
    zwp_virtual_keyboard_v1_destroy(keyboard);
    // Carries the destroy request over as well, and lets an error it raises arrive before the exit
    // status is chosen.
    wl_display_roundtrip(connection->display());
    return connection->hasError() ? 1 : 0;
}
