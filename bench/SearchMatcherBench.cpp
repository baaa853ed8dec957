// Cost of filtering a full window list on one keystroke of the search field.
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
        const auto& [app, titleFormat] = kinds[static_cast<size_t>(i) % kinds.size()];
        std::string title(titleFormat);
        title.replace(title.find("%d"), 2, std::to_string(i));
        result.push_back({app, title});
    }
    return result;
}

void matchAll(benchmark::State& state, const char* query) {
    const std::vector<Window> list = windows();
    for (auto _ : state) {
        int matched = 0;
        for (const Window& w : list)
            matched += matches(query, w.appName, w.title) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

void BM_SearchMatcher_LatinWord(benchmark::State& state) {
    matchAll(state, "report");
}
void BM_SearchMatcher_Choseong(benchmark::State& state) {
    matchAll(state, "ㅎㅇㄹ");
}
void BM_SearchMatcher_Keystrokes(benchmark::State& state) {
    matchAll(state, "ghldmlfhr");
}

BENCHMARK(BM_SearchMatcher_LatinWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Choseong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMatcher_Keystrokes)->Unit(benchmark::kMicrosecond);

} // namespace
