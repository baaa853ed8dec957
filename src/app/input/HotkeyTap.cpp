// The keyboard event tap: state machine steps on the source's thread, commands on the main thread.
#include "app/input/HotkeyTap.h"

#include "app/log/Log.h"
#include "platform/SwitchTrace.h"

namespace velmora {

// Feeds key events through a shortcut state machine and turns the results into commands for the
// main thread. The source calls handle() on its own thread; it steps the machine under m_lock, has
// prepare() number each command, then lets the lock go before activating a window and posting. The
// posted job notes its number as delivered and calls onCommand. Comparing posted with delivered
// numbers tells whether the stored commit target still reflects every command. Configuration,
// pausing and resets come from the main thread and share the machine through the same lock.
HotkeyTap::HotkeyTap(ShortcutConfig config, std::shared_ptr<KeyEventSource> source, Dispatch& dispatch)
    : m_machine(config)
    , m_source(std::move(source))
    , m_mainQueue(dispatch.mainQueue())
    , m_self(std::make_shared<HotkeyTap*>(this)) {
}

HotkeyTap::~HotkeyTap() {
    // The source's callbacks capture `this`, so they must end while the members still exist.
    stop();
}

bool HotkeyTap::start() {
    if (m_source->isStarted())
        return true;
    KeyEventSource::Client client {
        .onKey = [this](const KeyInput& input) { return handle(input); },
        .wantsKeyboard = [this] { return isActive(); },
    };
    // Success assigns an empty optional, which also clears the reason of an earlier failed start.
    m_failure = m_source->start(grabbedCombinations(config()), std::move(client));
    if (m_failure)
        Log::debug([&] { return "keyboard tap not started: " + m_failure->reason; });
    return !m_failure;
}

void HotkeyTap::stop() {
    if (!m_source->isStarted())
        return;
    // The source goes first: no later key can make the machine active again after the reset. It is
    // stopped without the lock, which a running handle() may need to finish.
    m_source->stop();
    const std::lock_guard lock(m_lock);
    m_machine.deactivate();
}

std::optional<KeyGrabFailure> HotkeyTap::setConfig(const ShortcutConfig& config) {
    {
        const std::lock_guard lock(m_lock);
        m_machine.setConfig(config);
    }
    // While paused this list is empty, so the new keys are stored in the machine but grabbed only
    // on resuming.
    std::optional<KeyGrabFailure> failure = m_source->setCombinations(grabbedCombinations(config));
    if (failure)
        Log::debug([&] { return "shortcut not grabbed: " + failure->reason; });
    return failure;
}

void HotkeyTap::setPaused(bool isPaused) {
    if (isPaused == m_isPaused)
        return;
    // Set before the grabs are recomputed below, because grabbedCombinations() reads it.
    m_isPaused = isPaused;
    Log::debug([&] { return std::string(isPaused ? "keyboard tap paused" : "keyboard tap resumed"); });
    if (isPaused)
        deactivate();
    m_source->setCombinations(grabbedCombinations(config()));
}

std::vector<KeyCombination> HotkeyTap::grabbedCombinations(const ShortcutConfig& config) const {
    if (m_isPaused)
        return {};
    return beginCombinations(config);
}

ShortcutConfig HotkeyTap::config() const {
    const std::lock_guard lock(m_lock);
    return m_machine.config();
}

void HotkeyTap::deactivate() {
    {
        const std::lock_guard lock(m_lock);
        m_machine.deactivate();
        m_commitTarget.reset();
    }
    // Outside the lock, since the source may ask wantsKeyboard, which takes the same non-recursive
    // mutex through isActive().
    m_source->updateKeyboardGrab();
}

std::vector<KeyCombination> HotkeyTap::beginCombinations(const ShortcutConfig& config) {
    const KeyModifiers hold = modifiers(config.hold);
    std::vector<std::uint16_t> keys {config.allWindowsKey};
    // Equal keys are listed once, so no combination appears twice: distinct keys K and L give four
    // combinations, K for both gives two.
    if (config.sameAppKey && *config.sameAppKey != config.allWindowsKey)
        keys.push_back(*config.sameAppKey);
    std::vector<KeyCombination> combinations;
    for (const std::uint16_t key : keys) {
        combinations.push_back({hold, key});
        combinations.push_back({hold | KeyModifiers::shift, key});
    }
    return combinations;
}

void HotkeyTap::setCommitTarget(std::optional<std::uint32_t> window) {
    const std::lock_guard lock(m_lock);
    // Stamped with the number of the last delivered command, which prepare() later compares with
    // the last posted one.
    if (window)
        m_commitTarget = CommitTarget {*window, m_delivered};
    else
        m_commitTarget.reset();
}

bool HotkeyTap::activateWindow(std::uint32_t window) {
    return m_source->activateWindow(window);
}

bool HotkeyTap::trigger(SwitchTrigger trigger) {
    if (m_isPaused || !m_source->isStarted())
        return false;
    const ShortcutConfig shortcut = config();
    KeyCombination combination {modifiers(shortcut.hold), shortcut.allWindowsKey};
    switch (trigger) {
    case SwitchTrigger::next:
        break;
    case SwitchTrigger::previous:
        combination.modifiers.insert(KeyModifiers::shift);
        break;
    case SwitchTrigger::sameApp:
        if (!shortcut.sameAppKey)
            return false;
        combination.keyCode = *shortcut.sameAppKey;
        break;
    }
    return m_source->deliverBinding(combination);
}

bool HotkeyTap::handle(const KeyInput& input) {
    // One event can yield two commands: the commit of a missed release, then whatever the key
    // itself does.
    ShortcutStateMachine::Outcome releaseOutcome;
    ShortcutStateMachine::Outcome outcome;
    std::optional<std::uint64_t> releaseNumber;
    std::optional<std::uint64_t> number;
    {
        const std::lock_guard lock(m_lock);
        // A release of the hold modifier lost while the grab changed hands shows only in the
        // state of a later key: end the switch as that release would have, before the key.
        if (m_machine.isActive() && input.kind != KeyInput::Kind::flagsChanged
            && !input.modifiers.contains(modifiers(m_machine.config().hold)))
            releaseOutcome = m_machine.handle({KeyInput::Kind::flagsChanged, 0, input.modifiers, false});
        releaseNumber = prepare(releaseOutcome);
        outcome = m_machine.handle(input);
        number = prepare(outcome);
    }
    for (ShortcutStateMachine::Outcome* ending : {&releaseOutcome, &outcome}) {
        if (ending->command && ending->command->kind == SwitcherCommand::Kind::begin)
            SwitchTrace::shared().keyStarts("begin");
        // From here on only commits matter; an activatedWindow of 0 tells the main thread that no
        // activation was asked for here.
        if (!ending->command || ending->command->kind != SwitcherCommand::Kind::commit)
            continue;
        SwitchTrace::shared().keyStarts("commit");
        if (onCommitSeen)
            onCommitSeen();
        // The activation goes out before the commit is posted, so nothing the main thread is
        // busy with comes first.
        if (const std::uint32_t window = ending->command->activatedWindow;
            window != 0 && !m_source->activateWindow(window))
            ending->command->activatedWindow = 0;
    }
    if (releaseNumber)
        post(releaseOutcome, *releaseNumber);
    if (number)
        post(outcome, *number);
    // Only the real key's outcome decides; the made-up release has no event to swallow.
    return outcome.swallow;
}

std::optional<std::uint64_t> HotkeyTap::prepare(ShortcutStateMachine::Outcome& outcome) {
    if (!outcome.command)
        return std::nullopt;
    // With 5 commands posted and a target stamped 5, the commit takes the window and becomes
    // number 6. Had command 6 already been posted, 5 would not match and the commit would go out
    // without a window.
    if (outcome.command->kind == SwitcherCommand::Kind::commit && m_commitTarget
        && m_commitTarget->delivered == m_posted) {
        outcome.command->activatedWindow = m_commitTarget->window;
        m_commitTarget.reset();
    }
    return ++m_posted;
}

void HotkeyTap::post(const ShortcutStateMachine::Outcome& outcome, std::uint64_t number) {
    if (!outcome.command)
        return;
    // Paired with the controller's next "command" line, it times the hop to the main thread.
    Log::debug([] { return std::string("tap: command posted"); });
    if (outcome.command->kind == SwitcherCommand::Kind::commit
        || outcome.command->kind == SwitcherCommand::Kind::begin)
        SwitchTrace::shared().step("command posted");
    // Locking m_self keeps only the pointer's holder alive, not the tap. That suffices because the
    // tap is also destroyed on the main thread, so it cannot vanish between the check and the use.
    m_mainQueue->async([self = std::weak_ptr(m_self), command = *outcome.command, number] {
        const std::shared_ptr<HotkeyTap*> tap = self.lock();
        if (!tap)
            return;
        {
            // Noted before the callback runs, so a target set from within onCommand carries this
            // command's number.
            const std::lock_guard lock((*tap)->m_lock);
            (*tap)->m_delivered = number;
        }
        // A copy: the callback may replace itself or end the tap.
        const auto callback = (*tap)->onCommand;
        if (callback)
            callback(command);
    });
}

bool HotkeyTap::isActive() const {
    const std::lock_guard lock(m_lock);
    return m_machine.isActive();
}

} // namespace velmora
