// Badges read from the Dock's items on the simulated desktop, and from a platform's launcher badges.
#include "app/windows/DockBadges.h"

#include "SimFixture.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using sim::AppSetup;
using sim::ElementRef;
using Badges = DockBadges::Badges;

// Builds Dock items on the simulated desktop and checks the map from bundle path to badge label
// that is read from them. The fixture launches the Dock process, and its helpers make items, wrap
// them in lists and hang the lists under the application, which is the path a read follows
// downwards. Tests then spoil single links of that chain, or give the platform a launcher badge
// source that is used instead of the Dock.
constexpr std::int32_t dockPid = 30;

class DockBadgesTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        desktop.launch(AppSetup {.pid = dockPid, .name = "Dock", .bundleIdentifier = "com.apple.dock"});
    }

    // Label and location are passed as plain attribute values so that a test can give them the
    // wrong type, such as a number for the label or a string for the location.
    ElementRef item(AXValue label, AXValue url, std::string subrole = "AXApplicationDockItem",
        std::int32_t pid = dockPid) {
        return desktop.addElement(pid, {{"AXSubrole", subrole}, {"AXStatusLabel", label}, {"AXURL", url}});
    }

    std::vector<AXElement> elements(const std::vector<ElementRef>& refs) const {
        std::vector<AXElement> result;
        for (const auto& ref : refs)
            result.push_back(desktop.element(ref));
        return result;
    }

    // The Dock's item lists, each given by its items; returns the lists.
    std::vector<ElementRef> setLists(
        const std::vector<std::vector<ElementRef>>& lists, std::int32_t pid = dockPid) {
        std::vector<ElementRef> listRefs;
        for (const auto& items : lists)
            listRefs.push_back(desktop.addElement(pid, {{"AXChildren", elements(items)}}));
        desktop.setAttribute(desktop.applicationElementRef(pid), "AXChildren", elements(listRefs));
        // The lists are returned so that a test can make one of them fail on its own.
        return listRefs;
    }
};

TEST_F(DockBadgesTest, ReadsTheTrimmedLabelsOfApplicationItemsInEveryList) {
    const auto lists = setLists({
        {
            item("3", AXUrl {"/Applications/Mail.app"}),
            item(" \t12\n", AXUrl {"/Applications/Messages.app"}),
            item("1", AXUrl {"/Applications/Calendar.app"}),
            // Not application items, or no usable label or location: no entry.
            item("5", AXUrl {"/Applications/Utilities"}, "AXFolderDockItem"),
            item(" \n\u00a0", AXUrl {"/Applications/Notes.app"}),
            item(std::int64_t {4}, AXUrl {"/Applications/Music.app"}),
            item("2", std::string("/Applications/Photos.app")),
            desktop.addElement(dockPid, {{"AXSubrole", std::string("AXApplicationDockItem")}}),
        },
        // A list whose children cannot be read is passed over.
        {item("8", AXUrl {"/Applications/Safari.app"})},
        // The later item of the same bundle wins.
        {item("new", AXUrl {"/Applications/Calendar.app"})},
    });
    desktop.setAttributeError(lists[1], "AXChildren", AXError::cannotComplete);
    // A second Dock process launched later is not asked.
    desktop.launch(AppSetup {.pid = 31, .name = "Dock", .bundleIdentifier = "com.apple.dock"});
    setLists({{item("7", AXUrl {"/Applications/Maps.app"}, "AXApplicationDockItem", 31)}}, 31);

    // Three of the first list's eight items count. " \t12\n" is trimmed to "12", and a newline
    // with a no-break space is trimmed to nothing, so Notes has no entry. Calendar is read as "1"
    // and then replaced by "new", which also shows that a label need not be a number.
    EXPECT_EQ(DockBadges::read(),
        (Badges {{"/Applications/Mail.app", "3"}, {"/Applications/Messages.app", "12"},
            {"/Applications/Calendar.app", "new"}}));

    const auto requests = desktop.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.element.pid, dockPid);
        // The timeout must be on each request, since one without it could wait longer on a Dock
        // that does not answer.
        EXPECT_EQ(request.timeout, 0.3) << request.operation << " " << request.name;
    }
}

TEST_F(DockBadgesTest, KeysAreBundlePathsStandardisedWithSymbolicLinksResolved) {
    std::string pattern = (fs::temp_directory_path() / "velmora-dock-XXXXXX").string();
    // mkdtemp writes the final name into the string it is given, hence the mutable pattern. The
    // temporary directory may itself lie behind a link, so the root is made canonical or the
    // expected keys would not match the resolved ones.
    const fs::path root = fs::canonical(mkdtemp(pattern.data()));
    fs::create_directories(root / "Applications/Mail.app");
    fs::create_directory_symlink(root / "Applications", root / "Linked");

    // The first path exists, so its link, dot and trailing slash resolve to the real bundle. The
    // second names nothing on disk that the test made and is still tidied:
    // "/Applications//Gone/../Notes.app" becomes "/Applications/Notes.app".
    setLists({{item("3", AXUrl {(root / "Linked/./Mail.app/").string()}),
        item("4", AXUrl {"/Applications//Gone/../Notes.app"})}});
    const auto mail = (root / "Applications/Mail.app").string();
    EXPECT_EQ(DockBadges::read(), (Badges {{mail, "3"}, {"/Applications/Notes.app", "4"}}));
    // Consumers look their bundle locations up the same way.
    EXPECT_EQ(DockBadges::normalizedPath((root / "Linked/Mail.app").string()), mail);
    // "Other" does not exist, yet "Other/.." must drop out and the link after it must still be
    // resolved.
    EXPECT_EQ(DockBadges::normalizedPath((root / "Other/../Linked/Mail.app").string()), mail);
    fs::remove_all(root);
}

TEST_F(DockBadgesTest, EveryFailureGivesNoBadges) {
    setLists({{item("3", AXUrl {"/Applications/Mail.app"})}});
    const auto dock = desktop.applicationElementRef(dockPid);

    // The Dock does not answer: one request, stopped by its timeout.
    desktop.setBusy(dockPid, true);
    const double start = desktop.now();
    EXPECT_TRUE(DockBadges::read().empty());
    // The clock moves by one timeout, not by several, so the read gives up after its first
    // unanswered request.
    EXPECT_NEAR(desktop.now() - start, 0.3, 1e-9);
    // Each cause is undone before the next is set, so every empty result has one reason only.
    desktop.setBusy(dockPid, false);

    desktop.setAccessibilityTrusted(false);
    EXPECT_TRUE(DockBadges::read().empty());
    desktop.setAccessibilityTrusted(true);

    desktop.setAttribute(dock, "AXChildren", std::string("not elements"));
    EXPECT_TRUE(DockBadges::read().empty());

    // Without a Dock process nothing is asked at all.
    desktop.terminate(dockPid);
    desktop.clearRequests();
    EXPECT_TRUE(DockBadges::read().empty());
    EXPECT_TRUE(desktop.requests().empty());
}

// Launcher badge source with a fixed answer. It hands out paths and labels exactly as given, so
// any trimming or tidying seen in a result was done by the reader.
class FixedLauncherBadges final : public LauncherBadges {
public:
    explicit FixedLauncherBadges(std::map<std::string, std::string> badges)
        : m_badges(std::move(badges)) { }
    std::map<std::string, std::string> badges() const override { return m_badges; }

private:
    std::map<std::string, std::string> m_badges;
};

TEST_F(DockBadgesTest, LauncherBadgesTakeThePlaceOfTheDock) {
    setLists({{item("3", AXUrl {"/Applications/Mail.app"})}});
    auto platform = desktop.platform();
    // The dot in the first path and the blanks around "4" must go, and the label that is only a
    // blank must give no entry.
    platform.launcherBadges = std::make_shared<FixedLauncherBadges>(std::map<std::string, std::string> {
        {"/usr/share/applications/./mail.desktop", " 4 "}, {"/usr/share/applications/notes.desktop", " "}});
    Platform::install(std::move(platform));
    desktop.clearRequests();

    EXPECT_EQ(DockBadges::read(), (Badges {{"/usr/share/applications/mail.desktop", "4"}}));
    // The Dock still has a badge for Mail, but it is neither merged in nor even asked for.
    EXPECT_TRUE(desktop.requests().empty());
}

} // namespace
} // namespace velmora
