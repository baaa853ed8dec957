// Cost of filtering a full window list on one keystroke of the search field: the one-shot test,
// and the prepared one the switcher uses (texts folded once per open switcher).
#include "core/SearchMatcher.h"

#include <array>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using velmora::SearchMatcher::matches;

struct Window {
    std::string appName;
    std::string title;
};

// 1000 windows of a busy desktop: mostly Latin names and titles, about a quarter Korean.
std::vector<Window> windows() {
    // Each title must contain "%d": it is replaced as text, not formatted, and
    // std::string::replace throws if find() returns npos.
    const std::array<std::pair<const char*, const char*>, 16> kinds {{
        {"Firefox", "Pull request #%d · velmora/velmora — Mozilla Firefox"},
        {"Terminal", "user@workstation: ~/src/project-%d (zsh)"},
        {"Visual Studio Code", "SearchMatcher.cpp — module%d — Visual Studio Code"},
        {"Slack", "#team-%d | Engineering | Slack"},
        {"LibreOffice Writer", "Quarterly report draft %d.odt - LibreOffice Writer"},
        {"Files", "Downloads/archive-%d"},
        {"Thunderbird", "Re: Meeting notes for sprint %d - Inbox - Mozilla Thunderbird"},
        {"Spotify", "Daily Mix %d"},
        {"카카오톡", "채팅방 %d - 친구들"},
        {"한글", "회의록 %d.hwp - 한글"},
        {"메모", "장보기 목록 %d"},
        {"Chromium", "네이버 뉴스 %d - Chromium"},
        {"GIMP",
            "[Untitled]-%d.0 (RGB color 8-bit gamma integer, GIMP built-in sRGB, 1 layer) 1920x1080 – GIMP"},
        {"Zoom", "Zoom Meeting %d"},
        {"Calendar", "Week %d — Calendar"},
        {"Café Crème", "Menu %d"},
    }};
    std::vector<Window> result;
    result.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        // Cycles through the 16 rows: window 17 takes row 1 and becomes "user@workstation:
        // ~/src/project-17 (zsh)". As 1000 is 62 * 16 + 8, the first eight rows appear 63 times
        // and the others 62.
        const auto& [app, titleFormat] = kinds[static_cast<size_t>(i) % kinds.size()];
        std::string title(titleFormat);
        title.replace(title.find("%d"), 2, std::to_string(i));
        result.push_back({app, title});
    }
    return result;
}

// The list is built before the timed loop. Each iteration is one keystroke's pass over all 1000
// windows, with the raw query and texts handed to matches() every time, so any folding is paid
// again per window.
void matchAll(benchmark::State& state, const char* query) {
    const std::vector<Window> list = windows();
    for (auto _ : state) {
        int matched = 0;
        for (const Window& w : list)
            matched += matches(query, w.appName, w.title) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    // Counts windows, not keystrokes, so the rate reads as windows tested per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

// Per keystroke: the query prepared once, matched against every window's prepared texts.
void matchAllPrepared(benchmark::State& state, const char* query) {
    // Prepared outside the timed loop, since an open switcher pays for this once;
    // BM_SearchMatcher_PrepareList measures that part.
    std::vector<velmora::SearchMatcher::PreparedText> list;
    for (const Window& w : windows())
        list.push_back(velmora::SearchMatcher::prepare(w.appName, w.title));
    for (auto _ : state) {
        // Inside the loop on purpose: the query changes with every keystroke, so preparing it
        // belongs to the measured cost.
        const auto prepared = velmora::SearchMatcher::prepareQuery(query);
        int matched = 0;
        for (const auto& text : list)
            matched += matches(prepared, text) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

// The word stands in the "Quarterly report draft" titles, which are 63 of the 1000 windows.
void BM_SearchMatcher_LatinWord(benchmark::State& state) {
    matchAll(state, "report");
}
// The query is the initial consonants of 회의록, which begins the titles of 62 windows.
void BM_SearchMatcher_Choseong(benchmark::State& state) {
    matchAll(state, "ㅎㅇㄹ");
}
// Plain Latin letters that appear literally in no name or title of the list, so a literal
// comparison alone finds nothing.
void BM_SearchMatcher_Keystrokes(benchmark::State& state) {
    matchAll(state, "ghldmlfhr");
}

// The prepared variants repeat the three queries above on the same windows, so each pair differs
// only in how the texts are supplied. Change a query in both places or the pair stops being
// comparable.
void BM_SearchMatcher_Prepared_LatinWord(benchmark::State& state) {
    matchAllPrepared(state, "report");
}
void BM_SearchMatcher_Prepared_Choseong(benchmark::State& state) {
    matchAllPrepared(state, "ㅎㅇㄹ");
}
void BM_SearchMatcher_Prepared_Keystrokes(benchmark::State& state) {
    matchAllPrepared(state, "ghldmlfhr");
}

// Once per open switcher: preparing the texts of every window.
void BM_SearchMatcher_PrepareList(benchmark::State& state) {
    // The raw list is made once; an iteration prepares all 1000 windows and drops each result at
    // once, so releasing it is part of the time.
    const std::vector<Window> list = windows();
    for (auto _ : state) {
        for (const Window& w : list)
            benchmark::DoNotOptimize(velmora::SearchMatcher::prepare(w.appName, w.title));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

BENCHMARK(BM_SearchMatcher_LatinWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Choseong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Prepared_LatinWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Prepared_Choseong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Prepared_Keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_PrepareList)->Unit(benchmark::kMicrosecond);

} // namespace
