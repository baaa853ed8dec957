// The convenience reads of accessibility attributes on the simulated desktop.
#include "app/windows/AXHelpers.h"

#include "SimFixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using sim::AppSetup;
using sim::WindowSetup;

// Reads attributes of one simulated window through the helpers and checks two things: which values
// come back, with an empty optional for each that could not be read, and how many requests that
// took. The fixture launches one application with one minimized window and keeps that window's
// element; a test then changes attributes or makes them fail on the desktop and reads again.
// Results follow the order of these names, so slot 2 is the title wherever this list is used.
const std::vector<std::string> scanNames {"AXRole", "AXSubrole", "AXTitle", "AXMinimized", "AXFullScreen"};

class AXHelpersTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        desktop.launch(AppSetup {501, "Mail"});
        window = desktop.addWindow(
            WindowSetup {.pid = 501, .title = "Inbox", .frame = {10, 20, 640, 480}, .isMinimized = true});
        ref = *desktop.windowElementRef(window);
        element = desktop.element(ref);
    }

    // Counts the logged requests of exactly this operation since the log was last cleared, so a
    // test clears the log just before the read it wants to measure.
    std::size_t count(const std::string& operation) const {
        const auto requests = desktop.requests();
        return static_cast<std::size_t>(std::ranges::count(
            requests, operation, [](const sim::AXRequest& request) { return request.operation; }));
    }

    std::uint32_t window = 0;
    sim::ElementRef ref;
    AXElement element;
};

TEST_F(AXHelpersTest, AttributesGivesOneSlotPerNameWithOrWithoutBatchReads) {
    // A panel without full-screen support: the last of the five names cannot be read.
    desktop.setAttributeError(ref, "AXFullScreen", AXError::attributeUnsupported);
    // Both passes must give the same slots and differ only in cost. A working batch takes one
    // request; a failing one is followed by a single read for each of the five names.
    for (bool batchFails : {false, true}) {
        desktop.setBatchReadsFail(501, batchFails);
        desktop.clearRequests();

        const auto slots = AX::attributes(element, scanNames);

        ASSERT_EQ(slots.size(), 5u) << "batch fails: " << batchFails;
        EXPECT_EQ(slots[0], AXValue(std::string("AXWindow")));
        EXPECT_EQ(slots[1], AXValue(std::string("AXStandardWindow")));
        EXPECT_EQ(slots[2], AXValue(std::string("Inbox")));
        EXPECT_EQ(slots[3], AXValue(true));
        EXPECT_FALSE(slots[4]);
        EXPECT_EQ(count("batch"), 1u);
        EXPECT_EQ(count("read"), batchFails ? 5u : 0u);
    }
}

TEST_F(AXHelpersTest, AnElementThatIsGoneCostsOneReadAfterItsBatch) {
    // A window that vanishes during a scan: the scan's batch for it fails, and asking for each
    // name in turn would only fail again, once per name.
    const auto other = desktop.addWindow(WindowSetup {.pid = 501, .title = "Drafts"});
    const AXElement live = desktop.element(*desktop.windowElementRef(other));
    desktop.closeWindow(window);
    desktop.clearRequests();

    EXPECT_EQ(AX::attributes(element, scanNames), std::vector<std::optional<AXValue>>(5));
    EXPECT_EQ(count("batch"), 1u);
    // The first single read after the failed batch already shows that the element is gone, so the
    // other four names are not asked for.
    EXPECT_EQ(count("read"), 1u);

    desktop.clearRequests();
    // The gone element comes first on purpose: its failure must not disturb the result of the live
    // one behind it, and results keep the order of the elements.
    const auto each = AX::attributesOfEach({element, live}, scanNames);
    ASSERT_EQ(each.size(), 2u);
    EXPECT_EQ(each[0], std::vector<std::optional<AXValue>>(5));
    EXPECT_EQ(each[1][2], AXValue(std::string("Drafts")));
    EXPECT_EQ(count("read"), 1u);
}

TEST_F(AXHelpersTest, AttributesLeavesNullAndFailedValuesAbsent) {
    // A null value is a successful read that holds nothing; it must end up as absent as the failed
    // subrole.
    desktop.setAttribute(ref, "AXTitle", std::monostate {});
    desktop.setAttributeError(ref, "AXSubrole", AXError::noValue);

    const auto slots = AX::attributes(element, scanNames);

    ASSERT_EQ(slots.size(), 5u);
    EXPECT_TRUE(slots[0]);
    EXPECT_FALSE(slots[1]);
    EXPECT_FALSE(slots[2]);
    // This tests that the slot is filled, not the boolean inside it.
    EXPECT_TRUE(slots[4]);

    desktop.setBusy(501, true);
    const auto busy = AX::attributes(element, scanNames);
    EXPECT_EQ(busy, std::vector<std::optional<AXValue>>(5));
}

TEST_F(AXHelpersTest, ElementOnlyForElementValues) {
    EXPECT_TRUE(AX::element(element, "AXCloseButton"));
    // The title can be read but is a string, so it is absent here just like a name that does not
    // exist.
    EXPECT_FALSE(AX::element(element, "AXTitle"));
    EXPECT_FALSE(AX::element(element, "AXNoSuchThing"));

    const auto panel = desktop.addWindow(WindowSetup {.pid = 501, .hasCloseButton = false});
    EXPECT_FALSE(AX::element(desktop.element(*desktop.windowElementRef(panel)), "AXCloseButton"));
}

TEST_F(AXHelpersTest, TypedReadsAreAbsentForOtherTypesAndErrors) {
    EXPECT_EQ(AX::size(element), (Size {640, 480}));
    EXPECT_EQ(AX::position(element), (Point {10, 20}));
    EXPECT_EQ(AX::attribute<bool>(element, "AXMinimized"), true);
    EXPECT_FALSE(AX::attribute<bool>(element, "AXTitle"));
    const auto application = Platform::current().accessibility->applicationElement(501);
    EXPECT_EQ(AX::attribute<std::vector<AXElement>>(application, "AXWindows")
                  .value_or(std::vector<AXElement> {})
                  .size(),
        1u);

    // Each value now has a type its reader does not accept: a point is not taken for a size, and
    // text that looks like a position is not parsed.
    desktop.setAttribute(ref, "AXSize", Point {1, 2});
    desktop.setAttribute(ref, "AXPosition", std::string("10,20"));
    desktop.setAttributeError(ref, "AXMinimized", AXError::cannotComplete);
    EXPECT_FALSE(AX::size(element));
    EXPECT_FALSE(AX::position(element));
    EXPECT_FALSE(AX::attribute<bool>(element, "AXMinimized"));
}

} // namespace
} // namespace velmora
