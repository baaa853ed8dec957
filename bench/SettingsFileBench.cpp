// Decoding a complete settings export of all 27 settings against the preferences' import schema.
#include "app/settings/Preferences.h"
#include "core/SettingsFile.h"

#include <benchmark/benchmark.h>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

// One entry per setting, with each value's type spelled out: bool for switches, std::int64_t for
// numbers, std::string for choices and Strings for the list. The benchmark expects exactly 27
// entries after decoding, so adding or removing one here means changing that number too.
SettingsFile::Settings exportedSettings() {
    return {
        {"holdModifier", std::string("command")},
        {"sameAppShortcut", true},
        {"allWindowsKeyCode", std::int64_t {48}},
        {"sameAppKeyCode", std::int64_t {50}},
        {"vimKeys", true},
        {"showMinimized", true},
        {"showHiddenApps", false},
        {"showOtherSpaces", true},
        {"showFullscreen", true},
        {"showThumbnails", true},
        {"thumbnailSize", std::string("large")},
        {"style", std::string("titles")},
        {"titleFormat", std::string("appAndTitle")},
        {"showBadges", true},
        {"previewSelected", false},
        {"appearance", std::string("dark")},
        {"showWindowlessApps", true},
        {"onePerApp", false},
        {"onlySwitcherScreen", false},
        {"sortOrder", std::string("alphabetical")},
        {"cursorFollowsFocus", true},
        {"language", std::string("ko")},
        {"screenMode", std::string("mouse")},
        {"showDelayMs", std::int64_t {120}},
        {"showKeyHints", true},
        {"showMenuBarIcon", true},
        {"excludedBundleIDs",
            Strings {"org.keepassxc.keepassxc", "com.spotify.client", "org.mozilla.firefox",
                "org.gnome.Terminal", "com.slack.Slack"}},
    };
}

void BM_SettingsFile_DecodeFullExport(benchmark::State& state) {
    // Schema and encoded text are fetched once, before the timing, so the loop measures decoding
    // alone. The input comes from encode(), so it follows whatever format that writes.
    const SettingsFile::Schema& schema = Preferences::fileSchema();
    const std::string data = SettingsFile::encode(exportedSettings());
    for (auto _ : state) {
        auto result = SettingsFile::decode(data, schema);
        benchmark::DoNotOptimize(result);
    }
    // Decodes once more outside the timing to check the result. A decode that stopped early or
    // dropped settings would look fast; here it marks the benchmark as failed instead. get_if
    // gives null when the result holds something other than settings.
    const auto check = SettingsFile::decode(data, schema);
    const auto* settings = std::get_if<SettingsFile::Settings>(&check);
    if (!settings || settings->size() != 27)
        state.SkipWithError("the exported file did not decode to all 27 settings");
    // Iterations times the encoded size, so the report also shows bytes decoded per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SettingsFile_DecodeFullExport);

} // namespace
} // namespace velmora
