// The key event source on Wayland: the compositor's bindings begin a switch, the overlay's
// keyboard carries the rest of it.
#pragma once

#include "platform/KeyEventSource.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandOverlaySurface.h"
#include "platform/wayland/WaylandThread.h"
#include "platform/wayland/WaylandToplevels.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::wayland {

// Wayland has no global grabs: the compositor binds the keys. On sway, start() adds a binding
// for each begin combination (`bindsym <combination> nop velmora begin <n>`) over IPC
// and reads sway's binding events; elsewhere the compositor's own configuration runs `velmora
// --trigger`, which arrives through deliverBinding(). Either way the begin press is delivered on
// the Wayland thread, and while the client wants the keyboard the overlay's surface holds it and
// its keys follow. The source's thread is the Wayland thread.
class WaylandKeyEventSource final : public KeyEventSource {
public:
    // `sway` may be null (another compositor): then only deliverBinding() begins.
    WaylandKeyEventSource(std::shared_ptr<WaylandThread> thread,
        std::shared_ptr<WaylandOverlaySurface> overlay, std::shared_ptr<WaylandToplevels> toplevels,
        std::shared_ptr<SwayIpc> sway);
    ~WaylandKeyEventSource() override;

    std::optional<KeyGrabFailure> start(
        const std::vector<KeyCombination>& combinations, Client client) override;
    std::optional<KeyGrabFailure> setCombinations(const std::vector<KeyCombination>& combinations) override;
    void updateKeyboardGrab() override;
    void stop() override;
    bool isStarted() const override;
    // Sends the activation and lets go of the overlay's surface in one flush: while the surface
    // is mapped the keyboard focus stays with it.
    bool activateWindow(std::uint32_t window) override;
    bool deliverBinding(const KeyCombination& combination) override;

    // The command of Velmora's binding for the combination at `index`; the binding events name it.
    static std::string bindingCommand(std::size_t index);
    // The index a binding event's command names; absent for any other binding.
    static std::optional<std::size_t> bindingIndex(std::string_view command);

private:
    struct Bound {
        KeyCombination combination;
        // Its key's keysym name.
        std::string key;
    };
    // What work on the Wayland thread reaches: it holds this, never the source, so that work
    // posted before the source went finds it still there.
    struct Shared;

    std::optional<KeyGrabFailure> bind(const std::vector<KeyCombination>& combinations);
    void unbind();

    const std::shared_ptr<WaylandThread> m_thread;
    const std::shared_ptr<SwayIpc> m_sway;
    const std::shared_ptr<Shared> m_shared;
};

} // namespace velmora::wayland
