// Cover verdict from the window server's front-to-back list, and the repair decision built on it.
#include "core/CoverCheck.h"

#include <algorithm>

namespace velmora {

namespace {

bool covers(const ScreenSurface& front, const ScreenSurface& target, const std::set<std::int32_t>& ignoring) {
    // Menu bar, Dock, floating panels and overlays live on other layers and never hide a window.
    if (front.layer != 0 || !(front.alpha > 0))
        return false;
    if (front.pid == target.pid || ignoring.contains(front.pid))
        return false;
    // A sliver narrower than a point is a shadow edge or rounding, not a cover.
    const Rect overlap = front.bounds.intersection(target.bounds);
    return !overlap.isEmpty() && overlap.width() >= 1 && overlap.height() >= 1;
}

} // namespace

CoverCheck::Result CoverCheck::evaluate(
    std::uint32_t target, std::span<const ScreenSurface> surfaces, const std::set<std::int32_t>& ignoring) {
    const auto found = std::find_if(
        surfaces.begin(), surfaces.end(), [&](const ScreenSurface& s) { return s.id == target; });
    if (found == surfaces.end())
        return Result::notOnScreen();
    for (auto front = surfaces.begin(); front != found; ++front) {
        if (covers(*front, *found, ignoring))
            return Result::covered(front->id);
    }
    return Result::clear();
}

std::string CoverCheck::describe(const Result& result) {
    switch (result.kind()) {
    case Result::Kind::covered:
        return "covered(by: " + std::to_string(result.coveringWindow()) + ")";
    case Result::Kind::notOnScreen:
        return "notOnScreen";
    case Result::Kind::clear:
        return "clear";
    }
    return {};
}

FocusRepair::Step FocusRepair::decide(const Situation& s) {
    if (!s.frontPID)
        return Step::lookAgain;
    if (*s.frontPID != s.targetPID) {
        // Focus bounced back to where the user came from: fight it once. A third application that
        // took the front is the user's choice and is left alone.
        if (s.originPID == s.frontPID && s.mayRepeatSwitch)
            return Step::switchAgain;
        return Step::nothing;
    }
    if (s.cover.kind() == CoverCheck::Result::Kind::notOnScreen || !s.focusedWindow)
        return Step::lookAgain;
    if (*s.focusedWindow != s.target) {
        // The application often focuses its own previous window first; give it one checkpoint.
        if (s.isEarly)
            return Step::lookAgain;
        return s.mayRepeatSwitch ? Step::switchAgain : Step::nothing;
    }
    return s.cover.kind() == CoverCheck::Result::Kind::covered ? Step::raiseAgain : Step::nothing;
}

std::string FocusRepair::describe(Step step) {
    switch (step) {
    case Step::nothing:
        return "nothing";
    case Step::lookAgain:
        return "lookAgain";
    case Step::raiseAgain:
        return "raiseAgain";
    case Step::switchAgain:
        return "switchAgain";
    }
    return {};
}

} // namespace velmora
