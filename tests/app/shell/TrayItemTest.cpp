// The tray icon: the application icon in colour unless the theme has one; the glyph of the
// notices, a window outline behind a filled window with a gap between them.
#include "app/shell/TrayItem.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

TEST(TrayItemTest, TheIconIsAFilledWindowInFrontOfAnOutlineWithAGapCutBetween) {
    for (const QColor ink : {QColor(Qt::black), QColor(Qt::white)}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage image = TrayItem::image(ink, ratio).toImage();
            ASSERT_EQ(image.width(), int(18 * ratio));
            const auto at
                = [&](qreal x, qreal y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
            // The window in front, lower left.
            EXPECT_EQ(at(7, 10.5).alpha(), 255);
            EXPECT_EQ(at(7, 10.5).rgb(), ink.rgb());
            // The top and right edges of the window behind, upper right.
            EXPECT_GT(at(10.5, 3.5).alpha(), 200);
            EXPECT_GT(at(15.5, 7.5).alpha(), 200);
            // Inside the window behind, and the gap between the front window and the one behind.
            EXPECT_EQ(at(9.5, 5.5).alpha(), 0);
            EXPECT_EQ(at(13.5, 7.5).alpha(), 0);
            // Outside both.
            EXPECT_EQ(at(1, 1).alpha(), 0);
            EXPECT_EQ(at(17, 17).alpha(), 0);
        }
    }
}

// The share of the icon's drawn pixels that stand out from a panel of this colour.
double standingOut(const QImage& icon, const QColor& panel) {
    int drawn = 0, distinct = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++drawn;
            const int difference = std::abs(pixel.red() - panel.red())
                + std::abs(pixel.green() - panel.green()) + std::abs(pixel.blue() - panel.blue());
            distinct += difference > 120 ? 1 : 0;
        }
    }
    return drawn == 0 ? 0 : double(distinct) / drawn;
}

TEST(TrayItemTest, TheTrayIconReadsOnDarkAndLightPanelsAndTheThemeMayReplaceIt) {
    QIcon::setThemeName(QString());
    for (const int side : {16, 22, 48}) {
        const QImage icon = TrayItem::trayIcon().pixmap(side).toImage();
        ASSERT_EQ(icon.width(), side);
        for (const QColor panel :
            {QColor(20, 20, 22), QColor(60, 60, 64), QColor(236, 236, 238), QColor(Qt::white)})
            EXPECT_GT(standingOut(icon, panel), 0.5) << side << " on " << panel.name().toStdString();
    }

    // An icon theme with its own velmora-tray.
    QTemporaryDir themes;
    QDir(themes.path()).mkpath("test/22x22/apps");
    QFile index(themes.filePath("test/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=test\nDirectories=22x22/apps\n\n[22x22/apps]\nSize=22\nType=Fixed\n");
    index.close();
    QImage green(22, 22, QImage::Format_ARGB32);
    green.fill(QColor(0, 200, 0));
    ASSERT_TRUE(green.save(themes.filePath("test/22x22/apps/velmora-tray.png")));
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("test");
    EXPECT_EQ(TrayItem::trayIcon().pixmap(22).toImage().pixelColor(11, 11), QColor(0, 200, 0));
    QIcon::setThemeName(QString());
}

TEST(TrayItemTest, TheInkContrastsWithTheDesktop) {
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_EQ(TrayItem::inkFor(light), QColor(Qt::black));
    EXPECT_EQ(TrayItem::inkFor(dark), QColor(Qt::white));
}

} // namespace
