// showpanel: shows the switcher panel for the windows of the current X display, with live images.
//
// usage: showpanel [--compact] [--dark | --light] [--search] [--selected N] [--hover N] [--no-hints]
//                  [--thumbnails small|medium|large] [--screenshot FILE] [--seconds N]
//   --compact          the titles style (rows of icon and title) instead of previews
//   --dark, --light    the appearance (default: follow the system palette)
//   --search           search mode, with the search field
//   --selected N       the selected cell (default 1, the previously used window, when there are two)
//   --hover N          move the pointer onto cell N so that its buttons show
//   --screenshot FILE  save what the screen shows where the panel is as a PNG, then exit
//   --seconds N        exit after N seconds (default: stay until a cell is clicked)
//
// Standard output, once the panel is mapped, painted and its images are in:
//   panel <x window> <x> <y> <width> <height>
//   cell <window> <x> <y> <width> <height> [image <x> <y> <width> <height>]   root coordinates
//   ready
// Settings are not read from or written to the user's preferences.
#include "app/settings/Preferences.h"
#include "app/switcher/SwitcherPanel.h"
#include "app/windows/PrivateAPI.h"
#include "app/windows/WindowStore.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/QtDispatch.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace velmora;

namespace {

struct Options {
    bool compact = false;
    std::optional<AppearanceMode> appearance;
    bool search = false;
    bool hints = true;
    std::optional<std::int64_t> selected;
    std::optional<std::size_t> hover;
    ThumbnailSize thumbnails = ThumbnailSize::medium;
    std::string screenshot;
    double seconds = 0;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            return i + 1 < argc ? std::optional<std::string>(argv[++i]) : std::nullopt;
        };
        if (arg == "--compact") {
            options.compact = true;
        } else if (arg == "--dark") {
            options.appearance = AppearanceMode::dark;
        } else if (arg == "--light") {
            options.appearance = AppearanceMode::light;
        } else if (arg == "--search") {
            options.search = true;
        } else if (arg == "--no-hints") {
            options.hints = false;
        } else if (arg == "--selected") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            options.selected = std::stoll(*text);
        } else if (arg == "--hover") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            options.hover = std::stoul(*text);
        } else if (arg == "--thumbnails") {
            const auto text = value();
            const auto size = text ? thumbnailSizeFromRawValue(*text) : std::nullopt;
            if (!size)
                return std::nullopt;
            options.thumbnails = *size;
        } else if (arg == "--screenshot") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            options.screenshot = *text;
        } else if (arg == "--seconds") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            options.seconds = std::stod(*text);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Runs the event loop until `done` or the timeout.
template<typename Condition> bool waitFor(Condition done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QImage toQImage(const Image& image) {
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
        image.width * 4, QImage::Format_ARGB32_Premultiplied)
        .copy();
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs("usage: showpanel [--compact] [--dark | --light] [--search] [--selected N] [--hover N] "
                   "[--no-hints] [--thumbnails small|medium|large] [--screenshot FILE] [--seconds N]\n",
            stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("showpanel: no X display (DISPLAY is not set)\n", stderr);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    int status = 0;
    {
        QtDispatch dispatch;
        std::optional<Platform> platform = x11::makeX11Platform(dispatch);
        if (!platform || !platform->screens) {
            std::fputs("showpanel: cannot open the display\n", stderr);
            return 1;
        }
        Platform::install(*platform);

        Preferences preferences(
            std::make_shared<MemoryDefaultsStore>(), SystemLanguages::preferred(SystemLanguages::current()));
        if (options->appearance)
            preferences.setAppearance(*options->appearance);
        preferences.setShowKeyHints(options->hints);
        preferences.setThumbnailSize(options->thumbnails);

        const std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, "org.velmora.showpanel");
        store->start();
        waitFor([&] { return store->hasLoaded(); }, 5000);

        const WindowFilter filter = preferences.windowFilter(std::nullopt);
        const std::int32_t ownPid = platform->workspace ? platform->workspace->currentProcessIdentifier() : 0;
        WindowEntries entries;
        for (const auto& entry : store->entries()) {
            if (entry->snapshot.pid != ownPid && filter.accepts(entry->snapshot))
                entries.push_back(entry);
        }

        const std::vector<Screen> screens = platform->screens->screens();
        const std::size_t main = platform->screens->mainScreenIndex(screens).value_or(0);
        if (screens.empty()) {
            std::fputs("showpanel: no screen\n", stderr);
            return 1;
        }
        const Screen& screen = screens[std::min(main, screens.size() - 1)];

        SwitcherPanel panel(preferences, platform->screens);
        panel.onClick = [](std::int64_t) { QCoreApplication::quit(); };
        if (options->search)
            panel.startSearch();
        const std::int64_t selected
            = std::min<std::int64_t>(options->selected.value_or(entries.size() > 1 ? 1 : 0),
                std::max<std::int64_t>(0, static_cast<std::int64_t>(entries.size()) - 1));
        const bool showThumbnails = PrivateAPI::canCaptureWindows();
        panel.present(entries, selected, screen, showThumbnails, options->compact);

        // Images as a thumbnail provider would deliver them: captured, then scaled smoothly to the
        // panel's pixel size.
        if (showThumbnails && !options->compact) {
            const int width = static_cast<int>(panel.thumbnailPixelSize());
            for (const auto& entry : entries) {
                if (entry->snapshot.isWindowless)
                    continue;
                if (const std::optional<Image> image = PrivateAPI::captureWindow(entry->snapshot.id, true)) {
                    const QImage captured = toQImage(*image);
                    panel.gridView().setThumbnail(captured.width() > width
                            ? captured.scaledToWidth(width, Qt::SmoothTransformation)
                            : captured,
                        entry->snapshot.id);
                }
            }
        }

        waitFor([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }, 3000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (options->hover && *options->hover < panel.gridView().cells().size()) {
            // Two moves: the first one only tells the panel where the pointer rests.
            const QPointF centre = panel.gridView().cells()[*options->hover]->frame().center();
            const QPoint at = panel.gridView().mapToGlobal(centre.toPoint());
            for (const QPoint step : {at, at + QPoint(3, 0)}) {
                QCursor::setPos(step);
                waitFor([&] { return false; }, 150);
            }
        }

        const QRect frame = panel.geometry();
        std::printf("panel %llu %d %d %d %d\n", static_cast<unsigned long long>(panel.winId()), frame.x(),
            frame.y(), frame.width(), frame.height());
        const QPoint grid = panel.gridView().mapTo(&panel, QPoint(0, 0)) + frame.topLeft();
        for (const auto& cell : panel.gridView().cells()) {
            const QRectF at = cell->frame().translated(grid);
            std::printf("cell %u %g %g %g %g", cell->windowID(), at.x(), at.y(), at.width(), at.height());
            if (const auto image = cell->geometry().thumbnail) {
                const QRectF shown = image->translated(at.topLeft());
                std::printf(" image %g %g %g %g", shown.x(), shown.y(), shown.width(), shown.height());
            }
            std::printf("\n");
        }
        std::printf("ready\n");
        std::fflush(stdout);

        if (!options->screenshot.empty()) {
            // A compositing manager draws the panel a moment after it is painted.
            if (panel.isTranslucent())
                waitFor([&] { return false; }, 1500);
            const QPixmap shot
                = panel.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            if (!shot.save(QString::fromStdString(options->screenshot), "PNG")) {
                std::fprintf(stderr, "showpanel: cannot write %s\n", options->screenshot.c_str());
                status = 1;
            }
        } else {
            if (options->seconds > 0)
                QTimer::singleShot(static_cast<int>(options->seconds * 1000), &app, &QCoreApplication::quit);
            app.exec();
        }
        panel.dismiss();
        store->stop();
        waitFor([&] { return !store->isRefreshing(); }, 2000);
        Platform::install({});
    }
    return status;
}
