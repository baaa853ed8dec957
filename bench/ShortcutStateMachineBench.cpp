// Cost per keyboard event of the shortcut state machine, which runs in the system's key event path.
#include "core/ShortcutStateMachine.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace velmora;

namespace {

constexpr std::uint16_t leftOptionKey = 58;
constexpr std::uint16_t leftShiftKey = 56;
constexpr std::uint16_t leftCommandKey = 55;
constexpr std::uint16_t keyC = 8;
// Virtual key codes of the letters of "the quick brown fox".
constexpr std::uint16_t typedText[] {17, 4, 14, 49, 12, 32, 34, 8, 40, 49, 11, 15, 31, 13, 45, 49, 3, 31, 7};

void press(std::vector<KeyInput>& stream, std::uint16_t key, KeyModifiers modifiers, int repeats = 0) {
    stream.push_back({KeyInput::Kind::down, key, modifiers, false});
    for (int i = 0; i < repeats; ++i)
        stream.push_back({KeyInput::Kind::down, key, modifiers, true});
    stream.push_back({KeyInput::Kind::up, key, modifiers, false});
}

void changeModifiers(std::vector<KeyInput>& stream, std::uint16_t key, KeyModifiers after) {
    stream.push_back({KeyInput::Kind::flagsChanged, key, after, false});
}

void typeText(std::vector<KeyInput>& stream) {
    for (std::uint16_t key : typedText)
        press(stream, key, {});
}

// Typing, a copy shortcut, one whole switch (Tabs, Shift-Tab, arrows, auto-repeats, release with
// Tab still down), then more typing. It leaves the machine idle with nothing pending, so it can loop.
std::vector<KeyInput> realisticStream() {
    const KeyModifiers option = KeyModifiers::option;
    const KeyModifiers optionShift = option | KeyModifiers::shift;
    std::vector<KeyInput> stream;
    typeText(stream);
    changeModifiers(stream, leftCommandKey, KeyModifiers::command);
    press(stream, keyC, KeyModifiers::command);
    changeModifiers(stream, leftCommandKey, {});

    changeModifiers(stream, leftOptionKey, option);
    press(stream, KeyCode::tab, option);
    press(stream, KeyCode::tab, option, 6);
    changeModifiers(stream, leftShiftKey, optionShift);
    press(stream, KeyCode::tab, optionShift);
    changeModifiers(stream, leftShiftKey, option);
    press(stream, KeyCode::right, option, 4);
    press(stream, KeyCode::down, option);
    press(stream, KeyCode::w, option, 3);
    stream.push_back({KeyInput::Kind::down, KeyCode::tab, option, false});
    changeModifiers(stream, leftOptionKey, {});
    stream.push_back({KeyInput::Kind::up, KeyCode::tab, {}, false});

    typeText(stream);
    return stream;
}

void runStream(benchmark::State& state, const std::vector<KeyInput>& stream) {
    ShortcutStateMachine machine(ShortcutConfig(HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab));
    for (auto _ : state) {
        for (const KeyInput& input : stream)
            benchmark::DoNotOptimize(machine.handle(input));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void BM_ShortcutStateMachine_RealisticStream(benchmark::State& state) {
    runStream(state, realisticStream());
}

void BM_ShortcutStateMachine_OrdinaryTyping(benchmark::State& state) {
    std::vector<KeyInput> stream;
    typeText(stream);
    runStream(state, stream);
}

} // namespace

BENCHMARK(BM_ShortcutStateMachine_RealisticStream);
BENCHMARK(BM_ShortcutStateMachine_OrdinaryTyping);
