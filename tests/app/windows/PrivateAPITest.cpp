// PrivateAPI on the simulated desktop: Spaces, capture, the focus route, remote element walks,
// element window numbers, and the empty result of each when its functions are missing.
#include "app/windows/PrivateAPI.h"

#include "SimFixture.h"
#include "app/windows/AXHelpers.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using sim::AppSetup;
using sim::DisplaySetup;
using sim::PrivateSymbol;
using sim::SpaceSetup;
using sim::WindowSetup;

// Calls the operations that depend on optional private system functions, with those functions
// present and with some or all of them removed, and compares both the results and the traces left
// on the simulated desktop: posted event records, capture options, the frontmost process and the
// remote tokens tried. The fixture has two applications and three windows, one of which is missing
// from its application's own list. Tests that remove a function from the fixture's desktop install
// the platform again before they call anything. One-colour images stand for window contents and
// can be compared exactly.
Image solid(int width, int height) {
    return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), 0xFF336699)};
}

class PrivateAPITest : public test::SimFixture {
protected:
    void SetUp() override {
        desktop.launch(AppSetup {501, "Mail", "com.example.mail", "/Applications/Mail.app"});
        desktop.launch(AppSetup {502, "Notes", "com.example.notes", "/Applications/Notes.app"});
        // Of the three windows only this one gets an image, so the capture test has one window
        // that can be captured and another that cannot.
        listed = desktop.addWindow(WindowSetup {.pid = 501, .title = "Inbox", .image = solid(40, 30)});
        // This window has an element and a number but is absent from what the application reports
        // as its windows. The remote walk is what reaches it.
        unlisted = desktop.addWindow(WindowSetup {.pid = 501, .title = "Draft", .isListed = false});
        notes = desktop.addWindow(WindowSetup {.pid = 502, .title = "List"});
        SimFixture::SetUp();
    }

    std::uint32_t listed = 0;
    std::uint32_t unlisted = 0;
    std::uint32_t notes = 0;
};

TEST_F(PrivateAPITest, WithoutAnyPrivateFunctionEveryOperationGivesItsEmptyResult) {
    desktop.removeAllSymbols();
    install();
    int visits = 0;

    EXPECT_EQ(PrivateAPI::spaceLayout(), SpaceLayout {});
    EXPECT_TRUE(PrivateAPI::spaces(listed).empty());
    EXPECT_FALSE(PrivateAPI::canCaptureWindows());
    EXPECT_FALSE(PrivateAPI::captureWindow(listed, true));
    EXPECT_FALSE(PrivateAPI::focusWindow(501, listed));
    EXPECT_FALSE(PrivateAPI::canWalkRemoteElements());
    // The limit and the deadline leave ample room, so a count of zero can only come from the
    // missing functions.
    EXPECT_EQ(PrivateAPI::remoteWindowElements(501, 20000, desktop.now() + 3,
                  [&](const AXElement&) {
                      ++visits;
                      return false;
                  }),
        0u);
    EXPECT_EQ(visits, 0);
    EXPECT_FALSE(PrivateAPI::windowNumber(desktop.element(*desktop.windowElementRef(listed))));
    // A refused focus must also have no side effect: the application is not brought forward.
    EXPECT_NE(desktop.frontmostPid(), 501);
}

TEST_F(PrivateAPITest, WithoutTheConnectionTheConnectedOperationsAreEmpty) {
    // Only the connection is taken away. Space layout, the Spaces of a window and capture go empty
    // with it although their own functions are still there.
    desktop.setSymbolPresent(PrivateSymbol::mainConnection, false);
    install();

    EXPECT_FALSE(PrivateAPI::spaceLayout().isAvailable);
    EXPECT_TRUE(PrivateAPI::spaces(listed).empty());
    EXPECT_FALSE(PrivateAPI::captureWindow(listed, false));
    // The focus route and the element functions need no connection.
    EXPECT_TRUE(PrivateAPI::focusWindow(501, listed));
    EXPECT_EQ(PrivateAPI::windowNumber(desktop.element(*desktop.windowElementRef(listed))), listed);
}

TEST_F(PrivateAPITest, FocusWindowWithoutEventRecordsStillActivates) {
    desktop.setSymbolPresent(PrivateSymbol::postEventRecord, false);
    install();

    // The records only choose the window within the application. Without them the process still
    // comes to the front, and that counts as success.
    EXPECT_TRUE(PrivateAPI::focusWindow(501, listed));
    EXPECT_TRUE(desktop.postedEventRecords().empty());
    EXPECT_EQ(desktop.frontmostPid(), 501);
}

TEST_F(PrivateAPITest, FocusWindowNeedsTheFrontProcessAndProcessLookup) {
    for (auto symbol : {PrivateSymbol::setFrontProcess, PrivateSymbol::getProcessForPID}) {
        // A fresh desktop for each round keeps the function removed in one round from being
        // missing in the next. Nothing is activated on it, so the frontmost process starts out
        // unset.
        sim::SimDesktop bare;
        bare.launch(AppSetup {501, "Mail"});
        const auto window = bare.addWindow(WindowSetup {.pid = 501});
        bare.setSymbolPresent(symbol, false);
        Platform::install(bare.platform());

        EXPECT_FALSE(PrivateAPI::focusWindow(501, window)) << static_cast<int>(symbol);
        // The refusal has to come before anything is posted, or the application would get records
        // for a switch that never happens.
        EXPECT_TRUE(bare.postedEventRecords().empty());
        EXPECT_EQ(bare.frontmostPid(), std::nullopt);
    }
}

TEST_F(PrivateAPITest, SpaceLayoutNumbersOrdinaryDesktopsAcrossDisplays) {
    // Each Space gives its id, its type and whether it is known only by "ManagedSpaceID"; the
    // number after the list is that display's current Space. Type 4 makes Space 3 a full-screen
    // one.
    desktop.setDisplays({
        DisplaySetup {{{1, 0, false}, {2, 0, false}, {3, 4, false}, {4, 0, false}}, 3},
        DisplaySetup {{{10, 0, true}, {11, 0, false}}, 11},
    });

    const auto layout = PrivateAPI::spaceLayout();

    EXPECT_TRUE(layout.isAvailable);
    // Each display adds its own current Space, and a full-screen one counts here too even though
    // it has no desktop number. The numbering runs on from display to display: 1, 2 and 4 become
    // desktops 1 to 3, so the second display starts at 4.
    EXPECT_EQ(layout.currentSpaces, (std::set<std::uint64_t> {3, 11}));
    // The full-screen Space 3 gets no number and leaves the count alone; Space 10 is known only by
    // its "ManagedSpaceID".
    EXPECT_EQ(
        layout.desktopNumbers, (std::map<std::uint64_t, int> {{1, 1}, {2, 2}, {4, 3}, {10, 4}, {11, 5}}));
}

TEST_F(PrivateAPITest, SpaceLayoutFromIrregularAnswers) {
    using nlohmann::json;
    // One raw answer and the layout it must give, written as current Spaces, desktop numbers and
    // availability. A default layout means the Spaces are unknown; an empty layout marked
    // available means they are known and there are none. Callers must be able to tell these apart.
    struct Case {
        const char* what;
        std::optional<json> answer;
        SpaceLayout expected;
    };
    // Entries that are skipped use up no desktop number. In the row without ids, the first Space
    // has no id and Space 7 has a text type, so Space 8 becomes desktop 1. One non-dictionary
    // spoils its whole list: Space 1 is dropped with it, and Space 3 on the next display becomes
    // desktop 1.
    const std::vector<Case> cases {
        // Unknown Spaces.
        {"call failed", std::nullopt, {}},
        {"not an array", json::object(), {}},
        {"an array holding a non-dictionary", json::array({json::object(), 3}), {}},
        // Known, possibly empty.
        {"no displays", json::array(), {{}, {}, true}},
        {"a display without keys", json::array({json::object()}), {{}, {}, true}},
        {"Spaces without ids, or with a type that is not a number",
            json::parse(R"([{"Current Space": {"type": 0},
                             "Spaces": [{"type": 0}, {"id64": 7, "type": "0"}, {"id64": 8, "type": 0}]}])"),
            {{}, {{8, 1}}, true}},
        {"\"id64\" wins over \"ManagedSpaceID\"",
            json::parse(R"([{"Current Space": {"id64": 5, "ManagedSpaceID": 6, "type": 0},
                             "Spaces": [{"id64": 5, "ManagedSpaceID": 6, "type": 0}]}])"),
            {{5}, {{5, 1}}, true}},
        {"a Spaces list with a non-dictionary is skipped, the next display still counts",
            json::parse(R"([{"Spaces": [{"id64": 1, "type": 0}, 2]}, {"Spaces": [{"id64": 3, "type": 0}]}])"),
            {{}, {{3, 1}}, true}},
        {"ids that are negative or beyond 64 bits name no Space; a whole floating-point id counts",
            json::parse(R"([{"Current Space": {"id64": -2, "type": 0},
                             "Spaces": [{"id64": -2, "type": 0}, {"id64": 1e30, "type": 0},
                                        {"id64": 9.0, "type": 0}]}])"),
            {{}, {{9, 1}}, true}},
    };
    for (const auto& row : cases) {
        desktop.overrideManagedDisplaySpaces(row.answer);
        EXPECT_EQ(PrivateAPI::spaceLayout(), row.expected) << row.what;
    }
}

TEST_F(PrivateAPITest, SpacesOfAWindow) {
    desktop.setWindowSpaces(listed, {7, 3});

    // The order is the one the desktop gave, 7 before 3; the ids are not sorted.
    EXPECT_EQ(PrivateAPI::spaces(listed), (std::vector<std::uint64_t> {7, 3}));
    EXPECT_TRUE(PrivateAPI::spaces(9999).empty());
}

TEST_F(PrivateAPITest, CaptureWindowChoosesResolutionAndRejectsTinyImages) {
    ASSERT_TRUE(PrivateAPI::canCaptureWindows());
    EXPECT_EQ(PrivateAPI::captureWindow(listed, true), solid(40, 30));
    EXPECT_EQ(PrivateAPI::captureWindow(listed, false), solid(40, 30));
    // Both captures return the same image, so only the options show the choice: true asked with
    // 0x900, false with 0xA00. Two entries also prove that each call captured once.
    EXPECT_EQ(desktop.captureOptionsUsed(), (std::vector<std::uint32_t> {0x900, 0xA00}));

    struct Case {
        Image image;
        bool isKept;
    };
    // Both sides must be longer than one pixel: 1x50 and 50x1 are rejected although one side is
    // long, while 2x2 is kept.
    for (const auto& [image, isKept] : {Case {solid(1, 1), false}, Case {solid(1, 50), false},
             Case {solid(50, 1), false}, Case {solid(2, 2), true}}) {
        desktop.setImage(listed, image);
        EXPECT_EQ(PrivateAPI::captureWindow(listed, false).has_value(), isKept)
            << image.width << "x" << image.height;
    }
    EXPECT_FALSE(PrivateAPI::captureWindow(notes, false)) << "a window without an image";
}

TEST_F(PrivateAPITest, FocusWindowMakesTheWindowKeyThroughTwoRecords) {
    // The other application starts in front, so the checks below see a real switch.
    desktop.activate(502);

    // The window number is enough; the window need not be in its application's own list.
    ASSERT_TRUE(PrivateAPI::focusWindow(501, unlisted));

    EXPECT_EQ(desktop.frontmostPid(), 501);
    EXPECT_EQ(desktop.focusedWindow(501), unlisted);
    EXPECT_EQ(desktop.stacking().front(), unlisted);
    const ProcessSerialNumber mail {0, 501};
    // The order is part of the result: the first record, then the second, each naming the same
    // process and the same window.
    EXPECT_EQ(desktop.postedEventRecords(),
        (std::vector<sim::PostedEventRecord> {{mail, {WireFormats::EventRecordKind::first, unlisted}},
            {mail, {WireFormats::EventRecordKind::second, unlisted}}}));

    EXPECT_FALSE(PrivateAPI::focusWindow(999, notes)) << "no such process";
    // An unknown process is refused before any record is sent, so only the two from the earlier
    // call remain.
    EXPECT_EQ(desktop.postedEventRecords().size(), 2u);
}

TEST_F(PrivateAPITest, RemoteWalkReachesWindowsMissingFromTheApplicationsList) {
    const auto windowsList = AX::attribute<std::vector<AXElement>>(
        Platform::current().accessibility->applicationElement(501), "AXWindows");
    ASSERT_TRUE(windowsList);
    // This is the precondition of the test: the application reports one of its two windows, so
    // finding both below proves that the walk does not rely on that list.
    ASSERT_EQ(windowsList->size(), 1u);

    std::vector<std::uint32_t> found;
    const auto visited
        = PrivateAPI::remoteWindowElements(501, 20000, desktop.now() + 3, [&](const AXElement& element) {
              found.push_back(PrivateAPI::windowNumber(element).value_or(0));
              return false;
          });

    // The return value counts the windows handed to the visitor, not the ids tried: 2 here against
    // 20000 tokens.
    EXPECT_EQ(visited, 2u);
    EXPECT_EQ(found, (std::vector<std::uint32_t> {listed, unlisted}));
    // The visitor never says it is done, so the walk goes on to its limit even after the last
    // window.
    EXPECT_EQ(desktop.remoteTokensTried(), 20000u);
    std::size_t roleReads = 0;
    for (const auto& request : desktop.requests()) {
        // A role is read only for ids that lead to an element: five reads for 20000 ids. The short
        // timeout keeps one slow element from using up the walk's time.
        if (request.operation == "read" && request.name == "AXRole") {
            ++roleReads;
            EXPECT_EQ(request.timeout, 0.1);
        }
    }
    EXPECT_EQ(roleReads, 5u) << "the application element and four elements of its two windows";
}

TEST_F(PrivateAPITest, RemoteWalkStopsWhenTheVisitorIsDone) {
    const auto visited = PrivateAPI::remoteWindowElements(
        501, 20000, desktop.now() + 3, [](const AXElement&) { return true; });

    // The window at which the visitor stops is counted as well.
    EXPECT_EQ(visited, 1u);
    EXPECT_LT(desktop.remoteTokensTried(), 20000u);
}

TEST_F(PrivateAPITest, RemoteWalkIsBoundedByLimitAndDeadline) {
    const auto neverStop = [](const AXElement&) { return false; };

    EXPECT_EQ(PrivateAPI::remoteWindowElements(501, 0, desktop.now() + 3, neverStop), 0u);
    EXPECT_EQ(desktop.remoteTokensTried(), 0u);

    // The deadline is looked at before the first id, so one that has already passed lets no token
    // through.
    EXPECT_EQ(PrivateAPI::remoteWindowElements(501, 20000, desktop.now() - 0.001, neverStop), 0u);
    EXPECT_EQ(desktop.remoteTokensTried(), 0u);

    // The clock is read every 16 ids: ids 0..15 run although the deadline passes at id 10.
    desktop.setRemoteTokenCost(0.1);
    PrivateAPI::remoteWindowElements(501, 20000, desktop.now() + 1.0, neverStop);
    EXPECT_EQ(desktop.remoteTokensTried(), 16u);
}

TEST_F(PrivateAPITest, WindowNumberIsKnownOnlyForWindowElementsThatHaveOne) {
    // This window has an element, but no number can be found for it, so it must look the same to a
    // caller as an element that is no window.
    const auto lost = desktop.addWindow(WindowSetup {.pid = 502, .hasWindowNumber = false});
    auto& accessibility = *Platform::current().accessibility;

    EXPECT_EQ(PrivateAPI::windowNumber(desktop.element(*desktop.windowElementRef(notes))), notes);
    EXPECT_FALSE(PrivateAPI::windowNumber(desktop.element(*desktop.windowElementRef(lost))));
    EXPECT_FALSE(PrivateAPI::windowNumber(accessibility.applicationElement(502)));
    EXPECT_FALSE(PrivateAPI::windowNumber(AXElement {}));

    desktop.closeWindow(notes);
    // The reference is written out as process and element id, since the window is closed by now. A
    // number that was valid before must not be returned after that.
    EXPECT_FALSE(PrivateAPI::windowNumber(desktop.element(sim::ElementRef {502, 1})));
}

} // namespace
} // namespace velmora
