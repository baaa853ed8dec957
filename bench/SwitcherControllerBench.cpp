// One keystroke of the switcher's search over 1000 windows on the simulated desktop: filtering,
// matching and reselecting, with each window's texts folded at the first query of an open switcher.
#include "app/focus/WindowFocus.h"
#include "app/switcher/SwitcherController.h"
#include "app/windows/WindowStore.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/Platform.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <array>
#include <benchmark/benchmark.h>

namespace {

using namespace velmora;

// Times how the switcher controller reacts to a changed search query when its panel, preview,
// thumbnails and window actions cost next to nothing. Desktop fills a simulated desktop, installs
// its platform, refreshes the store and wires a controller to these silent ports. A benchmark then
// opens the search through controller commands and calls the query callback held by the panel, as
// typing would. The installed platform is shared state, so a Desktop installs its own on
// construction and replaces it with an empty one on destruction.
class QuietPanel : public SwitcherPanelPort {
public:
    // The benchmarks call onQueryChange through this copy, so the callbacks must be set before the
    // first query.
    void setCallbacks(Callbacks given) override { callbacks = std::move(given); }
    GridLayout present(const WindowEntries& entries, std::int64_t, const Screen&, bool, bool) override {
        visible = true;
        // The layout depends only on the number of entries: 1000 entries give 1000, 1, 1000, an
        // empty value and 0.
        return {
            static_cast<std::int64_t>(entries.size()), 1, static_cast<std::int64_t>(entries.size()), {}, 0};
    }
    // Clears the search flag too, so a panel that is opened again does not still report a search
    // from the time before.
    void dismiss() override {
        visible = false;
        searching = false;
    }
    bool isVisible() const override { return visible; }
    std::optional<Screen> screen() const override { return std::nullopt; }
    void select(std::int64_t) override { }
    void setBadges(DockBadges::Badges) override { }
    double thumbnailPixelSize() const override { return 0; }
    void setThumbnail(const QImage&, std::uint32_t) override { }
    void startSearch() override { searching = true; }
    bool isSearching() const override { return searching; }

    Callbacks callbacks;
    bool visible = false;
    bool searching = false;
};

class QuietThumbnails : public ThumbnailPort {
public:
    // The handler is dropped without a call, so no image arrives during a measurement.
    void capture(const std::vector<std::uint32_t>&, double,
        std::function<void(std::uint32_t, const QImage&)>) override { }
    void captureFullSize(std::uint32_t, std::function<void(const QImage&)>) override { }
    void prune(const std::set<std::uint32_t>&) override { }
    void abandon() override { }
};

class QuietPreview : public PreviewPort {
public:
    void show(const WindowSnapshot&) override { }
    void hide() override { }
    void freeze() override { }
};

class QuietActions : public WindowActionsPort {
public:
    void close(const WindowEntry&) override { }
    void toggleMinimized(const WindowEntry&) override { }
    void toggleFullscreen(const WindowEntry&) override { }
};

// 1000 windows of 50 applications, titles as varied as a busy desktop's, a quarter Korean.
struct Desktop {
    Desktop() {
        const std::array<std::string_view, 8> titles {"Pull request #%d · velmora — Mozilla Firefox",
            "user@workstation: ~/src/project-%d (zsh)", "Quarterly report draft %d.odt - LibreOffice Writer",
            "Re: Meeting notes for sprint %d - Inbox", "채팅방 %d - 친구들", "회의록 %d.hwp - 한글",
            "SearchMatcher.cpp — module%d — Visual Studio Code", "Week %d — Calendar"};
        desktop.attach(dispatch);
        for (int window = 0; window < 1000; ++window) {
            // Integer division gives 20 windows to each process: windows 0 to 19 get pid 1000,
            // window 20 gets 1001 and window 999 gets 1049.
            const std::int32_t pid = 1000 + window / 20;
            // The first window of each group of 20 launches the application, so the process exists
            // before a window is added to it.
            if (window % 20 == 0)
                desktop.launch({.pid = pid, .name = "App " + std::to_string(pid)});
            std::string title(titles[static_cast<std::size_t>(window) % titles.size()]);
            // Every title must contain "%d", because replace throws when find returns npos. Window
            // 9 takes title 1 and becomes "user@workstation: ~/src/project-9 (zsh)".
            title.replace(title.find("%d"), 2, std::to_string(window));
            desktop.addWindow({.pid = pid, .title = title});
        }
        Platform::install(desktop.platform());
        // The store was created before this body ran, but it is refreshed only now that the
        // platform with all the windows is installed. Running the dispatch until idle then
        // finishes the work queued so far.
        store->refresh();
        dispatch.runUntilIdle();
        // The benchmarks do not run the virtual dispatch after this constructor, so work put off
        // by a show delay would stay queued.
        preferences.setShowDelayMs(0);
        controller = SwitcherController::create({.dispatch = dispatch,
            .store = store,
            .preferences = preferences,
            .focus = WindowFocus::create(dispatch, store, "org.velmora.bench"),
            .panel = panel,
            .preview = std::make_shared<QuietPreview>(),
            .thumbnails = std::make_shared<QuietThumbnails>(),
            .actions = std::make_shared<QuietActions>(),
            .bundleIdentifier = "org.velmora.bench",
            .pinned = true,
            .readBadges = [] { return DockBadges::Badges {}; }});
    }
    ~Desktop() {
        // The controller is released while the simulated platform is still installed.
        controller.reset();
        Platform::install({});
    }

    void openSearch() {
        controller->handle(SwitcherCommand::begin(SwitcherScope::allWindows, false));
        controller->handle(SwitcherCommand::Kind::startSearch);
    }

    // Members are built in this order and destroyed in reverse. The store is created with the
    // dispatch, so the dispatch must stay above it.
    VirtualDispatch dispatch;
    sim::SimDesktop desktop;
    Preferences preferences {std::make_shared<MemoryDefaultsStore>(), {"en"}};
    std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, "org.velmora.bench");
    std::shared_ptr<QuietPanel> panel = std::make_shared<QuietPanel>();
    std::shared_ptr<SwitcherController> controller;
};

// Every keystroke after the first: the texts are folded already.
void BM_SwitcherSearch_Keystroke(benchmark::State& state) {
    Desktop desktop;
    desktop.openSearch();
    desktop.panel->callbacks.onQueryChange("r");
    // Alternating between two queries makes every timed call a real change: "repor", "report",
    // "repor" and so on, half of them lengthening the query and half shortening it.
    const std::array<std::string, 2> queries {"repor", "report"};
    std::size_t next = 0;
    for (auto _ : state) {
        desktop.panel->callbacks.onQueryChange(queries[next]);
        next = 1 - next;
        benchmark::DoNotOptimize(desktop.controller->entries().size());
    }
    desktop.controller->handle(SwitcherCommand::Kind::cancel);
}

// The first keystroke of an open switcher, which folds every window's texts.
void BM_SwitcherSearch_FirstKeystroke(benchmark::State& state) {
    Desktop desktop;
    for (auto _ : state) {
        // Opening and cancelling stay outside the measured time. The cancel at the end lets the
        // next iteration begin with a newly opened switcher.
        state.PauseTiming();
        desktop.openSearch();
        state.ResumeTiming();
        desktop.panel->callbacks.onQueryChange("r");
        state.PauseTiming();
        desktop.controller->handle(SwitcherCommand::Kind::cancel);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SwitcherSearch_Keystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitcherSearch_FirstKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
