// Cover verdicts over front-to-back window lists and the nine rows of the repair decision.
#include "core/CoverCheck.h"

#include <gtest/gtest.h>
#include <vector>

namespace velmora {
namespace {

using CoverCheck::Result;
using FocusRepair::Step;

// Exercises two decisions that follow one another: whether a window in front hides the target, and
// which repair step suits that verdict once the frontmost application and the focused window are
// known. The cover tests build front-to-back lists from two sample windows, alter one property at
// a time and pass the list through a helper that fixes the target id and the ignored process. The
// repair tests take ready-made verdicts instead of window lists, so a failure there points at the
// decision rather than at the overlap rules.
constexpr std::uint32_t targetID = 10;
constexpr std::int32_t targetPID = 100;
constexpr std::int32_t ownPID = 7;

// Spans x 100 to 500 and y 100 to 400 on layer 0; the sliver and edge cases below are measured
// against these limits.
ScreenSurface targetSurface() {
    return {targetID, targetPID, 0, 1, Rect(100, 100, 400, 300)};
}

// A window of another application lying fully over the target.
ScreenSurface coveringSurface(std::uint32_t id = 20) {
    // Reaches from 50 to 650 across and 50 to 550 down, past the target on each side. Its process
    // 200 is neither the target's nor the ignored one, so a case has to introduce the reason for
    // skipping it.
    return {id, 200, 0, 1, Rect(50, 50, 600, 500)};
}

Result evaluate(const std::vector<ScreenSurface>& surfaces) {
    return CoverCheck::evaluate(targetID, surfaces, {ownPID});
}

TEST(CoverCheck, TargetMissingFromTheListIsNotOnScreen) {
    EXPECT_EQ(evaluate({}), Result::notOnScreen());
    // Windows that would cover the target do not matter while the target itself is absent: the
    // verdict is notOnScreen, not covered.
    EXPECT_EQ(evaluate({coveringSurface(), coveringSurface(21)}), Result::notOnScreen());
}

TEST(CoverCheck, FrontMostTargetIsClearWhateverLiesBehind) {
    EXPECT_EQ(evaluate({targetSurface(), coveringSurface()}), Result::clear());
}

TEST(CoverCheck, ReportsTheFrontMostCoveringWindow) {
    EXPECT_EQ(evaluate({coveringSurface(30), coveringSurface(31), targetSurface()}), Result::covered(30));
}

TEST(CoverCheck, SkipsNonCoveringWindowsToFindALaterCover) {
    ScreenSurface menuBar = coveringSurface(30);
    // Layer 24 differs from the target's layer 0, so this window is passed over. The search has to
    // go on to window 31 instead of ending at the first window that does not cover.
    menuBar.layer = 24;
    EXPECT_EQ(evaluate({menuBar, coveringSurface(31), targetSurface()}), Result::covered(31));
}

struct CoverCase {
    const char* name;
    ScreenSurface front;
    bool covers;
};

// Takes the surface by value, so a change stays in the returned copy and each table row starts
// from an unmodified sample.
ScreenSurface with(ScreenSurface s, auto change) {
    change(s);
    return s;
}

TEST(CoverCheck, WhatCountsAsCovering) {
    // The overlap must measure at least one point in both directions. A window at (499, 399)
    // shares x 499 to 500 and y 399 to 400, exactly 1 by 1, and covers; moved down to y 399.5 it
    // shares 1 by 0.5 and does not. Alpha has no such threshold: 0.01 still covers, 0 does not.
    // The rectangle (300, 300, -100, -100) stands for 200 to 300 on both axes, inside the target.
    const std::vector<CoverCase> cases = {
        {"full overlap", coveringSurface(), true},
        {"other layer", with(coveringSurface(), [](auto& s) { s.layer = 3; }), false},
        {"negative layer", with(coveringSurface(), [](auto& s) { s.layer = -1; }), false},
        {"invisible", with(coveringSurface(), [](auto& s) { s.alpha = 0; }), false},
        {"faint", with(coveringSurface(), [](auto& s) { s.alpha = 0.01; }), true},
        {"same application", with(coveringSurface(), [](auto& s) { s.pid = targetPID; }), false},
        {"ignored process", with(coveringSurface(), [](auto& s) { s.pid = ownPID; }), false},
        {"half-point sliver on the right edge",
            with(coveringSurface(), [](auto& s) { s.bounds = Rect(499.5, 0, 300, 1000); }), false},
        {"exactly one point square at the corner",
            with(coveringSurface(), [](auto& s) { s.bounds = Rect(499, 399, 100, 100); }), true},
        {"one point wide, half a point high",
            with(coveringSurface(), [](auto& s) { s.bounds = Rect(499, 399.5, 100, 100); }), false},
        {"touching edge only", with(coveringSurface(), [](auto& s) { s.bounds = Rect(500, 100, 100, 300); }),
            false},
        {"disjoint", with(coveringSurface(), [](auto& s) { s.bounds = Rect(900, 900, 100, 100); }), false},
        {"given with negative size",
            with(coveringSurface(), [](auto& s) { s.bounds = Rect(300, 300, -100, -100); }), true},
    };
    for (const CoverCase& c : cases) {
        // The target is in each of these lists, so a window that does not cover yields clear, not
        // notOnScreen.
        const Result expected = c.covers ? Result::covered(c.front.id) : Result::clear();
        EXPECT_EQ(evaluate({c.front, targetSurface()}), expected) << c.name;
    }
}

TEST(CoverCheck, CoveringWindowBehindTheTargetIsIgnored) {
    EXPECT_EQ(evaluate({targetSurface(), coveringSurface()}), Result::clear());
    ScreenSurface otherLayer = coveringSurface(30);
    otherLayer.layer = 3;
    // Window 31 would cover if it stood in front. After the layer 3 window is skipped the target
    // comes next, and what follows it must not change the verdict.
    EXPECT_EQ(evaluate({otherLayer, targetSurface(), coveringSurface(31)}), Result::clear());
}

TEST(CoverCheck, DescribesResultsForTheLog) {
    EXPECT_EQ(CoverCheck::describe(Result::covered(4711)), "covered(by: 4711)");
    EXPECT_EQ(CoverCheck::describe(Result::notOnScreen()), "notOnScreen");
    EXPECT_EQ(CoverCheck::describe(Result::clear()), "clear");
}

// Origin, third application and target have different process ids, so a row's front value matches
// one role unless the row sets the origin itself.
constexpr std::int32_t originPID = 300;
constexpr std::int32_t thirdPID = 400;

struct RepairCase {
    const char* name;
    FocusRepair::Situation situation;
    Step expected;
};

// The origin is the last parameter here so that it can have a default, while the aggregate expects
// it between front and focused. Passing {} for it means the origin is unknown.
FocusRepair::Situation situation(std::optional<std::int32_t> front, std::optional<std::uint32_t> focused,
    Result cover, bool isEarly, bool mayRepeatSwitch, std::optional<std::int32_t> origin = originPID) {
    return {targetID, targetPID, front, origin, focused, cover, isEarly, mayRepeatSwitch};
}

TEST(FocusRepair, DecisionRows) {
    const Result clear = Result::clear();
    const Result covered = Result::covered(20);
    const Result gone = Result::notOnScreen();
    // With the target application in front, a missing window or missing focus means looking again,
    // even if the verdict is covered. A focused sibling (11 instead of 10) waits while early, then
    // allows a switch if one may still be repeated. That limit does not hold back raising: a
    // focused, covered target is raised even when early and already repeated. In the last row
    // origin and target are both process 100, and it must count as the target in front; treated as
    // the origin being back, it would give switchAgain.
    const std::vector<RepairCase> cases = {
        // No frontmost application: wait, whatever else is known.
        {"no front, target focused and covered", situation({}, targetID, covered, false, true),
            Step::lookAgain},
        {"no front, nothing known", situation({}, {}, gone, true, false, {}), Step::lookAgain},
        // Another application in front.
        {"origin back in front", situation(originPID, 5, clear, false, true), Step::switchAgain},
        {"origin back in front, early", situation(originPID, 5, clear, true, true), Step::switchAgain},
        {"origin back after the repeat", situation(originPID, 5, clear, false, false), Step::nothing},
        {"front unknown origin", situation(originPID, 5, clear, false, true, {}), Step::nothing},
        {"third application in front", situation(thirdPID, 5, clear, false, true), Step::nothing},
        // Target application in front.
        {"target not on screen", situation(targetPID, targetID, gone, false, true), Step::lookAgain},
        {"no focused window", situation(targetPID, {}, covered, false, true), Step::lookAgain},
        {"sibling focused, early", situation(targetPID, 11, clear, true, true), Step::lookAgain},
        {"sibling focused, later", situation(targetPID, 11, clear, false, true), Step::switchAgain},
        {"sibling focused after the repeat", situation(targetPID, 11, covered, false, false), Step::nothing},
        {"target focused, covered", situation(targetPID, targetID, covered, false, true), Step::raiseAgain},
        {"target focused, covered, early, repeated", situation(targetPID, targetID, covered, true, false),
            Step::raiseAgain},
        {"target focused, clear", situation(targetPID, targetID, clear, false, true), Step::nothing},
        {"target focused, clear, early", situation(targetPID, targetID, clear, true, true), Step::nothing},
        // The origin is the target's own application (switch within one application).
        {"same-app switch, target focused", situation(targetPID, targetID, clear, false, true, targetPID),
            Step::nothing},
    };
    for (const RepairCase& c : cases)
        EXPECT_EQ(FocusRepair::decide(c.situation), c.expected) << c.name;
}

TEST(FocusRepair, DescribesStepsForTheLog) {
    EXPECT_EQ(FocusRepair::describe(Step::nothing), "nothing");
    EXPECT_EQ(FocusRepair::describe(Step::lookAgain), "lookAgain");
    EXPECT_EQ(FocusRepair::describe(Step::raiseAgain), "raiseAgain");
    EXPECT_EQ(FocusRepair::describe(Step::switchAgain), "switchAgain");
}

} // namespace
} // namespace velmora
