// Time from SwitcherPanel::present() to the panel mapped, painted and flushed to the X server,
// with 20 and 500 windows whose images are already captured: the first show and the median and
// 90th percentile of later ones. Needs an X session; scripts/bench runs it inside
// tests/x11/xsession.
#include "app/settings/Preferences.h"
#include "app/switcher/SwitcherPanel.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/QtDispatch.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>
#include <xcb/xcb.h>

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the grid's paint events.
class PaintCounter : public QObject {
public:
    // Only ever rises; each run compares it with a value saved before the show, so nothing has to
    // reset it.
    int paints = 0;

protected:
    // Runs before the grid handles the event, so the count goes up just ahead of the drawing.
    // Returning false lets the event continue to the grid; true would swallow the paint and leave
    // the panel undrawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The entries depend on the index alone, so each run shows the same list and timings can be
// compared. Names and pids both repeat every 12 windows: windows 0 and 12 both belong to
// "Application 0" with pid 1000.
WindowEntries makeEntries(int count) {
    WindowEntries entries;
    for (int i = 0; i < count; ++i) {
        // The remainders mix in a few special windows. Among 20 windows, number 5 is minimized and
        // numbers 4 and 13 are on desktop 2; the rest carry no desktop number.
        WindowSnapshot snapshot {.id = static_cast<std::uint32_t>(0x400000 + i),
            .pid = 1000 + i % 12,
            .appName = "Application " + std::to_string(i % 12),
            .title = "Document " + std::to_string(i) + " — a title long enough to be cut at the cell's edge",
            .isMinimized = i % 17 == 5,
            .desktopNumber = i % 9 == 4 ? std::optional<std::int64_t>(2) : std::nullopt};
        entries.push_back(
            std::make_shared<const WindowEntry>(WindowEntry {std::move(snapshot), {}, nullptr}));
    }
    return entries;
}

// Images as the thumbnail provider keeps them: 520 pixels wide.
std::map<std::uint32_t, QImage> makeImages(const WindowEntries& entries) {
    // Keyed by the snapshot's id, the same key by which the grid's thumbnail callback in main
    // looks an image up.
    std::map<std::uint32_t, QImage> images;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QImage image(520, 325, QImage::Format_ARGB32_Premultiplied);
        // Steps of 37 degrees keep neighbours distinct: hues run 0, 37, 74, and window 10 gets 370
        // % 360 = 10. A hue first repeats at window 360.
        image.fill(QColor::fromHsv(static_cast<int>(i * 37 % 360), 160, 200));
        {
            // The inner block ends the painter before the image is copied into the map. Copying a
            // QImage that is still being painted on makes a deep copy instead of sharing its
            // pixels.
            QPainter painter(&image);
            painter.fillRect(0, 0, 520, 24, Qt::lightGray);
            painter.fillRect(40, 60, 300, 180, Qt::white);
        }
        images.emplace(entries[i]->snapshot.id, image);
    }
    return images;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the count,
// rounded down and held to the last element: 100 values give index 50 for the median and 90 for
// p90, 40 values give 20 and 36. The list must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(
        values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QtDispatch dispatch;
    const std::optional<Platform> platform = x11::makeX11Platform(dispatch);
    if (!platform || !platform->screens || platform->screens->screens().empty()) {
        std::fputs("PanelShowLatency: no X display\n", stderr);
        return 1;
    }
    Platform::install(*platform);
    const Screen screen = platform->screens->screens().front();
    // Null when Qt does not run on X11; the connection is then null too, and the server round
    // trips below are skipped.
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;

    Preferences preferences(std::make_shared<MemoryDefaultsStore>(), {"en"});
    SwitcherPanel panel(preferences, platform->screens);
    PaintCounter counter;
    // The filter sees events sent to the grid widget itself, not those of child widgets.
    panel.gridView().installEventFilter(&counter);

    std::printf("present to painted and flushed, %s\n", panel.isTranslucent() ? "translucent" : "solid");
    // One panel serves all four combinations, so only the very first show is of a panel never
    // presented before. The "first" of the other three is the first show with that list and style.
    for (const bool compact : {false, true}) {
        for (const int count : {20, 500}) {
            const WindowEntries entries = makeEntries(count);
            const std::map<std::uint32_t, QImage> images = makeImages(entries);
            panel.gridView().cachedThumbnail = [&images](std::uint32_t id) -> std::optional<QImage> {
                const auto it = images.find(id);
                return it != images.end() ? std::optional(it->second) : std::nullopt;
            };
            std::vector<double> times;
            std::vector<double> presents;
            // The loop runs one time more than this number, as the first show is reported on its
            // own: 101 shows for 20 windows, 41 for 500.
            const int runs = count > 100 ? 40 : 100;
            for (int run = 0; run <= runs; ++run) {
                // Each run starts from a hidden panel, and the event rounds let work left from the
                // last show finish before the clock starts.
                panel.dismiss();
                for (int i = 0; i < 5; ++i)
                    QCoreApplication::processEvents();
                // A round trip: the server handles a connection's requests in order, so this reply
                // means the earlier ones, such as the unmap, are done and not charged to the next
                // show.
                if (connection)
                    std::free(
                        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                // Saved before present(), so that a paint made inside that call counts as well.
                const int paintsBefore = counter.paints;
                const Clock::time_point start = Clock::now();
                panel.present(entries, 1, screen, true, compact);
                presents.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                QElapsedTimer timeout;
                timeout.start();
                // Waits for both an exposed window and a new paint. AllEvents returns at once when
                // nothing is pending, so the loop polls and adds no sleep to the time. After 2 s
                // it gives up, and the run still counts with the time spent.
                while (!(panel.windowHandle()->isExposed() && counter.paints > paintsBefore)
                    && timeout.elapsed() < 2000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                // The sample ends only when the server has answered, so the drawing requests sent
                // before this one are included.
                if (connection)
                    std::free(
                        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            // grab() renders the panel into a pixmap, which gives the drawing cost without mapping
            // or waiting for events; the total is divided by the ten rounds.
            const Clock::time_point paintStart = Clock::now();
            for (int i = 0; i < 10; ++i)
                panel.grab();
            std::printf("  one paint of the whole panel: %.2f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - paintStart).count() / 10);
            // Must be read before the erase, and before any sorting, while the runs are still in
            // order.
            const double first = times.front();
            times.erase(times.begin());
            std::printf(
                "%-8s %3d windows: first %6.2f ms, median %6.2f ms, p90 %6.2f ms (present() alone: median "
                "%5.2f ms)\n",
                compact ? "titles" : "previews", count, first, percentile(times, 0.5), percentile(times, 0.9),
                percentile(presents, 0.5));
        }
    }
    panel.dismiss();
    Platform::install({});
    return 0;
}
