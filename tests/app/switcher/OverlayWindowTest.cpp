// The switcher panel through an overlay host, as on Wayland: its repaints reach the host's
// surface as images, only where something changed, and the surface's pointer and keys reach the
// widgets again.
#include "app/switcher/OverlayWindow.h"

#include "SwitcherFixture.h"
#include "app/switcher/SwitcherPanel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Keeps its own copy of the surface's pixels and copies only the damaged rectangles into it, as
// a host with a buffer of its own does; a wrong damage shows as stale pixels.
class FakeHost final : public OverlayHost {
public:
    struct State {
        Rect frame;
        double scale = 0;
        bool isShown = false;
        QImage buffer;
        // The buffer as it was when the surface was last shown.
        QImage shownWith;
        std::vector<std::vector<PixelRect>> updates;
        Client client;
    };

    class FakeSurface final : public Surface {
    public:
        explicit FakeSurface(State& state)
            : m_state(state) { }
        void setGeometry(const Rect& frame, double scale) override {
            m_state.frame = frame;
            m_state.scale = scale;
            const QSize pixels(int(std::ceil(frame.width() * scale)), int(std::ceil(frame.height() * scale)));
            if (m_state.buffer.size() != pixels) {
                m_state.buffer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
                m_state.buffer.fill(Qt::green);
            }
        }
        void update(const PixelView& image, const std::vector<PixelRect>& damaged) override {
            ASSERT_EQ(QSize(image.width, image.height), m_state.buffer.size());
            for (const PixelRect& rect : damaged)
                for (int y = rect.y; y < rect.y + rect.height; ++y)
                    std::copy_n(reinterpret_cast<const std::uint32_t*>(
                                    reinterpret_cast<const uchar*>(image.pixels) + y * image.bytesPerLine)
                            + rect.x,
                        rect.width, reinterpret_cast<std::uint32_t*>(m_state.buffer.scanLine(y)) + rect.x);
            m_state.updates.push_back(damaged);
        }
        void show() override {
            m_state.isShown = true;
            m_state.shownWith = m_state.buffer.copy();
        }
        void hide() override { m_state.isShown = false; }
        bool isShown() const override { return m_state.isShown; }

    private:
        State& m_state;
    };

    std::unique_ptr<Surface> createSurface(Role role, Client client) override {
        State& state = role == Role::panel ? panel : preview;
        state.client = std::move(client);
        return std::make_unique<FakeSurface>(state);
    }

    State panel;
    State preview;
};

class OverlayWindowTest : public SwitcherFixture {
protected:
    void SetUp() override {
        Platform platform = desktop.platform();
        platform.overlayHost = host;
        Platform::install(std::move(platform));
        preferences.setShowKeyHints(false);
        m_panel = std::make_unique<SwitcherPanel>(preferences, Platform::current().screens);
    }

    SwitcherPanel& panel() { return *m_panel; }
    FakeHost::State& surface() { return host->panel; }

    // Runs the event loop until `done` holds, for two seconds at most.
    template<typename Done> bool settle(Done done) {
        const QDeadlineTimer deadline(2000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Runs the event loop until the panel's repaints have all reached the host.
    void drain() {
        std::size_t seen = 0;
        const QDeadlineTimer deadline(2000);
        do {
            seen = surface().updates.size();
            QCoreApplication::processEvents();
        } while (surface().updates.size() != seen && !deadline.hasExpired());
    }

    // The centre of a cell's window image, in panel coordinates.
    QPoint imageCentre(int cell) {
        const auto& cells = panel().gridView().cells();
        return (panel().scrollView().geometry().topLeft() + cells[cell]->geometry().thumbnail.value().center()
            + cells[cell]->frame().topLeft())
            .toPoint();
    }
    QPointF cellCentre(int cell) {
        return panel().scrollView().geometry().topLeft() + panel().gridView().cells()[cell]->frame().center();
    }

    void pointer(OverlayPointerEvent::Kind kind, QPointF at) {
        surface().client.onPointer({kind, {at.x(), at.y()}, OverlayPointerEvent::Button::left});
    }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<SwitcherPanel> m_panel;
};

TEST_F(OverlayWindowTest, ThePanelsContentReachesTheHostAndOnlyWhatChangedIsSentAgain) {
    panel().present(windows(3), 1, {{0, 0, 1440, 900}, {0, 0, 1440, 900}, 1}, true, false);
    panel().gridView().setThumbnail(filled(1600, 1000, Qt::red), 102);
    ASSERT_TRUE(
        settle([&] { return surface().isShown && surface().buffer.pixelColor(imageCentre(2)) == Qt::red; }));

    // The surface sits where the panel was placed, at the panel's scale.
    const QRect frame = panel().geometry();
    EXPECT_EQ(surface().frame, Rect(frame.x(), frame.y(), frame.width(), frame.height()));
    EXPECT_EQ(surface().scale, std::ceil(panel().devicePixelRatioF()));
    // Translucent: the rounded corner is clear; the middle is the panel's background.
    EXPECT_EQ(surface().buffer.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(surface().buffer.pixelColor(frame.width() / 2, 6),
        panel().grab().toImage().pixelColor(frame.width() / 2, 6));

    // A new image in one cell is sent as a part of the panel, and nothing else goes stale.
    drain();
    surface().updates.clear();
    panel().gridView().setThumbnail(filled(1600, 1000, Qt::blue), 102);
    ASSERT_TRUE(settle([&] { return surface().buffer.pixelColor(imageCentre(2)) == Qt::blue; }));
    for (const auto& update : surface().updates)
        for (const PixelRect& rect : update)
            EXPECT_LT(rect.width * rect.height, frame.width() * frame.height() / 2);
    const QImage shot = panel().grab().toImage();
    for (const QPoint point :
        {cellCentre(0).toPoint(), cellCentre(1).toPoint(), QPoint(frame.width() / 2, frame.height() - 8)})
        EXPECT_EQ(surface().buffer.pixelColor(point), shot.pixelColor(point))
            << point.x() << "," << point.y();

    panel().dismiss();
    EXPECT_FALSE(surface().isShown);
}

// The panel is shown before its grid is filled, as a window that paints later: the surface comes
// up with the grid filled in, not empty or with the last switch's cells.
TEST_F(OverlayWindowTest, TheSurfaceComesUpWithThePanelAsPresented) {
    WindowEntries entries = windows(3);
    for (int round = 0; round < 2; ++round) {
        panel().present(entries, 1, {{0, 0, 1440, 900}, {0, 0, 1440, 900}, 1}, true, false);
        ASSERT_TRUE(settle([&] { return surface().isShown; })) << "round " << round;
        const QImage shot = panel().grab().toImage();
        for (int cell = 0; cell < 3; ++cell) {
            const QPoint centre = cellCentre(cell).toPoint();
            EXPECT_EQ(surface().shownWith.pixelColor(centre), shot.pixelColor(centre))
                << "round " << round << ", cell " << cell;
        }
        panel().dismiss();
        // The next switch lists the windows in another order.
        std::rotate(entries.begin(), entries.begin() + 1, entries.end());
    }
}

// Run with Qt's offscreen platform set up as two screens, the right one at twice the density
// (tests/app/data/two-screens.json); skipped on one screen.
TEST_F(OverlayWindowTest, OnTheSecondScreenThePanelIsDrawnAtThatScreensScale) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2 || screens[1]->devicePixelRatio() != 2)
        GTEST_SKIP() << "needs a second screen at scale 2";
    const QRect right = screens[1]->geometry();
    // Window-server coordinates: the right screen's top-left where Qt has it, its size in pixels.
    const Rect device(right.x(), right.y(), right.width() * 2, right.height() * 2);
    for (int round = 0; round < 2; ++round) {
        // On the first screen, then the second, and back: the widget follows its frame each time.
        panel().present(windows(3), 1, {{0, 0, 1440, 900}, {0, 0, 1440, 900}, 1}, true, false);
        ASSERT_TRUE(settle([&] { return surface().isShown; }));
        EXPECT_EQ(surface().scale, 1);
        panel().dismiss();
        panel().present(windows(3), 1, {device, device, 2}, true, false);
        panel().gridView().setThumbnail(filled(1600, 1000, Qt::red), 102);
        ASSERT_TRUE(settle([&] {
            return surface().isShown && surface().scale == 2
                && surface().buffer.pixelColor(imageCentre(2) * 2) == Qt::red;
        })) << "round "
            << round << ": scale " << surface().scale;
        EXPECT_TRUE(right.contains(panel().geometry()));
        EXPECT_EQ(panel().gridView().devicePixelRatioF(), 2);
        panel().dismiss();
    }
}

TEST_F(OverlayWindowTest, ThePointerOverTheSurfaceHoversAndChoosesCells) {
    std::vector<std::int64_t> hovered;
    std::vector<std::int64_t> clicked;
    panel().onHover = [&](std::int64_t index) { hovered.push_back(index); };
    panel().onClick = [&](std::int64_t index) { clicked.push_back(index); };
    panel().present(windows(3), 0, {{0, 0, 1440, 900}, {0, 0, 1440, 900}, 1}, true, false);
    ASSERT_TRUE(settle([&] { return surface().isShown; }));

    using Kind = OverlayPointerEvent::Kind;
    pointer(Kind::enter, cellCentre(2));
    pointer(Kind::motion, cellCentre(2) + QPointF(3, 0));
    EXPECT_EQ(hovered, std::vector<std::int64_t> {2});

    // The release goes where the press went, even when the pointer left that cell meanwhile.
    pointer(Kind::press, cellCentre(1));
    pointer(Kind::motion, cellCentre(1) + QPointF(2, 2));
    pointer(Kind::release, cellCentre(1) + QPointF(2, 2));
    EXPECT_EQ(clicked, std::vector<std::int64_t> {1});

    // Outside the grid a click chooses nothing.
    pointer(Kind::press, {2, 2});
    pointer(Kind::release, {2, 2});
    EXPECT_EQ(clicked, std::vector<std::int64_t> {1});
}

TEST_F(OverlayWindowTest, KeysFromTheSurfaceTypeIntoTheSearchField) {
    std::vector<SwitcherCommand::Kind> commands;
    panel().onSearchCommand = [&](SwitcherCommand command) { commands.push_back(command.kind); };
    panel().startSearch();
    panel().present(windows(2), 0, {{0, 0, 1440, 900}, {0, 0, 1440, 900}, 1}, true, false);
    ASSERT_TRUE(settle([&] { return surface().isShown; }));

    const auto key = [&](std::uint16_t code, std::string text, KeyModifiers modifiers = {}) {
        surface().client.onKey({true, code, modifiers, text});
        surface().client.onKey({false, code, modifiers, text});
    };
    key(0, "a");
    key(0, "B", KeyModifiers::shift);
    key(0, "c");
    key(KeyCode::deleteBackward, "\b");
    EXPECT_EQ(panel().searchField().text().toStdString(), "aB");

    key(KeyCode::tab, "\t", KeyModifiers::shift);
    key(KeyCode::escape, "\x1b");
    EXPECT_EQ(commands, (std::vector {SwitcherCommand::Kind::previous, SwitcherCommand::Kind::cancel}));
}

} // namespace
} // namespace velmora::test
