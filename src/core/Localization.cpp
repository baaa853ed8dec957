// Language codes and names, the choice of the interface language, and the text lookup.
#include "core/Localization.h"

#include "core/TranslationTables.h"

#include <algorithm>
#include <atomic>

namespace velmora {

namespace {

// Ties each interface language to its stored code and its own name in one table, which the
// conversions between them search. Choosing a language tries the saved code exactly, then matches
// the preferred tags loosely, and ends at English. Text lookup reads a process-wide wording first,
// which may swap the Korean and English pair for a desktop-specific one. Korean is then returned
// directly, while the English text serves as the key into the other languages' tables.
struct LanguageNames {
    AppLanguage language;
    std::string_view raw;
    std::string_view native;
};

// The size follows allAppLanguages, so a surplus row does not compile, but a forgotten one would
// silently become an empty row.
constexpr std::array<LanguageNames, allAppLanguages.size()> languageNames {{
    {AppLanguage::korean, "ko", "한국어"},
    {AppLanguage::english, "en", "English"},
    {AppLanguage::japanese, "ja", "日本語"},
    {AppLanguage::chineseSimplified, "zh-Hans", "简体中文"},
    {AppLanguage::chineseTraditional, "zh-Hant", "繁體中文"},
    {AppLanguage::german, "de", "Deutsch"},
    {AppLanguage::french, "fr", "Français"},
    {AppLanguage::spanish, "es", "Español"},
}};

// The search result is dereferenced unchecked, so every AppLanguage value must have its row in the
// table.
const LanguageNames& namesOf(AppLanguage language) {
    return *std::ranges::find(languageNames, language, &LanguageNames::language);
}

std::string asciiLowercase(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// The first non-empty piece between hyphens, so that a leading "-" is skipped.
std::string_view primarySubtag(std::string_view tag) {
    const auto start = tag.find_first_not_of('-');
    if (start == std::string_view::npos)
        return {};
    tag.remove_prefix(start);
    // Without a further hyphen, find gives npos and substr keeps the whole rest: "de-at" gives
    // "de", "fr" stays "fr".
    return tag.substr(0, tag.find('-'));
}

} // namespace

std::string_view rawValue(AppLanguage language) {
    return namesOf(language).raw;
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw) {
    const auto found = std::ranges::find(languageNames, raw, &LanguageNames::raw);
    if (found == languageNames.end())
        return std::nullopt;
    return found->language;
}

std::string_view nativeName(AppLanguage language) {
    return namesOf(language).native;
}

std::optional<AppLanguage> matchAppLanguage(std::string_view tag) {
    const std::string lower = asciiLowercase(tag);
    // This view and the subtag cut from it point into `lower`, which must outlive them.
    const std::string_view view = lower;
    if (view.starts_with("zh")) {
        // A region suffix wins over the script subtag: zh-Hans-HK is traditional.
        const bool traditional = view.find("hant") != std::string_view::npos || view.ends_with("-tw")
            || view.ends_with("-hk") || view.ends_with("-mo");
        // "zh-TW" becomes traditional through its region; plain "zh" and "zh-CN" fall to
        // simplified.
        return traditional ? AppLanguage::chineseTraditional : AppLanguage::chineseSimplified;
    }
    const std::string_view primary = primarySubtag(view);
    for (const LanguageNames& names : languageNames) {
        // Chinese was settled above, and a lowercased primary subtag could never equal "zh-Hans"
        // or "zh-Hant" anyway.
        if (names.language == AppLanguage::chineseSimplified
            || names.language == AppLanguage::chineseTraditional)
            continue;
        if (names.raw == primary)
            return names.language;
    }
    return std::nullopt;
}

AppLanguage resolveAppLanguage(
    std::optional<std::string_view> chosen, std::span<const std::string> preferred) {
    if (chosen) {
        // An unknown code is no error; it falls through to the preferred tags.
        if (const auto language = appLanguageFromRawValue(*chosen))
            return *language;
    }
    for (const std::string& tag : preferred) {
        if (const auto language = matchAppLanguage(tag))
            return *language;
    }
    return AppLanguage::english;
}

namespace Translations {

namespace {

std::atomic<Wording>& currentWording() {
    static std::atomic<Wording> wording {Wording::macOS};
    return wording;
}

} // namespace

void setWording(Wording wording) {
    // Relaxed order is enough because the wording stands alone and publishes no other data.
    currentWording().store(wording, std::memory_order_relaxed);
}

Wording wording() {
    return currentWording().load(std::memory_order_relaxed);
}

std::string text(std::string_view korean, std::string_view english, AppLanguage language) {
    // Read once, so that both checks below see the same wording even if another thread changes it
    // meanwhile.
    const Wording current = wording();
    const UiText* counterpart
        = current == Wording::waylandDesktop ? WaylandTexts::replacing(english) : nullptr;
    if (!counterpart && isLinuxWording(current))
        counterpart = LinuxTexts::replacing(english);
    // The swap comes before the table lookup, so translations of a replaced text must be keyed by
    // the counterpart's English.
    if (counterpart) {
        korean = counterpart->korean;
        english = counterpart->english;
    }
    if (language == AppLanguage::korean)
        return std::string(korean);
    const Table* table = tableFor(language);
    if (!table)
        return std::string(english);
    const auto found = table->find(english);
    return std::string(found != table->end() ? found->second : english);
}

std::string text(const UiText& uiText, AppLanguage language) {
    return text(uiText.korean, uiText.english, language);
}

std::string fill(std::string_view pattern, std::string_view argument) {
    constexpr std::string_view placeholder = "%@";
    std::string filled;
    // Only the remaining pattern is searched, so a "%@" inside the argument stays as it is. "%@ /
    // %@" with "2" gives "2 / 2".
    for (auto at = pattern.find(placeholder); at != std::string_view::npos; at = pattern.find(placeholder)) {
        filled.append(pattern.substr(0, at)).append(argument);
        pattern.remove_prefix(at + placeholder.size());
    }
    return filled.append(pattern);
}

} // namespace Translations

} // namespace velmora
