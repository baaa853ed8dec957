// wltestwin: a Wayland client for tests that opens xdg toplevels with chosen titles and app ids
// and logs the keys it receives.
//
// usage: wltestwin [--title TEXT] [--app-id ID] [--count N] [--size WxH] [--color RRGGBB]
//   --title TEXT   the toplevel's title (default "wltestwin"); with --count, " N" is appended
//                  from the second window on
//   --app-id ID    the toplevel's app id (default "wltestwin")
//   --count N      open N windows (default 1)
//   --size WxH     the size it asks for when the compositor leaves it free (default 400x300)
//   --color RRGGBB the fill colour (default 3366cc)
//
// Standard input, one command a line, for the first window still open:
//   title TEXT     set its title
//   close          close it
//   open           open one more window with the options given (its title numbered as with --count)
//
// Standard output, one line per event, flushed at once (windows are counted from 0):
//   ready <window>                   the window was configured and has its first buffer
//   enter <window> | leave <window>  the keyboard entered or left it
//   press|release <keysym> <window>  a key, its keysym name with the current modifiers
//   closed <window>                  the compositor asked it to close (it is then destroyed)
// The process exits when its last window is closed or stdin and the compositor both go away.

#include "xdg-shell-client-protocol.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

struct Options {
    std::string title = "wltestwin";
    std::string appId = "wltestwin";
    int count = 1;
    int width = 400;
    int height = 300;
    // ARGB with the top byte as alpha. parse() sets the same 0xff on a given colour, so --color
    // ff0000 becomes 0xffff0000, an opaque red.
    std::uint32_t color = 0xff3366cc;
};

struct Window;

// Every listener but the windows' own gets a pointer to this as its data. The protocol objects
// stay null until onGlobal and onCapabilities fill them in.
struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    // Listeners hold raw Window pointers, so the windows live on the heap and stay put when the
    // vector grows. Closed windows keep their slot, which makes size() the next unused index.
    std::vector<std::unique_ptr<Window>> windows;
    Options options;
    // Index of the window with the keyboard, or -1 for none; onKey drops keys while it is -1.
    int focused = -1;
};

struct Window {
    Client* client = nullptr;
    int index = 0;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0;
    int height = 0;
    // The last size the compositor suggested; it takes effect only in onConfigure. Zero leaves
    // that dimension to the options.
    int pendingWidth = 0;
    int pendingHeight = 0;
    bool isReady = false;
    bool isOpen = true;
    // Non-null only while the sync is unanswered. Its listener data is this Window, so it has to
    // be destroyed before the Window goes.
    wl_callback* readySync = nullptr;

    // Handles windows still open at exit as well as closed ones, whose pointers closeWindow has
    // already nulled. xdg-shell demands the order: toplevel, then xdg_surface, then wl_surface.
    ~Window() {
        if (readySync)
            wl_callback_destroy(readySync);
        if (buffer)
            wl_buffer_destroy(buffer);
        if (toplevel)
            xdg_toplevel_destroy(toplevel);
        if (xdgSurface)
            xdg_surface_destroy(xdgSurface);
        if (surface)
            wl_surface_destroy(surface);
    }
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // A piped stdout is fully buffered, so without the flush a waiting test would not see the line
    // in time.
    std::fflush(stdout);
}

// A filled ARGB buffer of the window's size.
wl_buffer* makeBuffer(Client& client, int width, int height) {
    // Four bytes a pixel: 400x300 gives a stride of 1600, a size of 480000 and 120000 words to
    // fill.
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // A memory file has a descriptor that can be handed to the compositor. It starts empty, so it
    // must be given its size before it is mapped and written.
    const int fd = memfd_create("wltestwin", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) < 0)
        return nullptr;
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* words = static_cast<std::uint32_t*>(pixels);
    for (std::size_t i = 0; i < size / 4; ++i)
        words[i] = client.options.color;
    // The mapping is shared, so the pixels stay in the file after it is unmapped.
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
    // the descriptor when it queued the request, so both can be let go here.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Reached from the compositor's close event and from the "close" command; isOpen makes a second
// call do nothing. The Window itself stays in the vector, so later indices do not shift.
void closeWindow(Window& window) {
    if (!window.isOpen)
        return;
    window.isOpen = false;
    // Focus has to be dropped here: windowOf skips closed windows, so a later leave event could
    // not clear it.
    if (window.client->focused == window.index)
        window.client->focused = -1;
    say("closed " + std::to_string(window.index));
    // Dropping an unanswered sync keeps "ready" from being printed after "closed".
    if (window.readySync)
        wl_callback_destroy(window.readySync);
    window.readySync = nullptr;
    if (window.buffer)
        wl_buffer_destroy(window.buffer);
    window.buffer = nullptr;
    xdg_toplevel_destroy(window.toplevel);
    window.toplevel = nullptr;
    xdg_surface_destroy(window.xdgSurface);
    window.xdgSurface = nullptr;
    wl_surface_destroy(window.surface);
    window.surface = nullptr;
}

// The callback fires once. Clearing the pointer after destroying it keeps closeWindow and ~Window
// from destroying it again.
void onReadySync(void* data, wl_callback* callback, std::uint32_t) {
    auto* window = static_cast<Window*>(data);
    wl_callback_destroy(callback);
    window->readySync = nullptr;
    window->isReady = true;
    say("ready " + std::to_string(window->index));
}

// Ends a configure sequence: onToplevelConfigure has stored the size by now, and this acknowledges
// and draws it. It runs for the first configure and for every later one.
void onConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* window = static_cast<Window*>(data);
    // The acknowledgement must come before the commit below, which is what applies the
    // acknowledged state.
    xdg_surface_ack_configure(surface, serial);
    // Each dimension falls back on its own: with the default options, a suggestion of 0x0 gives
    // 400x300 and one of 800x0 gives 800x300.
    const int width = window->pendingWidth > 0 ? window->pendingWidth : window->client->options.width;
    const int height = window->pendingHeight > 0 ? window->pendingHeight : window->client->options.height;
    // A configure that changes only other state, such as activation, keeps the size and reuses the
    // buffer.
    if (!window->buffer || width != window->width || height != window->height) {
        if (window->buffer)
            wl_buffer_destroy(window->buffer);
        window->buffer = makeBuffer(*window->client, width, height);
        window->width = width;
        window->height = height;
    }
    wl_surface_attach(window->surface, window->buffer, 0, 0);
    wl_surface_damage(window->surface, 0, 0, width, height);
    wl_surface_commit(window->surface);
    // Ready once the compositor has taken the first buffer (and so mapped the window): the
    // answer to a sync sent after the commit says so.
    if (!window->isReady && !window->readySync) {
        // Both tests above matter: a second configure may arrive before the first sync is
        // answered, and must not start another. The listener is static because libwayland keeps
        // its address, not a copy.
        static const wl_callback_listener syncListener {.done = onReadySync};
        window->readySync = wl_display_sync(window->client->display);
        wl_callback_add_listener(window->readySync, &syncListener, window);
    }
}

// Only records the size; the xdg_surface configure event that follows makes it current.
void onToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    auto* window = static_cast<Window*>(data);
    window->pendingWidth = width;
    window->pendingHeight = height;
}

void onToplevelClose(void* data, xdg_toplevel*) {
    closeWindow(*static_cast<Window*>(data));
}
// Needed only to fill the listener table, like onWmCapabilities: xdg_wm_base is bound at version
// 1, and both events belong to later versions.
void onConfigureBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {
}
void onWmCapabilities(void*, xdg_toplevel*, wl_array*) {
}

// A compositor may treat a client that leaves pings unanswered as hung.
void onPing(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}

// Null when no open window matches. libwayland passes a null surface if it was destroyed while the
// event was on its way; the isOpen test keeps that from matching a closed window, whose surface is
// null too.
Window* windowOf(Client& client, wl_surface* surface) {
    for (auto& window : client.windows)
        if (window->isOpen && window->surface == surface)
            return window.get();
    return nullptr;
}

// The handler owns fd, so each path closes it. The old keymap and state stay in use until a new
// keymap has compiled.
void onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* client = static_cast<Client*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (text == MAP_FAILED)
        return;
    // The size may count a terminating NUL, so strnlen finds the text's real length without
    // reading past the mapping.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(client->xkb, static_cast<const char*>(text),
        strnlen(static_cast<const char*>(text), size), XKB_KEYMAP_FORMAT_TEXT_V1,
        XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap)
        return;
    if (client->state)
        xkb_state_unref(client->state);
    if (client->keymap)
        xkb_keymap_unref(client->keymap);
    client->keymap = keymap;
    // A new state starts with no modifiers held; onModifiers fills them in.
    client->state = xkb_state_new(keymap);
}

// The array of keys already held is ignored, so they give no "press" line.
void onEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
    auto* client = static_cast<Client*>(data);
    if (Window* window = windowOf(*client, surface)) {
        client->focused = window->index;
        say("enter " + std::to_string(window->index));
    }
}

void onLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) {
    auto* client = static_cast<Client*>(data);
    if (Window* window = windowOf(*client, surface)) {
        say("leave " + std::to_string(window->index));
        // Focus is cleared only if it is still this window's, so a leave cannot undo another
        // window's enter.
        if (client->focused == window->index)
            client->focused = -1;
    }
}

void onKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t pressed) {
    auto* client = static_cast<Client*>(data);
    if (!client->state || client->focused < 0)
        return;
    // Evdev codes are 8 below XKB's.
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(client->state, key + 8);
    char name[64];
    xkb_keysym_get_name(keysym, name, sizeof name);
    say(std::string(pressed == WL_KEYBOARD_KEY_STATE_PRESSED ? "press " : "release ") + name + " "
        + std::to_string(client->focused));
}

// The compositor sends the modifier state ready-made, so onKey never updates it from single keys.
// The group goes in as the locked layout; the two zeros are the depressed and latched layouts.
void onModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
    std::uint32_t locked, std::uint32_t group) {
    auto* client = static_cast<Client*>(data);
    if (client->state)
        xkb_state_update_mask(client->state, depressed, latched, locked, 0, 0, group);
}

void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {
}

void onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    static const wl_keyboard_listener keyboardListener {
        .keymap = onKeymap,
        .enter = onEnter,
        .leave = onLeave,
        .key = onKey,
        .modifiers = onModifiers,
        .repeat_info = onRepeatInfo,
    };
    auto* client = static_cast<Client*>(data);
    // Capabilities can be announced more than once; the null check keeps a second keyboard from
    // doubling each key line.
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !client->keyboard) {
        client->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(client->keyboard, &keyboardListener, client);
    }
}

void onSeatName(void*, wl_seat*, const char*) {
}

// Runs once for each global during main's first roundtrip. Only the first seat is bound, so all
// keys come from one keyboard.
void onGlobal(
    void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    static const xdg_wm_base_listener wmBaseListener {.ping = onPing};
    static const wl_seat_listener seatListener {.capabilities = onCapabilities, .name = onSeatName};
    auto* client = static_cast<Client*>(data);
    // Made a std::string so that == compares the text and not the pointers.
    const std::string which = interface;
    if (which == wl_compositor_interface.name)
        client->compositor
            = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (which == wl_shm_interface.name)
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (which == xdg_wm_base_interface.name) {
        client->wmBase
            = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(client->wmBase, &wmBaseListener, client);
    } else if (which == wl_seat_interface.name && !client->seat) {
        // Binding above the advertised version is a protocol error, hence the minimum: a seat
        // offered at 9 is bound at 5, one offered at 3 at 3.
        client->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
        wl_seat_add_listener(client->seat, &seatListener, client);
    }
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {
}

// Only asks for the window; it is drawn when the compositor answers and onConfigure runs. Needs
// compositor and wmBase bound.
void openWindow(Client& client, int index) {
    static const xdg_surface_listener surfaceListener {.configure = onConfigure};
    static const xdg_toplevel_listener toplevelListener {
        .configure = onToplevelConfigure,
        .close = onToplevelClose,
        .configure_bounds = onConfigureBounds,
        .wm_capabilities = onWmCapabilities,
    };
    auto window = std::make_unique<Window>();
    window->client = &client;
    window->index = index;
    window->surface = wl_compositor_create_surface(client.compositor);
    window->xdgSurface = xdg_wm_base_get_xdg_surface(client.wmBase, window->surface);
    xdg_surface_add_listener(window->xdgSurface, &surfaceListener, window.get());
    window->toplevel = xdg_surface_get_toplevel(window->xdgSurface);
    xdg_toplevel_add_listener(window->toplevel, &toplevelListener, window.get());
    // Titles count from 1 and indices from 0: index 0 is "wltestwin", index 1 "wltestwin 2".
    const std::string title
        = index == 0 ? client.options.title : client.options.title + " " + std::to_string(index + 1);
    xdg_toplevel_set_title(window->toplevel, title.c_str());
    xdg_toplevel_set_app_id(window->toplevel, client.options.appId.c_str());
    // This first commit must carry no buffer: xdg-shell allows one only after the first configure,
    // which this commit prompts.
    wl_surface_commit(window->surface);
    client.windows.push_back(std::move(window));
}

Window* firstOpen(Client& client) {
    for (auto& window : client.windows)
        if (window->isOpen)
            return window.get();
    return nullptr;
}

// "open" comes before the search for an open window because it needs none. Other commands go to
// the lowest open index, so after window 0 closes "close" means window 1. Unknown lines are
// ignored.
void command(Client& client, const std::string& line) {
    if (line == "open") {
        openWindow(client, static_cast<int>(client.windows.size()));
        return;
    }
    Window* window = firstOpen(client);
    if (!window)
        return;
    if (line.rfind("title ", 0) == 0)
        xdg_toplevel_set_title(window->toplevel, line.substr(6).c_str());
    else if (line == "close")
        closeWindow(*window);
}

bool anyOpen(Client& client) {
    return firstOpen(client) != nullptr;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument by advancing the loop's own i, so the loop does not read it
        // again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "wltestwin: %s needs a value\n", option.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // A count that is not a number reads as 0 from atoi and is raised to 1, so at least one
        // window opens.
        if (option == "--title")
            options.title = value();
        else if (option == "--app-id")
            options.appId = value();
        else if (option == "--count")
            options.count = std::max(1, std::atoi(value().c_str()));
        else if (option == "--size") {
            const std::string size = value();
            // Both numbers must be read and be positive: "640x480" passes, "640" and "0x480" end
            // the program with 2.
            if (std::sscanf(size.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width <= 0
                || options.height <= 0) {
                std::fprintf(stderr, "wltestwin: bad size %s\n", size.c_str());
                std::exit(2);
            }
        } else if (option == "--color")
            options.color
                = 0xff000000u | static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 16));
        else {
            std::fprintf(stderr, "wltestwin: unknown option %s\n", option.c_str());
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Client client;
    client.options = parse(argc, argv);
    client.display = wl_display_connect(nullptr);
    if (!client.display) {
        std::fprintf(stderr, "wltestwin: no Wayland display\n");
        return 1;
    }
    static const wl_registry_listener registryListener {.global = onGlobal, .global_remove = onGlobalRemove};
    wl_registry* registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(registry, &registryListener, &client);
    // The registry's announcements all arrive within this roundtrip, so a global still null
    // afterwards is not on offer.
    wl_display_roundtrip(client.display);
    if (!client.compositor || !client.shm || !client.wmBase) {
        std::fprintf(stderr, "wltestwin: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    for (int i = 0; i < client.options.count; ++i)
        openWindow(client, i);

    // Holds an unfinished line between reads.
    std::string input;
    bool stdinOpen = true;
    while (anyOpen(client)) {
        // prepare_read fails while events are queued. Dispatching them first keeps poll from
        // sleeping on work that has already arrived.
        while (wl_display_prepare_read(client.display) != 0)
            wl_display_dispatch_pending(client.display);
        // Requests must go out before the sleep, or the compositor would have nothing to answer.
        wl_display_flush(client.display);
        // poll skips a negative descriptor, so a stdin at its end no longer wakes the loop.
        pollfd fds[2] = {{wl_display_get_fd(client.display), POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        // A signal is no failure: revents are still 0, so the read is cancelled below and the loop
        // starts again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(client.display);
            break;
        }
        // Each successful prepare_read must be paired with read_events or cancel_read. Errors and
        // hang-ups go to read_events too, which reports the lost connection.
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(client.display) < 0)
                break;
        } else {
            wl_display_cancel_read(client.display);
        }
        // Reading only queues events; the handlers run here and in the loop above.
        if (wl_display_dispatch_pending(client.display) < 0)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[1024];
            const ssize_t got = read(0, buffer, sizeof buffer);
            // The end of input does not close the windows; the loop goes on serving the compositor
            // alone.
            if (got <= 0) {
                stdinOpen = false;
                continue;
            }
            input.append(buffer, static_cast<std::size_t>(got));
            // One read may hold several lines or part of one: "title A\nclo" runs "title A" and
            // keeps "clo" for the next read.
            for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1))
                command(client, input.substr(0, end));
        }
    }
    // Sends the destroy requests that the last closeWindow queued.
    wl_display_flush(client.display);
    return 0;
}
