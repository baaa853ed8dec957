// Tests of the keyboard grammar: beginning, moving, actions, ending, and the pairing of swallowed
// key-downs with their key-ups, by tables of cases, scripted key sequences and a random key stream.
#include "core/ShortcutStateMachine.h"

#include <array>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

// Readable failures: commands and outcomes by name.
void PrintTo(const SwitcherCommand& command, std::ostream* out) {
    // The names are indexed by the numeric value of the kind, so their order must follow the enum.
    // A kind beyond the end makes at() throw rather than print a wrong name.
    static constexpr std::array names {"begin", "next", "previous", "left", "right", "up", "down", "commit",
        "cancel", "closeWindow", "minimizeWindow", "quitApp", "hideApp", "toggleFullscreen", "startSearch"};
    *out << names.at(static_cast<std::size_t>(command.kind));
    if (command.kind == SwitcherCommand::Kind::begin)
        *out << (command.scope == SwitcherScope::allWindows ? "(allWindows" : "(frontmostApp")
             << (command.reverse ? ", reverse)" : ")");
}

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stand in the namespace
// of the types they print. Inside the unnamed namespace below they would not be found, and
// failures would print in a less readable form.
void PrintTo(const ShortcutStateMachine::Outcome& outcome, std::ostream* out) {
    *out << "{";
    if (outcome.command)
        PrintTo(*outcome.command, out);
    else
        *out << "no command";
    *out << (outcome.swallow ? ", swallow}" : ", pass}");
}

namespace {

using Kind = SwitcherCommand::Kind;
using Outcome = ShortcutStateMachine::Outcome;

constexpr KeyModifiers none {};
constexpr KeyModifiers opt = KeyModifiers::option;
constexpr KeyModifiers cmd = KeyModifiers::command;
constexpr KeyModifiers ctrl = KeyModifiers::control;
constexpr KeyModifiers shift = KeyModifiers::shift;
// Stands for a key without a meaning to the switcher: an open one eats it without a command, and
// an idle one passes it on.
constexpr std::uint16_t keyA = 0;
constexpr std::uint16_t leftOptionKey = 58;

// The arguments are the hold modifier, the key for all windows, the key for the frontmost
// application and whether vim keys are on. Leaving out the third turns the same-application
// shortcut off, as the sameAppOff configurations do.
const ShortcutConfig defaults {HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab, false};

KeyInput down(std::uint16_t key, KeyModifiers modifiers, bool isRepeat = false) {
    return {KeyInput::Kind::down, key, modifiers, isRepeat};
}
// An auto-repeat is an ordinary key-down with a mark on it, not a kind of its own.
KeyInput repeat(std::uint16_t key, KeyModifiers modifiers) {
    return down(key, modifiers, true);
}
KeyInput up(std::uint16_t key, KeyModifiers modifiers) {
    return {KeyInput::Kind::up, key, modifiers, false};
}
// The modifiers are the whole set held after the change, so flags(none) is the release of the last
// one. The key code stays that of left Option even when Shift or Command changes, so these scripts
// rely on the set and not on the key.
KeyInput flags(KeyModifiers modifiers) {
    return {KeyInput::Kind::flagsChanged, leftOptionKey, modifiers, false};
}

// Without an argument the event is eaten and the switcher is told nothing. That differs from pass,
// where the focused application still receives the event.
Outcome swallowed(std::optional<SwitcherCommand> command = std::nullopt) {
    return {command, true};
}
// A command and a passed event go together when the hold modifier is released: the switcher
// commits, yet the modifier change still goes on to the application.
Outcome passed(SwitcherCommand command) {
    return {command, false};
}
const Outcome pass = Outcome::pass;
const SwitcherCommand beginAll = SwitcherCommand::begin(SwitcherScope::allWindows, false);

// One event of a scripted sequence, with the answer and the state it must leave.
struct Step {
    KeyInput input;
    Outcome expected;
    bool isActiveAfter;
};

// The machine belongs to the caller and keeps its state, so a test can call deactivate or
// setConfig first and then play a script from there. The checks are not fatal, so one wrong step
// may bring failures in the steps after it.
void play(ShortcutStateMachine& machine, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(machine.handle(steps[i].input), steps[i].expected);
        EXPECT_EQ(machine.isActive(), steps[i].isActiveAfter);
    }
}

TEST(ShortcutStateMachine, IdleKeyDownBeginsOnlyOnTheExactShortcut) {
    const ShortcutConfig sameAppOff {HoldModifier::option, KeyCode::tab};
    // With one key for both shortcuts the all-windows one wins, so the same-application shortcut
    // cannot be reached in this configuration.
    const ShortcutConfig sameKeyTwice {HoldModifier::option, KeyCode::tab, KeyCode::tab};
    const ShortcutConfig commandSpace {HoldModifier::command, KeyCode::space, KeyCode::keyAboveTab};
    struct Row {
        const char* name;
        ShortcutConfig config;
        KeyInput input;
        Outcome expected;
    };
    const Row rows[] {
        {"hold and the all-windows key", defaults, down(KeyCode::tab, opt), swallowed(beginAll)},
        {"with Shift the first move goes back", defaults, down(KeyCode::tab, opt | shift),
            swallowed(SwitcherCommand::begin(SwitcherScope::allWindows, true))},
        {"the same-application key", defaults, down(KeyCode::keyAboveTab, opt),
            swallowed(SwitcherCommand::begin(SwitcherScope::frontmostApp, false))},
        {"the same-application key with Shift", defaults, down(KeyCode::keyAboveTab, opt | shift),
            swallowed(SwitcherCommand::begin(SwitcherScope::frontmostApp, true))},
        {"an auto-repeat still begins", defaults, repeat(KeyCode::tab, opt), swallowed(beginAll)},
        {"both shortcuts on one key give all windows", sameKeyTwice, down(KeyCode::tab, opt),
            swallowed(beginAll)},
        {"another hold modifier and key", commandSpace, down(KeyCode::space, cmd), swallowed(beginAll)},

        // Not our shortcut: the event belongs to the focused application.
        {"another modifier held too", defaults, down(KeyCode::tab, opt | cmd), pass},
        {"control held too, with Shift", defaults, down(KeyCode::tab, opt | ctrl | shift), pass},
        {"hold modifier not held", defaults, down(KeyCode::tab, none), pass},
        {"only Shift held", defaults, down(KeyCode::tab, shift), pass},
        {"the configured hold modifier is another one", commandSpace, down(KeyCode::space, opt), pass},
        {"same-application shortcut off", sameAppOff, down(KeyCode::keyAboveTab, opt), pass},
        {"hold and some other key", defaults, down(KeyCode::w, opt), pass},
        {"hold and Escape", defaults, down(KeyCode::escape, opt), pass},
        {"key-up of a key never swallowed", defaults, up(KeyCode::tab, opt), pass},
        {"the hold modifier goes down", defaults, flags(opt), pass},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new machine for each row keeps a swallowed key-down or an open switcher from leaking
        // into the next row.
        ShortcutStateMachine machine(row.config);
        EXPECT_EQ(machine.handle(row.input), row.expected);
        // The only command expected from an idle machine here is a begin, so a row with a command
        // must leave the machine active and a row without one must leave it idle.
        EXPECT_EQ(machine.isActive(), row.expected.command.has_value());
    }
}

TEST(ShortcutStateMachine, ActiveKeyDownIsAlwaysSwallowedAndAnsweredPerKey) {
    const ShortcutConfig vim {HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab, true};
    const ShortcutConfig sameAppOff {HoldModifier::option, KeyCode::tab};
    struct Row {
        const char* name;
        ShortcutConfig config;
        KeyInput input;
        // Holds only the command, because swallowing is demanded of every row. Empty means that
        // the key is eaten and nothing happens.
        std::optional<SwitcherCommand> expected;
        // Has to be stated for each row, since the command alone does not imply it at a glance:
        // commit, cancel and startSearch end the active state, while moves and window actions keep
        // it.
        bool isActiveAfter;
    };
    // H shows how the configuration changes both meaning and repeat. With vim keys it moves left
    // and goes on doing so while held; without them it hides the application once, and its repeats
    // are eaten.
    const Row rows[] {
        // Shortcut keys move through the list and repeat, whatever scope the switcher has.
        {"Tab", defaults, down(KeyCode::tab, opt), Kind::next, true},
        {"Tab repeating", defaults, repeat(KeyCode::tab, opt), Kind::next, true},
        {"Shift-Tab", defaults, down(KeyCode::tab, opt | shift), Kind::previous, true},
        {"Shift-Tab repeating", defaults, repeat(KeyCode::tab, opt | shift), Kind::previous, true},
        {"the same-application key in an all-windows switcher", defaults, down(KeyCode::keyAboveTab, opt),
            Kind::next, true},
        {"the same-application key with Shift", defaults, down(KeyCode::keyAboveTab, opt | shift),
            Kind::previous, true},
        {"the same-application key while that shortcut is off", sameAppOff, down(KeyCode::keyAboveTab, opt),
            std::nullopt, true},
        {"other modifiers are not looked at", defaults, down(KeyCode::tab, opt | cmd), Kind::next, true},

        // Ending the switcher.
        {"Return", defaults, down(KeyCode::returnKey, opt), Kind::commit, false},
        {"Return repeating", defaults, repeat(KeyCode::returnKey, opt), Kind::commit, false},
        {"Space", defaults, down(KeyCode::space, opt), Kind::commit, false},
        {"keypad Enter", defaults, down(KeyCode::keypadEnter, opt), Kind::commit, false},
        {"Escape", defaults, down(KeyCode::escape, opt), Kind::cancel, false},
        {"Escape repeating", defaults, repeat(KeyCode::escape, opt), Kind::cancel, false},

        // Moving in the grid repeats.
        {"left", defaults, down(KeyCode::left, opt), Kind::left, true},
        {"right repeating", defaults, repeat(KeyCode::right, opt), Kind::right, true},
        {"down", defaults, down(KeyCode::down, opt), Kind::down, true},
        {"up with Control and Shift", defaults, down(KeyCode::up, opt | ctrl | shift), Kind::up, true},
        {"H with vim keys", vim, down(KeyCode::h, opt), Kind::left, true},
        {"H with vim keys repeating", vim, repeat(KeyCode::h, opt), Kind::left, true},
        {"J with vim keys", vim, down(KeyCode::j, opt), Kind::down, true},
        {"K with vim keys repeating", vim, repeat(KeyCode::k, opt), Kind::up, true},
        {"L with vim keys", vim, down(KeyCode::l, opt), Kind::right, true},
        {"J without vim keys", defaults, down(KeyCode::j, opt), std::nullopt, true},
        {"K without vim keys", defaults, down(KeyCode::k, opt), std::nullopt, true},
        {"L without vim keys", defaults, down(KeyCode::l, opt), std::nullopt, true},

        // Actions act once per press; their repeats are eaten.
        {"H without vim keys", defaults, down(KeyCode::h, opt), Kind::hideApp, true},
        {"H without vim keys repeating", defaults, repeat(KeyCode::h, opt), std::nullopt, true},
        {"W", defaults, down(KeyCode::w, opt), Kind::closeWindow, true},
        {"W repeating", defaults, repeat(KeyCode::w, opt), std::nullopt, true},
        {"M", defaults, down(KeyCode::m, opt), Kind::minimizeWindow, true},
        {"M repeating", defaults, repeat(KeyCode::m, opt), std::nullopt, true},
        {"Q", vim, down(KeyCode::q, opt), Kind::quitApp, true},
        {"Q repeating", defaults, repeat(KeyCode::q, opt), std::nullopt, true},
        {"F", defaults, down(KeyCode::f, opt), Kind::toggleFullscreen, true},
        {"F repeating", defaults, repeat(KeyCode::f, opt), std::nullopt, true},
        {"S", defaults, down(KeyCode::s, opt), Kind::startSearch, false},
        {"slash", defaults, down(KeyCode::slash, opt | shift), Kind::startSearch, false},
        {"S repeating", defaults, repeat(KeyCode::s, opt), std::nullopt, true},
        {"slash repeating", defaults, repeat(KeyCode::slash, opt), std::nullopt, true},
        {"any other key", defaults, down(keyA, opt), std::nullopt, true},
        {"any other key repeating", vim, repeat(keyA, opt), std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShortcutStateMachine machine(row.config);
        // Option-Tab opens the switcher under all three configurations used here. The check is
        // fatal because on an idle machine the row would test the wrong state.
        ASSERT_EQ(machine.handle(down(KeyCode::tab, opt)), swallowed(beginAll));
        EXPECT_EQ(machine.handle(row.input), swallowed(row.expected));
        EXPECT_EQ(machine.isActive(), row.isActiveAfter);
    }
}

TEST(ShortcutStateMachine, SwitchingAndReleasingTheHoldModifier) {
    ShortcutStateMachine machine(defaults);
    // Tab goes down at steps 3 and 5 with no key-up between them, yet it is remembered as one held
    // key. The key-up at step 10 settles it, so the one at step 11 passes. Step 9 is the commit,
    // which comes from the modifier change alone.
    play(machine,
        {
            {flags(opt), pass, false},
            {down(KeyCode::tab, opt), swallowed(beginAll), true},
            {up(KeyCode::tab, opt), swallowed(), true},
            {down(KeyCode::tab, opt), swallowed(Kind::next), true},
            {flags(opt | shift), pass, true},
            {down(KeyCode::tab, opt | shift), swallowed(Kind::previous), true},
            {flags(opt), pass, true},
            // Another modifier going down and up leaves the switcher open.
            {flags(opt | cmd), pass, true},
            {flags(opt), pass, true},
            {flags(none), passed(Kind::commit), false},
            // Tab released after the hold modifier: its key-up is still kept from the application, once.
            {up(KeyCode::tab, none), swallowed(), false},
            {up(KeyCode::tab, none), pass, false},
            {down(keyA, none), pass, false},
            {up(keyA, none), pass, false},
        });
}

TEST(ShortcutStateMachine, KeysPressedInsideTheSwitcherKeepTheirKeyUpsSwallowedAfterItEnds) {
    ShortcutStateMachine machine(defaults);
    // While the switcher is open, even the key-up of A is eaten, although its key-down was never
    // seen. Tab, W and Return are then all still down when Return commits, and each key-up is
    // swallowed although the machine is idle. Releasing Option afterwards gives no second commit.
    play(machine,
        {
            {down(KeyCode::tab, opt), swallowed(beginAll), true},
            {up(keyA, opt), swallowed(), true},
            {down(KeyCode::w, opt), swallowed(Kind::closeWindow), true},
            {down(KeyCode::returnKey, opt), swallowed(Kind::commit), false},
            {up(KeyCode::returnKey, opt), swallowed(), false},
            {up(KeyCode::w, opt), swallowed(), false},
            {up(KeyCode::tab, opt), swallowed(), false},
            {flags(none), pass, false},
        });
}

TEST(ShortcutStateMachine, EscapeCancelsOnceWithoutALaterCommit) {
    ShortcutStateMachine machine(defaults);
    // Releasing the hold modifier commits only while the machine is active, so after Escape it
    // merely passes. The key-up of Tab stays pending across both events.
    play(machine,
        {
            {down(KeyCode::tab, opt), swallowed(beginAll), true},
            {down(KeyCode::escape, opt), swallowed(Kind::cancel), false},
            {up(KeyCode::escape, opt), swallowed(), false},
            {flags(none), pass, false},
            {up(KeyCode::tab, none), swallowed(), false},
        });
}

TEST(ShortcutStateMachine, SearchLetsTypedKeysThroughWhileTheHoldModifierIsDown) {
    ShortcutStateMachine machine(defaults);
    // startSearch makes the machine idle at once, with Option still held. From then on W is plain
    // input rather than a request to close a window, and releasing Option does not commit. Only
    // the key-up of S is still swallowed, to match its key-down.
    play(machine,
        {
            {down(KeyCode::tab, opt), swallowed(beginAll), true},
            {down(KeyCode::s, opt), swallowed(Kind::startSearch), false},
            {up(KeyCode::s, opt), swallowed(), false},
            {down(keyA, opt), pass, false},
            {up(keyA, opt), pass, false},
            {down(KeyCode::w, opt), pass, false},
            {up(KeyCode::w, opt), pass, false},
            {flags(none), pass, false},
        });
}

TEST(ShortcutStateMachine, DeactivateEndsTheSwitcherButKeepsPendingKeyUpsSwallowed) {
    ShortcutStateMachine machine(defaults);
    ASSERT_EQ(machine.handle(down(KeyCode::tab, opt)), swallowed(beginAll));
    machine.deactivate();
    EXPECT_FALSE(machine.isActive());
    // W was pressed after the end, so both its halves pass. Tab was pressed before it, so its
    // key-up is swallowed even though another key came between.
    play(machine,
        {
            {down(KeyCode::w, opt), pass, false},
            {up(KeyCode::w, opt), pass, false},
            {up(KeyCode::tab, opt), swallowed(), false},
            {flags(none), pass, false},
        });
    // A second call on an idle machine must leave it idle.
    machine.deactivate();
    EXPECT_FALSE(machine.isActive());
}

TEST(ShortcutStateMachine, ReplacingTheConfigurationKeepsAnOpenSwitcherUnderTheNewKeys) {
    ShortcutStateMachine machine(defaults);
    ASSERT_EQ(machine.handle(down(KeyCode::tab, opt)), swallowed(beginAll));
    // Both the hold modifier and the shortcut key change, the same-application shortcut goes away
    // and vim keys come on, so the steps below can tell the new configuration from the old one.
    const ShortcutConfig commandSpaceVim {HoldModifier::command, KeyCode::space, std::nullopt, true};
    machine.setConfig(commandSpaceVim);
    EXPECT_EQ(machine.config(), commandSpaceVim);
    EXPECT_TRUE(machine.isActive());
    // Key-downs are answered while only Option is held, so the new hold modifier is not checked on
    // them. Once Command is down, releasing Option leaves the switcher open, and releasing Command
    // commits. The key-up of Tab is still swallowed, because pending keys outlive the change of
    // configuration.
    play(machine,
        {
            {down(KeyCode::h, opt), swallowed(Kind::left), true},
            // Space is now a shortcut key, which moves on rather than commits.
            {down(KeyCode::space, opt), swallowed(Kind::next), true},
            {down(KeyCode::tab, opt), swallowed(), true},
            {flags(opt | cmd), pass, true},
            {flags(cmd), pass, true},
            {flags(none), passed(Kind::commit), false},
            {up(KeyCode::tab, none), swallowed(), false},
        });
}

// A random but physically consistent key stream: modifiers and keys go down and up in pairs, held
// keys auto-repeat, and the owner now and then deactivates the machine or changes the keys.
class RandomKeyStream {
public:
    // The hold modifier must be the one the tested machine uses. It is pressed more often than the
    // others and stays the same in the configurations the stream hands out.
    RandomKeyStream(std::uint32_t seed, HoldModifier hold)
        : m_random(seed)
        , m_hold(hold) { }

    // The owner's calls between events.
    struct Deactivate { };
    using Event = std::variant<KeyInput, Deactivate, ShortcutConfig>;

    // While some key is held, 100 rolls split into 20 modifier changes, 25 releases, 15 repeats, 2
    // deactivations, 2 new configurations and 36 key presses. With no key held, rolls 20 to 59
    // fall through to the deactivation below, because releasing and repeating need a key to choose
    // from.
    Event next() {
        const int roll = pick(100);
        if (roll < 20)
            return flags(toggleModifier());
        if (roll < 45 && !m_held.empty())
            return release();
        if (roll < 60 && !m_held.empty()) {
            auto it = m_held.begin();
            // A std::set has no random access, so the iterator is walked to the chosen key. The
            // set must not be empty here, since pick(0) would ask for a range from 0 to -1.
            std::advance(it, pick(static_cast<int>(m_held.size())));
            return repeat(*it, m_modifiers);
        }
        if (roll < 62)
            return Deactivate {};
        if (roll < 64) {
            // Drawn in a statement of its own, because the order in which function arguments are
            // evaluated is not fixed. Two draws inside the call below could swap between compilers
            // and change the stream.
            const bool sameAppOn = pick(2) == 0;
            return ShortcutConfig(m_hold, KeyCode::tab,
                sameAppOn ? std::optional(KeyCode::keyAboveTab) : std::nullopt, pick(2) == 0);
        }
        const std::uint16_t key = keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
        // A key that is already down cannot be pressed again, so choosing it yields an
        // auto-repeat. This has to be read before the insert, after which the key would always
        // count as held.
        const bool isRepeat = m_held.contains(key);
        m_held.insert(key);
        return down(key, m_modifiers, isRepeat);
    }

    KeyModifiers heldModifiers() const { return m_modifiers; }

private:
    // Shortcut keys and the held hold modifier come often, so the switcher opens often.
    static constexpr std::array<std::uint16_t, 24> keys {KeyCode::tab, KeyCode::tab, KeyCode::tab,
        KeyCode::tab, KeyCode::keyAboveTab, KeyCode::escape, KeyCode::returnKey, KeyCode::keypadEnter,
        KeyCode::space, KeyCode::left, KeyCode::right, KeyCode::down, KeyCode::up, KeyCode::w, KeyCode::q,
        KeyCode::m, KeyCode::h, KeyCode::f, KeyCode::s, KeyCode::slash, KeyCode::j, KeyCode::k, KeyCode::l,
        keyA};

    // Gives a number from 0 to count - 1, so count must be at least 1. The engine's numbers are
    // fixed by the standard but their mapping to a range is not, so the event number of a failure
    // can be relied on only with the same standard library.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }

    KeyModifiers toggleModifier() {
        const KeyModifiers hold = modifiers(m_hold);
        // Repeated entries set the odds. With Option as the hold modifier it fills 5 of the 9
        // places, Shift 2, and Command and Control one each.
        const std::array members {hold, hold, hold, hold, opt, cmd, ctrl, shift, shift};
        const KeyModifiers member = members[static_cast<std::size_t>(pick(static_cast<int>(members.size())))];
        if (m_modifiers.contains(member))
            m_modifiers.remove(member);
        // Foreign modifiers are pressed only briefly now and then, or the switcher would seldom open.
        else if (member == hold || member == shift || pick(4) == 0)
            m_modifiers.insert(member);
        // When the one-in-four draw holds a foreign modifier back, the set comes back unchanged
        // and the stream sends a modifier event in which nothing changed. The machine has to cope
        // with that too.
        return m_modifiers;
    }

    KeyInput release() {
        auto it = m_held.begin();
        std::advance(it, pick(static_cast<int>(m_held.size())));
        // Copied before the erase, which invalidates the iterator. Callers must make sure that
        // some key is held.
        const std::uint16_t key = *it;
        m_held.erase(it);
        return up(key, m_modifiers);
    }

    std::mt19937 m_random;
    HoldModifier m_hold;
    KeyModifiers m_modifiers;
    // The keys physically down, whoever received them. This differs from the test's own set, which
    // holds only keys whose key-down was swallowed.
    std::set<std::uint16_t> m_held;
};

TEST(ShortcutStateMachine, RandomStreamKeepsTheInvariants) {
    for (HoldModifier hold : allHoldModifiers) {
        SCOPED_TRACE(std::string(rawValue(hold)));
        ShortcutStateMachine machine(ShortcutConfig(hold, KeyCode::tab, KeyCode::keyAboveTab));
        // The fixed seed makes a failure repeatable, and the stream starts afresh for each hold
        // modifier.
        RandomKeyStream stream(20261216, hold);
        // Keys whose key-down was swallowed and whose key-up has not come yet.
        std::set<std::uint16_t> swallowedDown;
        int begins = 0;
        int commits = 0;
        for (int i = 0; i < 4000; ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const RandomKeyStream::Event event = stream.next();
            if (std::holds_alternative<RandomKeyStream::Deactivate>(event)) {
                machine.deactivate();
                // There is no outcome to check here. swallowedDown is deliberately left as it is,
                // since deactivating must not release the machine from swallowing the key-ups
                // still to come.
                continue;
            }
            if (const auto* config = std::get_if<ShortcutConfig>(&event)) {
                machine.setConfig(*config);
                continue;
            }
            const KeyInput& input = std::get<KeyInput>(event);
            // Must be read before handle, which may open or end the switcher. The checks below
            // depend on the state in which the event arrived.
            const bool wasActive = machine.isActive();
            const Outcome outcome = machine.handle(input);
            const bool isBegin = outcome.command && outcome.command->kind == Kind::begin;
            begins += isBegin;
            // Compares the command alone, so a commit by Return, which is swallowed, counts the
            // same as one by releasing the hold modifier, which passes.
            commits += outcome.command == SwitcherCommand(Kind::commit);

            switch (input.kind) {
            case KeyInput::Kind::down:
                if (wasActive) {
                    EXPECT_TRUE(outcome.swallow) << "every key-down of an open switcher is swallowed";
                }
                // Covers begins and repeats as well. If A goes down while idle, it passes; if it
                // then repeats in an open switcher, that repeat is swallowed, and from then on its
                // key-up must be swallowed too.
                if (outcome.swallow)
                    swallowedDown.insert(input.keyCode);
                break;
            case KeyInput::Kind::up:
                // erase returns the number of keys removed, so it both asks whether a key-up was
                // owed and settles it. The converse is not checked, because an open switcher may
                // also eat a key-up that has no swallowed key-down.
                if (swallowedDown.erase(input.keyCode)) {
                    EXPECT_TRUE(outcome.swallow) << "the key-up of a swallowed key-down is swallowed";
                }
                break;
            case KeyInput::Kind::flagsChanged:
                EXPECT_FALSE(outcome.swallow) << "modifier changes always pass";
                break;
            }
            // Holds in one direction only: with the hold modifier down the machine may still be
            // idle, for instance after Escape or the start of a search.
            if (!stream.heldModifiers().contains(modifiers(hold))) {
                EXPECT_FALSE(machine.isActive()) << "active after the hold modifier went up";
            }
            if (!wasActive && !isBegin) {
                // A key-up swallowed while idle must not carry a command; it only completes an
                // earlier key-down.
                const bool pendingKeyUp = input.kind == KeyInput::Kind::up && outcome.swallow;
                EXPECT_TRUE(outcome == Outcome::pass || (pendingKeyUp && !outcome.command))
                    << "an idle machine passes everything but a begin and pending key-ups";
            }
            if (isBegin) {
                // A begin may come only from an idle machine, must be kept from the application,
                // and must leave the switcher open. An open switcher has to answer the shortcut
                // keys with moves instead.
                EXPECT_TRUE(!wasActive && outcome.swallow && machine.isActive());
            }
        }
        // The stream must really exercise the switcher, or the checks above prove little.
        EXPECT_GT(begins, 50);
        // The counters start at zero for each hold modifier, so a lively stream for one cannot
        // hide an idle stream for another. Changing the odds in the stream can bring these counts
        // below the limits without any change in the machine.
        EXPECT_GT(commits, 20);
    }
}

} // namespace
} // namespace velmora
