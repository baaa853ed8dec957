// Desktop entries without a display: key-file parsing, localised names, Exec splitting, the index
// over data directories and matching running processes to entries.
#include "platform/x11/DesktopEntries.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

using namespace velmora::x11;
using testing::ElementsAre;

namespace {

// These tests feed key-file text, Exec lines and made-up process identities to the desktop entry
// code and compare the results. Parsing and matching work on strings and on entries built in
// memory, while DesktopEntryIndexTest writes real files, because scanning and staleness depend on
// directories. Several tests loop over a table of cases and print the case's label or Exec line on
// failure. The last test changes the process environment and has to put it back.
TEST(DesktopEntries, ParsesTheDesktopEntryGroupOnly) {
    const auto entry = parseDesktopEntry(R"(# comment
[Desktop Entry]
Type = Application
Name=Files
Name[de]=Dateien
Name[sr@Latn]=Datoteke latinicom
Name[sr]=Датотеке
Exec=nautilus --new-window %U
Icon=org.gnome.Nautilus
StartupWMClass=org.gnome.Nautilus
Path=/tmp/work\sdir
NoDisplay=true
Name=a repeated key does not win

[Desktop Action new-window]
Name=New Window
Exec=ignored
)",
        "org.gnome.Nautilus.desktop", "/usr/share/applications/org.gnome.Nautilus.desktop",
        localeCandidates("sr_RS.UTF-8@Latn"));
    // Parsing succeeds although the Type line has spaces around its equals sign; if they counted
    // as part of the key or value, the entry would be rejected for its type.
    ASSERT_TRUE(entry);
    // The locale gives the candidates sr_RS@Latn, sr_RS, sr@Latn and sr in this order. The file
    // has no name for the first two, so the third one decides, ahead of plain sr.
    EXPECT_EQ(entry->name, "Datoteke latinicom");
    // The action group further down has an Exec of its own, which must not replace this one.
    EXPECT_EQ(entry->exec, "nautilus --new-window %U");
    EXPECT_EQ(entry->icon, "org.gnome.Nautilus");
    EXPECT_EQ(entry->startupWMClass, "org.gnome.Nautilus");
    EXPECT_EQ(entry->workingDirectory, "/tmp/work dir");
    // NoDisplay does not make parsing fail: the entry is returned and merely counts as not
    // visible.
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->isVisible());
}

// An entry needs a [Desktop Entry] group, the type Application and a name that is not empty. The
// cases break these one by one; "other group only" has a valid type and name, but in the wrong
// group.
TEST(DesktopEntries, RejectsWhatIsNotALaunchableApplication) {
    const struct {
        const char* label;
        const char* contents;
    } cases[] = {
        {"no group", "Type=Application\nName=X\n"},
        {"other group only", "[Desktop Action x]\nType=Application\nName=X\n"},
        {"link", "[Desktop Entry]\nType=Link\nName=X\nURL=http://example.org\n"},
        {"no type", "[Desktop Entry]\nName=X\n"},
        {"no name", "[Desktop Entry]\nType=Application\nExec=x\n"},
        {"empty name", "[Desktop Entry]\nType=Application\nName=\n"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parseDesktopEntry(c.contents, "x.desktop", "/x.desktop", {})) << c.label;

    // A hidden entry needs no name: it only masks others of its id.
    const auto hidden = parseDesktopEntry("[Desktop Entry]\nHidden=true\n", "x.desktop", "/x.desktop", {});
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->isHidden);
}

// The encoding is dropped and the modifier kept. The order matters because a lookup takes the
// first candidate that the file has a value for.
TEST(DesktopEntries, LocaleCandidatesGoFromMostSpecificToLanguage) {
    EXPECT_THAT(localeCandidates("sr_YU.UTF-8@Latn"), ElementsAre("sr_YU@Latn", "sr_YU", "sr@Latn", "sr"));
    EXPECT_THAT(localeCandidates("de_AT.UTF-8"), ElementsAre("de_AT", "de"));
    EXPECT_THAT(localeCandidates("ko"), ElementsAre("ko"));
    // C and POSIX name no language, so the list is empty and lookups fall back to the key without
    // a locale.
    EXPECT_THAT(localeCandidates("C.UTF-8"), ElementsAre());
    EXPECT_THAT(localeCandidates("POSIX"), ElementsAre());

    const KeyFile file = KeyFile::parse("[G]\nName=Default\nName[de]=Deutsch\nName[de_AT]=Österreichisch\n");
    EXPECT_EQ(file.localeString("G", "Name", localeCandidates("de_AT.UTF-8")), "Österreichisch");
    // The candidates are de_CH and de. The file has no de_CH, and the value for de_AT must not be
    // taken in its place, so de decides.
    EXPECT_EQ(file.localeString("G", "Name", localeCandidates("de_CH.UTF-8")), "Deutsch");
    EXPECT_EQ(file.localeString("G", "Name", localeCandidates("fr_FR.UTF-8")), "Default");
}

TEST(DesktopEntries, ListsAndBooleansFollowTheKeyFileRules) {
    // After the C++ escapes, the file's line reads List=a;b\;c;d\\; and so holds three items: the
    // escaped semicolon belongs to the second, the escaped backslash ends the third, and the
    // closing semicolon starts no empty fourth.
    const KeyFile file = KeyFile::parse("[G]\nList=a;b\\;c;d\\\\;\nYes=true\nOne=1\n");
    EXPECT_THAT(file.list("G", "List"), ElementsAre("a", "b;c", "d\\"));
    EXPECT_EQ(file.boolean("G", "Yes"), true);
    // Only "true" and "false" are Booleans.
    EXPECT_EQ(file.boolean("G", "One"), std::nullopt);
    // A missing key gives nothing, not false, so a caller can choose its own default.
    EXPECT_EQ(file.boolean("G", "Missing"), std::nullopt);
}

// Exec text is unescaped twice, first as a key-file string and then by the quoting rules. In
// "quoted escapes" the four backslashes near the end become two in the first step and one in the
// second. Field codes that stand for files expand to nothing because no files are passed, and an
// argument that was only such a code disappears, whereas a quoted empty argument stays.
TEST(DesktopEntries, ExecSplitsByTheQuotingRulesAndExpandsFieldCodes) {
    const struct {
        const char* label;
        const char* exec; // as it stands in the file
        std::vector<std::string> arguments;
    } cases[] = {
        {"plain", "gedit", {"gedit"}},
        {"file codes vanish", "gedit %U", {"gedit"}},
        {"every file code", "app %f %F %u %U %d %D %n %N %v %m", {"app"}},
        {"code inside an argument", "app --file=%f", {"app", "--file="}},
        {"percent", "app 100%%", {"app", "100%"}},
        {"icon", "app %i", {"app", "--icon", "app-icon"}},
        {"name and path", "app --title=%c %k", {"app", "--title=Some App", "/apps/app.desktop"}},
        {"quoted space", R"(app "two words")", {"app", "two words"}},
        {"quoted empty", R"(app "")", {"app", ""}},
        {"runs of spaces", "app   a  b", {"app", "a", "b"}},
        // The string escape \\ comes first, so a quoted \" is written \\" in the file.
        {"quoted escapes", R"(sh -c "echo \\"$HOME\\" \\$x \\\\")", {"sh", "-c", R"(echo "$HOME" $x \)"}},
        {"shell syntax stays literal", "app ; rm -rf ~ | cat", {"app", ";", "rm", "-rf", "~", "|", "cat"}},
        // \s is a space before the quoting rules apply, so it separates like one.
        {"escaped space", R"(my\sapp "--x\sy")", {"my", "app", "--x y"}},
    };
    for (const auto& c : cases) {
        // The cases pass through the parser, not straight into `exec`, so that the string escapes
        // are covered as well.
        const auto entry
            = parseDesktopEntry(std::string("[Desktop Entry]\nType=Application\nName=Some App\nIcon="
                                            "app-icon\nExec=")
                    + c.exec + "\n",
                "app.desktop", "/apps/app.desktop", {});
        ASSERT_TRUE(entry) << c.label;
        // The result is optional; comparing it with the plain vector fails the case if it is
        // empty, without dereferencing it.
        EXPECT_EQ(execArguments(*entry), c.arguments) << c.label;
    }
}

TEST(DesktopEntries, ExecWithAnOpenQuoteOrNothingToRunGivesNoArguments) {
    // The first has an unclosed quote. The others leave no program to run: "%U" is not empty as
    // text, but is so once the field code is removed.
    for (const char* exec : {R"(app "open)", "", "%U", "  "}) {
        DesktopEntry entry;
        entry.exec = exec;
        EXPECT_EQ(execArguments(entry), std::nullopt) << exec;
    }
    DesktopEntry withoutIcon;
    // With an icon, %i becomes the two arguments --icon and the icon's name. Without one both must
    // go, or the program would get an option that lacks its value.
    withoutIcon.exec = "app %i";
    EXPECT_EQ(execArguments(withoutIcon), std::vector<std::string> {"app"});
}

// For the second case, env and the two NAME=value settings are skipped, and the last path
// component of /opt/app/bin/app gives "app". If nothing follows the settings the name is empty.
// Quotes are resolved before the path is cut, so the space in "/opt/My App/run" does no harm.
TEST(DesktopEntries, ExecutableNameSkipsEnvAndItsSettings) {
    const struct {
        const char* exec;
        const char* name;
    } cases[] = {
        {"/usr/bin/firefox-esr %u", "firefox-esr"},
        {"env GDK_BACKEND=x11 LANG=C /opt/app/bin/app --flag", "app"},
        {"/usr/bin/env A=1", ""},
        {"\"/opt/My App/run\" x", "run"},
    };
    for (const auto& c : cases) {
        DesktopEntry entry;
        entry.exec = c.exec;
        EXPECT_EQ(executableName(entry), c.name) << c.exec;
    }
}

// Builds an entry without parsing a file. The id doubles as the name, and fields not set here keep
// their defaults.
DesktopEntry entry(std::string id, std::string exec, std::string wmClass = {}, bool noDisplay = false) {
    DesktopEntry e;
    e.id = std::move(id);
    e.path = "/apps/" + e.id;
    e.name = e.id;
    e.exec = std::move(exec);
    e.startupWMClass = std::move(wmClass);
    e.noDisplay = noDisplay;
    return e;
}

TEST(DesktopEntries, MatchingAProcessToItsEntry) {
    // Several entries collide on purpose: two share the class "Shared", two run python3, and
    // "Wanted" is the StartupWMClass of one entry and, apart from case, the id of another.
    const DesktopEntryIndex index = DesktopEntryIndex::fromEntries({
        entry("org.gnome.Nautilus.desktop", "nautilus --new-window %U", "org.gnome.Nautilus"),
        entry("firefox-esr.desktop", "/usr/lib/firefox-esr/firefox-esr %u"),
        entry("helper-hidden.desktop", "helper", "Shared", true),
        entry("shared-visible.desktop", "shared-app", "Shared"),
        entry("tool-a.desktop", "python3 /opt/a.py"),
        entry("tool-b.desktop", "python3 /opt/b.py"),
        entry("averyveryverylongname.desktop", "averyveryverylongname-bin"),
        entry("wmclassfirst.desktop", "other", "Wanted"),
        entry("wanted.desktop", "wanted"),
    });
    // The identity's values are, in order, the WM_CLASS instance, the WM_CLASS class, the
    // executable's name and the command name. Where entries tie, a visible one beats a hidden one,
    // but two visible ones that share an interpreter give no match, since either choice could be
    // the wrong program. Linux keeps just 15 bytes of a command name, so "averyveryverylo" has to
    // be compared with an equally shortened name.
    const struct {
        const char* label;
        ProcessIdentity process;
        const char* id; // nullptr: no match
    } cases[] = {
        {"StartupWMClass, any case", {"org.gnome.nautilus", "ORG.GNOME.NAUTILUS", "", ""},
            "org.gnome.Nautilus.desktop"},
        {"WM_CLASS class against the id", {"Navigator", "Firefox-esr", "", ""}, "firefox-esr.desktop"},
        {"WM_CLASS instance against the id", {"firefox-esr", "Whatever", "", ""}, "firefox-esr.desktop"},
        {"StartupWMClass wins over the id", {"wanted", "Wanted", "", ""}, "wmclassfirst.desktop"},
        {"visible entry preferred", {"x", "Shared", "", ""}, "shared-visible.desktop"},
        {"executable", {"", "", "firefox-esr", "firefox-esr"}, "firefox-esr.desktop"},
        {"command name cut at 15 bytes", {"", "", "", "averyveryverylo"}, "averyveryverylongname.desktop"},
        {"interpreter shared by two entries", {"", "", "python3", "python3"}, nullptr},
        {"nothing known", {"", "", "", ""}, nullptr},
        {"unknown program", {"xterm", "XTerm", "xterm", "xterm"}, nullptr},
    };
    for (const auto& c : cases) {
        const DesktopEntry* found = index.match(c.process);
        // A missing match is turned into text so that both sides compare as strings and a failure
        // shows which id was found.
        EXPECT_EQ(found ? found->id : "no entry", c.id ? c.id : "no entry") << c.label;
    }
}

// Gives each test a new, empty directory tree to use as data directories, so that entries
// installed on the machine play no part.
class DesktopEntryIndexTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X characters in place, so it needs a writable string, and `root`
        // can be set only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-desktop.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // The extra lines come last and so still belong to the [Desktop Entry] group. The stream is a
    // temporary that closes at the end of its statement, so the file is complete when this
    // returns.
    void write(const std::string& relative, const std::string& name, const std::string& extra = {}) {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=run\n" << extra;
    }

    std::filesystem::path root;
};

// "home" is listed before "system", so its editor wins. Its hidden gone.desktop also masks the
// visible one in "system", which leaves neither in the index. A subdirectory becomes part of the
// id, joined by a hyphen: kde/konsole.desktop turns into kde-konsole.desktop. The directory
// "missing" does not exist and must not stop the scan.
TEST_F(DesktopEntryIndexTest, IdsComeFromSubdirectoriesAndEarlierDirectoriesWin) {
    write("home/applications/editor.desktop", "Home Editor");
    write("home/applications/gone.desktop", "", "Hidden=true\n");
    write("system/applications/editor.desktop", "System Editor");
    write("system/applications/gone.desktop", "Gone");
    write("system/applications/kde/konsole.desktop", "Konsole");
    write("system/applications/readme.txt", "Not an entry");

    const DesktopEntryIndex index = DesktopEntryIndex::scan(
        {(root / "home").string(), (root / "missing").string(), (root / "system").string()}, {});
    std::vector<std::string> ids;
    for (const DesktopEntry& e : index.entries())
        ids.push_back(e.id);
    // The order of entries is left open, as directory iteration promises none.
    EXPECT_THAT(ids, testing::UnorderedElementsAre("editor.desktop", "kde-konsole.desktop"));
    ASSERT_TRUE(index.byId("editor.desktop"));
    EXPECT_EQ(index.byId("editor.desktop")->name, "Home Editor");
    const DesktopEntry* konsole = index.byId("kde-konsole.desktop");
    ASSERT_TRUE(konsole);
    EXPECT_EQ(konsole->path, (root / "system/applications/kde/konsole.desktop").string());
    // This compares pointers: both lookups must lead to the same entry object, not to equal
    // copies.
    EXPECT_EQ(index.byPath(konsole->path), konsole);
    EXPECT_EQ(index.byId("gone.desktop"), nullptr);
}

TEST_F(DesktopEntryIndexTest, BecomesStaleWhenAnApplicationsDirectoryChanges) {
    write("system/applications/a.desktop", "A");
    // "home" has not been created yet, but is part of the scan all the same.
    const std::vector<std::string> dirs {(root / "home").string(), (root / "system").string()};
    const DesktopEntryIndex index = DesktopEntryIndex::scan(dirs, {});
    EXPECT_FALSE(index.isStale());
    // A directory that did not exist at the scan counts once it appears.
    write("home/applications/b.desktop", "B");
    EXPECT_TRUE(index.isStale());
    // The old index reports that it is stale; a new scan is what finds both entries.
    EXPECT_EQ(DesktopEntryIndex::scan(dirs, {}).entries().size(), 2u);
}

TEST(DesktopEntries, DataDirectoriesFollowTheEnvironment) {
    // Copies the value, because the pointer from getenv() may no longer be valid after setenv().
    // An unset variable stays distinct from an empty one, so that it can be unset again at the
    // end.
    const auto keep = [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name))
            return value;
        return std::nullopt;
    };
    const auto home = keep("HOME"), dataHome = keep("XDG_DATA_HOME"), dataDirs = keep("XDG_DATA_DIRS");
    setenv("HOME", "/home/u", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    // With both variables unset, the defaults apply, and the user's directory is derived from
    // HOME.
    EXPECT_THAT(xdgDataDirs(), ElementsAre("/home/u/.local/share", "/usr/local/share", "/usr/share"));
    setenv("XDG_DATA_HOME", "/data/home", 1);
    setenv("XDG_DATA_DIRS", "/a:relative/ignored::/b", 1);
    // The relative path and the empty item between the two colons are dropped; the rest keep their
    // order after the user's own directory.
    EXPECT_THAT(xdgDataDirs(), ElementsAre("/data/home", "/a", "/b"));
    // The checks above use EXPECT, so a failed one still gets here. ASSERT would return early and
    // leave the changed environment to later tests in this process.
    for (const auto& [name, value] :
        {std::pair {"HOME", home}, {"XDG_DATA_HOME", dataHome}, {"XDG_DATA_DIRS", dataDirs}})
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
}

} // namespace
