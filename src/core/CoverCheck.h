// Whether a raised window really is in front, and what window focus should do next when it is not.
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace velmora {

// One on-screen window as the window server reports it.
struct ScreenSurface {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    // 0 is the layer of ordinary application windows.
    int layer = 0;
    double alpha = 1;
    // Window-server coordinates: origin at the top-left of the main display, y downwards.
    Rect bounds;

    friend bool operator==(const ScreenSurface&, const ScreenSurface&) = default;
};

namespace CoverCheck {

// covered(by:), notOnScreen or clear.
class Result {
public:
    enum class Kind { covered, notOnScreen, clear };

    static constexpr Result covered(std::uint32_t by) { return Result(Kind::covered, by); }
    static constexpr Result notOnScreen() { return Result(Kind::notOnScreen, 0); }
    static constexpr Result clear() { return Result(Kind::clear, 0); }

    constexpr Kind kind() const { return m_kind; }
    // The covering window; only meaningful for `covered`.
    constexpr std::uint32_t coveringWindow() const { return m_coveringWindow; }

    friend bool operator==(const Result&, const Result&) = default;

private:
    constexpr Result(Kind kind, std::uint32_t coveringWindow)
        : m_kind(kind)
        , m_coveringWindow(coveringWindow) { }

    Kind m_kind;
    std::uint32_t m_coveringWindow;
};

// `surfaces` front-most first. Windows of the processes in `ignoring` never cover.
Result evaluate(
    std::uint32_t target, std::span<const ScreenSurface> surfaces, const std::set<std::int32_t>& ignoring);

// The form the debug log prints: "covered(by: 4711)", "notOnScreen", "clear".
std::string describe(const Result& result);

} // namespace CoverCheck

namespace FocusRepair {

enum class Step {
    // Stop checking: the window is in front, or another application took the front.
    nothing,
    // Check again at the next checkpoint.
    lookAgain,
    // Raise the window again, then check again.
    raiseAgain,
    // Bring the application to the front again through the front-process route, raise, check.
    switchAgain,
};

struct Situation {
    std::uint32_t target = 0;
    std::int32_t targetPID = 0;
    std::optional<std::int32_t> frontPID;
    // The process that was frontmost when the switch began.
    std::optional<std::int32_t> originPID;
    // The focused window of the frontmost application.
    std::optional<std::uint32_t> focusedWindow;
    CoverCheck::Result cover = CoverCheck::Result::notOnScreen();
    // True at the first checkpoint only.
    bool isEarly = false;
    // True while the request has not yet repeated the front-process switch.
    bool mayRepeatSwitch = false;
};

Step decide(const Situation& situation);

// The case name, as the debug log prints it.
std::string describe(Step step);

} // namespace FocusRepair

} // namespace velmora
