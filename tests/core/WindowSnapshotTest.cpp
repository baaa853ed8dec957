// Titles, labels, the visibility filter and the window acceptance rule.
#include "core/WindowSnapshot.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Sets no appKey, so in the filter tests this window is identified by pid 100 unless a row adds a
// key. The change list of the equality test depends on these values too: a change that repeated
// one of them would test nothing.
WindowSnapshot mailWindow(std::string title) {
    return WindowSnapshot {
        .id = 42,
        .pid = 100,
        .bundleID = "org.example.Mail",
        .appName = "Mail",
        .title = std::move(title),
        .isOnCurrentSpace = true,
        .focusTick = 7,
        .zIndex = 0,
        .frame = Rect {0, 25, 800, 600},
    };
}

// Works on its own copy, so the shared base objects stay untouched between rows. A lambda does not
// let the compiler deduce T from the std::function parameter, which is why callers that pass one
// write with<WindowSnapshot> or with<WindowFilter>.
template<class T> T with(T value, const std::function<void(T&)>& change) {
    change(value);
    return value;
}

} // namespace

TEST(WindowSnapshot, TrimsExactlyUnicodeSeparatorsAndControlWhiteSpace) {
    struct Case {
        const char* title;
        const char* displayTitle;
    };
    const std::vector<Case> cases {
        {"  Inbox \n", "Inbox"},
        {"Two  inner  spaces", "Two  inner  spaces"},
        {"\t\n\v\f\rInbox\r\n", "Inbox"},
        // No-break space, ideographic space, line and paragraph separators, next line, ogham space.
        {"\u00a0\u3000Inbox\u2028\u2029\u0085\u1680", "Inbox"},
        {"\u2000\u200a\u202f\u205fInbox", "Inbox"},
        // Zero-width space and byte order mark are format characters, not white space; U+001F is a
        // control character outside U+0009 to U+000D.
        {"\u200bInbox\ufeff", "\u200bInbox\ufeff"},
        {"\x1fInbox", "\x1fInbox"},
        // Bytes that are not UTF-8 are text, never trimmed or dropped.
        {" \xff Inbox \xc3 ", "\xff Inbox \xc3"},
        // Nothing left: the application name stands in.
        {"", "Mail"},
        {" \n\t\u00a0\u3000 ", "Mail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The two rows that trim to nothing expect "Mail", the application name set by
        // mailWindow().
        EXPECT_EQ(mailWindow(c.title).displayTitle(), c.displayTitle);
    }
}

// The title is trimmed first. If nothing is left, or it equals the application name, the name
// stands alone; otherwise the name and a dash go in front, unless the title already carries the
// name at one end.
TEST(WindowSnapshot, FullNameNamesTheApplicationOnce) {
    struct Case {
        const char* title;
        const char* fullName;
    };
    // To count as already named, the title needs the whole name at its start or end, set off by a
    // dash with spaces around it. "Mailbox" and "Email" only contain the name, and "Inbox-Mail"
    // has no spaces around its hyphen, so all three still get the prefix.
    const std::vector<Case> cases {
        {" Inbox ", "Mail \u2014 Inbox"},
        {"", "Mail"},
        {" \n ", "Mail"},
        {"Mail", "Mail"},
        {" Mail\n", "Mail"},
        // Equality of names is exact apart from canonical equivalence: no case folding.
        {"mail", "Mail \u2014 mail"},
        // A title that names the application at either end is shown as it stands.
        {"Inbox \u2014 Mail", "Inbox \u2014 Mail"},
        {"Inbox - Mail", "Inbox - Mail"},
        {"Mail \u2013 Inbox", "Mail \u2013 Inbox"},
        {"Inbox \u2014 Mailbox", "Mail \u2014 Inbox \u2014 Mailbox"},
        {"Email - Inbox", "Mail \u2014 Email - Inbox"},
        {"Inbox-Mail", "Mail \u2014 Inbox-Mail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(mailWindow(c.title).fullName(), c.fullName);
    }

    // A title read in decomposed form equals the composed application name.
    WindowSnapshot cafe = mailWindow("Cafe\u0301");
    cafe.appName = "Caf\u00e9";
    // Were the two spellings compared byte by byte, they would differ and the result would show
    // the name twice with a dash between.
    EXPECT_EQ(cafe.fullName(), "Caf\u00e9");
}

TEST(WindowSnapshot, LabelInEveryTitleFormat) {
    const WindowSnapshot titled = mailWindow("  Inbox ");
    const WindowSnapshot untitled = mailWindow("");
    struct Case {
        TitleFormat format;
        // Changes the outcome for the automatic format only: the title alone when false, the full
        // name when true. The other three formats give the same label either way.
        bool compact;
        const char* titledLabel;
        // "Mail" in every row, because an empty title falls back to the application name and the
        // full name then mentions it just once.
        const char* untitledLabel;
    };
    const std::vector<Case> cases {
        {TitleFormat::automatic, false, "Inbox", "Mail"},
        {TitleFormat::automatic, true, "Mail \u2014 Inbox", "Mail"},
        {TitleFormat::windowTitle, false, "Inbox", "Mail"},
        {TitleFormat::windowTitle, true, "Inbox", "Mail"},
        {TitleFormat::appAndTitle, false, "Mail \u2014 Inbox", "Mail"},
        {TitleFormat::appAndTitle, true, "Mail \u2014 Inbox", "Mail"},
        {TitleFormat::appName, false, "Mail", "Mail"},
        {TitleFormat::appName, true, "Mail", "Mail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.format)) + (c.compact ? " compact" : ""));
        EXPECT_EQ(titled.label(c.format, c.compact), c.titledLabel);
        EXPECT_EQ(untitled.label(c.format, c.compact), c.untitledLabel);
    }
}

TEST(TitleFormat, RawValuesRoundTripAndNothingElseParses) {
    const std::vector<std::string> raw {"automatic", "windowTitle", "appAndTitle", "appName"};
    // Fatal, since the loop below indexes allTitleFormats by positions in raw. A new format has to
    // be added to raw at the same position it takes in that list.
    ASSERT_EQ(allTitleFormats.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(allTitleFormats[i]), raw[i]);
        EXPECT_EQ(titleFormatFromRawValue(raw[i]), allTitleFormats[i]);
    }
    // Parsing neither folds case nor trims: "appname" and " appName" are both refused although
    // they are close to a valid value.
    for (const char* other : {"Automatic", "appname", "WINDOWTITLE", "", " appName", "title"})
        EXPECT_EQ(titleFormatFromRawValue(other), std::nullopt) << other;
}

TEST(WindowSnapshot, EqualityComparesEveryFieldAndTextByCanonicalEquivalence) {
    const WindowSnapshot base = mailWindow("Caf\u00e9");
    WindowSnapshot decomposed = base;
    decomposed.title = "Cafe\u0301";
    // The titles differ in their bytes but not canonically, so this fails if equality falls back
    // to a plain string comparison.
    EXPECT_EQ(decomposed, base);

    // Each entry changes a single field to a value other than the one in mailWindow(), for example
    // tick 7 to 8, so an equality that forgot that field would report no difference. A field added
    // to WindowSnapshot needs an entry here, or its absence from the comparison goes unnoticed.
    // "Mail " shows that names are compared untrimmed.
    const std::vector<std::function<void(WindowSnapshot&)>> changes {
        [](WindowSnapshot& s) { s.id = 43; },
        [](WindowSnapshot& s) { s.pid = 101; },
        [](WindowSnapshot& s) { s.appKey = "mail.desktop"; },
        [](WindowSnapshot& s) { s.bundleID.reset(); },
        [](WindowSnapshot& s) { s.bundleID = "org.example.mail"; },
        [](WindowSnapshot& s) { s.appName = "Mail "; },
        [](WindowSnapshot& s) { s.title = "cafe"; },
        [](WindowSnapshot& s) { s.isMinimized = true; },
        [](WindowSnapshot& s) { s.isFullscreen = true; },
        [](WindowSnapshot& s) { s.isAppHidden = true; },
        [](WindowSnapshot& s) { s.isOnCurrentSpace = false; },
        [](WindowSnapshot& s) { s.isWindowless = true; },
        [](WindowSnapshot& s) { s.desktopNumber = 2; },
        [](WindowSnapshot& s) { s.focusTick = 8; },
        [](WindowSnapshot& s) { s.zIndex = 1; },
        [](WindowSnapshot& s) { s.frame.reset(); },
        [](WindowSnapshot& s) {
            // Only the height differs, 600 against 601, so the comparison has to look at the whole
            // frame and not just its origin or whether it is present.
            s.frame = Rect {0, 25, 800, 601};
        },
    };
    // with() copies base for every entry, so the changes do not pile up. The index in the message
    // is the position in the list above.
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_NE(with(base, changes[i]), base) << "change " << i;
}

// The rules are tried in a fixed order and the first one that decides ends the check, so where two
// rules could apply, the outcome depends on that order.
TEST(WindowFilter, AcceptsByTheFirstDecidingRule) {
    // Rejections mostly start from this filter with one setting changed, which leaves that change
    // as the only possible cause.
    const WindowFilter allOn {
        .showMinimized = true,
        .showHiddenApps = true,
        .showOtherSpaces = true,
        .showFullscreen = true,
        .showWindowlessApps = true,
    };
    // The counterpart for acceptance: turning on one setting shows that it suffices by itself. It
    // relies on the defaults of WindowFilter; the row for a window on another Space, for one,
    // needs showOtherSpaces to start out off.
    const WindowFilter allOff {};
    const WindowSnapshot visible = mailWindow("Inbox");
    // Has its own pid and bundle identifier, so the process and exclusion rows can tell it from
    // the Mail window.
    const WindowSnapshot windowless {
        .id = WindowSnapshot::windowlessID(200),
        .pid = 200,
        .bundleID = "org.example.Notes",
        .appName = "Notes",
        .isOnCurrentSpace = true,
        .isWindowless = true,
    };
    using Snapshot = std::function<void(WindowSnapshot&)>;
    const auto hidden = [](WindowSnapshot& s) { s.isAppHidden = true; };
    // Combines two states that different settings govern. The row using it turns on showMinimized
    // alone and still expects acceptance, because a minimised window is not checked against its
    // Space.
    const auto minimizedElsewhere = [](WindowSnapshot& s) {
        s.isMinimized = true;
        s.isOnCurrentSpace = false;
        s.desktopNumber = 3;
    };
    // Leaves the window neither minimised nor hidden, which is the case where the Space does
    // count. Rows nest with() to add hiding or full screen on top.
    const auto elsewhere = [](WindowSnapshot& s) {
        s.isOnCurrentSpace = false;
        s.desktopNumber = 2;
    };
    struct Case {
        const char* name;
        WindowSnapshot snapshot;
        WindowFilter filter;
        bool accepted;
    };
    // Two settings can both matter. A full-screen window on an unshown Space passes step 6 when
    // showFullscreen is on and is then refused by step 7 if showOtherSpaces is off. A hidden
    // application's window on another Space is accepted with showHiddenApps alone, since step 7
    // skips it.
    const std::vector<Case> cases {
        {"ordinary window, everything off", visible, allOff, true},
        {"ordinary window, everything on", visible, allOn, true},

        // Step 1: only one application, the process unless the platform gives a key.
        {"other process", visible,
            with<WindowFilter>(allOn, [](auto& f) { f.onlyApp = AppIdentity::of("", 101); }), false},
        {"the process", visible,
            with<WindowFilter>(allOn, [](auto& f) { f.onlyApp = AppIdentity::of("", 100); }), true},
        {"windowless entry of another process", windowless,
            with<WindowFilter>(allOn, [](auto& f) { f.onlyApp = AppIdentity::of("", 100); }), false},
        {"another process of the keyed application",
            with<WindowSnapshot>(visible,
                [](auto& s) {
                    // The key matches the one in onlyApp while pid 7 differs from its 100, so
                    // acceptance can come only from the key. The next row is the mirror image: pid
                    // 100 matches, the keys do not, and the window is refused.
                    s.appKey = "xterm.desktop";
                    s.pid = 7;
                }),
            with<WindowFilter>(allOn, [](auto& f) { f.onlyApp = AppIdentity::of("xterm.desktop", 100); }),
            true},
        {"another application of the same process",
            with<WindowSnapshot>(visible, [](auto& s) { s.appKey = "calc.desktop"; }),
            with<WindowFilter>(allOn, [](auto& f) { f.onlyApp = AppIdentity::of("writer.desktop", 100); }),
            false},
        {"a keyed application is not its process",
            with<WindowSnapshot>(visible, [](auto& s) { s.appKey = "xterm.desktop"; }),
            with<WindowFilter>(allOn, [](auto& f) { f.onlyApp = AppIdentity::of("", 100); }), false},

        // Step 2: excluded applications.
        {"excluded bundle", visible,
            with<WindowFilter>(allOn, [](auto& f) { f.excludedBundleIDs = {"org.example.Mail"}; }), false},
        {"exclusion is case-sensitive", visible,
            with<WindowFilter>(allOn, [](auto& f) { f.excludedBundleIDs = {"org.example.mail"}; }), true},
        {"exclusion matches canonically",
            with<WindowSnapshot>(visible, [](auto& s) { s.bundleID = "org.caf\u00e9"; }),
            with<WindowFilter>(allOn, [](auto& f) { f.excludedBundleIDs = {"org.cafe\u0301"}; }), false},
        {"no bundle identifier is never excluded",
            with<WindowSnapshot>(visible, [](auto& s) { s.bundleID.reset(); }),
            with<WindowFilter>(allOn,
                [](auto& f) {
                    // Lists both the application name and the identifier the window has just lost,
                    // so neither the name nor anything else may stand in for the missing
                    // identifier.
                    f.excludedBundleIDs = {"", "Mail", "org.example.Mail"};
                }),
            true},
        {"excluded windowless entry", windowless,
            with<WindowFilter>(allOn, [](auto& f) { f.excludedBundleIDs = {"org.example.Notes"}; }), false},

        // Step 3: windowless entries look only at their own setting and at hiding.
        {"windowless, setting off", windowless,
            with<WindowFilter>(allOn, [](auto& f) { f.showWindowlessApps = false; }), false},
        {"windowless, only its setting on", windowless,
            with<WindowFilter>(allOff, [](auto& f) { f.showWindowlessApps = true; }), true},
        {"windowless of a hidden app, hidden off", with<WindowSnapshot>(windowless, hidden),
            with<WindowFilter>(allOn, [](auto& f) { f.showHiddenApps = false; }), false},
        {"windowless of a hidden app, both on, rest off", with<WindowSnapshot>(windowless, hidden),
            with<WindowFilter>(allOff,
                [](auto& f) {
                    // Both settings are needed here: the previous row shows that an entry of a
                    // hidden application is refused when showHiddenApps is off, even with
                    // showWindowlessApps on.
                    f.showWindowlessApps = true;
                    f.showHiddenApps = true;
                }),
            true},
        {"windowless ignores window flags", with<WindowSnapshot>(windowless, Snapshot([](auto& s) {
             // Under this filter each of the three flags would get an ordinary window refused. The
             // entry is accepted all the same, so step 3 must decide before the window's own
             // states are examined.
             s.isMinimized = true;
             s.isFullscreen = true;
             s.isOnCurrentSpace = false;
         })),
            with<WindowFilter>(allOff, [](auto& f) { f.showWindowlessApps = true; }), true},

        // Steps 4 to 6: the window's own states.
        {"minimised, setting off", with<WindowSnapshot>(visible, [](auto& s) { s.isMinimized = true; }),
            with<WindowFilter>(allOn, [](auto& f) { f.showMinimized = false; }), false},
        {"hidden app, setting off", with<WindowSnapshot>(visible, hidden),
            with<WindowFilter>(allOn, [](auto& f) { f.showHiddenApps = false; }), false},
        {"full screen, setting off", with<WindowSnapshot>(visible, [](auto& s) { s.isFullscreen = true; }),
            with<WindowFilter>(allOn, [](auto& f) { f.showFullscreen = false; }), false},
        {"full screen, setting on", with<WindowSnapshot>(visible, [](auto& s) { s.isFullscreen = true; }),
            with<WindowFilter>(allOff, [](auto& f) { f.showFullscreen = true; }), true},

        // Step 7: the Space counts only for ordinary visible windows.
        {"minimised on another Space", with<WindowSnapshot>(visible, minimizedElsewhere),
            with<WindowFilter>(allOff, [](auto& f) { f.showMinimized = true; }), true},
        {"hidden app on another Space",
            with<WindowSnapshot>(with<WindowSnapshot>(visible, elsewhere), hidden),
            with<WindowFilter>(allOff, [](auto& f) { f.showHiddenApps = true; }), true},
        {"visible on another Space, setting off", with<WindowSnapshot>(visible, elsewhere), allOff, false},
        {"visible on another Space, setting on", with<WindowSnapshot>(visible, elsewhere),
            with<WindowFilter>(allOff, [](auto& f) { f.showOtherSpaces = true; }), true},
        {"full screen on an unshown Space, other Spaces off",
            with<WindowSnapshot>(
                with<WindowSnapshot>(visible, elsewhere), [](auto& s) { s.isFullscreen = true; }),
            with<WindowFilter>(allOn, [](auto& f) { f.showOtherSpaces = false; }), false},
        {"full screen on an unshown Space, both on",
            with<WindowSnapshot>(
                with<WindowSnapshot>(visible, elsewhere), [](auto& s) { s.isFullscreen = true; }),
            with<WindowFilter>(allOff,
                [](auto& f) {
                    // Full screen does not exempt a window from the Space rule, so this is the
                    // smallest set of settings that lets it through.
                    f.showOtherSpaces = true;
                    f.showFullscreen = true;
                }),
            true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filter.accepts(c.snapshot), c.accepted) << c.name;
}

// The subrole selects the size limit, and the minimised state may then waive it. A role, when
// present, has to be "AXWindow"; it may be absent only for standard windows and dialogs.
TEST(WindowAcceptance, RoleSubroleSizeAndMinimisedState) {
    using Text = std::optional<std::string_view>;
    struct Case {
        // An absent value is distinct from an empty text, and the two fields treat absence
        // differently: a missing subrole counts as unclassified, while a missing role rules out an
        // unclassified window.
        Text role;
        Text subrole;
        Size size;
        bool isMinimized;
        bool accepted;
    };
    const Text none;
    // The limits are inclusive: 80 x 40 passes, but 79.9 in width or 39.9 in height is enough to
    // fail. Being minimised lifts the limit for standard windows, even at 0 x 0, and for dialogs.
    // It does not help an unclassified window of 300 x 199, nor a subrole that is refused
    // outright, such as "AXSystemDialog".
    const std::vector<Case> cases {
        // Standard windows: 80 x 40 at least, any size when minimised, role may be absent.
        {none, "AXStandardWindow", {80, 40}, false, true},
        {none, "AXStandardWindow", {79.9, 40}, false, false},
        {none, "AXStandardWindow", {80, 39.9}, false, false},
        {none, "AXStandardWindow", {79.9, 40}, true, true},
        {"AXWindow", "AXStandardWindow", {0, 0}, true, true},
        // Dialogs: 160 x 80 at least.
        {"AXWindow", "AXDialog", {160, 80}, false, true},
        {"AXWindow", "AXDialog", {159.9, 80}, false, false},
        {none, "AXDialog", {100, 60}, true, true},
        // Unclassified: a window role and 300 x 200, whatever the minimised state.
        {"AXWindow", "AXUnknown", {300, 200}, false, true},
        {"AXWindow", "AXUnknown", {300, 199}, false, false},
        {"AXWindow", "AXUnknown", {300, 200}, true, true},
        {"AXWindow", "AXUnknown", {300, 199}, true, false},
        {"AXWindow", "", {300, 200}, false, true},
        {"AXWindow", none, {1920, 1080}, false, true},
        {none, "AXUnknown", {1920, 1080}, false, false},
        {none, none, {1920, 1080}, true, false},
        // Other roles and subroles, and exact (case-sensitive) matching.
        {"AXSheet", "AXStandardWindow", {800, 600}, false, false},
        {"AXWindow", "AXFloatingWindow", {800, 600}, false, false},
        {"AXWindow", "AXSystemDialog", {800, 600}, true, false},
        {"axwindow", none, {800, 600}, false, false},
        {"AXWindow", "AXStandardwindow", {800, 600}, false, false},
    };
    for (const Case& c : cases) {
        // The message tests each optional before reading it, because dereferencing an empty one is
        // undefined. The inputs are printed in full since the rows have no name of their own.
        EXPECT_EQ(WindowAcceptance::accepts(c.role, c.subrole, c.size, c.isMinimized), c.accepted)
            << (c.role ? *c.role : "(no role)") << " " << (c.subrole ? *c.subrole : "(no subrole)") << " "
            << c.size.width << "x" << c.size.height << (c.isMinimized ? " minimised" : "");
    }
}
