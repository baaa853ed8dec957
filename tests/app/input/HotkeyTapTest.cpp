// The tap between a key event source and the switcher: commands on the main thread and in order,
// the keyboard held exactly while the machine is active, grabs that follow the configuration.
#include "app/input/HotkeyTap.h"

#include "platform/VirtualDispatch.h"

#include <array>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>

using testing::ElementsAre;
using testing::IsEmpty;

namespace velmora {

// googletest finds PrintTo through the namespace of the argument's type, so these overloads stand
// in velmora itself and not in the unnamed namespace. Scope and direction are printed only for a
// begin, the one kind whose scope and direction these tests compare.
void PrintTo(const SwitcherCommand& command, std::ostream* os) {
    *os << "command " << static_cast<int>(command.kind);
    if (command.kind == SwitcherCommand::Kind::begin)
        *os << " scope " << static_cast<int>(command.scope) << " reverse " << command.reverse;
}

void PrintTo(const KeyCombination& combination, std::ostream* os) {
    *os << "modifiers " << int(combination.modifiers.rawValue) << " key " << combination.keyCode;
}

namespace {

constexpr std::uint16_t optionKey = 58;
constexpr std::uint16_t commandKey = 55;
const KeyModifiers option = KeyModifiers::option;
const KeyModifiers optionShift = KeyModifiers::option | KeyModifiers::shift;
// Option is the hold modifier, Tab switches between all windows, and the key above Tab between
// those of the frontmost application. Leaving out the third argument turns that last shortcut off.
const ShortcutConfig defaults(HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab);

// A source driven by the test: it calls the client on the test's thread, as the real one would on
// its own, and records what the tap asks of it.
class ScriptedSource final : public KeyEventSource {
public:
    std::optional<KeyGrabFailure> start(
        const std::vector<KeyCombination>& combinations, Client client) override {
        // Counts attempts, including refused ones. A refused start returns before the client is
        // stored, so the source still reports that it is not started.
        ++startCount;
        if (startFailure)
            return startFailure;
        grabbed = combinations;
        m_client = std::move(client);
        return std::nullopt;
    }
    std::optional<KeyGrabFailure> setCombinations(const std::vector<KeyCombination>& combinations) override {
        // Before a start there is nothing to change, and the call reports no failure. `grabbed`
        // then keeps its old value.
        if (!isStarted())
            return std::nullopt;
        grabbed = combinations;
        return std::nullopt;
    }
    void updateKeyboardGrab() override { ++grabUpdates; }
    bool activateWindow(std::uint32_t window) override {
        // The request is recorded before the answer, so a test can tell a source that was asked
        // and could not do it from one that was never asked.
        events.push_back("activate " + std::to_string(window));
        return canActivate;
    }
    // Dropping the client is the whole stop, as isStarted() only looks at whether there is one.
    // key() and wantsKeyboard() must not be called after this.
    void stop() override { m_client.reset(); }
    bool isStarted() const override { return m_client.has_value(); }
    // A binding from outside enters as a plain key press, down only, with the modifiers in its
    // state. It goes through key(), so the keyboard grab is settled as after a real key.
    bool deliverBinding(const KeyCombination& combination) override {
        if (!isStarted())
            return false;
        key(KeyInput::Kind::down, combination.keyCode, combination.modifiers);
        return true;
    }

    // The key event, then the keyboard grab as the source would settle it afterwards.
    void key(KeyInput::Kind kind, std::uint16_t keyCode, KeyModifiers modifiers) {
        m_client->onKey({kind, keyCode, modifiers, false});
        // `hasKeyboard` is a sample taken after each event, while wantsKeyboard() asks the client
        // now. After a change without a key event, such as tap.deactivate(), the two can differ
        // until the next event.
        hasKeyboard = m_client->wantsKeyboard();
    }
    void press(std::uint16_t keyCode, KeyModifiers modifiers) {
        key(KeyInput::Kind::down, keyCode, modifiers);
        key(KeyInput::Kind::up, keyCode, modifiers);
    }
    bool wantsKeyboard() const { return m_client->wantsKeyboard(); }

    std::optional<KeyGrabFailure> startFailure;
    std::vector<KeyCombination> grabbed;
    // What the source was asked, in order, with the tap's own calls to its client mixed in.
    std::vector<std::string> events;
    bool canActivate = true;
    int startCount = 0;
    int grabUpdates = 0;
    bool hasKeyboard = false;

private:
    std::optional<Client> m_client;
};

class HotkeyTapTest : public testing::Test {
protected:
    HotkeyTapTest() {
        tap.onCommand = [this](const SwitcherCommand& command) { commands.push_back(command); };
    }

    // Alt down, Tab: the switcher begins.
    void begin() {
        // The modifier change alone begins nothing; the Tab pressed while Option is in the state
        // does. The command is only posted here, so tests run the dispatch before they look at
        // `commands`.
        source->key(KeyInput::Kind::flagsChanged, optionKey, option);
        source->press(KeyCode::tab, option);
    }

    VirtualDispatch dispatch;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    HotkeyTap tap {defaults, source, dispatch};
    std::vector<SwitcherCommand> commands;
};

TEST_F(HotkeyTapTest, CommandsReachTheMainThreadInTheOrderOfTheKeys) {
    ASSERT_TRUE(tap.start());
    begin();
    source->press(KeyCode::tab, option);
    // Shift alone yields no command, but it turns the next Tab from "next" into "previous".
    source->key(KeyInput::Kind::flagsChanged, 56, optionShift);
    source->press(KeyCode::tab, optionShift);
    source->press(KeyCode::right, optionShift);
    EXPECT_THAT(commands, IsEmpty()) << "delivered on the source's thread";
    // Option is gone from the state although Shift is still down. That is enough to commit,
    // because only the hold modifier decides.
    source->key(KeyInput::Kind::flagsChanged, optionKey, KeyModifiers::shift);

    dispatch.runUntilIdle();
    EXPECT_THAT(commands,
        ElementsAre(SwitcherCommand::begin(SwitcherScope::allWindows, false), SwitcherCommand::Kind::next,
            SwitcherCommand::Kind::previous, SwitcherCommand::Kind::right, SwitcherCommand::Kind::commit));
}

TEST_F(HotkeyTapTest, TheKeyboardIsHeldExactlyWhileTheMachineIsActive) {
    ASSERT_TRUE(tap.start());
    source->press(KeyCode::tab, {});
    EXPECT_FALSE(source->hasKeyboard) << "ordinary typing";

    begin();
    EXPECT_TRUE(source->hasKeyboard);
    source->press(KeyCode::escape, option);
    EXPECT_FALSE(source->hasKeyboard) << "cancel";

    // Option is still down after the cancel, so Tab alone begins a new switch. The search key then
    // ends that one and lets the keyboard go as well.
    source->press(KeyCode::tab, option);
    source->press(KeyCode::s, option);
    EXPECT_FALSE(source->hasKeyboard) << "search";

    source->press(KeyCode::tab, option);
    EXPECT_TRUE(source->hasKeyboard);
    const int updatesBefore = source->grabUpdates;
    // No key event goes with this call, so the sampled `hasKeyboard` would not change. The test
    // therefore asks the client directly and counts the update that the tap has to request from
    // the source.
    tap.deactivate();
    EXPECT_FALSE(source->wantsKeyboard()) << "closed by the switcher";
    EXPECT_EQ(source->grabUpdates, updatesBefore + 1) << "the source must let go now, not at the next key";
}

TEST_F(HotkeyTapTest, AKeyWhoseStateShowsTheHoldModifierUpCommitsALostRelease) {
    ASSERT_TRUE(tap.start());
    begin();
    // The release of Alt never came; the next Tab says Alt is up.
    source->key(KeyInput::Kind::down, KeyCode::tab, {});
    EXPECT_FALSE(source->hasKeyboard);
    dispatch.runUntilIdle();
    EXPECT_THAT(commands,
        ElementsAre(SwitcherCommand::begin(SwitcherScope::allWindows, false), SwitcherCommand::Kind::commit));
}

TEST_F(HotkeyTapTest, StartGrabsTheBeginCombinationsOnceAndReportsWhyItFailed) {
    ASSERT_TRUE(tap.start());
    // A second start succeeds without asking the source again, which the count of one below
    // confirms.
    ASSERT_TRUE(tap.start());
    EXPECT_EQ(source->startCount, 1);
    EXPECT_EQ(source->grabbed, HotkeyTap::beginCombinations(defaults));
    EXPECT_EQ(tap.failure(), std::nullopt);

    auto refused = std::make_shared<ScriptedSource>();
    const KeyGrabFailure taken {
        KeyCombination {option, KeyCode::tab}, "Another application already uses Alt+Tab."};
    // The source refuses from its first start on. The tap has to pass on the same failure, with
    // its combination and text, and must not count as running.
    refused->startFailure = taken;
    HotkeyTap other(defaults, refused, dispatch);
    EXPECT_FALSE(other.start());
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(other.failure(), taken);
}

TEST_F(HotkeyTapTest, APausedTapGrabsNothingAndResumesWithTheCurrentKeys) {
    ASSERT_TRUE(tap.start());
    begin();
    tap.setPaused(true);
    // The source stays started during the pause and just holds an empty list, which is why its
    // client can still be asked below.
    EXPECT_THAT(source->grabbed, IsEmpty());
    EXPECT_FALSE(source->wantsKeyboard()) << "an open switch ends with the pause";
    const ShortcutConfig commandTab(HoldModifier::command, KeyCode::tab);
    EXPECT_EQ(tap.setConfig(commandTab), std::nullopt);
    EXPECT_THAT(source->grabbed, IsEmpty()) << "a new shortcut while recording is not grabbed yet";
    tap.setPaused(false);
    EXPECT_EQ(source->grabbed, HotkeyTap::beginCombinations(commandTab));
}

TEST_F(HotkeyTapTest, StopLeavesTheMachineIdle) {
    tap.stop(); // never started: nothing happens
    ASSERT_TRUE(tap.start());
    begin();
    // The begin was posted before this stop and is still delivered later. What the stop removes is
    // the open state, so the release after the restart finds nothing to commit.
    tap.stop();
    EXPECT_FALSE(tap.isRunning());

    ASSERT_TRUE(tap.start());
    EXPECT_FALSE(source->wantsKeyboard());
    source->key(KeyInput::Kind::flagsChanged, optionKey, {});
    dispatch.runUntilIdle();
    EXPECT_THAT(commands, ElementsAre(SwitcherCommand::begin(SwitcherScope::allWindows, false)))
        << "no commit after the stop";
}

TEST_F(HotkeyTapTest, AConfigurationChangeRegrabsAndKeepsAnOpenSwitcherRunning) {
    ASSERT_TRUE(tap.start());
    begin();
    const ShortcutConfig commandTab(HoldModifier::command, KeyCode::tab);
    EXPECT_EQ(tap.setConfig(commandTab), std::nullopt);
    EXPECT_EQ(source->grabbed, HotkeyTap::beginCombinations(commandTab));
    EXPECT_EQ(tap.config(), commandTab);

    // Still open: the release of Option no longer commits, the release of Command would.
    source->key(KeyInput::Kind::flagsChanged, commandKey, KeyModifiers::command);
    source->press(KeyCode::tab, KeyModifiers::command);
    source->key(KeyInput::Kind::flagsChanged, commandKey, {});
    source->key(KeyInput::Kind::flagsChanged, optionKey, KeyModifiers::command);
    source->press(KeyCode::tab, KeyModifiers::command);
    dispatch.runUntilIdle();
    EXPECT_THAT(commands,
        ElementsAre(SwitcherCommand::begin(SwitcherScope::allWindows, false), SwitcherCommand::Kind::next,
            SwitcherCommand::Kind::commit, SwitcherCommand::begin(SwitcherScope::allWindows, false)));
}

TEST_F(HotkeyTapTest, CommandsPostedBeforeTheTapWentAwayAreDropped) {
    // This second tap shares the fixture's source, whose own tap has not been started, so the keys
    // reach only this one until it is destroyed.
    auto owned = std::make_unique<HotkeyTap>(defaults, source, dispatch);
    int delivered = 0;
    owned->onCommand = [&](const SwitcherCommand&) { ++delivered; };
    ASSERT_TRUE(owned->start());
    begin();
    // The begin is already queued for the main thread. Destroying the tap must stop the source and
    // also keep that queued command from touching the tap or its callback.
    owned.reset();
    EXPECT_FALSE(source->isStarted());
    dispatch.runUntilIdle();
    EXPECT_EQ(delivered, 0);

    // Without a callback the commands go nowhere, and nothing breaks.
    tap.onCommand = nullptr;
    ASSERT_TRUE(tap.start());
    begin();
    dispatch.runUntilIdle();
    EXPECT_THAT(commands, IsEmpty());
}

// A million random key events, as a real keyboard and a busy server deliver them: modifiers and
// keys in any order, auto-repeats, and releases that never arrive (a modifier let go while the
// grab changed hands shows up only in the state of a later event). Whatever happens, the keyboard
// is never held once an event says the hold modifier is up.
TEST_F(HotkeyTapTest, RandomKeyStreamsNeverLeaveTheKeyboardHeld) {
    ASSERT_TRUE(tap.start());
    // The fixed seed repeats the same stream with the same standard library, so a failing event
    // number can be reached again.
    std::mt19937 random(20261216);
    const auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    // Tab stands three times among twelve keys, so a quarter of the picks are Tab. Option stands
    // twice among the four modifiers and makes half of those picks. This keeps switches opening
    // often.
    const std::array<std::uint16_t, 12> keys {KeyCode::tab, KeyCode::tab, KeyCode::tab, KeyCode::keyAboveTab,
        KeyCode::escape, KeyCode::returnKey, KeyCode::left, KeyCode::w, KeyCode::s, KeyCode::slash,
        KeyCode::h, KeyCode::space};
    const std::array<std::pair<std::uint16_t, KeyModifiers>, 4> modifierKeys {{{optionKey, option},
        {optionKey, option}, {56, KeyModifiers::shift}, {commandKey, KeyModifiers::command}}};
    KeyModifiers held;
    int begins = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        // Of 100 rolls, 30 change a modifier, one closes the switcher from outside, 49 press a key
        // and 20 release one. Presses outnumber releases, so many keys go down again without
        // having come up.
        const int roll = pick(100);
        bool isDelivered = true;
        if (roll < 30) {
            const auto& [keyCode, modifier] = modifierKeys[static_cast<std::size_t>(pick(4))];
            if (held.contains(modifier))
                held.remove(modifier);
            else
                held.insert(modifier);
            // One change in twenty is lost: the next event carries it in its state.
            isDelivered = pick(20) != 0;
            if (isDelivered)
                source->key(KeyInput::Kind::flagsChanged, keyCode, held);
        } else if (roll < 31) {
            tap.deactivate();
            // deactivate() brings no key event, so the sample is taken by hand. Otherwise the
            // check below would test a stale value.
            source->hasKeyboard = source->wantsKeyboard();
        } else {
            const std::uint16_t key = keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
            const bool wasHeld = source->hasKeyboard;
            source->key(roll < 80 ? KeyInput::Kind::down : KeyInput::Kind::up, key, held);
            // Counts the events that took the keyboard from free to held, so a Tab within an open
            // switch adds nothing.
            begins += !wasHeld && source->hasKeyboard;
        }
        // A lost change is skipped, because the tap cannot know of it yet. The next delivered
        // event carries the state without Option, and from then on the keyboard must be free.
        if (isDelivered && !held.contains(option) && source->hasKeyboard) {
            ADD_FAILURE() << "keyboard held after Alt went up, event " << i;
            break;
        }
        // Emptying the queue and the list every 4096 events keeps both from growing over the whole
        // million.
        if (i % 4096 == 0) {
            dispatch.runUntilIdle();
            commands.clear();
        }
    }
    // Every modifier up, in one event: nothing may stay grabbed.
    source->key(KeyInput::Kind::flagsChanged, optionKey, {});
    EXPECT_FALSE(source->hasKeyboard);
    // The stream must really open the switcher, or the checks above prove little.
    EXPECT_GT(begins, 10'000);
}

TEST(HotkeyTapCombinations, EachShortcutKeyWithTheHoldModifierWithAndWithoutShift) {
    const KeyModifiers command = KeyModifiers::command;
    const KeyModifiers commandShift = command | KeyModifiers::shift;
    struct Case {
        const char* name;
        ShortcutConfig config;
        std::vector<KeyCombination> expected;
    };
    // The vectors are compared whole, so the order counts: each key first without Shift, then with
    // it. Two different keys give four combinations. When both shortcuts use the same key there
    // are two, since a combination must not be listed twice.
    const Case cases[] {
        {"defaults", defaults,
            {{option, KeyCode::tab}, {optionShift, KeyCode::tab}, {option, KeyCode::keyAboveTab},
                {optionShift, KeyCode::keyAboveTab}}},
        {"same-application shortcut off", ShortcutConfig(HoldModifier::command, KeyCode::tab),
            {{command, KeyCode::tab}, {commandShift, KeyCode::tab}}},
        {"both keys the same", ShortcutConfig(HoldModifier::command, KeyCode::tab, KeyCode::tab),
            {{command, KeyCode::tab}, {commandShift, KeyCode::tab}}},
        {"control", ShortcutConfig(HoldModifier::control, KeyCode::space),
            {{KeyModifiers::control, KeyCode::space},
                {KeyModifiers::control | KeyModifiers::shift, KeyCode::space}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotkeyTap::beginCombinations(c.config), c.expected) << c.name;
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// The release of Alt.
void release(ScriptedSource& source) {
    source.key(KeyInput::Kind::flagsChanged, optionKey, {});
}

TEST_F(HotkeyTapTest, AReleaseActivatesTheCurrentTargetBeforeTheCommitIsPosted) {
    tap.onCommitSeen = [this] { source->events.push_back("commit seen"); };
    ASSERT_TRUE(tap.start());
    begin();
    dispatch.runUntilIdle();
    // What the controller does while it handles the begin.
    tap.setCommitTarget(7);
    release(*source);

    // The dispatch has not run since the release, so both entries were made during the key event
    // itself, with the notice before the activation.
    EXPECT_THAT(source->events, ElementsAre("commit seen", "activate 7"));
    EXPECT_EQ(commands.size(), 1u) << "the commit is still on its way to the main thread";
    dispatch.runUntilIdle();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands.back().kind, SwitcherCommand::Kind::commit);
    // The commit carries the window that the source has already activated. The next test expects 0
    // here when the activation is left to the main thread.
    EXPECT_EQ(commands.back().activatedWindow, 7u);
}

TEST_F(HotkeyTapTest, ATargetThatMayBeOutOfDateLeavesTheActivationToTheMainThread) {
    struct Case {
        std::string why;
        std::function<void(HotkeyTap&)> beforeRelease;
        bool asksTheSource;
    };
    // In the first four cases the target is missing or no longer sure to match the selection, so
    // the source must not even be asked. In the last one the target is current, the source is
    // asked and says no, and the commit must then carry no window.
    const std::vector<Case> cases {
        {"a Tab is on its way to the main thread",
            [&](HotkeyTap& fresh) {
                begin();
                dispatch.runUntilIdle();
                fresh.setCommitTarget(7);
                // This Tab moves the selection, but the main thread has not handled it yet. Window
                // 7 may no longer be selected when the release comes.
                source->press(KeyCode::tab, option);
            },
            false},
        {"the selection cannot be activated from here",
            [&](HotkeyTap& fresh) {
                begin();
                dispatch.runUntilIdle();
                fresh.setCommitTarget(std::nullopt);
            },
            false},
        {"the target was the previous switch's",
            [&](HotkeyTap& fresh) {
                begin();
                dispatch.runUntilIdle();
                fresh.setCommitTarget(7);
                release(*source);
                dispatch.runUntilIdle();
                // The first release rightly activated window 7. That entry is removed, so only
                // what the second switch asks for is compared.
                source->events.clear();
                begin();
            },
            false},
        {"the switcher closed and began again",
            [&](HotkeyTap& fresh) {
                begin();
                dispatch.runUntilIdle();
                fresh.setCommitTarget(7);
                // Closing the switcher has to drop the target as well. The new begin has been
                // handled, but no target was set for it.
                fresh.deactivate();
                begin();
                dispatch.runUntilIdle();
            },
            false},
        {"the source cannot send it",
            [&](HotkeyTap& fresh) {
                source->canActivate = false;
                begin();
                dispatch.runUntilIdle();
                fresh.setCommitTarget(7);
            },
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases reach the source through the fixture's member, as begin() does, so replacing
        // it here sends their keys to the tap built below. The fixture's own tap keeps the old
        // source and takes no part.
        source = std::make_shared<ScriptedSource>();
        HotkeyTap fresh {defaults, source, dispatch};
        fresh.onCommand = [this](const SwitcherCommand& command) { commands.push_back(command); };
        ASSERT_TRUE(fresh.start());
        // The loop shares one list of commands, so each pass starts with it empty and the last
        // entry is this pass's own commit.
        commands.clear();
        c.beforeRelease(fresh);
        release(*source);
        dispatch.runUntilIdle();
        EXPECT_EQ(source->events,
            c.asksTheSource ? std::vector<std::string> {"activate 7"} : std::vector<std::string> {});
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().kind, SwitcherCommand::Kind::commit);
        EXPECT_EQ(commands.back().activatedWindow, 0u);
    }
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

TEST_F(HotkeyTapTest, ATriggerFromTheCompositorsBindingBeginsAsItsKeysWould) {
    struct Case {
        SwitchTrigger trigger;
        SwitcherCommand begin;
    };
    // Each trigger must give the same begin as its keys: "previous" stands for Shift with Tab and
    // so begins in reverse, and "sameApp" begins with the scope of the frontmost application.
    const Case cases[] {
        {SwitchTrigger::next, SwitcherCommand::begin(SwitcherScope::allWindows, false)},
        {SwitchTrigger::previous, SwitcherCommand::begin(SwitcherScope::allWindows, true)},
        {SwitchTrigger::sameApp, SwitcherCommand::begin(SwitcherScope::frontmostApp, false)},
    };
    ASSERT_TRUE(tap.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.trigger)));
        commands.clear();
        // No modifier change comes first. The state carried by the delivered key press is enough
        // to begin, and the release that follows commits as usual.
        ASSERT_TRUE(tap.trigger(c.trigger));
        EXPECT_TRUE(source->hasKeyboard) << "the rest of the switch comes from the keyboard";
        release(*source);
        EXPECT_FALSE(source->hasKeyboard);
        dispatch.runUntilIdle();
        EXPECT_THAT(commands, ElementsAre(c.begin, SwitcherCommand::Kind::commit));
    }
}

TEST_F(HotkeyTapTest, ATriggerBeginsNothingWhenItsShortcutCannotBeginNow) {
    EXPECT_FALSE(tap.trigger(SwitchTrigger::next)) << "not started";
    ASSERT_TRUE(tap.start());
    // The source is still started while the tap is paused and would accept a key, so the refusal
    // has to come from the tap.
    tap.setPaused(true);
    EXPECT_FALSE(tap.trigger(SwitchTrigger::next)) << "paused for the key recorder";
    tap.setPaused(false);
    // Two arguments leave the same-application shortcut out, so there is no combination that this
    // trigger could stand for.
    tap.setConfig(ShortcutConfig(HoldModifier::option, KeyCode::tab));
    EXPECT_FALSE(tap.trigger(SwitchTrigger::sameApp)) << "the same-application shortcut is off";
    EXPECT_FALSE(source->hasKeyboard);
    dispatch.runUntilIdle();
    // A refused trigger must leave nothing behind either: the keyboard stays free, and no command
    // is waiting in the queue.
    EXPECT_THAT(commands, IsEmpty());
}

} // namespace
} // namespace velmora
