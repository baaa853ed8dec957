// Cost per key event on the keyboard tap's thread: X event translation, the locked state-machine
// step with its post to the main queue, and the question whether the keyboard stays grabbed.
#include "app/input/HotkeyTap.h"
#include "platform/VirtualDispatch.h"
#include "platform/x11/X11KeyTranslation.h"

#include <benchmark/benchmark.h>
#include <vector>
#include <xcb/xcb.h>

using namespace velmora;
using namespace velmora::x11;

namespace {

constexpr std::uint8_t xTab = 23;
constexpr std::uint8_t xShiftL = 50;
constexpr std::uint8_t xAltL = 64;
constexpr std::uint8_t xRight = 114;
constexpr std::uint8_t xDown = 116;
constexpr std::uint8_t xW = 25;
constexpr std::uint16_t alt = XCB_MOD_MASK_1;
constexpr std::uint16_t altShift = XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

ModifierMap pcModifiers() {
    const std::vector<std::uint8_t> mapping {
        xShiftL, 62, 66, 0, 37, 105, xAltL, 108, 77, 0, 0, 0, 133, 134, 92, 203};
    return ModifierMap::fromMapping(mapping, 2);
}

void press(std::vector<XKeyEvent>& events, std::uint8_t key, std::uint16_t state, int repeats = 0) {
    for (int i = 0; i <= repeats; ++i)
        events.push_back({true, key, state});
    events.push_back({false, key, state});
}

// What reaches the tap during one switch: ordinary typing never does, and the hold modifier's
// press comes before the grab. Tab begins, cycles and goes back with Shift, the arrows move (one
// auto-repeating), W closes (its repeats eaten), and the release of Alt commits.
std::vector<XKeyEvent> oneSwitch() {
    std::vector<XKeyEvent> events;
    press(events, xTab, alt);
    press(events, xTab, alt, 6);
    events.push_back({true, xShiftL, alt});
    press(events, xTab, altShift);
    events.push_back({false, xShiftL, altShift});
    press(events, xRight, alt, 4);
    press(events, xDown, alt);
    press(events, xW, alt, 3);
    events.push_back({false, xAltL, alt});
    return events;
}

// Stands in for the X source: hands over the tap's client so the benchmark can drive it.
class DrivenSource final : public KeyEventSource {
public:
    std::optional<KeyGrabFailure> start(const std::vector<KeyCombination>&, Client c) override {
        client = std::move(c);
        return std::nullopt;
    }
    std::optional<KeyGrabFailure> setCombinations(const std::vector<KeyCombination>&) override {
        return std::nullopt;
    }
    void updateKeyboardGrab() override { }
    void stop() override { client = {}; }
    bool isStarted() const override { return static_cast<bool>(client.onKey); }

    Client client;
};

void BM_TranslateXKeyEvent(benchmark::State& state) {
    const ModifierMap map = pcModifiers();
    const std::vector<XKeyEvent> events = oneSwitch();
    KeysDown keys;
    keys.set(xAltL);
    for (auto _ : state) {
        for (const XKeyEvent& event : events)
            benchmark::DoNotOptimize(translate(event, map, keys));
        keys.set(xAltL);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_TranslateXKeyEvent);

// Everything the tap thread does for an event apart from talking to the X server.
void BM_TapThreadPerKeyEvent(benchmark::State& state) {
    VirtualDispatch dispatch;
    const auto source = std::make_shared<DrivenSource>();
    HotkeyTap tap(ShortcutConfig(HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab), source, dispatch);
    std::int64_t commands = 0;
    tap.onCommand = [&](const SwitcherCommand&) { ++commands; };
    tap.start();
    const ModifierMap map = pcModifiers();
    const std::vector<XKeyEvent> events = oneSwitch();
    KeysDown keys;
    keys.set(xAltL);
    for (auto _ : state) {
        for (const XKeyEvent& event : events) {
            if (const std::optional<KeyInput> input = translate(event, map, keys)) {
                source->client.onKey(*input);
                benchmark::DoNotOptimize(source->client.wantsKeyboard());
            }
        }
        keys.set(xAltL);
        state.PauseTiming();
        dispatch.runUntilIdle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
    state.counters["commands per switch"]
        = static_cast<double>(commands) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TapThreadPerKeyEvent);

} // namespace
