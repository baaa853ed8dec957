// The one settings store: every user setting, persisted the moment it is assigned, and what follows from it.
#pragma once

#include "core/KeyModel.h"
#include "core/Localization.h"
#include "core/SettingsFile.h"
#include "core/WindowOrdering.h"
#include "core/WindowSnapshot.h"
#include "platform/Defaults.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class ThumbnailSize { small, medium, large };
inline constexpr std::array allThumbnailSizes {
    ThumbnailSize::small, ThumbnailSize::medium, ThumbnailSize::large};
std::string_view rawValue(ThumbnailSize size);
std::optional<ThumbnailSize> thumbnailSizeFromRawValue(std::string_view raw);
std::string label(ThumbnailSize size, AppLanguage language);

enum class SwitcherStyle { previews, titles };
inline constexpr std::array allSwitcherStyles {SwitcherStyle::previews, SwitcherStyle::titles};
std::string_view rawValue(SwitcherStyle style);
std::optional<SwitcherStyle> switcherStyleFromRawValue(std::string_view raw);
std::string label(SwitcherStyle style, AppLanguage language);

enum class AppearanceMode { system, light, dark };
inline constexpr std::array allAppearanceModes {
    AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark};
std::string_view rawValue(AppearanceMode mode);
std::optional<AppearanceMode> appearanceModeFromRawValue(std::string_view raw);
std::string label(AppearanceMode mode, AppLanguage language);

// Which screen the switcher comes up on.
enum class ScreenMode { active, mouse };
inline constexpr std::array allScreenModes {ScreenMode::active, ScreenMode::mouse};
std::string_view rawValue(ScreenMode mode);
std::optional<ScreenMode> screenModeFromRawValue(std::string_view raw);
std::string label(ScreenMode mode, AppLanguage language);

// The choices of the settings window for the core enumerations; their ids are their raw values.
std::string label(WindowSortOrder order, AppLanguage language);
std::string label(TitleFormat format, AppLanguage language);
// "⌥ Option", "⌘ Command", "⌃ Control" with the macOS wording; "Alt", "Super", "Ctrl" (in the
// language's words) on a Linux desktop.
std::string label(HoldModifier hold, AppLanguage language);

// The system's preferred interface languages, from the locale variables of the process.
namespace SystemLanguages {

struct LocaleVariables {
    std::string language {}; // LANGUAGE
    std::string lcAll {}; // LC_ALL
    std::string lcMessages {}; // LC_MESSAGES
    std::string lang {}; // LANG
};

LocaleVariables current();
// Language tags, most preferred first: the colon-separated list of LANGUAGE when it is set, else the
// messages locale (LC_ALL, else LC_MESSAGES, else LANG). "de_AT.UTF-8@euro" becomes "de-AT"; the
// "C" and "POSIX" locales name no language.
std::vector<std::string> preferred(const LocaleVariables& variables);

} // namespace SystemLanguages

// Every setting with the value in force when its key was never stored.
struct PreferenceValues {
    HoldModifier holdModifier = HoldModifier::option;
    bool sameAppShortcut = true;
    std::int64_t allWindowsKeyCode = KeyCode::tab;
    std::int64_t sameAppKeyCode = KeyCode::keyAboveTab;
    bool vimKeys = false;
    bool showMinimized = true;
    bool showHiddenApps = true;
    bool showOtherSpaces = true;
    bool showFullscreen = true;
    bool showThumbnails = true;
    ThumbnailSize thumbnailSize = ThumbnailSize::medium;
    SwitcherStyle style = SwitcherStyle::previews;
    TitleFormat titleFormat = TitleFormat::automatic;
    bool showBadges = true;
    bool previewSelected = false;
    AppearanceMode appearance = AppearanceMode::system;
    bool showWindowlessApps = true;
    bool onePerApp = false;
    bool onlySwitcherScreen = false;
    WindowSortOrder sortOrder = WindowSortOrder::recent;
    bool cursorFollowsFocus = false;
    // A language code; empty follows the system.
    std::string language;
    ScreenMode screenMode = ScreenMode::active;
    std::int64_t showDelayMs = 80;
    bool showKeyHints = true;
    bool showMenuBarIcon = true;
    // Application bundle identifiers.
    std::vector<std::string> excludedBundleIDs;

    friend bool operator==(const PreferenceValues&, const PreferenceValues&) = default;
};

// Used on the main thread only. Every assignment writes its key to the defaults store at once and
// then calls `onChange`, even when the value does not change; integers are kept as given (the key
// codes are cut to 16 bits only where the shortcut is built).
class Preferences {
public:
    using ObserverID = std::uint64_t;

    // The platform's defaults store (an in-memory one when the platform has none) and the
    // process's locale variables.
    static Preferences& shared();

    // Reads every setting from `defaults`; `preferredLanguages` are the system's, most preferred first.
    Preferences(std::shared_ptr<DefaultsStore> defaults, std::vector<std::string> preferredLanguages);
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The interface language, from the stored choice and the system's preferred languages. Follows
    // every assignment of `language` on any instance; the shared instance sets it on first use.
    static AppLanguage language();

    // Each key of the settings file with the values it may take.
    static const SettingsFile::Schema& fileSchema();

    // Called after each persisted change and once after an import; never by `load()`.
    std::function<void()> onChange;

    // Called before every assignment, the ones of `load()` included, while the old value is still in
    // place. Observers stay until removed.
    ObserverID addObserver(std::function<void()> observer);
    void removeObserver(ObserverID id);

    bool isLoading() const { return m_isLoading; }
    // Rereads every setting from the store without writing anything back or calling `onChange`.
    void load();

    const PreferenceValues& values() const { return m_values; }

    HoldModifier holdModifier() const { return m_values.holdModifier; }
    bool sameAppShortcut() const { return m_values.sameAppShortcut; }
    std::int64_t allWindowsKeyCode() const { return m_values.allWindowsKeyCode; }
    std::int64_t sameAppKeyCode() const { return m_values.sameAppKeyCode; }
    bool vimKeys() const { return m_values.vimKeys; }
    bool showMinimized() const { return m_values.showMinimized; }
    bool showHiddenApps() const { return m_values.showHiddenApps; }
    bool showOtherSpaces() const { return m_values.showOtherSpaces; }
    bool showFullscreen() const { return m_values.showFullscreen; }
    bool showThumbnails() const { return m_values.showThumbnails; }
    ThumbnailSize thumbnailSize() const { return m_values.thumbnailSize; }
    SwitcherStyle style() const { return m_values.style; }
    TitleFormat titleFormat() const { return m_values.titleFormat; }
    bool showBadges() const { return m_values.showBadges; }
    bool previewSelected() const { return m_values.previewSelected; }
    AppearanceMode appearance() const { return m_values.appearance; }
    bool showWindowlessApps() const { return m_values.showWindowlessApps; }
    bool onePerApp() const { return m_values.onePerApp; }
    bool onlySwitcherScreen() const { return m_values.onlySwitcherScreen; }
    WindowSortOrder sortOrder() const { return m_values.sortOrder; }
    bool cursorFollowsFocus() const { return m_values.cursorFollowsFocus; }
    const std::string& languageCode() const { return m_values.language; }
    ScreenMode screenMode() const { return m_values.screenMode; }
    std::int64_t showDelayMs() const { return m_values.showDelayMs; }
    bool showKeyHints() const { return m_values.showKeyHints; }
    bool showMenuBarIcon() const { return m_values.showMenuBarIcon; }
    const std::vector<std::string>& excludedBundleIDs() const { return m_values.excludedBundleIDs; }

    void setHoldModifier(HoldModifier value);
    void setSameAppShortcut(bool value);
    void setAllWindowsKeyCode(std::int64_t value);
    void setSameAppKeyCode(std::int64_t value);
    void setVimKeys(bool value);
    void setShowMinimized(bool value);
    void setShowHiddenApps(bool value);
    void setShowOtherSpaces(bool value);
    void setShowFullscreen(bool value);
    void setShowThumbnails(bool value);
    void setThumbnailSize(ThumbnailSize value);
    void setStyle(SwitcherStyle value);
    void setTitleFormat(TitleFormat value);
    void setShowBadges(bool value);
    void setPreviewSelected(bool value);
    void setAppearance(AppearanceMode value);
    void setShowWindowlessApps(bool value);
    void setOnePerApp(bool value);
    void setOnlySwitcherScreen(bool value);
    void setSortOrder(WindowSortOrder value);
    void setCursorFollowsFocus(bool value);
    // Any text is kept; a code that names no interface language follows the system.
    void setLanguageCode(std::string value);
    void setScreenMode(ScreenMode value);
    void setShowDelayMs(std::int64_t value);
    void setShowKeyHints(bool value);
    void setShowMenuBarIcon(bool value);
    void setExcludedBundleIDs(std::vector<std::string> value);

    ShortcutConfig shortcutConfig() const;
    // The all-windows shortcut as the wording writes it: "⌥Tab", "Alt+Tab".
    std::string shortcutLabel() const;
    WindowFilter windowFilter(std::optional<AppIdentity> onlyApp) const;

    // A settings file with all 27 settings as the store holds them (texts that `load()` would not
    // recognise included). Absent when the file cannot be written: a stored text that is not
    // valid UTF-8.
    std::optional<std::string> exportData() const;
    // Stores every valid value of the file and rereads the settings; values that do not fit are
    // skipped, and both key codes are kept when the file would make them equal. A file that is not
    // a settings file changes nothing.
    std::optional<SettingsFile::ReadError> importData(std::string_view data);

private:
    template<typename T> void assign(T& field, T value, std::string_view key);
    void notifyObservers();
    // Writes the new value and tells the shell, except while loading.
    void persist(std::string_view key, DefaultsValue value);

    std::shared_ptr<DefaultsStore> m_defaults;
    std::vector<std::string> m_preferredLanguages;
    bool m_isLoading = false;
    PreferenceValues m_values;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_nextObserverID = 1;
};

} // namespace velmora
