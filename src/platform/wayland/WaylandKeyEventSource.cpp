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

WaylandKeyEventSource::WaylandKeyEventSource(std::shared_ptr<WaylandThread> thread,
    std::shared_ptr<WaylandOverlaySurface> overlay, std::shared_ptr<WaylandToplevels> toplevels,
    std::shared_ptr<SwayIpc> sway)
    : m_thread(std::move(thread))
    , m_overlay(std::move(overlay))
    , m_toplevels(std::move(toplevels))
    , m_sway(std::move(sway)) {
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
    const std::lock_guard lock(m_mutex);
    return m_client.has_value();
}

std::optional<KeyGrabFailure> WaylandKeyEventSource::start(
    const std::vector<KeyCombination>& combinations, Client client) {
    if (isStarted())
        return std::nullopt;
    if (!m_thread->isConnected())
        return KeyGrabFailure {std::nullopt, "The Wayland compositor cannot be reached."};
    if (m_sway) {
        const std::optional<std::string> socket = swaySocketPath();
        m_events = socket ? SwayEvents::subscribe(*socket, {"binding"}) : nullptr;
        if (!m_events)
            return KeyGrabFailure {std::nullopt, "Sway does not report its key bindings."};
    }
    {
        const std::lock_guard lock(m_mutex);
        m_client = std::move(client);
    }
    if (std::optional<KeyGrabFailure> failure = bind(combinations)) {
        stop();
        return failure;
    }
    m_thread->call(
        [this] {
            m_overlay->setKeyClient(
                [this](const KeyInput& input) {
                    const std::optional<Client> current = currentClient();
                    return current && current->onKey(input);
                },
                [this] { settleKeyboard(); });
        },
        callDeadline);
    if (m_events) {
        m_watch = m_thread->watch(m_events->fd(), [this] {
            if (!m_events)
                return;
            m_events->readAvailable([this](std::uint32_t type, const nlohmann::json& event) {
                if (type != SwayEvent::binding || !event.is_object() || event.value("change", "") != "run")
                    return;
                SwitchTrace::shared().keyRead();
                const nlohmann::json binding = event.value("binding", nlohmann::json::object());
                if (!binding.is_object() || !binding.contains("command") || !binding["command"].is_string())
                    return;
                const std::optional<std::size_t> index = bindingIndex(binding["command"].get<std::string>());
                std::optional<KeyCombination> combination;
                {
                    const std::lock_guard lock(m_mutex);
                    if (index && *index < m_bound.size())
                        combination = m_bound[*index].combination;
                }
                if (combination)
                    begin(*combination);
            });
        });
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
    const std::lock_guard lock(m_mutex);
    m_bound = std::move(bound);
    return failure;
}

void WaylandKeyEventSource::unbind() {
    std::vector<Bound> bound;
    {
        const std::lock_guard lock(m_mutex);
        bound = std::move(m_bound);
        m_bound.clear();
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
    m_thread->post([this] { settleKeyboard(); });
}

void WaylandKeyEventSource::stop() {
    if (!isStarted())
        return;
    // On the Wayland thread, so that no binding event or key is being handled meanwhile; a thread
    // that has ended handles none.
    const auto detach = [this] {
        if (m_watch != 0)
            m_thread->unwatch(m_watch);
        m_watch = 0;
        m_events.reset();
        m_overlay->setKeyClient({}, {});
        m_overlay->holdKeyboard(false);
    };
    if (!m_thread->call(detach, callDeadline))
        detach();
    {
        const std::lock_guard lock(m_mutex);
        m_client.reset();
    }
    unbind();
}

bool WaylandKeyEventSource::activateWindow(std::uint32_t window) {
    if (!isStarted())
        return false;
    const auto activate = [this, window] {
        m_toplevels->activate(window);
        m_overlay->holdKeyboard(false);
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
    return m_thread->post([this, combination] { begin(combination); });
}

std::optional<KeyEventSource::Client> WaylandKeyEventSource::currentClient() const {
    const std::lock_guard lock(m_mutex);
    return m_client;
}

void WaylandKeyEventSource::begin(const KeyCombination& combination) {
    const std::optional<Client> client = currentClient();
    if (!client)
        return;
    client->onKey({KeyInput::Kind::down, combination.keyCode, combination.modifiers, false});
    settleKeyboard();
}

void WaylandKeyEventSource::settleKeyboard() {
    // The client is called without the lock: it may call back into the source.
    const std::optional<Client> client = currentClient();
    m_overlay->holdKeyboard(client && client->wantsKeyboard());
}

} // namespace velmora::wayland
