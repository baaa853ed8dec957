// The key event source on Wayland: sway's bindings and binding events, the overlay's keyboard.
#include "platform/wayland/WaylandKeyEventSource.h"

#include "platform/SwitchTrace.h"
#include "platform/XkbKeyCodes.h"
#include "platform/wayland/SwayBindings.h"

#include <algorithm>
#include <charconv>
#include <xkbcommon/xkbcommon.h>

namespace velmora::wayland {

namespace {

constexpr std::string_view bindingPrefix = "nop velmora begin ";
constexpr auto callDeadline = std::chrono::milliseconds(1000);

// The keysym the key at this position types on the US layout. Velmora's bindings are written as
// the user's are (by keysym, without --to-code), so that giving the user's back replaces them.
std::optional<std::string> keysymName(std::uint16_t keyCode) {
    const std::optional<std::uint8_t> xkbCode = XkbKeyCodes::xKeyCode(keyCode);
    if (!xkbCode)
        return std::nullopt;
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    const xkb_rule_names names {"evdev", "pc105", "us", "", ""};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr,
        xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap.get(), *xkbCode, 0, 0, &syms) < 1)
        return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(syms[0], name, sizeof(name)) <= 0)
        return std::nullopt;
    return std::string(name);
}

} // namespace

struct WaylandKeyEventSource::Shared {
    std::shared_ptr<WaylandOverlaySurface> overlay;
    std::shared_ptr<WaylandToplevels> toplevels;

    mutable std::mutex mutex; // guards client and bound for the owner's thread and the Wayland thread
    std::optional<Client> client;
    // The combinations bound in sway, by their binding's index.
    std::vector<Bound> bound;

    // The Wayland thread's own from start() on. Work finds the source attached from start() until
    // stop(), both of which wait for their turn on the thread; work later than stop() does nothing.
    bool isAttached = false;
    std::unique_ptr<SwayEvents> events;
    std::uint64_t watch = 0;

    std::optional<Client> currentClient() const {
        const std::lock_guard lock(mutex);
        return client;
    }
    // The begin press, then the keyboard as the client wants it.
    void begin(const KeyCombination& combination) {
        const std::optional<Client> current = currentClient();
        if (!current)
            return;
        current->onKey({KeyInput::Kind::down, combination.keyCode, combination.modifiers, false});
        settleKeyboard();
    }
    void settleKeyboard() {
        // The client is called without the lock: it may call back into the source.
        const std::optional<Client> current = currentClient();
        overlay->holdKeyboard(current && current->wantsKeyboard());
    }
    void readEvents() {
        if (!events)
            return;
        events->readAvailable([this](std::uint32_t type, const nlohmann::json& event) {
            if (type != SwayEvent::binding || !event.is_object() || event.value("change", "") != "run")
                return;
            SwitchTrace::shared().keyRead();
            const nlohmann::json binding = event.value("binding", nlohmann::json::object());
            if (!binding.is_object() || !binding.contains("command") || !binding["command"].is_string())
                return;
            const std::optional<std::size_t> index = bindingIndex(binding["command"].get<std::string>());
            std::optional<KeyCombination> combination;
            {
                const std::lock_guard lock(mutex);
                if (index && *index < bound.size())
                    combination = bound[*index].combination;
            }
            if (combination)
                begin(*combination);
        });
    }
};

WaylandKeyEventSource::WaylandKeyEventSource(std::shared_ptr<WaylandThread> thread,
    std::shared_ptr<WaylandOverlaySurface> overlay, std::shared_ptr<WaylandToplevels> toplevels,
    std::shared_ptr<SwayIpc> sway)
    : m_thread(std::move(thread))
    , m_sway(std::move(sway))
    , m_shared(std::make_shared<Shared>()) {
    m_shared->overlay = std::move(overlay);
    m_shared->toplevels = std::move(toplevels);
}

WaylandKeyEventSource::~WaylandKeyEventSource() {
    stop();
}

std::string WaylandKeyEventSource::bindingCommand(std::size_t index) {
    return std::string(bindingPrefix) + std::to_string(index);
}

std::optional<std::size_t> WaylandKeyEventSource::bindingIndex(std::string_view command) {
    if (!command.starts_with(bindingPrefix))
        return std::nullopt;
    command.remove_prefix(bindingPrefix.size());
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(command.data(), command.data() + command.size(), index);
    if (error != std::errc() || end != command.data() + command.size())
        return std::nullopt;
    return index;
}

bool WaylandKeyEventSource::isStarted() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->client.has_value();
}

std::optional<KeyGrabFailure> WaylandKeyEventSource::start(
    const std::vector<KeyCombination>& combinations, Client client) {
    if (isStarted())
        return std::nullopt;
    const KeyGrabFailure unreachable {std::nullopt, "The Wayland compositor cannot be reached."};
    if (!m_thread->isConnected())
        return unreachable;
    std::unique_ptr<SwayEvents> events;
    if (m_sway) {
        const std::optional<std::string> socket = swaySocketPath();
        events = socket ? SwayEvents::subscribe(*socket, {"binding"}) : nullptr;
        if (!events)
            return KeyGrabFailure {std::nullopt, "Sway does not report its key bindings."};
    }
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->client = std::move(client);
    }
    if (std::optional<KeyGrabFailure> failure = bind(combinations)) {
        stop();
        return failure;
    }
    const bool isAttached = m_thread->callInTurn(
        [shared = m_shared, thread = m_thread.get(), events = std::move(events)]() mutable {
            shared->isAttached = true;
            // The overlay and the thread keep these until stop(): they hold the shared part weakly
            // so as not to keep it (and so the overlay and the thread) alive should the thread end
            // first.
            const std::weak_ptr<Shared> weak = shared;
            shared->overlay->setKeyClient(
                [weak](const KeyInput& input) {
                    const auto held = weak.lock();
                    const std::optional<Client> current = held ? held->currentClient() : std::nullopt;
                    return current && current->onKey(input);
                },
                [weak] {
                    if (const auto held = weak.lock())
                        held->settleKeyboard();
                });
            if (events) {
                shared->events = std::move(events);
                shared->watch = thread->watch(shared->events->fd(), [weak] {
                    if (const auto held = weak.lock())
                        held->readEvents();
                });
            }
        });
    if (!isAttached) {
        stop();
        return unreachable;
    }
    return std::nullopt;
}

std::optional<KeyGrabFailure> WaylandKeyEventSource::setCombinations(
    const std::vector<KeyCombination>& combinations) {
    if (!isStarted())
        return std::nullopt;
    unbind();
    return bind(combinations);
}

std::optional<KeyGrabFailure> WaylandKeyEventSource::bind(const std::vector<KeyCombination>& combinations) {
    if (!m_sway)
        return std::nullopt;
    std::vector<Bound> bound;
    std::optional<KeyGrabFailure> failure;
    for (const KeyCombination& combination : combinations) {
        const std::optional<std::string> key = keysymName(combination.keyCode);
        if (!key) {
            failure = failure.value_or(KeyGrabFailure {combination, "This keyboard has no such key."});
            continue;
        }
        const std::string name = swayCombination(combination.modifiers, *key);
        const std::optional<bool> isDone
            = m_sway->runCommand("bindsym --no-warn " + name + " " + bindingCommand(bound.size()));
        if (!isDone || !*isDone) {
            failure = failure.value_or(
                KeyGrabFailure {combination, "Sway did not take the key binding " + name + "."});
            continue;
        }
        bound.push_back({combination, *key});
    }
    // Recorded for the watchdog, which takes them away should Velmora end without unbind().
    std::vector<SwayBindings::OwnBinding> own;
    for (const Bound& ours : bound)
        own.push_back(
            {ours.combination.modifiers, ours.key, XkbKeyCodes::xKeyCode(ours.combination.keyCode)});
    SwayBindings::forUser().recordOwn(own);
    const std::lock_guard lock(m_shared->mutex);
    m_shared->bound = std::move(bound);
    return failure;
}

void WaylandKeyEventSource::unbind() {
    std::vector<Bound> bound;
    {
        const std::lock_guard lock(m_shared->mutex);
        bound = std::move(m_shared->bound);
        m_shared->bound.clear();
    }
    if (!m_sway || bound.empty())
        return;
    std::vector<SwayBindings::OwnBinding> own;
    for (const Bound& ours : bound)
        own.push_back(
            {ours.combination.modifiers, ours.key, XkbKeyCodes::xKeyCode(ours.combination.keyCode)});
    const SwayBindings bindings = SwayBindings::forUser();
    bindings.unbindOwn(own);
    bindings.recordOwn({});
}

void WaylandKeyEventSource::updateKeyboardGrab() {
    if (!isStarted())
        return;
    m_thread->post([shared = m_shared] {
        if (shared->isAttached)
            shared->settleKeyboard();
    });
}

void WaylandKeyEventSource::stop() {
    if (!isStarted())
        return;
    // In the thread's turn, so that no binding event or key is being handled meanwhile and the
    // overlay is touched by its own thread only; however long the thread is held up, the client
    // is called no more once this returns. A thread that has ended handles nothing more, and its
    // objects go with the connection.
    const bool isDetached = m_thread->callInTurn([shared = m_shared, thread = m_thread.get()] {
        if (!shared->isAttached)
            return;
        shared->isAttached = false;
        if (shared->watch != 0)
            thread->unwatch(shared->watch);
        shared->watch = 0;
        shared->events.reset();
        shared->overlay->setKeyClient({}, {});
        shared->overlay->holdKeyboard(false);
    });
    if (!isDetached)
        // The thread has finished: the events' socket is no longer watched.
        m_shared->events.reset();
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->client.reset();
    }
    unbind();
}

bool WaylandKeyEventSource::activateWindow(std::uint32_t window) {
    if (!isStarted())
        return false;
    const auto activate = [shared = m_shared, window] {
        if (!shared->isAttached)
            return;
        shared->toplevels->activate(window);
        shared->overlay->holdKeyboard(false);
    };
    if (m_thread->isCurrent()) {
        activate();
        return true;
    }
    return m_thread->post(activate);
}

bool WaylandKeyEventSource::deliverBinding(const KeyCombination& combination) {
    if (!isStarted())
        return false;
    SwitchTrace::shared().keyRead();
    return m_thread->post([shared = m_shared, combination] {
        if (shared->isAttached)
            shared->begin(combination);
    });
}

} // namespace velmora::wayland
