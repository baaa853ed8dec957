// The interface languages, the rule that picks one, and the lookup of the text to show in it.
#pragma once

#include "core/KoreanTexts.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Whose words the interface uses for what differs between desktops: keys, workspaces, the tray, the
// built-in switcher, the permissions. The platform chooses once at start-up; the simulated desktop
// keeps the macOS words, so that both sets are tested. A Wayland desktop speaks as a Linux desktop
// except where X11's words (the X server, EWMH, Composite, the window manager) would be wrong: there
// it names the compositor and the protocols it offers.
enum class Wording { macOS, linuxDesktop, waylandDesktop };

// Whether keys, workspaces and the tray take a Linux desktop's words.
constexpr bool isLinuxWording(Wording wording) {
    return wording == Wording::linuxDesktop || wording == Wording::waylandDesktop;
}

enum class AppLanguage {
    korean,
    english,
    japanese,
    chineseSimplified,
    chineseTraditional,
    german,
    french,
    spanish
};

// In the order of the settings' language picker.
inline constexpr std::array allAppLanguages {AppLanguage::korean, AppLanguage::english, AppLanguage::japanese,
    AppLanguage::chineseSimplified, AppLanguage::chineseTraditional, AppLanguage::german, AppLanguage::french,
    AppLanguage::spanish};

// The stored code: "ko", "en", "ja", "zh-Hans", "zh-Hant", "de", "fr", "es".
std::string_view rawValue(AppLanguage language);
// Exact and case-sensitive: any other text, the empty one included, names no language.
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw);
// The language's name in itself, as the language picker shows it in every language.
std::string_view nativeName(AppLanguage language);

// The language of one preferred-language tag such as "de-AT" or "zh-Hant-TW", in any letter case;
// none when no supported language fits.
std::optional<AppLanguage> matchAppLanguage(std::string_view tag);

// The interface language: the chosen code when it is one of the raw values (the empty code means
// "follow the system"), else the first preferred tag, most preferred first, that matches; English
// when none does.
AppLanguage resolveAppLanguage(
    std::optional<std::string_view> chosen, std::span<const std::string> preferred);

namespace Translations {

// The wording every later lookup uses; macOS until set. Safe from any thread.
void setWording(Wording wording);
Wording wording();

// Korean and English are written at the place of use; the other languages look the English text
// up in their table and fall back to it when it has no entry. With a Linux wording, a text that has a
// Linux counterpart (LinuxTexts) is replaced by it first; with the Wayland wording, a Wayland
// counterpart (WaylandTexts) goes before that.
std::string text(std::string_view korean, std::string_view english, AppLanguage language);
std::string text(const UiText& uiText, AppLanguage language);

// Puts `argument` in place of every "%@" of a translated format text.
std::string fill(std::string_view pattern, std::string_view argument);

} // namespace Translations

} // namespace velmora
