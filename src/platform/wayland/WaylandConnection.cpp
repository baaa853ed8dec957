// Velmora's own connection to the Wayland compositor: the display, its registry and the globals.
#include "platform/wayland/WaylandConnection.h"

#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "platform/wayland/LayerShellProtocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string_view>
#include <wayland-client.h>

namespace velmora::wayland {

// Connects to a Wayland compositor, binds the globals the backend uses and keeps a current
// description of its outputs. The constructor attaches the registry listener, then open() drives
// the queue through two round trips: the first runs onGlobal() for the announced globals, the
// second brings the events of the outputs bound there. Output's static handlers write those events
// into its WaylandOutputInfo, which outputInfo() and outputAt() read without asking the
// compositor. Later changes arrive only when the display's queue is dispatched. The listeners hold
// raw pointers to the connection and to each Output, so neither may move while its proxies live.
Rect WaylandOutputInfo::layoutFrame() const {
    if (logical)
        return *logical;
    // The scale is kept at 1 or more because it divides, and as a double so that odd sizes keep
    // their fraction: a mode 2560 wide at scale 2 gives 1280, one 1366 wide at scale 4 gives
    // 341.5.
    const double whole = std::max(scale, 1);
    return Rect(x, y, width / whole, height / whole);
}

// Owns both proxies of one output and is itself the data pointer of their listeners. It is held by
// unique_ptr, so its address stays the same when m_outputs grows or shifts.
struct WaylandConnection::Output {
    std::uint32_t globalName = 0;
    wl_output* proxy = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    WaylandOutputInfo info;

    ~Output() {
        if (xdgOutput)
            zxdg_output_v1_destroy(xdgOutput);
        if (!proxy)
            return;
        // The release request exists only from a certain wl_output version on; sending it to an
        // older object would be a protocol error, which ends the connection. For those only the
        // client's side is freed.
        if (wl_output_get_version(proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(proxy);
        else
            wl_output_destroy(proxy);
    }

    static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
        std::int32_t, const char*, const char*, std::int32_t) {
        auto* self = static_cast<Output*>(data);
        self->info.x = x;
        self->info.y = y;
    }
    static void mode(
        void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
        // A compositor may list modes the output is not using. Flags of 2 (preferred only) are
        // skipped, 3 (preferred and current) is taken.
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        auto* self = static_cast<Output*>(data);
        self->info.width = width;
        self->info.height = height;
    }
    // Values are stored as their events arrive, so nothing is left to do here. The handler must
    // exist all the same: libwayland aborts when an event meets a null listener entry. The same
    // holds for the other empty handlers.
    static void done(void*, wl_output*) { }
    static void scale(void* data, wl_output*, std::int32_t factor) {
        static_cast<Output*>(data)->info.scale = std::max(factor, 1);
    }
    static void name(void* data, wl_output*, const char* text) {
        // The text belongs to the event and is gone after the handler returns, so it is copied.
        static_cast<Output*>(data)->info.name = text;
    }
    static void description(void*, wl_output*, const char*) { }

    static void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* self = static_cast<Output*>(data);
        // Position and size come as separate events, so each handler keeps the half the other has
        // stored: position 1920, 0 is recorded first, and a size of 1280 by 720 then joins it.
        const Rect known = self->info.logical.value_or(Rect());
        self->info.logical = Rect(x, y, known.width(), known.height());
    }
    static void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto* self = static_cast<Output*>(data);
        const Rect known = self->info.logical.value_or(Rect());
        self->info.logical = Rect(known.minX(), known.minY(), width, height);
    }
    static void xdgDone(void*, zxdg_output_v1*) { }
    static void xdgName(void*, zxdg_output_v1*, const char*) { }
    static void xdgDescription(void*, zxdg_output_v1*, const char*) { }
};

namespace {

// The versions this backend speaks; a compositor offering less is bound at its own version.
constexpr std::uint32_t compositorVersion = 4;
constexpr std::uint32_t shmVersion = 1;
constexpr std::uint32_t seatVersion = 7;
// Version 4 brings the name and description events. Raising any of these numbers also means
// filling in the listener entries for the events the newer version adds.
constexpr std::uint32_t outputVersion = 4;
constexpr std::uint32_t layerShellVersion = 3;
constexpr std::uint32_t screencopyVersion = 1;
constexpr std::uint32_t virtualKeyboardVersion = 1;
constexpr std::uint32_t inhibitVersion = 1;
constexpr std::uint32_t xdgOutputVersion = 3;

// The two round trips of open() together; a compositor that takes the connection and then does
// not answer must not hold up the start.
constexpr auto openDeadline = std::chrono::seconds(5);

// wl_display_roundtrip with a deadline; false also when the connection broke.
bool roundtrip(wl_display* display, std::chrono::steady_clock::time_point deadline) {
    bool isDone = false;
    static const wl_callback_listener listener {
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    // The compositor handles requests in order, so the answer to this one arrives after the events
    // caused by all requests sent before it.
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &isDone);
    bool isBroken = false;
    while (!isDone && !isBroken) {
        // Fails while events are still queued. They have to be dispatched before the thread may
        // wait, and one of them may be the awaited answer, hence the return to the loop's
        // condition.
        if (wl_display_prepare_read(display) != 0) {
            isBroken = wl_display_dispatch_pending(display) < 0;
            continue;
        }
        // EAGAIN means the socket is full and the rest stays queued: poll then waits for room to
        // write as well, and the next pass flushes again.
        const bool mustWrite = wl_display_flush(display) < 0;
        if (mustWrite && errno != EAGAIN) {
            // Every successful wl_display_prepare_read has to be followed by a read or a cancel; a
            // path that leaves without either would block other readers of this display.
            wl_display_cancel_read(display);
            isBroken = true;
            break;
        }
        // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired. Once nothing
        // is left poll is skipped, as a negative timeout would make it wait forever.
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd {wl_display_get_fd(display), static_cast<short>(POLLIN | (mustWrite ? POLLOUT : 0)), 0};
        const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
        // A signal is no failure; the next pass works out the time left from the same fixed
        // deadline.
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            isBroken = true;
            break;
        }
        // Hang-up and error go to the read too, as it is the call that reports the broken
        // connection. When the socket is merely writable there is nothing to read.
        if (fd.revents & (POLLIN | POLLERR | POLLHUP))
            isBroken = wl_display_read_events(display) < 0;
        else
            wl_display_cancel_read(display);
        // Reading only queues the events; the handlers, onGlobal() and Output's among them, run
        // here. After a failed read this is skipped.
        isBroken = isBroken || wl_display_dispatch_pending(display) < 0;
    }
    // The listener writes to isDone on this stack frame. Destroying the callback on every way out
    // keeps a late answer from writing there after the return.
    wl_callback_destroy(callback);
    return isDone;
}

// Offered 3 and wanted 7 binds 3; offered 9 binds 7. The cast is unchecked, so T has to be the
// type that `interface` describes.
template<typename T>
T* bindGlobal(wl_registry* registry, std::uint32_t name, const wl_interface& interface, std::uint32_t offered,
    std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const std::string& displayName) {
    wl_display* display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return nullptr;
    // The connection owns the display from here on, so the failing return below also disconnects
    // it.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // The first round trip lists the globals (and binds them); the second brings the outputs'
    // descriptions.
    const auto deadline = std::chrono::steady_clock::now() + openDeadline;
    // Both trips share one deadline: if the first takes 4 seconds, the second has 1 left.
    if (!roundtrip(display, deadline) || !roundtrip(display, deadline))
        return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display)
    : m_display(display) {
    // Static because libwayland keeps the pointer to the table, not a copy. No global can be
    // missed before the listener is attached, since events are handled only on dispatch.
    static const wl_registry_listener registryListener {.global = onGlobal, .global_remove = onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
}

WaylandConnection::~WaylandConnection() {
    // Proxies have to go before the display they belong to, so the disconnect comes last.
    m_outputs.clear();
    if (m_xdgOutputManager)
        zxdg_output_manager_v1_destroy(m_xdgOutputManager);
    if (m_inhibitManager)
        zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(m_inhibitManager);
    if (m_virtualKeyboard)
        zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboard);
    if (m_screencopy)
        zwlr_screencopy_manager_v1_destroy(m_screencopy);
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

void WaylandConnection::onGlobal(
    void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    const std::string_view which(interface);
    // Recorded even when nothing below binds it: offers(), bind() and boundVersion() search this
    // list.
    self->m_globals.push_back({name, std::string(which), version});
    if (which == wl_compositor_interface.name && !self->m_compositor)
        self->m_compositor
            = bindGlobal<wl_compositor>(registry, name, wl_compositor_interface, version, compositorVersion);
    else if (which == wl_shm_interface.name && !self->m_shm)
        self->m_shm = bindGlobal<wl_shm>(registry, name, wl_shm_interface, version, shmVersion);
    // Velmora acts on the first seat, as the compositors it runs on have only one.
    else if (which == wl_seat_interface.name && !self->m_seat)
        self->m_seat = bindGlobal<wl_seat>(registry, name, wl_seat_interface, version, seatVersion);
    else if (which == wl_output_interface.name)
        self->addOutput(name, version);
    else if (which == zwlr_layer_shell_v1_interface.name && !self->m_layerShell)
        self->m_layerShell = bindGlobal<zwlr_layer_shell_v1>(
            registry, name, zwlr_layer_shell_v1_interface, version, layerShellVersion);
    else if (which == zwlr_screencopy_manager_v1_interface.name && !self->m_screencopy)
        self->m_screencopy = bindGlobal<zwlr_screencopy_manager_v1>(
            registry, name, zwlr_screencopy_manager_v1_interface, version, screencopyVersion);
    else if (which == zwp_virtual_keyboard_manager_v1_interface.name && !self->m_virtualKeyboard)
        self->m_virtualKeyboard = bindGlobal<zwp_virtual_keyboard_manager_v1>(
            registry, name, zwp_virtual_keyboard_manager_v1_interface, version, virtualKeyboardVersion);
    else if (which == zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name && !self->m_inhibitManager)
        self->m_inhibitManager = bindGlobal<zwp_keyboard_shortcuts_inhibit_manager_v1>(
            registry, name, zwp_keyboard_shortcuts_inhibit_manager_v1_interface, version, inhibitVersion);
    else if (which == zxdg_output_manager_v1_interface.name && !self->m_xdgOutputManager) {
        self->m_xdgOutputManager = bindGlobal<zxdg_output_manager_v1>(
            registry, name, zxdg_output_manager_v1_interface, version, xdgOutputVersion);
        // Outputs listed before the manager.
        for (const auto& output : self->m_outputs)
            self->describeInLayout(*output);
    }
}

// `name` is the registry's number for the global. Erasing an Output destroys its proxies, so a
// wl_output pointer handed out earlier must not be used in requests after this.
void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::erase_if(self->m_globals, [name](const Global& global) { return global.name == name; });
    // Of the globals that come and go, only outputs matter here (an unplugged screen).
    std::erase_if(self->m_outputs,
        [name](const std::unique_ptr<Output>& output) { return output->globalName == name; });
}

void WaylandConnection::addOutput(std::uint32_t name, std::uint32_t version) {
    static const wl_output_listener outputListener {
        .geometry = Output::geometry,
        .mode = Output::mode,
        .done = Output::done,
        .scale = Output::scale,
        .name = Output::name,
        .description = Output::description,
    };
    auto output = std::make_unique<Output>();
    output->globalName = name;
    output->proxy = bindGlobal<wl_output>(m_registry, name, wl_output_interface, version, outputVersion);
    // The listener gets the heap address, which stays valid when the unique_ptr moves into
    // m_outputs.
    wl_output_add_listener(output->proxy, &outputListener, output.get());
    describeInLayout(*output);
    m_outputs.push_back(std::move(output));
}

void WaylandConnection::describeInLayout(Output& output) {
    // Globals come in no fixed order, so this is called from both sides. An output announced
    // before the manager is left alone here and picked up by the loop in onGlobal(); the second
    // test keeps one from being described twice.
    if (!m_xdgOutputManager || output.xdgOutput)
        return;
    static const zxdg_output_v1_listener xdgOutputListener {
        .logical_position = Output::logicalPosition,
        .logical_size = Output::logicalSize,
        .done = Output::xdgDone,
        .name = Output::xdgName,
        .description = Output::xdgDescription,
    };
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_xdgOutputManager, output.proxy);
    zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
}

// The first match wins, as in onGlobal(). The pointer leads into m_globals and holds only until a
// global is added or removed.
const WaylandConnection::Global* WaylandConnection::findGlobal(const std::string& interfaceName) const {
    const auto found = std::find_if(m_globals.begin(), m_globals.end(),
        [&](const Global& global) { return global.interface == interfaceName; });
    return found == m_globals.end() ? nullptr : &*found;
}

bool WaylandConnection::offers(const std::string& interfaceName) const {
    return findGlobal(interfaceName);
}

// The interface's own version is the highest the built-in protocol code knows: offered 5, at most
// 4 and built for 3 gives 3.
std::uint32_t WaylandConnection::boundVersion(const wl_interface& interface, std::uint32_t maxVersion) const {
    const Global* global = findGlobal(interface.name);
    return global ? std::min({global->version, maxVersion, static_cast<std::uint32_t>(interface.version)})
                  : 0;
}

// Each call makes a new proxy that is not recorded here, so the caller has to destroy it, and do
// so before the connection goes.
void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t maxVersion) {
    const Global* global = findGlobal(interface.name);
    if (!global)
        return nullptr;
    return wl_registry_bind(m_registry, global->name, &interface, boundVersion(interface, maxVersion));
}

std::vector<wl_output*> WaylandConnection::outputs() const {
    std::vector<wl_output*> proxies;
    for (const auto& output : m_outputs)
        proxies.push_back(output->proxy);
    return proxies;
}

// Gives a copy, which later events do not change. The pointer is only compared, never followed.
std::optional<WaylandOutputInfo> WaylandConnection::outputInfo(wl_output* output) const {
    for (const auto& known : m_outputs)
        if (known->proxy == output)
            return known->info;
    return std::nullopt;
}

// A centre match returns at once, even if an earlier output overlaps. The overlap decides when the
// centre is on no output: a frame 400 by 100 at -300, 0 has its centre at x = -100, yet shares 100
// by 100 with an output starting at 0, 0.
wl_output* WaylandConnection::outputAt(const Rect& frame) const {
    wl_output* best = nullptr;
    double bestArea = 0;
    for (const auto& output : m_outputs) {
        const Rect layout = output->info.layoutFrame();
        if (layout.contains(frame.center()))
            return output->proxy;
        const Rect common = layout.intersection(frame);
        // Strictly greater, so on a tie the output announced first stays.
        if (!common.isEmpty() && common.width() * common.height() > bestArea) {
            best = output->proxy;
            bestArea = common.width() * common.height();
        }
    }
    return best;
}

bool WaylandConnection::flush() {
    // A full socket is no break: what was not sent stays queued, and a later flush has to send it.
    return wl_display_flush(m_display) >= 0 || errno == EAGAIN;
}

bool WaylandConnection::hasError() const {
    // Reads the error libwayland has noted, without touching the socket, so a closed connection
    // shows only after a read or write has met it.
    return wl_display_get_error(m_display) != 0;
}

} // namespace velmora::wayland
