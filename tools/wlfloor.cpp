// wlfloor: the least a switcher on a wlroots compositor does to switch, for bench/: a clear 1 × 1
// layer surface on the overlay layer takes the keyboard and, when Alt goes up, activates the
// toplevel titled TITLE and ends. Nothing else: no window list beyond the protocol's, no drawing.
//
//   wlfloor TITLE
//   wlfloor --show X,Y,WxH
//
// With --show it activates nothing: on the Tab that follows it grows to a grey rectangle at X,Y
// (layout coordinates of the compositor's output) of W × H, new size and buffer in one commit,
// the least a switcher does to show its panel (the floor of the Tab-to-panel time), and ends on
// the Alt release.
// Prints "ready" once it has the keyboard; ends with 1 when there is no such toplevel or the
// compositor lacks a protocol.
#include "platform/wayland/WaylandConnection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/input-event-codes.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

// After the C++ headers: it renames a word that they use.
#include "platform/wayland/LayerShellProtocol.h"

using velmora::wayland::WaylandConnection;

namespace {

// Drives one small surface by Wayland events until Alt is released. main collects the toplevels,
// creates the surface and then loops over the event queue, where the callbacks do the work. They
// share a single Floor, passed as each listener's data, which lives in main's frame and so
// outlasts the loop. The first configure puts the clear pixel up, keyboard focus brings the ready
// line, and a modifier event ends the run, either by activating the stored handle or, with a
// rectangle set, by just stopping.
struct Shown {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// target and shown are alternatives: main fills one of them, and a present shown means that
// nothing is activated. Setting isDone is how a callback ends main's loop.
struct Floor {
    std::string target;
    std::optional<Shown> shown;
    wl_shm* shm = nullptr;
    zwlr_layer_surface_v1* layerSurface = nullptr;
    wl_seat* seat = nullptr;
    wl_surface* surface = nullptr;
    wl_buffer* buffer = nullptr;
    // Null until a title matches, and again once that toplevel closes, so that a release does not
    // activate a window that is gone.
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    // Stays 0 until a keymap with an Alt modifier has arrived; onModifiers then takes Alt to be
    // up.
    xkb_mod_mask_t altMask = 0;
    bool isAltDown = false;
    bool hasKeyboard = false;
    bool isShowing = false;
    bool isDone = false;
};

// The whole title must match. When several toplevels carry it, the last one reported is kept, and
// a later change of title does not clear the handle.
void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
    auto* floor = static_cast<Floor*>(data);
    if (floor->target == title)
        floor->handle = handle;
}
void onAppId(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {
}
void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {
}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {
}
void onState(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {
}
void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {
}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* floor = static_cast<Floor*>(data);
    if (floor->handle == handle)
        floor->handle = nullptr;
}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {
}
// The entries are positional, in the protocol's event order. libwayland aborts on an event whose
// entry is null, hence the empty functions.
constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener {
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    // The listener has to be attached during this event, because the title may be next in the
    // queue and would otherwise be dropped.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, data);
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {
}
constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener {onToplevel, onFinished};

void onConfigure(
    void* data, zwlr_layer_surface_v1* layerSurface, std::uint32_t serial, std::uint32_t, std::uint32_t) {
    auto* floor = static_cast<Floor*>(data);
    zwlr_layer_surface_v1_ack_configure(layerSurface, serial);
    // Layer shell allows a buffer only after the first configure is acknowledged, so the clear
    // pixel is attached here and not in main. Once the rectangle is up, a configure is only
    // acknowledged and committed; attaching the pixel again would replace the rectangle.
    if (!floor->isShowing)
        wl_surface_attach(floor->surface, floor->buffer, 0, 0);
    wl_surface_commit(floor->surface);
}
void onLayerClosed(void* data, zwlr_layer_surface_v1*) {
    static_cast<Floor*>(data)->isDone = true;
}
constexpr zwlr_layer_surface_v1_listener layerListener {onConfigure, onLayerClosed};

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* floor = static_cast<Floor*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
            // strnlen stops at the terminator but does not read past the mapping if there is none.
            xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, static_cast<const char*>(text),
                strnlen(static_cast<const char*>(text), size), XKB_KEYMAP_FORMAT_TEXT_V1,
                XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (keymap) {
                const xkb_mod_index_t alt = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
                // An index becomes a bit: Alt at index 3 gives the mask 8. Keeping just the number
                // lets the keymap be freed at once.
                floor->altMask = alt == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t {1} << alt;
                xkb_keymap_unref(keymap);
            }
            xkb_context_unref(context);
            munmap(text, size);
        }
    }
    // The descriptor belongs to the receiver, whatever the format, so it is closed on each path.
    close(fd);
}
void onEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
    auto* floor = static_cast<Floor*>(data);
    // Focus can come back later, but a waiting script expects the line once. The flush matters
    // when standard output is a pipe, where the line would stay in the buffer.
    if (!floor->hasKeyboard) {
        floor->hasKeyboard = true;
        std::puts("ready");
        std::fflush(stdout);
    }
}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
}
// An opaque grey rectangle in shared memory; null when there is no memory for it.
wl_buffer* greyBuffer(wl_shm* shm, int width, int height) {
    // Four bytes a pixel: 800 × 600 takes 1,920,000 bytes. main caps each side at 4096, so the
    // largest size, 67,108,864, still fits the 32-bit size that the pool request takes.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    const int fd = memfd_create("wlfloor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    std::fill_n(static_cast<std::uint32_t*>(pixels), size / 4, 0xffe0e0e0u);
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
    // request was made, so both can go before the buffer is used.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

void onKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
    auto* floor = static_cast<Floor*>(data);
    // Only the first Tab press counts; isShowing also turns away presses made while the rectangle
    // is up.
    if (!floor->shown || key != KEY_TAB || state != WL_KEYBOARD_KEY_STATE_PRESSED || floor->isShowing)
        return;
    const Shown& shown = *floor->shown;
    wl_buffer* grey = greyBuffer(floor->shm, shown.width, shown.height);
    if (!grey)
        return;
    // Set before the commit, because the new size may bring another configure, and onConfigure
    // must then leave the grey buffer in place.
    floor->isShowing = true;
    zwlr_layer_surface_v1_set_size(floor->layerSurface, static_cast<std::uint32_t>(shown.width),
        static_cast<std::uint32_t>(shown.height));
    // The margins run top, right, bottom, left. With the surface anchored top and left, y and x
    // therefore become its position.
    zwlr_layer_surface_v1_set_margin(floor->layerSurface, shown.y, 0, 0, shown.x);
    wl_surface_attach(floor->surface, grey, 0, 0);
    wl_surface_damage_buffer(floor->surface, 0, 0, shown.width, shown.height);
    wl_surface_commit(floor->surface);
}
void onModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t,
    std::uint32_t, std::uint32_t) {
    auto* floor = static_cast<Floor*>(data);
    const bool isAltDown = floor->altMask && (depressed & floor->altMask);
    // Only the change from down to up counts, so modifier events that arrive before Alt was ever
    // held end nothing. With a rectangle set, isDone becomes true here and the activation below is
    // skipped.
    if (floor->isAltDown && !isAltDown && floor->shown)
        floor->isDone = true;
    if (floor->isAltDown && !isAltDown && floor->handle && !floor->isDone) {
        zwlr_foreign_toplevel_handle_v1_activate(floor->handle, floor->seat);
        floor->isDone = true;
    }
    floor->isAltDown = isAltDown;
}
void onRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {
}
constexpr wl_keyboard_listener keyboardListener {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeat};

// A single clear pixel in shared memory.
wl_buffer* clearPixel(wl_shm* shm) {
    const int fd = memfd_create("wlfloor", MFD_CLOEXEC);
    // A file grown by ftruncate reads as zeros, so the pixel has alpha 0 and is clear without
    // being written.
    if (fd < 0 || ftruncate(fd, 4) != 0)
        return nullptr;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, 4);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    Floor floor;
    if (argc == 3 && std::string_view(argv[1]) == "--show") {
        Shown shown;
        // 100,50,800x600 gives x 100, y 50, width 800 and height 600; fewer than four numbers is a
        // usage error.
        if (std::sscanf(argv[2], "%d,%d,%dx%d", &shown.x, &shown.y, &shown.width, &shown.height) != 4
            || shown.x < 0 || shown.y < 0 || shown.width < 1 || shown.height < 1 || shown.width > 4096
            || shown.height > 4096) {
            std::fputs("usage: wlfloor --show X,Y,WxH\n", stderr);
            return 2;
        }
        floor.shown = shown;
    } else if (argc == 2) {
        floor.target = argv[1];
    } else {
        std::fputs("usage: wlfloor TITLE | wlfloor --show X,Y,WxH\n", stderr);
        return 2;
    }
    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!connection || !connection->layerShell() || !connection->seat() || !connection->shm()) {
        std::fputs("wlfloor: no compositor with layer shell, a seat and shared memory\n", stderr);
        return 1;
    }
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection->bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!manager) {
        std::fputs("wlfloor: no foreign toplevel management\n", stderr);
        return 1;
    }
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &managerListener, &floor);
    // The first round trip delivers the toplevels and attaches their listeners; the second leaves
    // room for details that follow.
    wl_display_roundtrip(connection->display());
    wl_display_roundtrip(connection->display());
    if (!floor.handle && !floor.shown) {
        std::fprintf(stderr, "wlfloor: no toplevel titled '%s'\n", argv[1]);
        return 1;
    }
    floor.seat = connection->seat();
    floor.shm = connection->shm();
    floor.buffer = clearPixel(connection->shm());
    floor.surface = wl_compositor_create_surface(connection->compositor());
    zwlr_layer_surface_v1* layerSurface = zwlr_layer_shell_v1_get_layer_surface(
        connection->layerShell(), floor.surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "wlfloor");
    floor.layerSurface = layerSurface;
    zwlr_layer_surface_v1_add_listener(layerSurface, &layerListener, &floor);
    zwlr_layer_surface_v1_set_size(layerSurface, 1, 1);
    zwlr_layer_surface_v1_set_anchor(
        layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Without this request a layer surface gets no keyboard focus, and neither the ready line nor
    // the Alt release would come.
    zwlr_layer_surface_v1_set_keyboard_interactivity(layerSurface, 1);
    wl_keyboard* keyboard = wl_seat_get_keyboard(floor.seat);
    wl_keyboard_add_listener(keyboard, &keyboardListener, &floor);
    // This commit carries no buffer: it asks for the first configure. The listeners are already in
    // place, so no event is missed.
    wl_surface_commit(floor.surface);
    while (!floor.isDone && wl_display_dispatch(connection->display()) >= 0) { }
    // The activate request may still sit in the client's buffer; waiting for the compositor's
    // answer ensures it is handled before the process ends.
    wl_display_roundtrip(connection->display());
    return floor.handle || floor.shown ? 0 : 1;
}
