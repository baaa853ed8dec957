// The per-user defaults store on its INI file: values read back with their types, in this run and
// from the file, under the XDG config directory.
#include "platform/x11/X11DefaultsStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>

using namespace velmora;
using velmora::x11::X11DefaultsStore;

namespace {

// Each test gets a fresh temporary directory, so no values carry over between tests or touch the
// user's own settings.
class X11DefaultsStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable string. The path is kept
        // in dir only once the directory exists; after a failure dir stays empty and TearDown
        // finds nothing to remove.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-defaults.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Stream buffer iterators keep white space and line breaks as they are. A file that cannot be
    // opened gives an empty string.
    std::string fileText(const std::filesystem::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir;
};

TEST_F(X11DefaultsStoreTest, ValuesReadBackWithTheirTypes) {
    // Values that a text file could easily lose or confuse: the ends of the integer range, a
    // double without a fraction, a string that reads like a bool, an empty list, and list items
    // that hold a comma, nothing, or spaces at their ends.
    const struct {
        const char* key;
        DefaultsValue value;
    } cases[] = {
        {"yes", true},
        {"no", false},
        {"zero", std::int64_t {0}},
        {"smallest", std::numeric_limits<std::int64_t>::min()},
        {"largest", std::numeric_limits<std::int64_t>::max()},
        {"tenth", 0.1},
        {"tiny", -1e-300},
        {"whole double", 2.0},
        {"text", std::string("key = value; @at \"quoted\" \\ 창 \n second line")},
        {"at sign first", std::string("@Variant(x)")},
        {"looks like a bool", std::string("true")},
        {"empty text", std::string()},
        {"empty list", std::vector<std::string> {}},
        {"one item", std::vector<std::string> {"only"}},
        {"items", std::vector<std::string> {"a, b", "", " c ", "창"}},
    };
    const std::string path = (dir / "Velmora.conf").string();
    {
        // The scope ends this store before the next one opens the same path, so the second round
        // of reads has to come from the file.
        X11DefaultsStore store(path);
        for (const auto& c : cases)
            store.setValue(c.key, c.value);
        for (const auto& c : cases)
            EXPECT_EQ(store.value(c.key), std::optional(c.value)) << c.key;
    }
    X11DefaultsStore later(path);
    for (const auto& c : cases)
        EXPECT_EQ(later.value(c.key), std::optional(c.value)) << c.key;
}

TEST_F(X11DefaultsStoreTest, RewritingWithAnotherTypeAndRemovingLeaveNoOldValue) {
    X11DefaultsStore store((dir / "Velmora.conf").string());
    EXPECT_EQ(store.value("size"), std::nullopt);
    store.setValue("size", std::int64_t {3});
    // The type changes from integer to string under the same key; the old 3 must neither win this
    // lookup nor reappear after the removal.
    store.setValue("size", std::string("large"));
    EXPECT_EQ(store.value("size"), std::optional<DefaultsValue>(std::string("large")));
    store.removeValue("size");
    EXPECT_EQ(store.value("size"), std::nullopt);
    // There is nothing to compare: removing an unknown key just has to return normally.
    store.removeValue("never written");
}

TEST_F(X11DefaultsStoreTest, ReadsWhatAnEarlierRunWroteAndSkipsHandEditedNonsense) {
    const auto path = dir / "Velmora.conf";
    // The section gives the type and the line gives key and value. The temporary stream closes at
    // the end of the statement, so the text is on disk before the store opens it.
    std::ofstream(path) << "[bool]\nshowThumbnails=false\nbroken=maybe\n[int]\ndelay=80\nbad=eighty\n"
                           "[double]\nscale=1.5\n[string]\nstyle=titles\n[list]\nblocked=a, b\n";
    X11DefaultsStore store(path.string());
    EXPECT_EQ(store.value("showThumbnails"), std::optional<DefaultsValue>(false));
    EXPECT_EQ(store.value("delay"), std::optional<DefaultsValue>(std::int64_t {80}));
    EXPECT_EQ(store.value("scale"), std::optional<DefaultsValue>(1.5));
    EXPECT_EQ(store.value("style"), std::optional<DefaultsValue>(std::string("titles")));
    // An unquoted comma separates items and the blank after it is dropped: "a, b" reads as "a" and
    // "b".
    EXPECT_EQ(store.value("blocked"), std::optional<DefaultsValue>(std::vector<std::string> {"a", "b"}));
    // A value that does not parse as its section's type counts as absent, while its neighbours are
    // still read.
    EXPECT_EQ(store.value("broken"), std::nullopt);
    EXPECT_EQ(store.value("bad"), std::nullopt);
}

TEST_F(X11DefaultsStoreTest, LivesInTheXdgConfigDirectoryAndIsWrittenAtOnce) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    X11DefaultsStore store;
    // The store has settled on its path when constructed, so the variable can be put back, or
    // unset if it was missing, before the checks.
    saved ? setenv("XDG_CONFIG_HOME", saved->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");

    const auto expected = dir / "Velmora" / "Velmora.conf";
    EXPECT_EQ(store.path(), expected.string());
    store.setValue("nativeSwitcherDisabledByVelmora", true);
    // The store is still alive here, so the text must have been written by setValue and not on
    // destruction.
    EXPECT_NE(fileText(expected).find("nativeSwitcherDisabledByVelmora=true"), std::string::npos);
}

} // namespace
