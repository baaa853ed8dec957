// Velmora's own connection to the Wayland compositor: the display, its registry and the globals
// the backend uses, bound by interface name at the versions it speaks.
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_compositor;
struct wl_display;
struct wl_interface;
struct wl_output;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct zwlr_layer_shell_v1;
struct zwlr_screencopy_manager_v1;
struct zwp_keyboard_shortcuts_inhibit_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zxdg_output_manager_v1;

namespace velmora::wayland {

// One output as the compositor describes it; fields it has not sent are absent.
struct WaylandOutputInfo {
    std::optional<std::string> name; // "HEADLESS-1", from wl_output version 4
    std::int32_t x = 0;
    std::int32_t y = 0;
    // The current mode in pixels.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // wl_output's whole scale: a fractional one (1.5) is sent rounded up.
    std::int32_t scale = 1;
    // Where the output lies in the compositor's layout, and its size there, from xdg-output.
    std::optional<Rect> logical;

    // The output's rectangle in layout coordinates (the coordinates of window positions and the
    // panel's frame). Without xdg-output it is wl_output's position (wlroots always sends 0, 0)
    // and the mode over the whole scale: right for a single output at a whole scale only.
    Rect layoutFrame() const;

    friend bool operator==(const WaylandOutputInfo&, const WaylandOutputInfo&) = default;
};

// Not thread-safe: only the thread that owns it (WaylandThread) calls it, after open() returns.
// Every pointer it gives is null when the compositor does not offer that global.
class WaylandConnection {
public:
    // Connects to `displayName` (empty: $WAYLAND_DISPLAY) and reads the globals and the outputs
    // (two round trips). Absent when no compositor answers.
    static std::unique_ptr<WaylandConnection> open(const std::string& displayName = {});
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return m_display; }

    wl_compositor* compositor() const { return m_compositor; }
    wl_shm* shm() const { return m_shm; }
    wl_seat* seat() const { return m_seat; }
    zwlr_layer_shell_v1* layerShell() const { return m_layerShell; }
    zwlr_screencopy_manager_v1* screencopyManager() const { return m_screencopy; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const { return m_virtualKeyboard; }
    zwp_keyboard_shortcuts_inhibit_manager_v1* shortcutsInhibitManager() const { return m_inhibitManager; }

    // Whether the compositor offers a global of this interface (any version).
    bool offers(const std::string& interfaceName) const;
    // Binds a further global whose events need a listener before the next dispatch (the
    // foreign-toplevel manager: it lists the windows as soon as it is bound), at the offered
    // version but at most `maxVersion`. Null when it is not offered.
    void* bind(const wl_interface& interface, std::uint32_t maxVersion);
    // The version `bind` would use; 0 when not offered.
    std::uint32_t boundVersion(const wl_interface& interface, std::uint32_t maxVersion) const;

    std::vector<wl_output*> outputs() const;
    // Absent for an output this connection does not know.
    std::optional<WaylandOutputInfo> outputInfo(wl_output* output) const;
    // The output whose layout frame holds the rectangle's centre, else the one it overlaps most;
    // null when it lies on none.
    wl_output* outputAt(const Rect& frame) const;

    // Sends what is queued; false when the connection is broken.
    bool flush();
    // True once the compositor closed the connection or a protocol error ended it.
    bool hasError() const;

private:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };
    struct Output;

    explicit WaylandConnection(wl_display* display);
    static void onGlobal(
        void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    void addOutput(std::uint32_t name, std::uint32_t version);
    void describeInLayout(Output& output);
    const Global* findGlobal(const std::string& interfaceName) const;

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    std::vector<Global> m_globals;
    std::vector<std::unique_ptr<Output>> m_outputs;
    wl_compositor* m_compositor = nullptr;
    wl_shm* m_shm = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_layer_shell_v1* m_layerShell = nullptr;
    zwlr_screencopy_manager_v1* m_screencopy = nullptr;
    zwp_virtual_keyboard_manager_v1* m_virtualKeyboard = nullptr;
    zwp_keyboard_shortcuts_inhibit_manager_v1* m_inhibitManager = nullptr;
    zxdg_output_manager_v1* m_xdgOutputManager = nullptr;
};

} // namespace velmora::wayland
