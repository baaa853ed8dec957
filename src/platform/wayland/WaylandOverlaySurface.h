// The switcher's layer-shell surfaces on Velmora's own Wayland connection: the overlay host that
// shows the panel and the preview, and the keyboard that the key source reads while switching.
#pragma once

#include "core/KeyModel.h"
#include "platform/Dispatch.h"
#include "platform/OverlayHost.h"
#include "platform/wayland/WaylandKeyboard.h"
#include "platform/wayland/WaylandThread.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct wl_buffer;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_surface;
struct zwlr_layer_surface_v1;
struct zwp_keyboard_shortcuts_inhibitor_v1;

namespace velmora::wayland {

// The panel's surface sits on the overlay layer and takes the keyboard exclusively, with a
// keyboard-shortcuts inhibitor so that the compositor's own bindings (the one that began the
// switch among them) let Tab and the rest through. While the key source holds the keyboard but
// the panel is not shown (a quick switch), it is a single transparent pixel with an empty input
// region; when the panel shows it grows to the panel. The preview's surface lies on the top layer,
// below the panel, and takes no input.
//
// Host calls and their callbacks are on the main thread (`dispatch`'s main queue); everything
// else of the protocol, and the key client, is on the Wayland thread.
class WaylandOverlaySurface final : public OverlayHost,
                                    public std::enable_shared_from_this<WaylandOverlaySurface> {
public:
    static std::shared_ptr<WaylandOverlaySurface> create(
        std::shared_ptr<WaylandThread> thread, Dispatch& dispatch);
    ~WaylandOverlaySurface() override;

    std::unique_ptr<Surface> createSurface(Role role, Client client) override;

    // On the Wayland thread from here on.

    // Receives the keys that reach the panel's surface while it has the keyboard; returns whether
    // the switcher kept the key (else it goes to the panel as typing). `afterKey` runs after each.
    void setKeyClient(std::function<bool(const KeyInput&)> onKey, std::function<void()> afterKey);
    // Maps the panel's surface to hold the keyboard, or lets it go (unmapping it unless the panel
    // shows). Does nothing when it already is so.
    void holdKeyboard(bool hold);
    // Told (on the Wayland thread) when the keyboard is taken and let go: a switch begins and
    // ends. A switch begins with the surface a single clear pixel, the moment to capture the
    // screen for window images before the panel covers it.
    void setOnHoldKeyboard(std::function<void(bool)> onHold);
    // While held, the panel and the preview do not cover the screen: shown, they wait (the panel
    // as the keyboard's single clear pixel); once released they show at once. A switch holds it
    // from taking the keyboard until the compositor has read the screen for window images, which
    // then show neither. holdCover() returns the hold that releaseCover() ends; a later hold
    // replaces it.
    std::uint64_t holdCover();
    void releaseCover(std::uint64_t hold);

    // The layer-shell parts, one per role; defined in the source.
    struct Layer;

private:
    class HostSurface;
    struct Buffer;

    WaylandOverlaySurface(std::shared_ptr<WaylandThread> thread, Dispatch& dispatch);
    void bindSeat();
    Layer& layer(Role role) { return *m_layers[role == Role::panel ? 0 : 1]; }
    Layer* layerOf(wl_surface* surface);
    // Brings the layer's surface in line with what is wanted of it: mapped or not, its size,
    // keyboard, input region and content.
    void update(Layer& layer);
    // `output` null: the compositor chooses.
    void map(Layer& layer, wl_output* output);
    void unmap(Layer& layer);
    void draw(Layer& layer);
    Buffer* freeBuffer(Layer& layer, int width, int height);
    void deliverKey(const KeyInput& input, std::uint32_t key, bool isPressed);
    void postPointer(const OverlayPointerEvent& event);

    std::shared_ptr<WaylandThread> m_thread;
    std::shared_ptr<Queue> m_mainQueue;
    std::array<std::unique_ptr<Layer>, 2> m_layers;
    struct wl_seat* m_seat = nullptr;
    wl_keyboard* m_wlKeyboard = nullptr;
    wl_pointer* m_pointer = nullptr;
    Layer* m_pointerLayer = nullptr;
    Point m_pointerPosition;
    WaylandKeyboard m_keyboard;
    bool m_hasKeyboardFocus = false;
    std::function<bool(const KeyInput&)> m_onKey;
    std::function<void()> m_afterKey;
    bool m_isHoldingKeyboard = false;
    std::function<void(bool)> m_onHold;
    std::uint64_t m_coverHold = 0; // 0: none
    std::uint64_t m_lastCoverHold = 0;
    // Callbacks hold it weakly and find nothing once the host is gone.
    std::shared_ptr<WaylandOverlaySurface*> m_self;

    friend struct OverlayListeners;
};

} // namespace velmora::wayland
