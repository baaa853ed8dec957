// Most-recent-use order, list orders, one window per application and the screen of a window.
#include "core/WindowOrdering.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <unicode/locid.h>
#include <vector>

using namespace velmora;

namespace {

// Builds an ordinary window on the current Space. Members not named here keep the WindowSnapshot
// defaults, so a test that cares about focus tick, z-index or desktop number wraps the result in
// used() or onDesktop().
WindowSnapshot window(std::uint32_t id, std::int32_t pid, std::string appName, std::string title = "") {
    return WindowSnapshot {
        .id = id,
        .pid = pid,
        .appName = std::move(appName),
        .title = std::move(title),
        .isOnCurrentSpace = true,
    };
}

// The id is derived from the pid, which lets an expected list name the entry by pid alone:
// windowless(30, "Notes") is found again as windowlessID(30).
WindowSnapshot windowless(std::int32_t pid, std::string appName) {
    return WindowSnapshot {
        .id = WindowSnapshot::windowlessID(pid),
        .pid = pid,
        .appName = std::move(appName),
        .isOnCurrentSpace = true,
        .isWindowless = true,
    };
}

// Takes the snapshot by value, changes the copy and returns it, so calls nest around window() or
// windowless() inside a table row.
WindowSnapshot used(WindowSnapshot s, std::uint64_t focusTick, std::int64_t zIndex) {
    s.focusTick = focusTick;
    s.zIndex = zIndex;
    return s;
}

// The two arguments are independent on purpose: a shown Space may have a number, and a Space
// without one is passed as nullopt.
WindowSnapshot onDesktop(WindowSnapshot s, std::optional<std::int64_t> desktopNumber, bool isOnCurrentSpace) {
    s.desktopNumber = desktopNumber;
    s.isOnCurrentSpace = isOnCurrentSpace;
    return s;
}

// Keeps the order and drops everything but the id, so a failed comparison prints a short list of
// numbers. Ids must be unique within one input, otherwise a swap of two entries would go
// unnoticed.
std::vector<std::uint32_t> ids(const std::vector<WindowSnapshot>& snapshots) {
    std::vector<std::uint32_t> result;
    for (const WindowSnapshot& s : snapshots)
        result.push_back(s.id);
    return result;
}

// Two windows that both carry this value tie on z-index, and the comparison falls through to the
// window number, as for windows 4 and 5 in the stable sort test.
constexpr std::int64_t offScreen = WindowSnapshot::offScreenZIndex;

} // namespace

TEST(WindowOrdering, LocalizedCaseInsensitiveCompareIgnoresCaseButNotAccents) {
    struct Case {
        const char* a;
        const char* b;
        // A weak ordering, because "NOTES" and "notes" count as equivalent without being the same
        // text.
        std::weak_ordering expected;
    };
    // An accent still separates two names that are otherwise equal, so "cafe" comes before its
    // accented form, while composed and decomposed spellings of one letter are equivalent. Digits
    // are compared one by one and not as numbers: "Mail 2" follows "mail 10" because 2 is greater
    // than 1.
    const std::vector<Case> cases {
        {"apple", "Banana", std::weak_ordering::less},
        {"Zebra", "apple", std::weak_ordering::greater},
        {"NOTES", "notes", std::weak_ordering::equivalent},
        {"cafe", "caf\u00e9", std::weak_ordering::less},
        {"Cafe\u0301", "CAF\u00c9", std::weak_ordering::equivalent},
        // Combining marks in a non-canonical order.
        {"\u1ead", "A\u0302\u0323", std::weak_ordering::equivalent},
        {"", "a", std::weak_ordering::less},
        {"Mail 2", "mail 10", std::weak_ordering::greater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowOrdering::localizedCaseInsensitiveCompare(c.a, c.b), c.expected)
            << c.a << " / " << c.b;
        // Swapping the operands must mirror the result. Comparing 0 with the expected value does
        // that: less turns into greater and equivalent stays as it is.
        EXPECT_EQ(WindowOrdering::localizedCaseInsensitiveCompare(c.b, c.a), 0 <=> c.expected)
            << c.b << " / " << c.a;
    }
}

// Rows isolate a rule by letting the later rules point the other way. In the first one, window 9
// has the worse z-index and the larger number, yet tick 5 against 4 decides before either is
// looked at.
TEST(WindowOrdering, MostRecentFirstRulesInOrder) {
    struct Case {
        const char* name;
        WindowSnapshot first;
        WindowSnapshot second;
        // False when neither goes first.
        bool isOrdered;
    };
    // The signedness rows use values whose top bit is set. Read as signed, the tick
    // 0x8000'0000'0000'0000 would be negative and lose to 1, and window 0x8000'0001 would come
    // before 7. The z-index is the opposite case: read as unsigned, -1 would become the largest
    // value and go last.
    const std::vector<Case> cases {
        {"larger tick first", used(window(9, 1, "A"), 5, offScreen), used(window(1, 1, "A"), 4, 0), true},
        {"never focused goes last whatever its z-index", used(window(1, 1, "A"), 1, offScreen),
            used(window(2, 1, "A"), 0, 0), true},
        {"tick compares unsigned", used(window(1, 1, "A"), 0x8000'0000'0000'0000, 9),
            used(window(2, 1, "A"), 1, 0), true},
        {"same tick: front first", used(window(9, 1, "A"), 3, 0), used(window(1, 1, "A"), 3, 1), true},
        {"z-index compares signed", used(window(9, 1, "A"), 3, -1), used(window(1, 1, "A"), 3, 0), true},
        {"same tick and z-index: smaller number", used(window(1, 1, "A"), 3, offScreen),
            used(window(2, 1, "A"), 3, offScreen), true},
        {"number compares unsigned", used(window(7, 1, "A"), 3, offScreen),
            used(window(0x8000'0001, 1, "A"), 3, offScreen), true},
        {"window before windowless", used(window(5, 1, "Zed"), 0, offScreen), windowless(2, "Alpha"), true},
        {"windowless by name, ticks ignored", windowless(2, "alpha"), used(windowless(3, "Beta"), 99, 0),
            true},
        {"windowless names differing in case", windowless(2, "Notes"), windowless(3, "NOTES"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowOrdering::mostRecentFirst(c.first, c.second), c.isOrdered);
        // The reverse call is false in every row, also in the one where neither goes first.
        // Sorting needs this: a comparator that answered true both ways would break the strict
        // weak ordering std::stable_sort requires.
        EXPECT_FALSE(WindowOrdering::mostRecentFirst(c.second, c.first));
    }
}

// Ticks 9 and 8 bring windows 1 and 2 to the front. The three windows with tick 0 follow, 3 by its
// z-index and then 4 and 5 by number, and the windowless entries close the list by name.
TEST(WindowOrdering, StableSortGivesTheStoreOrder) {
    std::vector<WindowSnapshot> inventory {
        windowless(30, "notes"),
        used(window(4, 10, "Mail"), 0, offScreen),
        used(window(3, 10, "Mail"), 0, 2),
        windowless(31, "Music"),
        used(window(2, 11, "Terminal"), 8, 1),
        windowless(32, "NOTES"),
        used(window(1, 12, "Editor"), 9, 0),
        used(window(5, 12, "Editor"), 0, offScreen),
    };
    // The sort has to be stable: "notes" and "NOTES" compare as equal, so only the input order
    // keeps pid 30 ahead of pid 32.
    std::stable_sort(inventory.begin(), inventory.end(), WindowOrdering::mostRecentFirst);
    const std::vector<std::uint32_t> expected {1, 2, 3, 4, 5, WindowSnapshot::windowlessID(31),
        WindowSnapshot::windowlessID(30), WindowSnapshot::windowlessID(32)};
    EXPECT_EQ(ids(inventory), expected);
}

TEST(WindowSortOrder, RawValuesRoundTripAndNothingElseParses) {
    const std::vector<std::string> raw {"recent", "alphabetical", "desktop"};
    // A fatal check, because the loop uses positions of one list to index the other. It also fails
    // when a sort order is added without its text being listed here.
    ASSERT_EQ(allWindowSortOrders.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(allWindowSortOrders[i]), raw[i]);
        // Parses the literal text and not the output of rawValue, so an error shared by both
        // directions cannot cancel itself out.
        EXPECT_EQ(windowSortOrderFromRawValue(raw[i]), allWindowSortOrders[i]);
    }
    for (const char* other : {"Recent", "ALPHABETICAL", "desktops", ""})
        EXPECT_EQ(windowSortOrderFromRawValue(other), std::nullopt) << other;
}

// The ticks are all equal and a windowless entry stands first, so running mostRecentFirst here
// would move it to the end. Equality with the input shows that this order expects a list already
// sorted by recency and leaves it alone.
TEST(WindowArrangement, RecentKeepsTheInputExactly) {
    const std::vector<WindowSnapshot> input {
        windowless(30, "Notes"), window(2, 10, "Zed"), window(1, 11, "Alpha")};
    EXPECT_EQ(WindowArrangement::sorted(input, WindowSortOrder::recent), input);
}

TEST(WindowArrangement, AlphabeticalByAppNameThenDisplayTitleWindowlessLast) {
    const std::vector<WindowSnapshot> input {
        windowless(30, "Archive"),
        window(1, 10, "terminal", "b"),
        window(2, 11, "Editor", "  notes.txt"), // sorts by its trimmed title
        window(3, 11, "Editor", "  "), // sorts by the title "Editor"
        window(4, 12, "Terminal", "A"),
        window(5, 10, "terminal", "README"),
        window(6, 11, "Editor", "readme"),
        window(7, 12, "Terminal", "readme"), // same app and title as 5 apart from case: input order
        window(8, 11, "Editor", "Agenda"),
        windowless(31, "aardvark"),
    };
    // The Editor titles run Agenda, Editor, notes.txt, readme, which gives 8, 3, 2, 6. Both
    // spellings of Terminal form one group with A, b, README, readme, which gives 4, 1, 5, 7. The
    // windowless entries come last although "aardvark" would lead by name.
    const std::vector<std::uint32_t> expected {
        8, 3, 2, 6, 4, 1, 5, 7, WindowSnapshot::windowlessID(31), WindowSnapshot::windowlessID(30)};
    EXPECT_EQ(ids(WindowArrangement::sorted(input, WindowSortOrder::alphabetical)), expected);
}

TEST(WindowArrangement, DesktopPutsShownSpacesFirstThenDesktopNumbers) {
    const std::vector<WindowSnapshot> input {
        windowless(30, "Notes"),
        onDesktop(window(1, 10, "A"), std::nullopt, false), // Space without a number
        onDesktop(window(2, 10, "A"), 2, false),
        onDesktop(window(3, 10, "A"), 3, true), // shown Space: key 0 despite its number
        onDesktop(window(4, 10, "A"), 1, false),
        onDesktop(window(5, 10, "A"), std::nullopt, true),
        onDesktop(window(6, 10, "A"), 2, false),
        onDesktop(window(7, 10, "A"), 1000, false),
    };
    // Windows 3 and 5 share key 0 and keep their input order, as do 2 and 6 on desktop 2. Window 1
    // has no number and must land even behind desktop 1000. The windowless entry goes last
    // although it is marked as being on the current Space.
    const std::vector<std::uint32_t> expected {3, 5, 4, 2, 6, 7, 1, WindowSnapshot::windowlessID(30)};
    EXPECT_EQ(ids(WindowArrangement::sorted(input, WindowSortOrder::desktop)), expected);
}

TEST(WindowArrangement, OperationsWorkOnAnyItemThroughTheSnapshotAccessor) {
    // Not a snapshot itself, so the calls below can reach one only through the accessor.
    struct Entry {
        WindowSnapshot snapshot;
    };
    using EntryRef = std::shared_ptr<const Entry>;
    const std::vector<EntryRef> entries {
        std::make_shared<const Entry>(Entry {window(1, 10, "Mail", "Zeta")}),
        std::make_shared<const Entry>(Entry {window(2, 11, "Editor")}),
        std::make_shared<const Entry>(Entry {window(3, 10, "Mail", "Alpha")}),
    };
    // The return type is spelled out because a plain lambda would return a copy of the snapshot.
    // The reference stays valid as long as the shared pointer keeps its entry alive.
    const auto snapshot = [](const EntryRef& entry) -> const WindowSnapshot& { return entry->snapshot; };

    const std::vector<EntryRef> sorted
        = WindowArrangement::sorted(entries, WindowSortOrder::alphabetical, snapshot);
    // Shared pointers compare by address, so the result must hold the very same entries and not
    // equal copies. The extra parentheses keep the macro from splitting the braced list at its
    // commas.
    EXPECT_EQ(sorted, (std::vector<EntryRef> {entries[1], entries[2], entries[0]}));
    // Entries 0 and 2 share pid 10, so the later one is dropped even though it would sort ahead by
    // title.
    const std::vector<EntryRef> onePerApp = WindowArrangement::onePerApp(entries, snapshot);
    EXPECT_EQ(onePerApp, (std::vector<EntryRef> {entries[0], entries[1]}));
}

TEST(WindowArrangement, OnePerAppKeepsTheFirstWindowOfEachApplication) {
    struct Case {
        const char* name;
        std::vector<WindowSnapshot> input;
        std::vector<std::uint32_t> kept;
    };
    // Same name and bundle identifier as firstInstance but another pid. Both are kept, so without
    // an appKey it is the process that tells applications apart.
    WindowSnapshot secondInstance = window(4, 11, "Mail");
    secondInstance.bundleID = "org.example.Mail";
    WindowSnapshot firstInstance = window(3, 10, "Mail");
    firstInstance.bundleID = "org.example.Mail";
    // The key also serves as the application name. It is copied into window() first and moved only
    // afterwards; the other way round the name would be built from a moved-from string.
    const auto keyed = [](std::uint32_t id, std::int32_t pid, std::string key) {
        WindowSnapshot snapshot = window(id, pid, key);
        snapshot.appKey = std::move(key);
        return snapshot;
    };
    // An appKey takes the place of the pid in both directions: pids 10, 11 and 13 collapse into
    // one "xterm", while pid 10 alone yields both "writer" and "calc". A keyed window and an
    // unkeyed one never merge, even with the same pid.
    const std::vector<Case> cases {
        {"empty", {}, {}},
        {"distinct processes", {window(1, 10, "A"), window(2, 11, "B"), windowless(12, "C")},
            {1, 2, WindowSnapshot::windowlessID(12)}},
        {"first of each process, input order kept",
            {window(5, 20, "B"), window(1, 10, "A"), window(2, 20, "B"), window(3, 10, "A"),
                window(4, 30, "C")},
            {5, 1, 4}},
        {"two instances of one application", {firstInstance, window(9, 10, "Mail"), secondInstance}, {3, 4}},
        {"many processes of one keyed application",
            {keyed(1, 10, "xterm"), keyed(2, 11, "xterm"), keyed(3, 12, "firefox"), keyed(4, 13, "xterm")},
            {1, 3}},
        {"one process hosting two applications",
            {keyed(1, 10, "writer"), keyed(2, 10, "calc"), keyed(3, 10, "writer")}, {1, 2}},
        {"a keyed application and an unkeyed process with its pid",
            {keyed(1, 10, "writer"), window(2, 10, "Other")}, {1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(WindowArrangement::onePerApp(c.input)), c.kept) << c.name;
}

TEST(WindowArrangement, ScreenIndexIsTheScreenShowingMostOfTheFrame) {
    // Main display, a second one to its right and a third to the left of the main display.
    const std::vector<Rect> screens {{0, 0, 1000, 800}, {1000, 0, 1000, 800}, {-1280, -100, 1280, 1024}};
    struct Case {
        const char* name;
        Rect frame;
        std::optional<std::size_t> index;
    };
    // The overlap area decides and a tie goes to the lower index. A frame from x 900 to 1300 has
    // 100 of its width on the main display and 300 on the second, so the answer is 1; from 800 to
    // 1200 it is 200 each, so 0. The negative size {1500, 400, -400, -300} covers x 1100 to 1500
    // and y 100 to 400, inside the second display.
    const std::vector<Case> cases {
        {"inside the main display", {100, 100, 400, 300}, 0},
        {"inside the second display", {1200, 100, 400, 300}, 1},
        {"left of the main display", {-900, -50, 400, 300}, 2},
        {"mostly on the second display", {900, 100, 400, 300}, 1},
        {"straddling with equal areas", {800, 100, 400, 300}, 0},
        {"straddling the left edge, more on the main display", {-100, 0, 300, 100}, 0},
        {"only touching the second display along its edge", {600, 100, 400, 300}, 0},
        {"touching along an edge only", {2000, 100, 400, 300}, std::nullopt},
        {"outside every display", {5000, 5000, 100, 100}, std::nullopt},
        {"zero width", {100, 100, 0, 300}, std::nullopt},
        {"zero height", {100, 100, 300, 0}, std::nullopt},
        {"null frame", Rect::null(), std::nullopt},
        {"negative size is standardised", {1500, 400, -400, -300}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowArrangement::screenIndex(c.frame, screens), c.index) << c.name;

    EXPECT_EQ(WindowArrangement::screenIndex({0, 0, 100, 100}, {}), std::nullopt);
    // The first screen that merely meets the frame is not the answer.
    const std::vector<Rect> touchingFirst {{0, 0, 100, 100}, {100, 0, 100, 100}};
    // The first screen ends at x 100, where the frame begins, so their overlap has no width and
    // must not count as a match.
    EXPECT_EQ(WindowArrangement::screenIndex({100, 0, 50, 50}, touchingFirst), 1u);
}

// Run by its own test entry with a Turkish locale, where dotted and dotless i are different letters.
TEST(WindowOrderingLocale, CompareFollowsTheUsersLocale) {
    // Under other locales "MAIL" and "mail" are equivalent and the first expectation would fail,
    // so the test skips itself unless ICU's default language is Turkish.
    if (std::string_view(icu::Locale::getDefault().getLanguage()) != "tr")
        GTEST_SKIP() << "needs LANG=tr_TR.UTF-8";
    EXPECT_TRUE(WindowOrdering::localizedCaseInsensitiveCompare("MAIL", "mail") != 0);
    EXPECT_TRUE(WindowOrdering::localizedCaseInsensitiveCompare("MA\u0130L", "mail") == 0);
    EXPECT_TRUE(WindowOrdering::localizedCaseInsensitiveCompare("MAIL", "ma\u0131l") == 0);
}
