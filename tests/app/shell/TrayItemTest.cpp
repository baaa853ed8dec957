// The tray icon's drawing: a window outline behind a filled window, with a gap between them.
#include "app/shell/TrayItem.h"

#include <QImage>
#include <QPalette>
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

TEST(TrayItemTest, TheInkContrastsWithTheDesktop) {
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_EQ(TrayItem::inkFor(light), QColor(Qt::black));
    EXPECT_EQ(TrayItem::inkFor(dark), QColor(Qt::white));
}

} // namespace
