// testwin: an X client for tests that opens windows with chosen properties and logs the keys it receives.
//
// usage: testwin [window options] [--next [window options]]...
//   --title TEXT          _NET_WM_NAME and WM_NAME, UTF-8 (default "testwin")
//   --no-net-wm-name      set WM_NAME only
//   --legacy-wm-name      set WM_NAME only, as an Xlib client (xterm) in a UTF-8 locale does: STRING
//                         when Latin-1 holds the title, else COMPOUND_TEXT
//   --type TYPE           _NET_WM_WINDOW_TYPE: normal, dialog, utility, toolbar, splash, menu, dock,
//                         desktop, notification, unknown (a type no desktop defines), or none for
//                         no property (default normal)
//   --transient           WM_TRANSIENT_FOR the previous window of this client (else the root)
//   --skip-taskbar        _NET_WM_STATE_SKIP_TASKBAR
//   --size WxH            (default 400x300)
//   --position X,Y        place the window there instead of letting the window manager choose
//   --desktop N|all       _NET_WM_DESKTOP, counted from 0; all = every desktop
//   --minimized           start iconic
//   --fullscreen          start full screen
//   --pid N | --no-pid    _NET_WM_PID (default: this process's id)
//   --class INSTANCE,CLASS  WM_CLASS (default testwin,Testwin)
//   --client-machine HOST   WM_CLIENT_MACHINE (default this host's name)
//   --color RRGGBB        background colour (default 3366cc)
//   --count N             open N windows with these options (default 1)
//   --no-input            WM_HINTS input False: the window never wants the focus set on it
//   --take-focus          WM_TAKE_FOCUS in WM_PROTOCOLS; with --no-input the client focuses the
//                         window itself when told to (ICCCM's globally active input)
//
// Standard output, one line per event, flushed at once:
//   ready <window>                         the window is shown (if minimised or on another
//                                          desktop: in the window manager's client list)
//   press|release <keycode> <keysym> <state> <window>   a key event, keysym at level 0
//   closed <window>                        after WM_DELETE_WINDOW; the last close exits
//   take-focus <window> <time>             a WM_TAKE_FOCUS message arrived
// Windows are decimal ids. The process stays until killed or until its last window is closed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace {

struct WindowOptions {
    std::string title = "testwin";
    bool setsNetWmName = true;
    bool isLegacyWmName = false;
    std::string type = "normal";
    std::uint16_t width = 400;
    std::uint16_t height = 300;
    std::optional<std::pair<std::int16_t, std::int16_t>> position;
    std::optional<std::uint32_t> desktop;
    bool isMinimized = false;
    bool isFullScreen = false;
    bool isTransient = false;
    bool skipsTaskbar = false;
    std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(getpid());
    std::optional<std::string> clientMachine;
    std::string instanceName = "testwin";
    std::string className = "Testwin";
    std::uint32_t color = 0x3366cc;
    std::uint32_t count = 1;
    bool takesInput = true;
    bool takesFocus = false;
};

struct ShownWindow {
    xcb_window_t id = 0;
    bool isShown = true;
    bool isReady = false;
    bool focusesItself = false;
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr, "testwin: %s (see the top of tools/testwin.cpp for the options)\n", problem);
    std::exit(2);
}

std::uint32_t number(const char* text, int base = 10) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, base);
    if (end == text || *end != '\0')
        usage("not a number");
    return static_cast<std::uint32_t>(value);
}

std::vector<WindowOptions> parse(int argc, char** argv) {
    std::vector<WindowOptions> windows(1);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage("missing value");
            return argv[++i];
        };
        WindowOptions& w = windows.back();
        if (option == "--next") {
            windows.emplace_back();
        } else if (option == "--title") {
            w.title = value();
        } else if (option == "--no-net-wm-name") {
            w.setsNetWmName = false;
        } else if (option == "--legacy-wm-name") {
            w.setsNetWmName = false;
            w.isLegacyWmName = true;
        } else if (option == "--type") {
            w.type = value();
        } else if (option == "--size") {
            unsigned width = 0, height = 0;
            if (std::sscanf(value(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0)
                usage("size must be WxH");
            w.width = static_cast<std::uint16_t>(width);
            w.height = static_cast<std::uint16_t>(height);
        } else if (option == "--position") {
            int x = 0, y = 0;
            if (std::sscanf(value(), "%d,%d", &x, &y) != 2)
                usage("position must be X,Y");
            w.position = std::pair {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        } else if (option == "--desktop") {
            const char* desktop = value();
            w.desktop = std::strcmp(desktop, "all") == 0 ? 0xFFFFFFFFu : number(desktop);
        } else if (option == "--minimized") {
            w.isMinimized = true;
        } else if (option == "--fullscreen") {
            w.isFullScreen = true;
        } else if (option == "--transient") {
            w.isTransient = true;
        } else if (option == "--skip-taskbar") {
            w.skipsTaskbar = true;
        } else if (option == "--pid") {
            w.pid = number(value());
        } else if (option == "--no-pid") {
            w.pid.reset();
        } else if (option == "--class") {
            const std::string both = value();
            const auto comma = both.find(',');
            if (comma == std::string::npos)
                usage("class must be INSTANCE,CLASS");
            w.instanceName = both.substr(0, comma);
            w.className = both.substr(comma + 1);
        } else if (option == "--client-machine") {
            w.clientMachine = value();
        } else if (option == "--color") {
            w.color = number(value(), 16);
        } else if (option == "--no-input") {
            w.takesInput = false;
        } else if (option == "--take-focus") {
            w.takesFocus = true;
        } else if (option == "--count") {
            w.count = number(value());
            if (w.count == 0)
                usage("count must be at least 1");
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    return windows;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name);

// A text property's type and bytes.
struct Text {
    std::string type;
    std::string bytes;
};

// The title in the encoding Xlib gives an older client's WM_NAME (XStdICCTextStyle).
Text legacyName(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display || !std::setlocale(LC_CTYPE, "C.UTF-8"))
        usage("no display or no C.UTF-8 locale for --legacy-wm-name");
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty property {};
    if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &property) != Success)
        usage("the title has no legacy encoding");
    char* type = XGetAtomName(display, property.encoding);
    Text text {type, std::string(reinterpret_cast<const char*>(property.value), property.nitems)};
    XFree(type);
    XFree(property.value);
    XCloseDisplay(display);
    return text;
}

std::optional<xcb_atom_t> windowType(const xcb_ewmh_connection_t& ewmh, const std::string& type) {
    if (type == "unknown")
        return intern(ewmh.connection, "_VELMORA_TEST_WINDOW_TYPE_UNKNOWN");
    const std::pair<const char*, xcb_atom_t> types[] = {
        {"normal", ewmh._NET_WM_WINDOW_TYPE_NORMAL},
        {"dialog", ewmh._NET_WM_WINDOW_TYPE_DIALOG},
        {"utility", ewmh._NET_WM_WINDOW_TYPE_UTILITY},
        {"toolbar", ewmh._NET_WM_WINDOW_TYPE_TOOLBAR},
        {"splash", ewmh._NET_WM_WINDOW_TYPE_SPLASH},
        {"menu", ewmh._NET_WM_WINDOW_TYPE_MENU},
        {"dock", ewmh._NET_WM_WINDOW_TYPE_DOCK},
        {"desktop", ewmh._NET_WM_WINDOW_TYPE_DESKTOP},
        {"notification", ewmh._NET_WM_WINDOW_TYPE_NOTIFICATION},
    };
    for (const auto& [name, atom] : types) {
        if (type == name)
            return atom;
    }
    if (type != "none")
        usage(("unknown window type " + type).c_str());
    return std::nullopt;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
}

xcb_window_t open(xcb_connection_t* c, xcb_ewmh_connection_t& ewmh, const xcb_screen_t& screen,
    xcb_atom_t deleteWindow, xcb_atom_t takeFocus, const WindowOptions& w, xcb_window_t previous) {
    const xcb_window_t id = xcb_generate_id(c);
    const std::uint32_t values[]
        = {w.color, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    const auto [x, y] = w.position.value_or(std::pair<std::int16_t, std::int16_t> {0, 0});
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen.root, x, y, w.width, w.height, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    const Text name = w.isLegacyWmName ? legacyName(w.title) : Text {"UTF8_STRING", w.title};
    xcb_icccm_set_wm_name(c, id, intern(c, name.type.c_str()), 8,
        static_cast<std::uint32_t>(name.bytes.size()), name.bytes.data());
    if (w.setsNetWmName)
        xcb_ewmh_set_wm_name(&ewmh, id, static_cast<std::uint32_t>(w.title.size()), w.title.data());

    // WM_CLASS is two NUL-terminated strings back to back.
    const std::string wmClass = w.instanceName + '\0' + w.className + '\0';
    xcb_icccm_set_wm_class(c, id, static_cast<std::uint32_t>(wmClass.size()), wmClass.data());

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string machine = w.clientMachine.value_or(host);
    xcb_icccm_set_wm_client_machine(
        c, id, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(machine.size()), machine.data());
    if (w.pid)
        xcb_ewmh_set_wm_pid(&ewmh, id, *w.pid);

    if (const auto type = windowType(ewmh, w.type)) {
        xcb_atom_t types[] = {*type};
        xcb_ewmh_set_wm_window_type(&ewmh, id, 1, types);
    }
    if (w.desktop)
        xcb_ewmh_set_wm_desktop(&ewmh, id, *w.desktop);
    std::vector<xcb_atom_t> states;
    if (w.isFullScreen)
        states.push_back(ewmh._NET_WM_STATE_FULLSCREEN);
    if (w.skipsTaskbar)
        states.push_back(ewmh._NET_WM_STATE_SKIP_TASKBAR);
    if (!states.empty())
        xcb_ewmh_set_wm_state(&ewmh, id, static_cast<std::uint32_t>(states.size()), states.data());
    if (w.isTransient)
        xcb_icccm_set_wm_transient_for(c, id, previous != XCB_NONE ? previous : screen.root);

    xcb_icccm_wm_hints_t hints {};
    xcb_icccm_wm_hints_set_input(&hints, w.takesInput ? 1 : 0);
    if (w.isMinimized)
        xcb_icccm_wm_hints_set_iconic(&hints);
    else
        xcb_icccm_wm_hints_set_normal(&hints);
    xcb_icccm_set_wm_hints(c, id, &hints);

    if (w.position) {
        xcb_size_hints_t size {};
        xcb_icccm_size_hints_set_position(&size, 1, x, y);
        xcb_icccm_size_hints_set_size(&size, 1, w.width, w.height);
        xcb_icccm_set_wm_normal_hints(c, id, &size);
    }

    xcb_atom_t protocols[] = {deleteWindow, takeFocus};
    xcb_icccm_set_wm_protocols(c, id, ewmh.WM_PROTOCOLS, w.takesFocus ? 2 : 1, protocols);

    xcb_map_window(c, id);
    return id;
}

void logKey(const char* kind, const xcb_key_press_event_t& event, xcb_key_symbols_t* symbols) {
    char name[64] = "NoSymbol";
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, event.detail, 0);
    if (keysym != XCB_NO_SYMBOL)
        xkb_keysym_get_name(keysym, name, sizeof name);
    std::printf("%s %u %s %u %u\n", kind, event.detail, name, event.state, event.event);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<WindowOptions> options = parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "testwin: cannot open the display\n");
        return 1;
    }
    xcb_ewmh_connection_t ewmh {};
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr)) {
        std::fprintf(stderr, "testwin: cannot intern the EWMH atoms\n");
        return 1;
    }
    const xcb_screen_t& screen = *ewmh.screens[screenNumber];
    const xcb_atom_t deleteWindow = intern(c, "WM_DELETE_WINDOW");
    const xcb_atom_t takeFocus = intern(c, "WM_TAKE_FOCUS");
    const std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(c), &xcb_key_symbols_free);

    const std::uint32_t rootEvents[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c, screen.root, XCB_CW_EVENT_MASK, rootEvents);
    std::uint32_t currentDesktop = 0;
    const bool knowsDesktop = xcb_ewmh_get_current_desktop_reply(
        &ewmh, xcb_ewmh_get_current_desktop(&ewmh, screenNumber), &currentDesktop, nullptr);
    std::vector<ShownWindow> windows;
    for (const WindowOptions& w : options) {
        const bool isOnCurrentDesktop
            = !knowsDesktop || !w.desktop || *w.desktop == 0xFFFFFFFFu || *w.desktop == currentDesktop;
        for (std::uint32_t i = 0; i < w.count; ++i) {
            windows.push_back({open(c, ewmh, screen, deleteWindow, takeFocus, w,
                                   windows.empty() ? XCB_NONE : windows.back().id),
                !w.isMinimized && isOnCurrentDesktop, false, w.takesFocus && !w.takesInput});
        }
    }
    // Only windows that are not shown wait for the client list (there may be a thousand windows).
    const bool waitsForClientList
        = std::any_of(windows.begin(), windows.end(), [](const ShownWindow& w) { return !w.isShown; });
    xcb_flush(c);

    auto find = [&](xcb_window_t id) {
        for (auto it = windows.begin(); it != windows.end(); ++it) {
            if (it->id == id)
                return it;
        }
        return windows.end();
    };
    auto markReady = [&](xcb_window_t id) {
        const auto it = find(id);
        if (it != windows.end() && !it->isReady) {
            it->isReady = true;
            std::printf("ready %u\n", id);
        }
    };

    while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
            logKey("press", *reinterpret_cast<xcb_key_press_event_t*>(raw), symbols.get());
            break;
        case XCB_KEY_RELEASE:
            logKey("release", *reinterpret_cast<xcb_key_release_event_t*>(raw), symbols.get());
            break;
        case XCB_MAPPING_NOTIFY:
            xcb_refresh_keyboard_mapping(symbols.get(), reinterpret_cast<xcb_mapping_notify_event_t*>(raw));
            break;
        case XCB_MAP_NOTIFY:
            markReady(reinterpret_cast<xcb_map_notify_event_t*>(raw)->window);
            break;
        case XCB_PROPERTY_NOTIFY: {
            // A window that starts minimised or on another desktop is not mapped; it is ready once
            // the window manager lists it.
            const auto& property = *reinterpret_cast<xcb_property_notify_event_t*>(raw);
            if (!waitsForClientList || property.window != screen.root
                || property.atom != ewmh._NET_CLIENT_LIST)
                break;
            xcb_ewmh_get_windows_reply_t list {};
            if (!xcb_ewmh_get_client_list_reply(
                    &ewmh, xcb_ewmh_get_client_list(&ewmh, screenNumber), &list, nullptr))
                break;
            for (std::uint32_t i = 0; i < list.windows_len; ++i) {
                const auto it = find(list.windows[i]);
                if (it != windows.end() && !it->isShown)
                    markReady(it->id);
            }
            xcb_ewmh_get_windows_reply_wipe(&list);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto& message = *reinterpret_cast<xcb_client_message_event_t*>(raw);
            const auto it = find(message.window);
            if (message.type != ewmh.WM_PROTOCOLS || it == windows.end())
                break;
            if (message.data.data32[0] == takeFocus) {
                const xcb_timestamp_t time = message.data.data32[1];
                std::printf("take-focus %u %u\n", it->id, time);
                if (it->focusesItself) {
                    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, it->id, time);
                    xcb_flush(c);
                }
                break;
            }
            if (message.data.data32[0] != deleteWindow)
                break;
            xcb_destroy_window(c, it->id);
            std::printf("closed %u\n", it->id);
            windows.erase(it);
            xcb_flush(c);
            if (windows.empty()) {
                xcb_ewmh_connection_wipe(&ewmh);
                xcb_disconnect(c);
                return 0;
            }
            break;
        }
        default:
            break;
        }
    }
    std::fprintf(stderr, "testwin: the display connection closed\n");
    return 1;
}
