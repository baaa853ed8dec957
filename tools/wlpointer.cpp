// wlpointer: moves and clicks a wlroots compositor's pointer through a virtual pointer, for the
// tests (a headless compositor has no pointer of its own).
//
//   wlpointer STEP...
//
// Each step is one of
//   move:X,Y      move the pointer to (X, Y) in the compositor's layout (its outputs' union)
//   click         press and release the left button;  down / up  press or release it
//   wait:MS       wait MS milliseconds
// Ends with 1 when the compositor offers no virtual pointer or a step cannot be read.
#include "platform/wayland/WaylandConnection.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <linux/input-event-codes.h>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>
#include <wayland-client.h>

namespace {

using velmora::wayland::WaylandConnection;

struct Step {
    enum class Kind { move, down, up, click, wait };
    Kind kind = Kind::click;
    int x = 0;
    int y = 0;
    int milliseconds = 0;
};

std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<Step> parseStep(std::string_view text) {
    if (text == "click")
        return Step {Step::Kind::click};
    if (text == "down")
        return Step {Step::Kind::down};
    if (text == "up")
        return Step {Step::Kind::up};
    if (text.starts_with("wait:")) {
        const std::optional<int> milliseconds = number(text.substr(5));
        if (!milliseconds)
            return std::nullopt;
        return Step {Step::Kind::wait, 0, 0, *milliseconds};
    }
    if (text.starts_with("move:")) {
        const std::string_view position = text.substr(5);
        const std::size_t comma = position.find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        const std::optional<int> x = number(position.substr(0, comma));
        const std::optional<int> y = number(position.substr(comma + 1));
        if (!x || !y)
            return std::nullopt;
        return Step {Step::Kind::move, *x, *y};
    }
    return std::nullopt;
}

// The union of the outputs, which absolute motion spans: left, top, width, height.
struct Layout {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

std::optional<Layout> layoutOf(const WaylandConnection& connection) {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (wl_output* output : connection.outputs()) {
        const auto info = connection.outputInfo(output);
        if (!info || info->width <= 0 || info->height <= 0)
            continue;
        left = std::min(left, info->x);
        top = std::min(top, info->y);
        right = std::max(right, info->x + info->width);
        bottom = std::max(bottom, info->y + info->height);
    }
    if (left >= right || top >= bottom)
        return std::nullopt;
    return Layout {left, top, right - left, bottom - top};
}

std::uint32_t now() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int usage() {
    std::fputs("usage: wlpointer STEP...   (STEP: move:X,Y, click, down, up, wait:MS)\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        const std::optional<Step> step = parseStep(argv[i]);
        if (!step) {
            std::fprintf(stderr, "wlpointer: no such step '%s'\n", argv[i]);
            return usage();
        }
        steps.push_back(*step);
    }
    if (steps.empty())
        return usage();

    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!connection) {
        std::fputs("wlpointer: no Wayland compositor (WAYLAND_DISPLAY)\n", stderr);
        return 1;
    }
    auto* manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        connection->bind(zwlr_virtual_pointer_manager_v1_interface, 1));
    const std::optional<Layout> layout = layoutOf(*connection);
    if (!manager || !layout) {
        std::fputs("wlpointer: the compositor offers no virtual pointer or no output\n", stderr);
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer
        = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, connection->seat());
    wl_display_roundtrip(connection->display());

    const auto button = [&](bool isPress) {
        zwlr_virtual_pointer_v1_button(pointer, now(), BTN_LEFT,
            isPress ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
    };
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Kind::move: {
            // Absolute motion is a fraction of the layout; a point outside it is clamped.
            const int x = std::clamp(step.x - layout->left, 0, layout->width - 1);
            const int y = std::clamp(step.y - layout->top, 0, layout->height - 1);
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), static_cast<std::uint32_t>(x),
                static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(layout->width),
                static_cast<std::uint32_t>(layout->height));
            zwlr_virtual_pointer_v1_frame(pointer);
            break;
        }
        case Step::Kind::down:
            button(true);
            break;
        case Step::Kind::up:
            button(false);
            break;
        case Step::Kind::click:
            button(true);
            button(false);
            break;
        case Step::Kind::wait:
            wl_display_roundtrip(connection->display());
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            break;
        }
        wl_display_flush(connection->display());
    }
    // Every event has reached the compositor before the pointer goes.
    wl_display_roundtrip(connection->display());
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(connection->display());
    return connection->hasError() ? 1 : 0;
}
