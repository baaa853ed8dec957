// The settings store over the simulated desktop's defaults store.
#include "app/settings/Preferences.h"

#include "app/input/KeyNames.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>
#include <memory>

using namespace velmora;
using Settings = SettingsFile::Settings;
using SettingsFile::ReadError;

namespace {

// Settings objects over one simulated defaults store. The store outlives each Preferences, so a
// second make() in a test shows what the first one really wrote, as a restart of the program
// would.
class PreferencesTest : public ::testing::Test {
protected:
    // The preferred tags stand for the system's languages, which decide the interface language
    // when the language setting names none that is known. Calls within a test share the store and
    // the counter.
    std::unique_ptr<Preferences> make(std::vector<std::string> preferred = {"en-US"}) {
        auto preferences = std::make_unique<Preferences>(store, std::move(preferred));
        // Attached after the constructor has loaded the store, so changes counts nothing from that
        // first load.
        preferences->onChange = [this] { ++changes; };
        return preferences;
    }

    // The settings of a file as the file schema reads them.
    static Settings decoded(std::string_view data) {
        // A failed decode is reported and gives an empty map: ASSERT cannot be used in a function
        // that returns a value, and std::get on the wrong alternative would throw.
        auto result = SettingsFile::decode(data, Preferences::fileSchema());
        EXPECT_TRUE(std::holds_alternative<Settings>(result));
        return std::holds_alternative<Settings>(result) ? std::get<Settings>(result) : Settings {};
    }

    sim::SimDesktop desktop;
    // Initialised from desktop, so it must stay declared after it. Tests also write to it
    // directly, behind the back of Preferences, to stand for values stored earlier.
    std::shared_ptr<DefaultsStore> store = desktop.platform().defaults;
    int changes = 0;
};

// Every setting with a valid value other than its default.
Settings allChanged() {
    // The raw form, as a settings file holds it. It must match allChangedValues() setting by
    // setting, since the import test compares the two. The values have to be ones the schema
    // accepts: 2000 is the highest delay allowed, and key codes stay within 0 to 127.
    return {
        {"holdModifier", std::string("command")},
        {"sameAppShortcut", false},
        {"allWindowsKeyCode", std::int64_t {49}},
        {"sameAppKeyCode", std::int64_t {12}},
        {"vimKeys", true},
        {"showMinimized", false},
        {"showHiddenApps", false},
        {"showOtherSpaces", false},
        {"showFullscreen", false},
        {"showThumbnails", false},
        {"thumbnailSize", std::string("large")},
        {"style", std::string("titles")},
        {"titleFormat", std::string("appAndTitle")},
        {"showBadges", false},
        {"previewSelected", true},
        {"appearance", std::string("dark")},
        {"showWindowlessApps", false},
        {"onePerApp", true},
        {"onlySwitcherScreen", true},
        {"sortOrder", std::string("desktop")},
        {"cursorFollowsFocus", true},
        {"language", std::string("zh-Hant")},
        {"screenMode", std::string("mouse")},
        {"showDelayMs", std::int64_t {2000}},
        {"showKeyHints", false},
        {"showMenuBarIcon", false},
        {"excludedBundleIDs", std::vector<std::string> {"org.example.b", "org.example.a"}},
    };
}

// The typed counterpart of allChanged(). The designated initialisers must follow the order in
// which PreferenceValues declares its members, or this does not compile.
PreferenceValues allChangedValues() {
    return {
        .holdModifier = HoldModifier::command,
        .sameAppShortcut = false,
        .allWindowsKeyCode = 49,
        .sameAppKeyCode = 12,
        .vimKeys = true,
        .showMinimized = false,
        .showHiddenApps = false,
        .showOtherSpaces = false,
        .showFullscreen = false,
        .showThumbnails = false,
        .thumbnailSize = ThumbnailSize::large,
        .style = SwitcherStyle::titles,
        .titleFormat = TitleFormat::appAndTitle,
        .showBadges = false,
        .previewSelected = true,
        .appearance = AppearanceMode::dark,
        .showWindowlessApps = false,
        .onePerApp = true,
        .onlySwitcherScreen = true,
        .sortOrder = WindowSortOrder::desktop,
        .cursorFollowsFocus = true,
        .language = "zh-Hant",
        .screenMode = ScreenMode::mouse,
        .showDelayMs = 2000,
        .showKeyHints = false,
        .showMenuBarIcon = false,
        .excludedBundleIDs = {"org.example.b", "org.example.a"},
    };
}

TEST_F(PreferencesTest, FreshStoreGivesDefaultsAndWritesNothing) {
    const auto preferences = make();
    EXPECT_EQ(preferences->values(), PreferenceValues {});
    // Names the defaults the rest of these tests rely on: Option held, key code 48 for all
    // windows, 50 for the same app, Vim keys off.
    EXPECT_EQ(preferences->shortcutConfig(), ShortcutConfig(HoldModifier::option, 48, 50, false));
    EXPECT_EQ(preferences->shortcutLabel(), "⌥" + KeyNames::name(48, AppLanguage::english));
    // Walks the schema's keys, so a new setting is covered without a change here. Defaults live in
    // memory and are not written just by being read.
    for (const auto& [key, kind] : Preferences::fileSchema())
        EXPECT_FALSE(store->value(key)) << key;

    // The export of a fresh store holds every setting at its default.
    const auto data = preferences->exportData();
    ASSERT_TRUE(data);
    const Settings exported = decoded(*data);
    // The number of settings. It appears again in the observer test and in the schema test, so
    // adding a setting means raising all three.
    EXPECT_EQ(exported.size(), 27u);
    EXPECT_EQ(exported.at("holdModifier"), SettingValue {std::string("option")});
    EXPECT_EQ(exported.at("showMinimized"), SettingValue {true});
    EXPECT_EQ(exported.at("vimKeys"), SettingValue {false});
    EXPECT_EQ(exported.at("showDelayMs"), SettingValue {std::int64_t {80}});
    EXPECT_EQ(exported.at("language"), SettingValue {std::string()});
    EXPECT_EQ(exported.at("excludedBundleIDs"), SettingValue {std::vector<std::string> {}});

    // Importing that export changes nothing.
    ASSERT_EQ(preferences->importData(*data), std::nullopt);
    // The import goes through the same checks as one of a foreign file, so this also shows that
    // each default is a value the schema accepts or leaves alone.
    EXPECT_EQ(preferences->values(), PreferenceValues {});
}

TEST_F(PreferencesTest, StoredValuesAreLoadedAndUnknownTextsFallBack) {
    // Raw store values of the kind an older or hand-edited store might hold: wrong case, unknown
    // words, numbers out of range and values of the wrong type.
    const std::vector<std::pair<std::string, DefaultsValue>> stored {
        {"holdModifier", std::string("Command")},
        {"thumbnailSize", std::string("huge")},
        {"style", std::string("grid")},
        {"titleFormat", std::string("")},
        {"appearance", std::string("sepia")},
        {"sortOrder", std::string("random")},
        {"screenMode", std::string("left")},
        {"language", std::string("xx")},
        // Integers are used as stored, out of range or not.
        {"allWindowsKeyCode", std::int64_t {65536 + 49}},
        {"showDelayMs", std::int64_t {-5}},
        // A value of another type counts as never written.
        {"showThumbnails", std::string("no")},
        {"sameAppKeyCode", true},
        {"vimKeys", true},
        {"excludedBundleIDs", std::vector<std::string> {"a", "a"}},
    };
    // Has to happen before make(), because the constructor reads the store.
    for (const auto& [key, value] : stored)
        store->setValue(key, value);

    const auto preferences = make({"de-DE"});
    // Starts from the defaults, so a setting not changed below must have fallen back. For example
    // "Command" with a capital gives Option, and the boolean stored for sameAppKeyCode leaves it
    // at 50.
    PreferenceValues expected;
    expected.language = "xx";
    expected.allWindowsKeyCode = 65536 + 49;
    expected.showDelayMs = -5;
    expected.vimKeys = true;
    expected.excludedBundleIDs = {"a", "a"};
    EXPECT_EQ(preferences->values(), expected);
    // The language setting is kept as text, so the value stays "xx", but no interface language has
    // that code and the preferred "de-DE" decides.
    EXPECT_EQ(Preferences::language(), AppLanguage::german);
    // The stored 65536 + 49 = 65585 is kept in the values as it is; the shortcut gets what is left
    // after 65536 is taken off, 49.
    EXPECT_EQ(preferences->shortcutConfig().allWindowsKey, 49);

    // The unrecognised texts stay in the store until the setting is next assigned.
    for (const auto& [key, value] : stored)
        EXPECT_EQ(store->value(key), value) << key;
    const auto data = preferences->exportData();
    ASSERT_TRUE(data);
    // The value in memory is already the default size, so "huge" can come only from the store: the
    // export passes on the stored text. The quotes in the search make it match the whole JSON
    // string.
    EXPECT_NE(data->find("\"huge\""), std::string::npos);
    // Neither the direct writes to the store nor the load counts as a change.
    EXPECT_EQ(changes, 0);
}

TEST_F(PreferencesTest, EveryAssignmentIsStoredAtOnceAndReported) {
    struct Case {
        // An assignment through the setter, and the raw value that must then lie under the key:
        // enumerations as their text, numbers as 64-bit integers.
        std::string key;
        std::function<void(Preferences&)> assign;
        DefaultsValue stored;
    };
    // Setters do not apply the limits of the file schema: 300 is stored for sameAppKeyCode
    // although a file may hold at most 127.
    const std::vector<Case> cases {
        {"holdModifier", [](Preferences& p) { p.setHoldModifier(HoldModifier::control); },
            std::string("control")},
        {"thumbnailSize", [](Preferences& p) { p.setThumbnailSize(ThumbnailSize::small); },
            std::string("small")},
        {"titleFormat", [](Preferences& p) { p.setTitleFormat(TitleFormat::windowTitle); },
            std::string("windowTitle")},
        {"sortOrder", [](Preferences& p) { p.setSortOrder(WindowSortOrder::alphabetical); },
            std::string("alphabetical")},
        {"screenMode", [](Preferences& p) { p.setScreenMode(ScreenMode::mouse); }, std::string("mouse")},
        {"appearance", [](Preferences& p) { p.setAppearance(AppearanceMode::light); }, std::string("light")},
        {"style", [](Preferences& p) { p.setStyle(SwitcherStyle::titles); }, std::string("titles")},
        {"onePerApp", [](Preferences& p) { p.setOnePerApp(true); }, true},
        {"sameAppKeyCode", [](Preferences& p) { p.setSameAppKeyCode(300); }, std::int64_t {300}},
        {"showDelayMs", [](Preferences& p) { p.setShowDelayMs(0); }, std::int64_t {0}},
        {"language", [](Preferences& p) { p.setLanguageCode("ko"); }, std::string("ko")},
        {"excludedBundleIDs",
            [](Preferences& p) {
                p.setExcludedBundleIDs({"x", "y"});
            },
            std::vector<std::string> {"x", "y"}},
        // The same value as before is stored and reported too.
        {"showMinimized", [](Preferences& p) { p.setShowMinimized(true); }, true},
    };
    for (const Case& c : cases) {
        // The store is not cleared between cases, so each new object loads what the earlier cases
        // left, and the comparison of all values at the end covers the accumulated settings.
        const auto preferences = make();
        changes = 0;
        c.assign(*preferences);
        EXPECT_EQ(store->value(c.key), c.stored) << c.key;
        // Checked per assignment, with the counter reset after make(): one setter call gives
        // exactly one onChange.
        EXPECT_EQ(changes, 1) << c.key;
        // A new store over the same defaults sees the change.
        EXPECT_EQ(make()->values(), preferences->values()) << c.key;
    }
}

TEST_F(PreferencesTest, ObserversHearOfEveryAssignmentBeforeTheValueChanges) {
    const auto preferences = make();
    std::vector<std::pair<std::int64_t, bool>> heard;
    // Notes the value and the loading flag as they are at the moment of the call, which is what
    // shows that observers run before the assignment takes effect.
    const auto id = preferences->addObserver(
        [&] { heard.emplace_back(preferences->showDelayMs(), preferences->isLoading()); });
    preferences->setShowDelayMs(300);
    ASSERT_EQ(heard.size(), 1u);
    // Still the default of 80, although the call sets 300. An observer that needs the new value
    // has to read it later.
    EXPECT_EQ(heard[0].first, 80);
    EXPECT_FALSE(heard[0].second);

    heard.clear();
    // Written past the Preferences object, which goes on holding 300 until load() reads the store
    // again.
    store->setValue("showDelayMs", std::int64_t {500});
    preferences->load();
    // Loading assigns each of the 27 settings, changed or not, and each assignment notifies, so a
    // single new value in the store still gives 27 calls.
    EXPECT_EQ(heard.size(), 27u);
    EXPECT_TRUE(heard[0].second);
    // The flag covers just the load itself and is down again when load() returns.
    EXPECT_FALSE(preferences->isLoading());
    EXPECT_EQ(preferences->showDelayMs(), 500);

    preferences->removeObserver(id);
    heard.clear();
    preferences->setShowDelayMs(1);
    EXPECT_TRUE(heard.empty());
}

TEST_F(PreferencesTest, LoadingWritesNothingAndReportsNothing) {
    const auto preferences = make();
    changes = 0;
    // An assignment made while loading, from an observer, is held but not stored.
    bool assignedWhileLoading = false;
    // The assignment inside notifies observers again, this one included. The flag is raised before
    // setVimKeys() is called, because otherwise the observer would call itself without end.
    preferences->addObserver([&] {
        if (preferences->isLoading() && !assignedWhileLoading) {
            assignedWhileLoading = true;
            preferences->setVimKeys(true);
        }
    });
    store->setValue("thumbnailSize", std::string("large"));
    preferences->load();
    EXPECT_TRUE(assignedWhileLoading);
    EXPECT_EQ(preferences->thumbnailSize(), ThumbnailSize::large);
    // Absent, not false: the assignment made during the load did not reach the store.
    EXPECT_FALSE(store->value("vimKeys"));
    // Loading a setting that has no stored value gives its default without writing that default
    // back.
    EXPECT_FALSE(store->value("holdModifier"));
    EXPECT_EQ(changes, 0);
}

TEST_F(PreferencesTest, InterfaceLanguageFollowsTheChoiceAtOnce) {
    const auto preferences = make({"ja-JP", "en-US"});
    EXPECT_EQ(Preferences::language(), AppLanguage::japanese);

    // Optional, so that a callback that is never called is told apart from one that sees the wrong
    // language.
    std::optional<AppLanguage> languageInOnChange;
    // Replaces the counting callback from make(). When it runs, the static language must already
    // be the new one, unlike what observers see, who are called before the change.
    preferences->onChange = [&] { languageInOnChange = Preferences::language(); };
    preferences->setLanguageCode("fr");
    EXPECT_EQ(Preferences::language(), AppLanguage::french);
    EXPECT_EQ(languageInOnChange, AppLanguage::french);

    // Codes are matched with their case: "FR" is not "fr", so the first preferred tag, "ja-JP",
    // decides.
    const std::vector<std::pair<std::string, AppLanguage>> cases {
        {"", AppLanguage::japanese},
        {"FR", AppLanguage::japanese},
        {"zh-Hans", AppLanguage::chineseSimplified},
        {"ko", AppLanguage::korean},
    };
    for (const auto& [code, expected] : cases) {
        preferences->setLanguageCode(code);
        EXPECT_EQ(Preferences::language(), expected) << code;
    }

    // Loading recomputes it too.
    store->setValue("language", std::string("de"));
    // The store was written directly, so until this call the interface language is still the
    // Korean of the last case.
    preferences->load();
    EXPECT_EQ(Preferences::language(), AppLanguage::german);
    // The label is built from the current interface language, so the key's name changes along with
    // it.
    EXPECT_EQ(preferences->shortcutLabel(), "⌥" + KeyNames::name(48, AppLanguage::german));
}

TEST(SystemLanguages, PreferredTagsFromTheLocaleVariables) {
    using Variables = SystemLanguages::LocaleVariables;
    // LC_ALL wins over LC_MESSAGES, and that over LANG. The winner's codeset and modifier are cut
    // off and "_" becomes "-": "fr_FR@euro" gives "fr-FR". A winner of "C" or "POSIX" gives no tag
    // at all, even with a German LANG below it. LANGUAGE is a list that goes before LANG, and its
    // empty items are skipped.
    const std::vector<std::pair<Variables, std::vector<std::string>>> cases {
        {{}, {}},
        {{.lang = "de_AT.UTF-8"}, {"de-AT"}},
        {{.lcMessages = "ko_KR.UTF-8", .lang = "de_DE.UTF-8"}, {"ko-KR"}},
        {{.lcAll = "fr_FR@euro", .lcMessages = "ko_KR.UTF-8"}, {"fr-FR"}},
        {{.lcAll = "C.UTF-8", .lang = "de_DE.UTF-8"}, {}},
        {{.lang = "POSIX"}, {}},
        {{.language = "zh_TW:ja::en", .lang = "de_DE.UTF-8"}, {"zh-TW", "ja", "en"}},
    };
    for (const auto& [variables, expected] : cases)
        EXPECT_EQ(SystemLanguages::preferred(variables), expected) << variables.lang << variables.language;
    // Joins the two steps: the tag "zh-TW" made from the variable must be one the language
    // resolver takes for traditional characters, though it names a region and no script.
    EXPECT_EQ(resolveAppLanguage(std::nullopt, SystemLanguages::preferred({.language = "zh_TW"})),
        AppLanguage::chineseTraditional);
}

TEST_F(PreferencesTest, ShortcutConfigFromTheSettings) {
    const auto preferences = make();
    preferences->setHoldModifier(HoldModifier::command);
    preferences->setAllWindowsKeyCode(49);
    // Above 16 bits on purpose: 65536 + 12 has to arrive in the shortcut as 12, as for the
    // all-windows key.
    preferences->setSameAppKeyCode(65536 + 12);
    preferences->setVimKeys(true);
    EXPECT_EQ(preferences->shortcutConfig(), ShortcutConfig(HoldModifier::command, 49, 12, true));
    // The label follows the modifier and the all-windows key; the same-app key has no part in it.
    EXPECT_EQ(preferences->shortcutLabel(), "⌘" + KeyNames::name(49, AppLanguage::english));

    preferences->setSameAppShortcut(false);
    // Switching the shortcut off leaves the stored key code alone; the configuration carries no
    // same-app key instead.
    EXPECT_EQ(preferences->shortcutConfig(), ShortcutConfig(HoldModifier::command, 49, std::nullopt, true));
}

TEST_F(PreferencesTest, WindowFilterCopiesEachFlagAndCollapsesExclusions) {
    using Setter = void (Preferences::*)(bool);
    // Pairs each setter with the filter field it must reach. A new flag of the filter is covered
    // by adding its pair here.
    const std::vector<std::pair<Setter, bool WindowFilter::*>> flags {
        {&Preferences::setShowMinimized, &WindowFilter::showMinimized},
        {&Preferences::setShowHiddenApps, &WindowFilter::showHiddenApps},
        {&Preferences::setShowOtherSpaces, &WindowFilter::showOtherSpaces},
        {&Preferences::setShowFullscreen, &WindowFilter::showFullscreen},
        {&Preferences::setShowWindowlessApps, &WindowFilter::showWindowlessApps},
    };
    // Each round turns one flag off and the other four on. A setter wired to the wrong field then
    // shows up as two mismatches in that round, which setting all flags alike would hide.
    for (std::size_t off = 0; off < flags.size(); ++off) {
        const auto preferences = make();
        // All five flags are assigned in each round, so what the previous round left in the store
        // does not matter.
        for (std::size_t i = 0; i < flags.size(); ++i)
            (preferences.get()->*flags[i].first)(i != off);
        const WindowFilter filter = preferences->windowFilter(std::nullopt);
        for (std::size_t i = 0; i < flags.size(); ++i)
            EXPECT_EQ(filter.*flags[i].second, i != off) << off << " " << i;
    }

    const auto preferences = make();
    preferences->setExcludedBundleIDs({"b", "a", "b"});
    const WindowFilter filter = preferences->windowFilter(AppIdentity::of("", 42));
    // The setting is a list that keeps order and repeats, while the filter holds a set: "b", "a",
    // "b" becomes the two names a and b.
    EXPECT_EQ(filter.excludedBundleIDs, (std::set<std::string> {"a", "b"}));
    EXPECT_EQ(filter.onlyApp, AppIdentity::of("", 42));
    // The app limit comes from the argument of each call and is not remembered from the one
    // before.
    EXPECT_EQ(preferences->windowFilter(std::nullopt).onlyApp, std::nullopt);
}

TEST_F(PreferencesTest, ImportOfAFullFileAppliesEverythingAndExportReproducesIt) {
    const auto preferences = make();
    changes = 0;
    const std::string file = SettingsFile::encode(allChanged());
    ASSERT_EQ(preferences->importData(file), std::nullopt);
    EXPECT_EQ(preferences->values(), allChangedValues());
    // One report for the whole import, although all 27 settings change; the setters would have
    // given one each.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Preferences::language(), AppLanguage::chineseTraditional);
    // A new object reads the store, so this shows that the import was written and not just held in
    // memory.
    EXPECT_EQ(make()->values(), allChangedValues());

    const auto exported = preferences->exportData();
    ASSERT_TRUE(exported);
    // Compared as decoded settings and not as text, so the order of keys and the layout of the
    // file are free to differ.
    EXPECT_EQ(decoded(*exported), allChanged());
}

TEST_F(PreferencesTest, ImportSkipsWhatDoesNotFitAndKeepsWhatIsMissing) {
    const auto preferences = make();
    // Neither the default nor the "large" of the full file, so the check at the end can tell a
    // kept value from a reset or an imported one.
    preferences->setThumbnailSize(ThumbnailSize::small);
    changes = 0;

    // Each bad value breaks the schema in its own way: 5000 is over the 2000 limit, 128 is one
    // past the last key code, and "shift" and "pt" are not among the allowed texts. The erased key
    // tests a missing setting.
    Settings invalid = allChanged();
    invalid["showDelayMs"] = std::int64_t {5000};
    invalid["holdModifier"] = std::string("shift");
    invalid["allWindowsKeyCode"] = std::int64_t {128};
    invalid["language"] = std::string("pt");
    invalid.erase("thumbnailSize");
    ASSERT_EQ(preferences->importData(SettingsFile::encode(invalid)), std::nullopt);

    // Starts from what the file would give, then puts back the current value of each setting that
    // was refused or missing. The remaining settings must still be applied.
    PreferenceValues expected = allChangedValues();
    expected.showDelayMs = 80;
    expected.holdModifier = HoldModifier::option;
    expected.allWindowsKeyCode = 48;
    expected.language = "";
    expected.thumbnailSize = ThumbnailSize::small;
    EXPECT_EQ(preferences->values(), expected);
    EXPECT_EQ(changes, 1);
}

TEST_F(PreferencesTest, ImportKeepsBothKeyCodesRatherThanMakingThemEqual) {
    struct Case {
        const char* name;
        // Without a value the key is left out of the file, which is not the same as a file that
        // holds the current code.
        std::optional<std::int64_t> allWindows;
        std::optional<std::int64_t> sameApp;
        std::int64_t expectedAllWindows;
        std::int64_t expectedSameApp;
    };
    // The current codes are 48 and 50, and what counts is the pair that would result. A file with
    // just 50 for all windows would give 50 and 50, so both stay. Swapping to 50 and 48 is
    // allowed, though each new code equals the other's current one.
    const std::vector<Case> cases {
        {"all-windows key on the current same-app key", 50, std::nullopt, 48, 50},
        {"same-app key on the current all-windows key", std::nullopt, 48, 48, 50},
        {"both on one key", 20, 20, 48, 50},
        {"swapped", 50, 48, 50, 48},
        {"both new", 20, 21, 20, 21},
    };
    for (const Case& c : cases) {
        // The cases share one store. Without the removal the swapped codes would still be there
        // for the next case, and the pair would not start at 48 and 50. It must come before
        // make(), which reads the store.
        store->removeValue("allWindowsKeyCode");
        store->removeValue("sameAppKeyCode");
        const auto preferences = make();
        Settings file {{"vimKeys", true}};
        if (c.allWindows)
            file["allWindowsKeyCode"] = *c.allWindows;
        if (c.sameApp)
            file["sameAppKeyCode"] = *c.sameApp;
        ASSERT_EQ(preferences->importData(SettingsFile::encode(file)), std::nullopt) << c.name;
        EXPECT_EQ(preferences->allWindowsKeyCode(), c.expectedAllWindows) << c.name;
        EXPECT_EQ(preferences->sameAppKeyCode(), c.expectedSameApp) << c.name;
        // The conflict holds back just the two key codes; the rest of the file is applied.
        EXPECT_TRUE(preferences->vimKeys()) << c.name;
    }
}

TEST_F(PreferencesTest, RefusedImportChangesNothing) {
    const auto preferences = make();
    // A value other than the default, so an import that reset the settings before failing would be
    // noticed.
    preferences->setShowDelayMs(300);
    changes = 0;
    // In turn: no data, no JSON, a well-formed file that names another app, and the right app with
    // a list where the settings object belongs. The third carries a valid vimKeys, which must not
    // get through.
    for (const std::string_view data :
        {"", "not json", R"({"app":"Other","format":1,"settings":{"vimKeys":true}})",
            R"({"app":"Velmora","format":1,"settings":[]})"}) {
        EXPECT_EQ(preferences->importData(data), ReadError::notASettingsFile) << data;
    }
    EXPECT_EQ(preferences->showDelayMs(), 300);
    EXPECT_FALSE(preferences->vimKeys());
    // Looks at the store as well, since a refused import must leave no trace for the next start.
    EXPECT_FALSE(store->value("vimKeys"));
    EXPECT_EQ(changes, 0);
}

TEST_F(PreferencesTest, ExportFailsRatherThanWritingAnEmptyFile) {
    const auto preferences = make();
    // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it here, so the text
    // is not valid and cannot be written as JSON. The export then gives no data at all, not a file
    // without the setting.
    preferences->setExcludedBundleIDs({"caf\xe9"});
    EXPECT_EQ(preferences->exportData(), std::nullopt);
}

TEST(PreferencesSchema, EnumerationsAllowExactlyTheirRawValues) {
    const auto& schema = Preferences::fileSchema();
    EXPECT_EQ(schema.size(), 27u);
    // std::get throws if the setting is not a text, so a changed kind fails the test. A text
    // setting without a list of allowed values comes back as an empty list, which matches none of
    // the cases.
    const auto allowed = [&schema](const std::string& key) {
        return std::get<SettingKinds::String>(schema.at(key)).allowed.value_or(std::vector<std::string> {});
    };
    // Compared as vectors, so the order of the allowed values counts too.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases {
        {"holdModifier", {"option", "command", "control"}},
        {"thumbnailSize", {"small", "medium", "large"}},
        {"style", {"previews", "titles"}},
        {"titleFormat", {"automatic", "windowTitle", "appAndTitle", "appName"}},
        {"appearance", {"system", "light", "dark"}},
        {"sortOrder", {"recent", "alphabetical", "desktop"}},
        {"screenMode", {"active", "mouse"}},
        {"language", {"", "ko", "en", "ja", "zh-Hans", "zh-Hant", "de", "fr", "es"}},
    };
    for (const auto& [key, values] : cases)
        EXPECT_EQ(allowed(key), values) << key;
    // Declared as the general SettingKind, so the comparison covers both the kind and its bounds:
    // an integer with another upper limit is not equal.
    const SettingKind keyCodes = SettingKinds::Int {0, 127};
    const SettingKind delays = SettingKinds::Int {0, 2000};
    const SettingKind list = SettingKinds::Strings {};
    EXPECT_EQ(schema.at("allWindowsKeyCode"), keyCodes);
    EXPECT_EQ(schema.at("sameAppKeyCode"), keyCodes);
    EXPECT_EQ(schema.at("showDelayMs"), delays);
    EXPECT_EQ(schema.at("excludedBundleIDs"), list);

    // Writing a choice as text and reading it back must give the same choice, or a stored setting
    // would fall back to its default at the next load.
    for (ThumbnailSize size : allThumbnailSizes)
        EXPECT_EQ(thumbnailSizeFromRawValue(rawValue(size)), size);
    for (ScreenMode mode : allScreenModes)
        EXPECT_EQ(screenModeFromRawValue(rawValue(mode)), mode);
    // Matching respects case, which is why a stored "Command" falls back to the default as well.
    EXPECT_EQ(switcherStyleFromRawValue("Titles"), std::nullopt);
}

TEST(PreferencesLabels, EachChoiceHasItsOwnText) {
    // Pairs the computed label with its literal text. Covering each listed choice separately
    // catches two choices that share a text, which a check of a few would miss.
    const std::vector<std::pair<std::string, std::string>> english {
        {label(ThumbnailSize::small, AppLanguage::english), "Small"},
        {label(ThumbnailSize::medium, AppLanguage::english), "Medium"},
        {label(ThumbnailSize::large, AppLanguage::english), "Large"},
        {label(SwitcherStyle::previews, AppLanguage::english), "Previews"},
        {label(SwitcherStyle::titles, AppLanguage::english), "Title list"},
        {label(AppearanceMode::system, AppLanguage::english), "Match system"},
        {label(AppearanceMode::light, AppLanguage::english), "Light"},
        {label(AppearanceMode::dark, AppLanguage::english), "Dark"},
        {label(ScreenMode::active, AppLanguage::english), "Screen with the active window"},
        {label(ScreenMode::mouse, AppLanguage::english), "Screen with the pointer"},
        {label(WindowSortOrder::recent, AppLanguage::english), "Recently used first"},
        {label(WindowSortOrder::alphabetical, AppLanguage::english), "Alphabetical"},
        {label(WindowSortOrder::desktop, AppLanguage::english), "By desktop"},
        {label(TitleFormat::automatic, AppLanguage::english), "Automatic"},
        {label(TitleFormat::windowTitle, AppLanguage::english), "Window title"},
        {label(TitleFormat::appAndTitle, AppLanguage::english), "App name — window title"},
        {label(TitleFormat::appName, AppLanguage::english), "App name"},
        {label(HoldModifier::option, AppLanguage::english), "⌥ Option"},
        {label(HoldModifier::command, AppLanguage::english), "⌘ Command"},
        {label(HoldModifier::control, AppLanguage::english), "⌃ Control"},
    };
    for (const auto& [actual, expected] : english)
        EXPECT_EQ(actual, expected);
    // Samples from two other languages show that the language argument is used and not ignored in
    // favour of the English text.
    EXPECT_EQ(label(ThumbnailSize::small, AppLanguage::korean), "작게");
    EXPECT_EQ(label(ScreenMode::mouse, AppLanguage::german), "Bildschirm mit dem Zeiger");
}

} // namespace
