// The switcher's layer-shell surfaces: panel and preview, the keyboard, the pointer.
#include "platform/wayland/WaylandOverlaySurface.h"

#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "platform/SwitchTrace.h"
#include "platform/ThreadCheck.h"
#include "platform/wayland/LayerShellProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace velmora::wayland {

// One image in shared memory: `pixels` is this process's view of it, `buffer` the compositor's
// handle on the same bytes. It is busy from the commit in draw() until the release event, and must
// not be written meanwhile. The release listener keeps its address, so it lives behind a
// unique_ptr and is never moved itself.
struct WaylandOverlaySurface::Buffer {
    WaylandOverlaySurface* overlay = nullptr;
    Layer* layer = nullptr;
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    bool isBusy = false;

    ~Buffer() {
        // Both members are checked, because a buffer whose memory could not be made or mapped is
        // dropped with neither set.
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pixels)
            munmap(pixels, size);
    }
};

// Everything about one role, panel or preview. The object lives as long as the overlay, while its
// protocol objects come and go with map() and unmap(). Its fields are split by thread: the host's
// part is used on the main thread, the rest on the Wayland thread.
struct WaylandOverlaySurface::Layer {
    Role role = Role::panel;
    // Main thread: the host's client and whether the host shows it.
    Client client;
    bool isShownForHost = false;

    // Wayland thread: what is wanted.
    bool isShown = false;
    Rect frame;
    int scale = 1;
    // Rows packed without padding, contentWidth * contentHeight pixels, so draw() can copy it in
    // one go.
    std::vector<std::uint32_t> content;
    int contentWidth = 0;
    int contentHeight = 0;

    // Wayland thread: what the surface was last given: its shape, and whether its buffer shows the
    // content of now. Nothing is sent again that the compositor has already.
    struct Shape {
        // True for the host's frame, false for the single clear pixel that only holds the
        // keyboard.
        bool isWhole = false;
        int width = 0;
        int height = 0;
        int top = 0;
        int left = 0;
        int scale = 1;
        bool operator==(const Shape&) const = default;
    };
    // Empty after map() and unmap(), so the first update() of a new surface sends everything.
    std::optional<Shape> shape;
    bool isDrawn = false;

    // Wayland thread: the protocol objects while mapped.
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layerSurface = nullptr;
    // The output it was put on, or (when the compositor chose) the first it entered.
    wl_output* output = nullptr;
    zwp_keyboard_shortcuts_inhibitor_v1* inhibitor = nullptr;
    bool isConfigured = false;
    // Content came while both buffers were with the compositor.
    bool needsDraw = false;
    // At most two, as freeBuffer() sees to.
    std::vector<std::unique_ptr<Buffer>> buffers;
};

namespace {

// The listeners' trampolines cast `data` back and call the object; they do nothing themselves.
struct LayerData {
    // Made by map(), shared by the layer surface's and the surface's listeners, and deleted by
    // unmap().
    WaylandOverlaySurface* overlay;
    WaylandOverlaySurface::Layer* layer;
};

// Gives a descriptor of an unnamed memory file of `size` bytes, which the caller must close, or -1
// with nothing left open.
int memoryFile(std::size_t size) {
    const int fd = memfd_create("velmora-overlay", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The protocol's listener tables, with access to the object.
struct OverlayListeners {
    // The size the compositor suggests is ignored, since update() has already chosen one. The
    // acknowledgement has to come before the commit that answers it, and no buffer may be attached
    // before the first configure, which is why draw() waits for `isConfigured`.
    static void layerConfigure(
        void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial, std::uint32_t, std::uint32_t) {
        auto* layerData = static_cast<LayerData*>(data);
        WaylandOverlaySurface::Layer& layer = *layerData->layer;
        zwlr_layer_surface_v1_ack_configure(surface, serial);
        layer.isConfigured = true;
        // A configure that only confirms the size drawn already (sway sends one after each change
        // of any layer surface) is taken by a commit of the same buffer: no new frame to draw.
        if (layer.isDrawn)
            wl_surface_commit(layer.surface);
        else
            layerData->overlay->draw(layer);
    }
    static void layerClosed(void* data, zwlr_layer_surface_v1*) {
        auto* layerData = static_cast<LayerData*>(data);
        // unmap() deletes `layerData`, so nothing may use it after this call. What the host wants
        // is kept, so a later update() maps the layer again.
        layerData->overlay->unmap(*layerData->layer);
    }
    static constexpr zwlr_layer_surface_v1_listener layerListener {layerConfigure, layerClosed};

    static void surfaceEnter(void* data, wl_surface*, wl_output* output) {
        auto* layer = static_cast<LayerData*>(data)->layer;
        // Only the first output is kept; update() compares it with the output that the frame
        // needs.
        if (!layer->output)
            layer->output = output;
    }
    static void surfaceLeave(void*, wl_surface*, wl_output*) { }
    static constexpr wl_surface_listener surfaceListener {surfaceEnter, surfaceLeave};

    static void bufferRelease(void* data, wl_buffer*) {
        auto* buffer = static_cast<WaylandOverlaySurface::Buffer*>(data);
        buffer->isBusy = false;
        // Draws what waited for a free buffer; the drawing may free this one (another size).
        WaylandOverlaySurface::Layer& layer = *buffer->layer;
        // `isBusy` is already false here, so draw() can take this very buffer if the size still
        // fits.
        if (layer.needsDraw)
            buffer->overlay->draw(layer);
    }
    static constexpr wl_buffer_listener bufferListener {bufferRelease};

    static void keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        // The keymap is taken with or without focus, as it usually arrives before the first enter.
        // setKeymap() closes the descriptor.
        static_cast<WaylandOverlaySurface*>(data)->m_keyboard.setKeymap(format, fd, size);
    }
    static void enter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array* keys) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        // Only the panel counts as having the keyboard. Without this focus mark, key() and
        // modifiers() deliver nothing.
        if (surface != overlay->layer(OverlayHost::Role::panel).surface)
            return;
        // The array's size is in bytes: 8 bytes are two held keys.
        const std::span held(
            static_cast<const std::uint32_t*>(keys->data), keys->size / sizeof(std::uint32_t));
        overlay->m_keyboard.enter(held);
        overlay->m_hasKeyboardFocus = true;
    }
    static void leave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        overlay->m_keyboard.leave();
        overlay->m_hasKeyboardFocus = false;
    }
    static void key(
        void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        const bool isPressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
        SwitchTrace::shared().keyRead();
        if (!overlay->m_hasKeyboardFocus)
            return;
        if (const std::optional<KeyInput> input = overlay->m_keyboard.key(key, isPressed))
            overlay->deliverKey(*input, key, isPressed);
    }
    static void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
        std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        // The modifier state is kept current even without focus; only the delivery below depends
        // on it.
        const std::optional<KeyInput> input
            = overlay->m_keyboard.modifiers(depressed, latched, locked, group);
        // The key and the pressed flag are fillers: deliverKey() uses them only for events other
        // than `flagsChanged`.
        if (input && overlay->m_hasKeyboardFocus)
            overlay->deliverKey(*input, 0, false);
    }
    // Handlers with nothing to do must still be there, because libwayland aborts when an event
    // arrives for an empty listener slot.
    static void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) { }
    static constexpr wl_keyboard_listener keyboardListener {keymap, enter, leave, key, modifiers, repeatInfo};

    static void pointerEnter(
        void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        // This may be the preview or no layer at all; postPointer() then drops the events that
        // follow.
        overlay->m_pointerLayer = overlay->layerOf(surface);
        overlay->m_pointerPosition = {wl_fixed_to_double(x), wl_fixed_to_double(y)};
        overlay->postPointer({OverlayPointerEvent::Kind::enter, overlay->m_pointerPosition});
    }
    static void pointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        // Posted before the layer is forgotten, since postPointer() sends nothing without one.
        overlay->postPointer({OverlayPointerEvent::Kind::leave, overlay->m_pointerPosition});
        overlay->m_pointerLayer = nullptr;
    }
    static void pointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        overlay->m_pointerPosition = {wl_fixed_to_double(x), wl_fixed_to_double(y)};
        overlay->postPointer({OverlayPointerEvent::Kind::motion, overlay->m_pointerPosition});
    }
    static void pointerButton(
        void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        using Button = OverlayPointerEvent::Button;
        // Buttons other than these three become `none` and are not passed on.
        const Button which = button == BTN_LEFT ? Button::left
            : button == BTN_RIGHT               ? Button::right
            : button == BTN_MIDDLE              ? Button::middle
                                                : Button::none;
        if (which == Button::none)
            return;
        overlay->postPointer({state == WL_POINTER_BUTTON_STATE_PRESSED ? OverlayPointerEvent::Kind::press
                                                                       : OverlayPointerEvent::Kind::release,
            overlay->m_pointerPosition, which});
    }
    static void pointerAxis(void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        // Each axis event fills one of scrollX and scrollY and leaves the other at its default.
        OverlayPointerEvent event {OverlayPointerEvent::Kind::scroll, overlay->m_pointerPosition};
        (axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? event.scrollY : event.scrollX) = wl_fixed_to_double(value);
        overlay->postPointer(event);
    }
    static void pointerFrame(void*, wl_pointer*) { }
    static void pointerAxisSource(void*, wl_pointer*, std::uint32_t) { }
    static void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) { }
    static void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) { }
    static void pointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) { }
    static constexpr wl_pointer_listener pointerListener {pointerEnter, pointerLeave, pointerMotion,
        pointerButton, pointerAxis, pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete,
        pointerAxisValue120};

    // Sent again whenever the seat gains or loses a device kind. Each device is made only when it
    // is missing and released only when it exists, so a repeated event changes nothing.
    static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* overlay = static_cast<WaylandOverlaySurface*>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !overlay->m_wlKeyboard) {
            overlay->m_wlKeyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(overlay->m_wlKeyboard, &keyboardListener, overlay);
        } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && overlay->m_wlKeyboard) {
            wl_keyboard_release(overlay->m_wlKeyboard);
            overlay->m_wlKeyboard = nullptr;
            // A released keyboard sends no leave event, so the focus has to be cleared by hand.
            overlay->m_hasKeyboardFocus = false;
        }
        if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !overlay->m_pointer) {
            overlay->m_pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(overlay->m_pointer, &pointerListener, overlay);
        } else if (!(capabilities & WL_SEAT_CAPABILITY_POINTER) && overlay->m_pointer) {
            wl_pointer_release(overlay->m_pointer);
            overlay->m_pointer = nullptr;
            overlay->m_pointerLayer = nullptr;
        }
    }
    static void seatName(void*, wl_seat*, const char*) { }
    static constexpr wl_seat_listener seatListener {capabilities, seatName};
};

// The host's handle on one layer: its calls go to the Wayland thread in order.
class WaylandOverlaySurface::HostSurface final : public OverlayHost::Surface {
public:
    // The shared pointer keeps the overlay, and with it the referenced layer, alive for as long as
    // the host holds this handle.
    HostSurface(std::shared_ptr<WaylandOverlaySurface> overlay, Layer& layer)
        : m_overlay(std::move(overlay))
        , m_layer(layer) { }
    ~HostSurface() override {
        // Cleared first, so key and pointer events still waiting in the main queue find no
        // callback to run.
        m_layer.client = {};
        hide();
    }

    void setGeometry(const Rect& frame, double scale) override {
        // A surface's buffer scale is a whole number of at least 1, so 1.5 becomes 2.
        const int wholeScale = std::max(1, static_cast<int>(std::ceil(scale)));
        post([frame, wholeScale](WaylandOverlaySurface& overlay, Layer& layer) {
            layer.frame = frame;
            layer.scale = wholeScale;
            overlay.update(layer);
        });
        // Set at once on the calling thread, so the next update() is checked against the new size
        // without waiting for the posted work.
        m_size = {static_cast<int>(std::ceil(frame.width() * scale)),
            static_cast<int>(std::ceil(frame.height() * scale))};
    }
    void update(const PixelView& image, const std::vector<PixelRect>&) override {
        // An image made for an earlier geometry is dropped; the host's next one in the right size
        // takes its place.
        if (image.width != m_size.first || image.height != m_size.second || !image.pixels)
            return;
        // One copy, handed to the thread whole: the thread draws from it whenever it maps.
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
        // Copied row by row because `bytesPerLine` may be larger than width * 4, while the copy
        // has no padding.
        for (int y = 0; y < image.height; ++y)
            std::memcpy(pixels.data() + static_cast<std::size_t>(y) * image.width,
                reinterpret_cast<const char*>(image.pixels)
                    + static_cast<std::size_t>(y) * image.bytesPerLine,
                static_cast<std::size_t>(image.width) * 4);
        post([pixels = std::move(pixels), width = image.width, height = image.height](
                 WaylandOverlaySurface& overlay, Layer& layer) mutable {
            layer.content = std::move(pixels);
            layer.contentWidth = width;
            layer.contentHeight = height;
            // Until draw() succeeds, the surface shows old content. If both buffers are busy this
            // stays false, and the next release or configure draws.
            layer.isDrawn = false;
            // The single clear pixel shows no content.
            if (layer.shape && layer.shape->isWhole)
                overlay.draw(layer);
        });
    }
    void show() override { setShown(true); }
    void hide() override { setShown(false); }
    bool isShown() const override { return m_layer.isShownForHost; }

private:
    // Compares with what the host last asked for, so a repeated show() or hide() posts nothing.
    void setShown(bool isShown) {
        if (m_layer.isShownForHost == isShown)
            return;
        m_layer.isShownForHost = isShown;
        post([isShown](WaylandOverlaySurface& overlay, Layer& layer) {
            layer.isShown = isShown;
            overlay.update(layer);
        });
    }
    // Runs `work` on the Wayland thread if the overlay still exists by then. The lambda holds only
    // a weak reference to the `m_self` cell, which the destructor sets to null, so queued work
    // does not prolong the overlay's life. The raw layer pointer is used only after that check,
    // because the layers go with the overlay.
    template<typename Work> void post(Work work) {
        m_overlay->m_thread->post(
            [weak = std::weak_ptr(m_overlay->m_self), layer = &m_layer, work = std::move(work)]() mutable {
                if (const auto self = weak.lock(); self && *self)
                    work(**self, *layer);
            });
    }

    std::shared_ptr<WaylandOverlaySurface> m_overlay;
    Layer& m_layer;
    std::pair<int, int> m_size;
};

std::shared_ptr<WaylandOverlaySurface> WaylandOverlaySurface::create(
    std::shared_ptr<WaylandThread> thread, Dispatch& dispatch) {
    if (!thread)
        return nullptr;
    std::shared_ptr<WaylandOverlaySurface> overlay(new WaylandOverlaySurface(thread, dispatch));
    // Returns null when a needed global is missing, the seat cannot be bound, or no answer comes
    // within a second. The check runs on the Wayland thread because the connection and the seat's
    // listener are used there.
    const std::optional<bool> isReady = thread->call(
        [&] {
            const WaylandConnection& connection = thread->connection();
            if (!connection.layerShell() || !connection.compositor() || !connection.shm()
                || !connection.seat())
                return false;
            overlay->bindSeat();
            return overlay->m_seat != nullptr;
        },
        std::chrono::milliseconds(1000));
    return isReady.value_or(false) ? overlay : nullptr;
}

WaylandOverlaySurface::WaylandOverlaySurface(std::shared_ptr<WaylandThread> thread, Dispatch& dispatch)
    : m_thread(std::move(thread))
    , m_mainQueue(dispatch.mainQueue())
    , m_self(std::make_shared<WaylandOverlaySurface*>(this)) {
    // Each layer is allocated once and stays at its address: buffers, listener data and host
    // handles all point to it. The first keeps the default role, panel.
    m_layers[0] = std::make_unique<Layer>();
    m_layers[1] = std::make_unique<Layer>();
    m_layers[1]->role = Role::preview;
}

WaylandOverlaySurface::~WaylandOverlaySurface() {
    // In the thread's turn: work posted before finds the overlay whole, work after finds nothing.
    // A thread that has ended runs nothing more, and its objects go with the connection.
    m_thread->callInTurn([this] {
        *m_self = nullptr;
        // Done before the seat is released. It also frees the listener data and buffers that point
        // back to this object.
        for (auto& layer : m_layers)
            unmap(*layer);
        if (m_wlKeyboard)
            wl_keyboard_release(m_wlKeyboard);
        if (m_pointer)
            wl_pointer_release(m_pointer);
        if (m_seat)
            wl_seat_release(m_seat);
    });
}

void WaylandOverlaySurface::bindSeat() {
    // A seat of its own: the connection's was bound, and told its capabilities, before any
    // listener of this object could hear them.
    m_seat = static_cast<wl_seat*>(m_thread->connection().bind(wl_seat_interface, 7));
    if (m_seat)
        wl_seat_add_listener(m_seat, &OverlayListeners::seatListener, this);
}

std::unique_ptr<OverlayHost::Surface> WaylandOverlaySurface::createSurface(Role role, Client client) {
    Layer& which = layer(role);
    // Each role has one client, so a second surface for the same role replaces the first one's
    // callbacks.
    which.client = std::move(client);
    return std::make_unique<HostSurface>(shared_from_this(), which);
}

// Both callbacks run on the Wayland thread, from deliverKey(). `onKey` returns true to keep a key
// from the host's client; `afterKey` runs after each delivered key, kept or not.
void WaylandOverlaySurface::setKeyClient(
    std::function<bool(const KeyInput&)> onKey, std::function<void()> afterKey) {
    ThreadCheck::expectOwningThread(m_thread->isCurrent());
    m_onKey = std::move(onKey);
    m_afterKey = std::move(afterKey);
}

void WaylandOverlaySurface::holdKeyboard(bool hold) {
    ThreadCheck::expectOwningThread(m_thread->isCurrent());
    if (hold == m_isHoldingKeyboard)
        return;
    m_isHoldingKeyboard = hold;
    // Told before the surface maps: a capture asked for now reaches the compositor ahead of the
    // single pixel, and one frame of the compositor reads the screen and maps the pixel.
    if (hold && m_onHold)
        m_onHold(true);
    // With the panel not shown this maps or removes the single pixel. With the panel shown whole,
    // the surface already has the keyboard and nothing changes.
    update(layer(Role::panel));
    if (!hold && m_onHold)
        m_onHold(false);
}

// While a hold is in force, update() treats no layer as whole, so the panel is at most the clear
// pixel and the preview is unmapped. Numbers start at 1, leaving 0 to mean no hold. A newer hold
// replaces the older: after holds 1 and 2, releaseCover(1) does nothing and releaseCover(2) ends
// it.
std::uint64_t WaylandOverlaySurface::holdCover() {
    m_coverHold = ++m_lastCoverHold;
    return m_coverHold;
}

void WaylandOverlaySurface::releaseCover(std::uint64_t hold) {
    if (hold != m_coverHold)
        return;
    m_coverHold = 0;
    // A layer that the host showed during the hold gets its frame now.
    for (auto& layer : m_layers)
        update(*layer);
}

void WaylandOverlaySurface::setOnHoldKeyboard(std::function<void(bool)> onHold) {
    ThreadCheck::expectOwningThread(m_thread->isCurrent());
    m_onHold = std::move(onHold);
}

WaylandOverlaySurface::Layer* WaylandOverlaySurface::layerOf(wl_surface* surface) {
    // Unmapped layers have a null surface, so a null argument must not be allowed to match one.
    for (auto& layer : m_layers)
        if (surface && layer->surface == surface)
            return layer.get();
    return nullptr;
}

// Brings the surface in line with what is wanted; it is called after each change and sends nothing
// when the shape is the same. A shown panel is whole; a hidden or covered one is a pixel while the
// keyboard is held, else unmapped. The preview is either whole or unmapped.
void WaylandOverlaySurface::update(Layer& layer) {
    const bool isPanel = layer.role == Role::panel;
    const bool isWhole = layer.isShown && m_coverHold == 0;
    const bool wantsMapped = isWhole || (isPanel && m_isHoldingKeyboard);
    if (!wantsMapped) {
        unmap(layer);
        return;
    }
    // A quick switch needs nothing but the keyboard: one clear pixel that the pointer passes, on
    // the output the compositor chooses (sway: the focused one). The panel and the preview go on
    // the output that holds their frame; a layer surface cannot move to another, so it is made
    // anew there.
    const WaylandConnection& connection = m_thread->connection();
    wl_output* const output = isWhole ? connection.outputAt(layer.frame) : nullptr;
    // A pixel already on the right output is kept and grows into the panel, so the keyboard focus
    // is not lost. One whose output is not yet known counts as being elsewhere.
    if (layer.surface && output && layer.output != output)
        unmap(layer);
    if (!layer.surface)
        map(layer, output);
    if (!layer.layerSurface)
        return;
    // Margins are from the output's corner; the frame is in layout coordinates.
    Point origin;
    // For an output starting at x = 1920, a frame at x = 2000 gets a left margin of 80. If the
    // output is unknown, the origin stays at zero.
    if (const auto info = output ? connection.outputInfo(output) : std::nullopt)
        origin = info->layoutFrame().origin;
    Layer::Shape shape;
    if (isWhole)
        shape = {true, std::max(1, static_cast<int>(std::lround(layer.frame.width()))),
            std::max(1, static_cast<int>(std::lround(layer.frame.height()))),
            static_cast<int>(std::lround(layer.frame.minY() - origin.y)),
            static_cast<int>(std::lround(layer.frame.minX() - origin.x)), layer.scale};
    else
        shape = {false, 1, 1, 0, 0, 1};
    if (layer.shape == shape)
        return;
    // Size, margins and input region are only pending until the surface's next commit, so they
    // take effect together with the new buffer.
    zwlr_layer_surface_v1_set_size(layer.layerSurface, static_cast<std::uint32_t>(shape.width),
        static_cast<std::uint32_t>(shape.height));
    zwlr_layer_surface_v1_set_margin(layer.layerSurface, shape.top, 0, 0, shape.left);
    // The region depends only on whether the layer is whole, so it is sent when that changes. Null
    // lets the whole surface take the pointer; an empty region lets the pointer through, as for
    // the pixel and the preview. The surface copies the region, so it can be destroyed at once.
    if (!layer.shape || layer.shape->isWhole != shape.isWhole) {
        if (isPanel && isWhole) {
            wl_surface_set_input_region(layer.surface, nullptr);
        } else {
            wl_region* empty = wl_compositor_create_region(connection.compositor());
            wl_surface_set_input_region(layer.surface, empty);
            wl_region_destroy(empty);
        }
    }
    layer.shape = shape;
    // Before the first configure, a commit without a buffer is what asks the compositor for it;
    // layerConfigure() then draws. If draw() finds no free buffer, the pending size waits for the
    // commit that follows a release.
    layer.isDrawn = false;
    // The new size goes with its buffer, in one commit: the compositor shows it at the next frame
    // and only confirms the size after.
    if (layer.isConfigured)
        draw(layer);
    else
        wl_surface_commit(layer.surface);
    if (isPanel && isWhole)
        SwitchTrace::shared().step("panel committed");
}

// Creates the surface and its layer role but commits nothing: update() must set the size first.
// Expects the layer to be unmapped, since it overwrites the pointers.
void WaylandOverlaySurface::map(Layer& layer, wl_output* output) {
    const WaylandConnection& connection = m_thread->connection();
    const bool isPanel = layer.role == Role::panel;
    layer.surface = wl_compositor_create_surface(connection.compositor());
    layer.output = output;
    layer.layerSurface = zwlr_layer_shell_v1_get_layer_surface(connection.layerShell(), layer.surface, output,
        isPanel ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_TOP,
        isPanel ? "velmora-panel" : "velmora-preview");
    layer.isConfigured = false;
    // Owned by the layer surface's user data, from where unmap() deletes it.
    auto* data = new LayerData {this, &layer};
    zwlr_layer_surface_v1_add_listener(layer.layerSurface, &OverlayListeners::layerListener, data);
    wl_surface_add_listener(layer.surface, &OverlayListeners::surfaceListener, data);
    zwlr_layer_surface_v1_set_anchor(
        layer.layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Placed by its margins from the output's corner, whatever other surfaces reserve.
    zwlr_layer_surface_v1_set_exclusive_zone(layer.layerSurface, -1);
    // The panel asks for the keyboard exclusively, as the pixel too, since that is what delivers
    // the keys after the begin press. The preview never takes it.
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer.layerSurface, isPanel ? 1 : 0);
    // Lets combinations that the compositor would handle itself reach the panel as keys. Without
    // the manager the panel works without it.
    if (isPanel && connection.shortcutsInhibitManager())
        layer.inhibitor = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
            connection.shortcutsInhibitManager(), layer.surface, m_seat);
}

// Removes the protocol objects and what was sent, but keeps the frame, the content and whether the
// layer is shown, so a later update() can build the surface anew. Each object is checked, so a
// layer that is not mapped passes through unchanged.
void WaylandOverlaySurface::unmap(Layer& layer) {
    if (layer.inhibitor)
        zwp_keyboard_shortcuts_inhibitor_v1_destroy(layer.inhibitor);
    if (layer.layerSurface) {
        // The data has to be read from the proxy before the proxy is destroyed. The layer surface
        // goes before its wl_surface, as a role object must.
        delete static_cast<LayerData*>(
            wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(layer.layerSurface)));
        zwlr_layer_surface_v1_destroy(layer.layerSurface);
    }
    if (layer.surface)
        wl_surface_destroy(layer.surface);
    // Otherwise postPointer() would go on reporting events for a surface that no longer exists.
    if (m_pointerLayer == &layer)
        m_pointerLayer = nullptr;
    layer.inhibitor = nullptr;
    layer.layerSurface = nullptr;
    layer.surface = nullptr;
    layer.output = nullptr;
    layer.isConfigured = false;
    layer.shape.reset();
    layer.isDrawn = false;
    layer.needsDraw = false;
    // Busy buffers go as well: the surface that showed them is gone, and no release is waited for.
    layer.buffers.clear();
    if (layer.role == Role::panel)
        m_hasKeyboardFocus = false;
}

// Finds an idle buffer of this size or makes one. Null means that both are busy or memory ran out;
// draw() treats the two alike.
WaylandOverlaySurface::Buffer* WaylandOverlaySurface::freeBuffer(Layer& layer, int width, int height) {
    // Idle buffers of another size go. Busy ones must stay until released, since the compositor
    // may be reading them, and are removed by a later call. After this each idle buffer has the
    // wanted size, so the loop below checks only `isBusy`.
    std::erase_if(layer.buffers, [&](const std::unique_ptr<Buffer>& buffer) {
        return !buffer->isBusy && (buffer->width != width || buffer->height != height);
    });
    for (const auto& buffer : layer.buffers)
        if (!buffer->isBusy)
            return buffer.get();
    // Two at most: one the compositor reads, one being drawn.
    if (layer.buffers.size() >= 2)
        return nullptr;
    auto buffer = std::make_unique<Buffer>();
    buffer->width = width;
    buffer->height = height;
    // Four bytes a pixel: 800 by 600 takes 1,920,000. The cast comes first so that the product is
    // not computed in int.
    buffer->size = static_cast<std::size_t>(width) * height * 4;
    const int fd = memoryFile(buffer->size);
    if (fd < 0)
        return nullptr;
    void* pixels = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    buffer->pixels = static_cast<std::uint32_t*>(pixels);
    wl_shm_pool* pool
        = wl_shm_create_pool(m_thread->connection().shm(), fd, static_cast<std::int32_t>(buffer->size));
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    // The wl_buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when
    // the pool was requested, so both can go now.
    wl_shm_pool_destroy(pool);
    close(fd);
    buffer->overlay = this;
    buffer->layer = &layer;
    // Moving the unique_ptr into the list leaves the buffer's address as the listener has it.
    wl_buffer_add_listener(buffer->buffer, &OverlayListeners::bufferListener, buffer.get());
    layer.buffers.push_back(std::move(buffer));
    return layer.buffers.back().get();
}

// Fills a free buffer and commits it. Does nothing before the first configure or without a shape;
// layerConfigure() calls again once it may draw.
void WaylandOverlaySurface::draw(Layer& layer) {
    if (!layer.surface || !layer.isConfigured || !layer.shape)
        return;
    const Layer::Shape& shape = *layer.shape;
    const int scale = shape.scale;
    // Buffers are in pixels, the shape in logical units: 400 by 300 at scale 2 needs 800 by 600.
    const int width = shape.width * scale;
    const int height = shape.height * scale;
    Buffer* buffer = freeBuffer(layer, width, height);
    // With no free buffer, this makes bufferRelease() call again, and it is cleared as soon as one
    // is found.
    layer.needsDraw = buffer == nullptr;
    if (!buffer)
        return;
    // The host's image when it has the size, else clear until it comes.
    if (shape.isWhole && layer.contentWidth == width && layer.contentHeight == height)
        std::memcpy(buffer->pixels, layer.content.data(), buffer->size);
    else
        std::memset(buffer->pixels, 0, buffer->size);
    // From here the compositor may read the pixels, so freeBuffer() must not hand this buffer out
    // again until it is released.
    buffer->isBusy = true;
    wl_surface_set_buffer_scale(layer.surface, scale);
    wl_surface_attach(layer.surface, buffer->buffer, 0, 0);
    wl_surface_damage_buffer(layer.surface, 0, 0, width, height);
    // Applies the scale, buffer and damage along with any size and margins that update() left
    // pending.
    wl_surface_commit(layer.surface);
    layer.isDrawn = true;
}

// Offers the event to `onKey` first, here on the Wayland thread. What it does not keep goes to the
// host's client on the main queue, but only while the panel is shown, and never a `flagsChanged`.
void WaylandOverlaySurface::deliverKey(const KeyInput& input, std::uint32_t key, bool isPressed) {
    const bool isKept = m_onKey && m_onKey(input);
    Layer& panel = layer(Role::panel);
    if (!isKept && panel.isShown && input.kind != KeyInput::Kind::flagsChanged) {
        // The text is worked out now, because m_keyboard belongs to this thread and its modifiers
        // may have changed by the time the main queue runs.
        const OverlayKeyEvent event {isPressed, input.keyCode, input.modifiers, m_keyboard.text(key)};
        m_mainQueue->async([weak = std::weak_ptr(m_self), event] {
            const auto self = weak.lock();
            if (!self || !*self)
                return;
            // The client is looked up on the main thread, where the host sets and clears it, so a
            // handle destroyed in the meantime leaves an empty callback.
            const Client& client = (*self)->layer(Role::panel).client;
            if (client.onKey)
                client.onKey(event);
        });
    }
    if (m_afterKey)
        m_afterKey();
}

// Passes on events over the panel alone. The event is copied into the queued work, which does
// nothing if the overlay has gone by then.
void WaylandOverlaySurface::postPointer(const OverlayPointerEvent& event) {
    if (!m_pointerLayer || m_pointerLayer->role != Role::panel)
        return;
    m_mainQueue->async([weak = std::weak_ptr(m_self), event] {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        const Client& client = (*self)->layer(Role::panel).client;
        if (client.onPointer)
            client.onPointer(event);
    });
}

} // namespace velmora::wayland
