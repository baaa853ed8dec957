// The one settings store: every user setting, persisted the moment it is assigned, and what follows from it.
#include "app/settings/Preferences.h"

#include "app/input/KeyNames.h"
#include "app/log/Log.h"
#include "core/KeyWords.h"
#include "core/KoreanTexts.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora {

namespace {

// Keeps the user settings as typed values in memory on top of a store that holds them by string
// key. load() reads the keys and passes them through the ordinary setters, with a flag that stops
// them from writing back. Outside loading, a setter calls the observers, changes the value, writes
// the store and then calls onChange, in that order. Enums travel as raw text, and text that
// matches no value becomes the default. Export and import work on the store with the keys of
// fileSchema(), and import ends with a new load(). The resolved language is shared by the whole
// process, not kept per object.
template<typename Enum, std::size_t count>
std::optional<Enum> fromRawValue(const std::array<Enum, count>& all, std::string_view raw) {
    for (Enum value : all) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

// Builds the accepted texts from rawValue(), the same function that writes them to the store, so a
// new enumerator in the array is accepted in a settings file without a change here.
template<typename Enum, std::size_t count> SettingKind choices(const std::array<Enum, count>& all) {
    std::vector<std::string> allowed;
    for (Enum value : all)
        allowed.emplace_back(rawValue(value));
    return SettingKinds::String {std::move(allowed)};
}

// What the store falls back to for keys never written. The other keys read as false or an empty
// list, which are their defaults anyway.
const std::map<std::string, DefaultsValue, std::less<>>& registeredDefaults() {
    // Built once, from a default-constructed PreferenceValues, so the defaults are not repeated as
    // literals. A new setting whose default is not false, zero or empty needs an entry, or read()
    // finds nothing to fall back on. The transparent comparator lets read() search with a
    // string_view.
    static const std::map<std::string, DefaultsValue, std::less<>> registered = [] {
        const PreferenceValues defaults;
        return std::map<std::string, DefaultsValue, std::less<>> {
            {"holdModifier", std::string(rawValue(defaults.holdModifier))},
            {"sameAppShortcut", defaults.sameAppShortcut},
            {"allWindowsKeyCode", defaults.allWindowsKeyCode},
            {"sameAppKeyCode", defaults.sameAppKeyCode},
            {"showMinimized", defaults.showMinimized},
            {"showHiddenApps", defaults.showHiddenApps},
            {"showOtherSpaces", defaults.showOtherSpaces},
            {"showFullscreen", defaults.showFullscreen},
            {"showWindowlessApps", defaults.showWindowlessApps},
            {"showBadges", defaults.showBadges},
            {"showThumbnails", defaults.showThumbnails},
            {"thumbnailSize", std::string(rawValue(defaults.thumbnailSize))},
            {"appearance", std::string(rawValue(defaults.appearance))},
            {"screenMode", std::string(rawValue(defaults.screenMode))},
            {"showDelayMs", defaults.showDelayMs},
            {"showKeyHints", defaults.showKeyHints},
            {"showMenuBarIcon", defaults.showMenuBarIcon},
            {"sortOrder", std::string(rawValue(defaults.sortOrder))},
            {"style", std::string(rawValue(defaults.style))},
            {"titleFormat", std::string(rawValue(defaults.titleFormat))},
            {"language", defaults.language},
        };
    }();
    return registered;
}

// The stored value of `key` when it has type T, else the registered one: a value of another type
// (a hand-edited store) counts as never written.
template<typename T> std::optional<T> read(DefaultsStore& store, std::string_view key) {
    // With showDelayMs stored as the text "200", get_if for an integer gives null here and the
    // registered number is used instead. The value is returned as a copy, since the optional that
    // holds it ends with this block.
    if (const auto stored = store.value(key)) {
        if (const T* value = std::get_if<T>(&*stored))
            return *value;
    }
    const auto& registered = registeredDefaults();
    if (const auto found = registered.find(key); found != registered.end()) {
        if (const T* value = std::get_if<T>(&found->second))
            return *value;
    }
    return std::nullopt;
}

// A key with neither a usable stored value nor a registered one, such as vimKeys, comes out as
// false.
bool readBool(DefaultsStore& store, std::string_view key) {
    return read<bool>(store, key).value_or(false);
}

std::int64_t readInteger(DefaultsStore& store, std::string_view key) {
    return read<std::int64_t>(store, key).value_or(0);
}

std::string readText(DefaultsStore& store, std::string_view key) {
    return read<std::string>(store, key).value_or(std::string());
}

std::vector<std::string> readList(DefaultsStore& store, std::string_view key) {
    return read<std::vector<std::string>>(store, key).value_or(std::vector<std::string>());
}

// assign() picks among these overloads by the type of the field. A plain int field would not
// compile, because it converts equally well to bool and to the 64-bit integer.
DefaultsValue stored(bool value) {
    return value;
}
DefaultsValue stored(std::int64_t value) {
    return value;
}
DefaultsValue stored(const std::vector<std::string>& value) {
    return value;
}
// Enums are stored as text, not as numbers, so reordering the enumerators does not change the
// meaning of what has already been saved.
template<typename Enum>
requires std::is_enum_v<Enum> DefaultsValue stored(Enum value) {
    return std::string(rawValue(value));
}

// One value for the process, empty until some Preferences object first runs setLanguageCode().
// With several objects, the one that set its language last decides.
std::optional<AppLanguage>& resolvedLanguage() {
    static std::optional<AppLanguage> language;
    return language;
}

// getenv gives null for an unset variable, from which a std::string must not be built. Unset and
// empty thus look the same to preferred().
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// "de_AT.UTF-8@euro" as the tag "de-AT"; none for the locales that name no language.
std::optional<std::string> languageTag(std::string_view locale) {
    // The cut comes before the comparison so that "C.UTF-8" is recognised as "C" and gives no tag.
    // With neither separator present, find_first_of returns npos and the whole text is kept:
    // "pt_BR" becomes "pt-BR".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return std::nullopt;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

} // namespace

// These texts are what the store and settings files contain. Renaming one makes values saved under
// the old text unknown, and load() then replaces them with the default.
std::string_view rawValue(ThumbnailSize size) {
    switch (size) {
    case ThumbnailSize::small:
        return "small";
    case ThumbnailSize::medium:
        return "medium";
    case ThumbnailSize::large:
        return "large";
    }
    return {};
}

// The comparison is exact, including case: "small" is found, "Small" gives no value.
std::optional<ThumbnailSize> thumbnailSizeFromRawValue(std::string_view raw) {
    return fromRawValue(allThumbnailSizes, raw);
}

// Text for display in the given language, unlike rawValue(), whose result does not depend on the
// language and is what gets saved.
std::string label(ThumbnailSize size, AppLanguage language) {
    switch (size) {
    case ThumbnailSize::small:
        return Translations::text(UiTexts::small, language);
    case ThumbnailSize::medium:
        return Translations::text(UiTexts::medium, language);
    case ThumbnailSize::large:
        return Translations::text(UiTexts::large, language);
    }
    return {};
}

std::string_view rawValue(SwitcherStyle style) {
    switch (style) {
    case SwitcherStyle::previews:
        return "previews";
    case SwitcherStyle::titles:
        return "titles";
    }
    return {};
}

// An unknown text gives no value rather than a default; load() chooses the default, so other
// callers can tell the two apart.
std::optional<SwitcherStyle> switcherStyleFromRawValue(std::string_view raw) {
    return fromRawValue(allSwitcherStyles, raw);
}

std::string label(SwitcherStyle style, AppLanguage language) {
    switch (style) {
    case SwitcherStyle::previews:
        return Translations::text(UiTexts::previews, language);
    case SwitcherStyle::titles:
        return Translations::text(UiTexts::titleList, language);
    }
    return {};
}

std::string_view rawValue(AppearanceMode mode) {
    switch (mode) {
    case AppearanceMode::system:
        return "system";
    case AppearanceMode::light:
        return "light";
    case AppearanceMode::dark:
        return "dark";
    }
    return {};
}

std::optional<AppearanceMode> appearanceModeFromRawValue(std::string_view raw) {
    return fromRawValue(allAppearanceModes, raw);
}

std::string label(AppearanceMode mode, AppLanguage language) {
    switch (mode) {
    case AppearanceMode::system:
        return Translations::text(UiTexts::matchSystem, language);
    case AppearanceMode::light:
        return Translations::text(UiTexts::light, language);
    case AppearanceMode::dark:
        return Translations::text(UiTexts::dark, language);
    }
    return {};
}

std::string_view rawValue(ScreenMode mode) {
    switch (mode) {
    case ScreenMode::active:
        return "active";
    case ScreenMode::mouse:
        return "mouse";
    }
    return {};
}

std::optional<ScreenMode> screenModeFromRawValue(std::string_view raw) {
    return fromRawValue(allScreenModes, raw);
}

std::string label(ScreenMode mode, AppLanguage language) {
    switch (mode) {
    case ScreenMode::active:
        return Translations::text(UiTexts::screenWithActiveWindow, language);
    case ScreenMode::mouse:
        return Translations::text(UiTexts::screenWithPointer, language);
    }
    return {};
}

std::string label(WindowSortOrder order, AppLanguage language) {
    switch (order) {
    case WindowSortOrder::recent:
        return Translations::text(UiTexts::recentlyUsedFirst, language);
    case WindowSortOrder::alphabetical:
        return Translations::text(UiTexts::alphabetical, language);
    case WindowSortOrder::desktop:
        return Translations::text(UiTexts::byDesktop, language);
    }
    return {};
}

std::string label(TitleFormat format, AppLanguage language) {
    switch (format) {
    case TitleFormat::automatic:
        return Translations::text(UiTexts::automatic, language);
    case TitleFormat::windowTitle:
        return Translations::text(UiTexts::windowTitle, language);
    case TitleFormat::appAndTitle:
        return Translations::text(UiTexts::appNameAndWindowTitle, language);
    case TitleFormat::appName:
        return Translations::text(UiTexts::appName, language);
    }
    return {};
}

// Depends on the wording from Translations::wording() as well as on the language, so the same
// modifier can be labelled differently under another wording.
std::string label(HoldModifier hold, AppLanguage language) {
    return std::string(KeyWords::holdChoice(hold, language, Translations::wording()));
}

namespace SystemLanguages {

// The four values are given by position, so their order has to match the fields of
// LocaleVariables.
LocaleVariables current() {
    return {environment("LANGUAGE"), environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG")};
}

// Turns the locale variables into language tags, in order of preference. A LANGUAGE that is not
// empty decides alone: "de_AT:en" gives "de-AT" and "en", and the other three variables are not
// looked at, even if no entry yields a tag.
std::vector<std::string> preferred(const LocaleVariables& variables) {
    std::vector<std::string> tags;
    if (!variables.language.empty()) {
        std::string_view list = variables.language;
        // The check for the last entry sits in the middle because that entry has no colon after
        // it. Empty entries give no tag, so "de::en" yields two tags and a trailing colon adds
        // nothing.
        while (true) {
            const auto colon = list.find(':');
            if (auto tag = languageTag(list.substr(0, colon)))
                tags.push_back(std::move(*tag));
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
        return tags;
    }
    // The first variable that is not empty decides, and the loop stops there even when it names no
    // language: LC_ALL set to "C" with LANG set to "de_DE.UTF-8" gives an empty list, not "de-DE".
    for (const std::string* locale : {&variables.lcAll, &variables.lcMessages, &variables.lang}) {
        if (locale->empty())
            continue;
        if (auto tag = languageTag(*locale))
            tags.push_back(std::move(*tag));
        break;
    }
    return tags;
}

} // namespace SystemLanguages

// Created on the first call, with the platform's store if there is one and a store in memory
// otherwise.
Preferences& Preferences::shared() {
    static Preferences instance(
        [] {
            if (const auto& defaults = Platform::current().defaults)
                return defaults;
            Log::debug([] {
                return std::string("preferences: no defaults store, settings last for this run only");
            });
            // The conversion to the base pointer is needed: both return statements of the lambda
            // must have the same type for it to be deduced.
            return std::shared_ptr<DefaultsStore>(std::make_shared<MemoryDefaultsStore>());
        }(),
        SystemLanguages::preferred(SystemLanguages::current()));
    return instance;
}

Preferences::Preferences(std::shared_ptr<DefaultsStore> defaults, std::vector<std::string> preferredLanguages)
    : m_defaults(std::move(defaults))
    , m_preferredLanguages(std::move(preferredLanguages)) {
    // Both members have to be set before this call, since load() reads the store and, through
    // setLanguageCode(), the preferred languages.
    load();
}

AppLanguage Preferences::language() {
    // Creating the shared object loads its settings, which sets the resolved language, so the
    // optional has a value when it is read below. If another Preferences object has already set
    // it, the shared one is not created here.
    if (!resolvedLanguage())
        shared();
    return *resolvedLanguage();
}

// The keys and kinds that export writes and import accepts. Adding a setting means using the same
// key here, in load(), in its setter and, where the default requires it, in registeredDefaults().
// A key left out here is still saved in the store but is not exported.
const SettingsFile::Schema& Preferences::fileSchema() {
    static const SettingsFile::Schema schema = [] {
        const SettingKind flag = SettingKinds::Bool {};
        const SettingKind keyCode = SettingKinds::Int {0, 127};
        std::vector<std::string> languages {""};
        for (AppLanguage language : allAppLanguages)
            languages.emplace_back(rawValue(language));
        return SettingsFile::Schema {
            {"holdModifier", choices(allHoldModifiers)},
            {"sameAppShortcut", flag},
            {"allWindowsKeyCode", keyCode},
            {"sameAppKeyCode", keyCode},
            {"vimKeys", flag},
            {"showMinimized", flag},
            {"showHiddenApps", flag},
            {"showOtherSpaces", flag},
            {"showFullscreen", flag},
            {"showThumbnails", flag},
            {"thumbnailSize", choices(allThumbnailSizes)},
            {"style", choices(allSwitcherStyles)},
            {"titleFormat", choices(allTitleFormats)},
            {"showBadges", flag},
            {"previewSelected", flag},
            {"appearance", choices(allAppearanceModes)},
            {"showWindowlessApps", flag},
            {"onePerApp", flag},
            {"onlySwitcherScreen", flag},
            {"sortOrder", choices(allWindowSortOrders)},
            {"cursorFollowsFocus", flag},
            {"language", SettingKinds::String {std::move(languages)}},
            {"screenMode", choices(allScreenModes)},
            {"showDelayMs", SettingKinds::Int {0, 2000}},
            {"showKeyHints", flag},
            {"showMenuBarIcon", flag},
            {"excludedBundleIDs", SettingKinds::Strings {}},
        };
    }();
    return schema;
}

Preferences::ObserverID Preferences::addObserver(std::function<void()> observer) {
    // Ids count upwards and are not handed out again after a removal, so an old id cannot remove a
    // newer observer. Removing an unknown id does nothing.
    const ObserverID id = m_nextObserverID++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void Preferences::removeObserver(ObserverID id) {
    m_observers.erase(id);
}

void Preferences::notifyObservers() {
    // A copy, so that an observer may add or remove observers.
    const auto observers = m_observers;
    // The round follows the copy: an observer added during it is first called in the next round,
    // and one removed during it is still called if its turn had not yet come.
    for (const auto& [id, observer] : observers)
        observer();
}

// Writes the store before calling onChange, so a handler that reads the store finds the new value.
// There is no comparison with the old value: assigning the same value again also writes and
// notifies.
void Preferences::persist(std::string_view key, DefaultsValue value) {
    if (m_isLoading)
        return;
    m_defaults->setValue(key, value);
    if (onChange)
        onChange();
}

// Observers run while the field still holds the old value. When a delay goes from 100 to 200, an
// observer that reads it gets 100 and onChange, called from persist(), sees 200. Observers are
// called during loading too, because only persist() checks the flag. Field and value must have
// exactly the same type for T to be deduced.
template<typename T> void Preferences::assign(T& field, T value, std::string_view key) {
    notifyObservers();
    field = std::move(value);
    // Reads from the field, since value has just been moved from.
    persist(key, stored(field));
}

void Preferences::load() {
    // Clears the flag on leaving load(), also when an exception is thrown; a flag left set would
    // make later changes last only in memory. It is cleared to false, not restored to its former
    // state, so loads must not be nested.
    struct LoadingScope {
        bool& isLoading;
        explicit LoadingScope(bool& flag)
            : isLoading(flag) {
            isLoading = true;
        }
        ~LoadingScope() { isLoading = false; }
        LoadingScope(const LoadingScope&) = delete;
        LoadingScope& operator=(const LoadingScope&) = delete;
    } scope(m_isLoading);

    DefaultsStore& store = *m_defaults;
    const PreferenceValues defaults;
    // There are two fallbacks: a missing or mistyped key is replaced by the registered text inside
    // readText(), while a text that names no modifier passes through and is caught by value_or.
    setHoldModifier(
        holdModifierFromRawValue(readText(store, "holdModifier")).value_or(defaults.holdModifier));
    setSameAppShortcut(readBool(store, "sameAppShortcut"));
    setAllWindowsKeyCode(readInteger(store, "allWindowsKeyCode"));
    setSameAppKeyCode(readInteger(store, "sameAppKeyCode"));
    setVimKeys(readBool(store, "vimKeys"));
    setShowMinimized(readBool(store, "showMinimized"));
    setShowHiddenApps(readBool(store, "showHiddenApps"));
    setShowOtherSpaces(readBool(store, "showOtherSpaces"));
    setShowFullscreen(readBool(store, "showFullscreen"));
    setShowThumbnails(readBool(store, "showThumbnails"));
    setThumbnailSize(
        thumbnailSizeFromRawValue(readText(store, "thumbnailSize")).value_or(defaults.thumbnailSize));
    setStyle(switcherStyleFromRawValue(readText(store, "style")).value_or(defaults.style));
    setTitleFormat(titleFormatFromRawValue(readText(store, "titleFormat")).value_or(defaults.titleFormat));
    setShowBadges(readBool(store, "showBadges"));
    setPreviewSelected(readBool(store, "previewSelected"));
    setAppearance(appearanceModeFromRawValue(readText(store, "appearance")).value_or(defaults.appearance));
    setShowWindowlessApps(readBool(store, "showWindowlessApps"));
    setOnePerApp(readBool(store, "onePerApp"));
    setOnlySwitcherScreen(readBool(store, "onlySwitcherScreen"));
    setSortOrder(windowSortOrderFromRawValue(readText(store, "sortOrder")).value_or(defaults.sortOrder));
    setCursorFollowsFocus(readBool(store, "cursorFollowsFocus"));
    // Goes through the setter like the others, which here also resolves the language again, so a
    // reload after an import switches it as well.
    setLanguageCode(readText(store, "language"));
    setScreenMode(screenModeFromRawValue(readText(store, "screenMode")).value_or(defaults.screenMode));
    setShowDelayMs(readInteger(store, "showDelayMs"));
    setShowKeyHints(readBool(store, "showKeyHints"));
    setShowMenuBarIcon(readBool(store, "showMenuBarIcon"));
    setExcludedBundleIDs(readList(store, "excludedBundleIDs"));
}

// The plain setters only name a field and its key; the order of notifying, changing and saving
// lies in assign(). The key must be spelled as in load(), or the value is saved but not found at
// the next start.
void Preferences::setHoldModifier(HoldModifier value) {
    assign(m_values.holdModifier, value, "holdModifier");
}
void Preferences::setSameAppShortcut(bool value) {
    assign(m_values.sameAppShortcut, value, "sameAppShortcut");
}
void Preferences::setAllWindowsKeyCode(std::int64_t value) {
    assign(m_values.allWindowsKeyCode, value, "allWindowsKeyCode");
}
void Preferences::setSameAppKeyCode(std::int64_t value) {
    assign(m_values.sameAppKeyCode, value, "sameAppKeyCode");
}
void Preferences::setVimKeys(bool value) {
    assign(m_values.vimKeys, value, "vimKeys");
}
void Preferences::setShowMinimized(bool value) {
    assign(m_values.showMinimized, value, "showMinimized");
}
void Preferences::setShowHiddenApps(bool value) {
    assign(m_values.showHiddenApps, value, "showHiddenApps");
}
void Preferences::setShowOtherSpaces(bool value) {
    assign(m_values.showOtherSpaces, value, "showOtherSpaces");
}
void Preferences::setShowFullscreen(bool value) {
    assign(m_values.showFullscreen, value, "showFullscreen");
}
void Preferences::setShowThumbnails(bool value) {
    assign(m_values.showThumbnails, value, "showThumbnails");
}
void Preferences::setThumbnailSize(ThumbnailSize value) {
    assign(m_values.thumbnailSize, value, "thumbnailSize");
}
void Preferences::setStyle(SwitcherStyle value) {
    assign(m_values.style, value, "style");
}
void Preferences::setTitleFormat(TitleFormat value) {
    assign(m_values.titleFormat, value, "titleFormat");
}
void Preferences::setShowBadges(bool value) {
    assign(m_values.showBadges, value, "showBadges");
}
void Preferences::setPreviewSelected(bool value) {
    assign(m_values.previewSelected, value, "previewSelected");
}
void Preferences::setAppearance(AppearanceMode value) {
    assign(m_values.appearance, value, "appearance");
}
void Preferences::setShowWindowlessApps(bool value) {
    assign(m_values.showWindowlessApps, value, "showWindowlessApps");
}
void Preferences::setOnePerApp(bool value) {
    assign(m_values.onePerApp, value, "onePerApp");
}
void Preferences::setOnlySwitcherScreen(bool value) {
    assign(m_values.onlySwitcherScreen, value, "onlySwitcherScreen");
}
void Preferences::setSortOrder(WindowSortOrder value) {
    assign(m_values.sortOrder, value, "sortOrder");
}
void Preferences::setCursorFollowsFocus(bool value) {
    assign(m_values.cursorFollowsFocus, value, "cursorFollowsFocus");
}

// Follows the same order as assign() but does not use it: the language has to be resolved between
// changing the field and persist(), and stored() has no overload for a string.
void Preferences::setLanguageCode(std::string value) {
    notifyObservers();
    m_values.language = std::move(value);
    // Before `onChange`, so that whatever it redraws is already in the new language; during loading too.
    resolvedLanguage() = resolveAppLanguage(m_values.language, m_preferredLanguages);
    persist("language", m_values.language);
}

void Preferences::setScreenMode(ScreenMode value) {
    assign(m_values.screenMode, value, "screenMode");
}
void Preferences::setShowDelayMs(std::int64_t value) {
    assign(m_values.showDelayMs, value, "showDelayMs");
}
void Preferences::setShowKeyHints(bool value) {
    assign(m_values.showKeyHints, value, "showKeyHints");
}
void Preferences::setShowMenuBarIcon(bool value) {
    assign(m_values.showMenuBarIcon, value, "showMenuBarIcon");
}
// The list is moved into the field and copied for the store. Order and duplicates are kept here;
// windowFilter() drops them.
void Preferences::setExcludedBundleIDs(std::vector<std::string> value) {
    assign(m_values.excludedBundleIDs, std::move(value), "excludedBundleIDs");
}

// The key code for all windows comes before the flag for the same-app shortcut, unlike the order
// in load(). Bool and integer convert to each other silently, so take care when changing these
// arguments.
ShortcutConfig Preferences::shortcutConfig() const {
    return ShortcutConfig::fromSettings(m_values.holdModifier, m_values.allWindowsKeyCode,
        m_values.sameAppShortcut, m_values.sameAppKeyCode, m_values.vimKeys);
}

// Takes the language once and uses it for both the key name and the combination, so the two parts
// cannot differ. It is the process-wide language, not necessarily the code held by this object.
std::string Preferences::shortcutLabel() const {
    const ShortcutConfig config = shortcutConfig();
    const AppLanguage shown = language();
    return KeyWords::combination(
        modifiers(config.hold), KeyNames::name(config.allWindowsKey, shown), shown, Translations::wording());
}

// Returns an independent snapshot: a later change of a setting does not reach a filter already
// made. The set turns the excluded ids "a", "b", "a" into "a" and "b".
WindowFilter Preferences::windowFilter(std::optional<AppIdentity> onlyApp) const {
    return WindowFilter {
        .showMinimized = m_values.showMinimized,
        .showHiddenApps = m_values.showHiddenApps,
        .showOtherSpaces = m_values.showOtherSpaces,
        .showFullscreen = m_values.showFullscreen,
        .showWindowlessApps = m_values.showWindowlessApps,
        .excludedBundleIDs
        = std::set<std::string>(m_values.excludedBundleIDs.begin(), m_values.excludedBundleIDs.end()),
        .onlyApp = std::move(onlyApp),
    };
}

std::optional<std::string> Preferences::exportData() const {
    // Reads the store rather than m_values, with the same fallbacks as load(), so settings that
    // were never changed are written out with their defaults.
    DefaultsStore& store = *m_defaults;
    SettingsFile::Settings settings;
    for (const auto& entry : fileSchema()) {
        const std::string& key = entry.first;
        const auto& kind = entry.second;
        settings.emplace(key,
            std::visit(
                [&store, &key](const auto& of) -> SettingValue {
                    using Kind = std::decay_t<decltype(of)>;
                    if constexpr (std::is_same_v<Kind, SettingKinds::Int>)
                        return readInteger(store, key);
                    else if constexpr (std::is_same_v<Kind, SettingKinds::String>)
                        return readText(store, key);
                    else if constexpr (std::is_same_v<Kind, SettingKinds::Bool>)
                        return readBool(store, key);
                    else
                        return readList(store, key);
                },
                kind));
    }
    std::string data = SettingsFile::encode(settings);
    // An empty result from the encoder is reported as no data, so the caller does not write an
    // empty file.
    if (data.empty())
        return std::nullopt;
    return data;
}

// Returns the error, or no value on success. Decoding is finished before anything is written, so a
// file that is refused leaves the store and the settings in memory as they were.
std::optional<SettingsFile::ReadError> Preferences::importData(std::string_view data) {
    auto decoded = SettingsFile::decode(data, fileSchema());
    if (const auto* error = std::get_if<SettingsFile::ReadError>(&decoded))
        return *error;
    auto& settings = std::get<SettingsFile::Settings>(decoded);

    // Two shortcuts on one key would leave one of them unreachable: keep both codes as they are.
    const auto keyCode = [&settings](const std::string& key, std::int64_t current) {
        // A file may leave out either key, and then the current code stands in for it, because
        // that is the one that would remain in force after the import.
        const auto found = settings.find(key);
        return found == settings.end() ? current : std::get<std::int64_t>(found->second);
    };
    // If the same-app key is 50 now and the file only sets the other key to 50, the two would
    // collide, so the file's code is dropped. The remaining settings are still imported.
    if (keyCode("allWindowsKeyCode", m_values.allWindowsKeyCode)
        == keyCode("sameAppKeyCode", m_values.sameAppKeyCode)) {
        settings.erase("allWindowsKeyCode");
        settings.erase("sameAppKeyCode");
    }

    // Written straight to the store, since the setters are not reachable by key and would call
    // onChange for every value. Keys missing from the file keep what the store has.
    for (const auto& [key, value] : settings)
        m_defaults->setValue(key, std::visit([](const auto& v) { return DefaultsValue(v); }, value));
    // Brings the fields and the language in line with the store. It suppresses onChange, which is
    // therefore called once afterwards, when the import is complete; observers are still called by
    // the setters inside load().
    load();
    if (onChange)
        onChange();
    return std::nullopt;
}

} // namespace velmora
