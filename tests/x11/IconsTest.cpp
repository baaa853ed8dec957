// Application icons without a display: choosing among _NET_WM_ICON images, pixel conversion,
// scaling, and icon theme lookup over a small theme tree.
#include "platform/x11/Icons.h"

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>

using namespace velmora;
using namespace velmora::x11;

namespace {

// A _NET_WM_ICON record of one colour.
void appendIcon(
    std::vector<std::uint32_t>& data, std::uint32_t width, std::uint32_t height, std::uint32_t argb) {
    // A record is two header words and then its pixels, so records can be appended back to back.
    // The cast precedes the multiplication so that the pixel count is computed in std::size_t.
    data.push_back(width);
    data.push_back(height);
    data.insert(data.end(), static_cast<std::size_t>(width) * height, argb);
}

TEST(Icons, ChoosesTheSmallestLargeEnoughNetWmIconElseTheLargest) {
    std::vector<std::uint32_t> data;
    appendIcon(data, 16, 16, 0);
    appendIcon(data, 256, 128, 0);
    appendIcon(data, 128, 128, 0);
    appendIcon(data, 48, 48, 0);
    // A choice carries the index of the first pixel, past the two header words. Here that is 258
    // words for the 16×16 record, 32770 for the 256×128 one and 2 more: 33030.
    const std::size_t offset128 = 2 + 256 + 2 + 256 * 128 + 2;
    // Both 256×128 and 128×128 satisfy 128, and the smaller wins although it comes later in the
    // data.
    EXPECT_EQ(chooseNetWmIcon(data, 128), (NetWmIconChoice {offset128, 128, 128}));
    EXPECT_EQ(chooseNetWmIcon(data, 200), (NetWmIconChoice {2 + 256 + 2, 256, 128}));
    EXPECT_EQ(chooseNetWmIcon(data, 512), (NetWmIconChoice {2 + 256 + 2, 256, 128}));
}

// A bad record stops the walk without discarding what was found before it, which is why the last
// case still yields an image. The truncated one promises 2 × 2 = 4 pixels and has three.
TEST(Icons, MalformedNetWmIconDataEndsTheWalk) {
    std::vector<std::uint32_t> whole;
    appendIcon(whole, 2, 2, 0);
    const struct {
        const char* label;
        std::vector<std::uint32_t> data;
        std::optional<NetWmIconChoice> choice;
    } cases[] = {
        {"empty", {}, std::nullopt},
        {"header only", {16, 16}, std::nullopt},
        {"truncated pixels", {2, 2, 0, 0, 0}, std::nullopt},
        {"zero width", {0, 5}, std::nullopt},
        // width × height wraps to a small number in 32 bits.
        {"overflowing size", {0x10000, 0x10000, 0}, std::nullopt},
        {"whole, then garbage",
            [&] {
                auto d = whole;
                d.insert(d.end(), {0xFFFFFFFF, 0xFFFFFFFF, 1});
                return d;
            }(),
            NetWmIconChoice {2, 2, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseNetWmIcon(c.data, 128), c.choice) << c.label;
    EXPECT_EQ(imageFromNetWmIcon({16, 16, 1}, 128), std::nullopt);
}

TEST(Icons, NetWmIconPixelsArePremultipliedAndLargeIconsScaledDown) {
    std::vector<std::uint32_t> small;
    appendIcon(small, 2, 1, 0x80FF0000);
    const auto image = imageFromNetWmIcon(small, 128);
    ASSERT_TRUE(image);
    // The requested 128 is an upper bound here: a 2×1 image keeps its size instead of being
    // enlarged.
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    // Half-transparent red: the colour channel is halved along with the alpha.
    EXPECT_EQ(image->pixels[0] >> 24, 0x80u);
    // Red becomes 255 * 128 / 255 = 128, which is 0x80; the tolerance of one leaves room for
    // rounding.
    EXPECT_NEAR(static_cast<int>((image->pixels[0] >> 16) & 0xFF), 0x80, 1);
    EXPECT_EQ(image->pixels[0] & 0xFFFF, 0u);

    std::vector<std::uint32_t> large;
    appendIcon(large, 1024, 512, 0xFF00FF00);
    const auto scaled = imageFromNetWmIcon(large, 128);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 128);
    EXPECT_EQ(scaled->height, 64);
    EXPECT_EQ(scaled->pixels.size(), 128u * 64u);
    // Index 2058 is row 16, column 10 of a 128 wide image. Premultiplying leaves opaque green as
    // it is, so the value can be compared exactly.
    EXPECT_EQ(scaled->pixels[64 * 32 + 10], 0xFF00FF00u);
}

// XSETTINGS data as a settings daemon writes it, in either byte order.
std::string xsettings(bool isBigEndian) {
    std::string data;
    const auto card = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // card(7, 4) shifts by 24, 16, 8, 0 for big-endian data, giving 00 00 00 07, and by 0,
            // 8, 16, 24 otherwise, giving 07 00 00 00.
            const int shift = 8 * (isBigEndian ? bytes - 1 - i : i);
            data += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    const auto text = [&](const std::string& s) {
        data += s;
        // Pads to a multiple of four: 15 characters get one zero byte, 17 get three. The outer
        // modulo keeps a length that already fits from getting four.
        data.append((4 - s.size() % 4) % 4, '\0');
    };
    card(isBigEndian ? 1 : 0, 1);
    data.append(3, '\0');
    card(7, 4); // serial
    card(3, 4); // settings
    card(0, 1); // integer
    data += '\0';
    card(15, 2);
    text("Net/CursorBlink");
    card(0, 4);
    card(1, 4);
    card(2, 1); // colour
    data += '\0';
    card(9, 2);
    text("Gtk/Color");
    card(0, 4);
    // A colour takes eight bytes, written here as two cards. A reader that skipped four, as for an
    // integer, would miss the start of the string record.
    card(0xFFFF, 4);
    card(0, 4);
    card(1, 1); // string
    data += '\0';
    card(17, 2);
    text("Net/IconThemeName");
    card(0, 4);
    card(9, 4);
    text("Papirus-X");
    return data;
}

TEST(Icons, ReadsTheIconThemeFromXsettingsInEitherByteOrder) {
    for (const bool isBigEndian : {false, true}) {
        const std::string data = xsettings(isBigEndian);
        EXPECT_EQ(xsettingsString(data, "Net/IconThemeName"), "Papirus-X") << isBigEndian;
        EXPECT_EQ(xsettingsString(data, "Net/CursorBlink"), std::nullopt) << "an integer is no string";
        EXPECT_EQ(xsettingsString(data, "Net/ThemeName"), std::nullopt);
        // Cut anywhere, the data gives nothing rather than reading past its end.
        for (std::size_t length = 0; length + 1 < data.size(); ++length)
            EXPECT_EQ(xsettingsString(data.substr(0, length), "Net/IconThemeName"), std::nullopt) << length;
    }
}

class IconThemeTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so it needs a writable buffer, and
        // pattern holds the finished path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-icons.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string write(const std::string& relative, const std::string& contents = "x") {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        // The unnamed stream closes at the end of the statement, so the contents are in the file
        // before the path is returned.
        std::ofstream(path) << contents;
        return path.string();
    }
    // QImage::save picks the format from the suffix, so relative has to end in .png.
    std::string png(const std::string& relative, int size) {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 255));
        image.save(QString::fromStdString(path.string()));
        return path.string();
    }

    std::filesystem::path root;
};

TEST_F(IconThemeTest, FindsIconsThroughTheThemeItsParentsHicolorAndPixmaps) {
    write("share/icons/Mine/index.theme",
        "[Icon Theme]\nName=Mine\nInherits=Parent\nDirectories=48x48/apps,256x256/apps,scalable/apps,"
        "48x48@2/apps\n[48x48/apps]\nSize=48\nType=Fixed\n[256x256/apps]\nSize=256\nType=Fixed\n"
        "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=96\nType=Scalable\n[48x48@2/apps]\nSize=48\nScale=2\n");
    // Parent inherits Mine in turn, so the inheritance is a cycle and a search for an unknown name
    // must still end.
    write("share/icons/Parent/index.theme",
        "[Icon Theme]\nInherits=Mine\nDirectories=128x128/apps\n[128x128/apps]\nSize=128\n");
    write("share/icons/hicolor/index.theme", "[Icon Theme]\nDirectories=32x32/apps\n[32x32/apps]\nSize=32\n");
    const std::string small = write("share/icons/Mine/48x48/apps/editor.png");
    const std::string large = write("share/icons/Mine/256x256/apps/editor.png");
    const std::string vector = write("share/icons/Mine/scalable/apps/viewer.svg");
    const std::string userCopy = write("home/.icons/Mine/48x48/apps/terminal.png");
    const std::string inherited = write("share/icons/Parent/128x128/apps/player.png");
    const std::string fallback = write("share/icons/hicolor/32x32/apps/mailer.png");
    const std::string pixmap = write("share/pixmaps/legacy.xpm");
    // The hidpi icon lies solely in a directory of scale 2, so a lookup at 48 is expected to find
    // nothing.
    write("share/icons/Mine/48x48@2/apps/hidpi.png");

    const IconTheme theme("Mine", {(root / "home/.icons").string(), (root / "share/icons").string()},
        {(root / "share/pixmaps").string()});
    // Neither editor icon fits 128: the 48 one is off by 80 and the 256 one by 128, yet the larger
    // is expected, so plain distance does not decide. The viewer has a MaxSize of 96 but still
    // serves 128, as no other file has that name.
    const struct {
        const char* name;
        int size;
        std::optional<std::string> file;
    } cases[] = {
        {"editor", 48, small},
        {"editor", 128, large}, // larger scales down better than smaller scales up
        {"editor", 300, large},
        {"editor.png", 48, small},
        {"viewer", 96, vector},
        {"viewer", 128, vector},
        {"terminal", 128, userCopy}, // the theme spread over two icon directories
        {"player", 128, inherited},
        {"mailer", 128, fallback},
        {"legacy", 128, pixmap},
        {"hidpi", 48, std::nullopt},
        {"unknown", 48, std::nullopt},
        {"", 48, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(theme.find(c.name, c.size), c.file) << c.name << " at " << c.size;
    // An absolute path comes back unchanged if the file exists, here a 48 icon for a request of
    // 128, and gives nothing if it does not.
    EXPECT_EQ(theme.find(small, 128), small);
    EXPECT_EQ(theme.find((root / "nothing.png").string(), 128), std::nullopt);
}

TEST_F(IconThemeTest, ImageFilesAreScaledToFitAndUnreadableOnesGiveNothing) {
    const std::string big = png("big.png", 512);
    const auto image = imageFromFile(big, 128);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 128);
    EXPECT_EQ(image->height, 128);
    EXPECT_EQ(image->pixels[128 * 64 + 64], 0xFF0000FFu);

    // A vector image is also drawn up to the requested size: 16×8 grows by a factor of 8 to
    // 128×64.
    const std::string svg = write("icon.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="8"><rect width="16" height="8" fill="#ff0000"/></svg>)");
    const auto drawn = imageFromFile(svg, 128);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, 128);
    EXPECT_EQ(drawn->height, 64);
    EXPECT_EQ(drawn->pixels[64 * 32 + 64], 0xFFFF0000u);

    EXPECT_EQ(imageFromFile(write("broken.png", "not a png"), 128), std::nullopt);
    EXPECT_EQ(imageFromFile((root / "missing.png").string(), 128), std::nullopt);
}

} // namespace
