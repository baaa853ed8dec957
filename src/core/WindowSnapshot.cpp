// Window titles, the switcher's visibility filter and the acceptance rule for accessibility windows.
#include "core/WindowSnapshot.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace velmora {

namespace {

// A negative code point marks bytes that are not valid UTF-8; they are kept as text.
bool isWhitespaceOrNewline(UChar32 c) {
    if (c < 0)
        return false;
    // Tab, line feed, carriage return and U+0085 are control characters by category, so the switch
    // below would not catch them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    // The separator categories take in the no-break space U+00A0 and the ideographic space U+3000.
    // The zero-width space U+200B is a format character and stays as text.
    switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

// ICU owns the returned instance, so callers must not delete it. Null means the normaliser could
// not be loaded.
const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

bool isNFC(const icu::Normalizer2& normalizer, std::string_view text) {
    if (Utf8::isASCII(text))
        return true;
    UErrorCode status = U_ZERO_ERROR;
    // A failed check reads as "not composed", which sends `canonicallyEqual` on to full
    // normalisation instead of an early "different".
    return normalizer.isNormalizedUTF8(Utf8::piece(text), status) && U_SUCCESS(status);
}

std::optional<std::string> nfc(const icu::Normalizer2& normalizer, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::string result;
    // The text's size is only a capacity hint; the composed form may be shorter or longer.
    icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
    normalizer.normalizeUTF8(0, Utf8::piece(text), sink, nullptr, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return result;
}

// The platform compares text by canonical equivalence. Texts already in composed form (ASCII always
// is) are canonically equal only when identical, which keeps the usual case free of normalisation.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    const icu::Normalizer2* normalizer = nfcNormalizer();
    // The bytes are known to differ here, so without a normaliser, or with both texts composed,
    // the answer is already no.
    if (!normalizer || (isNFC(*normalizer, a) && isNFC(*normalizer, b)))
        return false;
    // "é" may arrive as C3 A9 or as "e" plus U+0301 (65 CC 81). The second is not composed, so
    // both are normalised to C3 A9 and match. If either normalisation fails, the texts count as
    // different.
    const std::optional<std::string> na = nfc(*normalizer, a);
    const std::optional<std::string> nb = nfc(*normalizer, b);
    return na && nb && *na == *nb;
}

bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent values are equal, but an absent value differs from an empty string.
    if (!a || !b)
        return !a && !b;
    return canonicallyEqual(*a, *b);
}

} // namespace

// The result is a view into `text`, so the caller must keep the underlying characters alive.
std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::optional<std::size_t> start;
    std::size_t end = 0;
    std::size_t offset = 0;
    Utf8::forEachScalar(text, [&](UChar32 c, std::string_view bytes) {
        if (!isWhitespaceOrNewline(c)) {
            // `start` is optional because 0 is a valid first position and could not also mean that
            // no text was found.
            if (!start)
                start = offset;
            // `end` moves past every visible scalar, so inner white space survives: " a b " gives
            // start 1 and end 4, hence "a b".
            end = offset + bytes.size();
        }
        // Offsets count bytes, not scalars. They stay right because malformed sequences are
        // visited with their bytes too.
        offset += bytes.size();
    });
    if (!start)
        return text.substr(text.size());
    return text.substr(*start, end - *start);
}

std::string_view rawValue(TitleFormat format) {
    switch (format) {
    case TitleFormat::automatic:
        return "automatic";
    case TitleFormat::windowTitle:
        return "windowTitle";
    case TitleFormat::appAndTitle:
        return "appAndTitle";
    case TitleFormat::appName:
        return "appName";
    }
    return {};
}

std::optional<TitleFormat> titleFormatFromRawValue(std::string_view raw) {
    // Searching through `rawValue` keeps both directions in step; a new format must also join
    // `allTitleFormats` to be found here.
    for (TitleFormat format : allTitleFormats) {
        if (rawValue(format) == raw)
            return format;
    }
    return std::nullopt;
}

std::string WindowSnapshot::displayTitle() const {
    const std::string_view trimmed = trimWhitespaceAndNewlines(title);
    return trimmed.empty() ? appName : std::string(trimmed);
}

// Whether the title already names the application as one of its dash-separated ends, as most
// X11 applications do ("notes.txt — Editor", "Editor - notes.txt").
static bool titleNamesApplication(std::string_view title, std::string_view appName) {
    for (std::string_view separator : {" \u2014 ", " \u2013 ", " - "}) {
        // The last separator bounds the ending name and the first bounds the leading one, so "a -
        // b - Editor" and "Editor - a - b" both name "Editor".
        const std::size_t last = title.rfind(separator);
        if (last != std::string_view::npos
            && canonicallyEqual(title.substr(last + separator.size()), appName))
            return true;
        const std::size_t first = title.find(separator);
        if (first != std::string_view::npos && canonicallyEqual(title.substr(0, first), appName))
            return true;
    }
    return false;
}

std::string WindowSnapshot::fullName() const {
    const std::string shown = displayTitle();
    // An empty or blank title also ends here, because `displayTitle` then returns the application
    // name.
    if (canonicallyEqual(shown, appName))
        return appName;
    if (titleNamesApplication(shown, appName))
        return shown;
    return appName + " \u2014 " + shown;
}

std::string WindowSnapshot::label(TitleFormat format, bool compact) const {
    switch (format) {
    case TitleFormat::automatic:
        return compact ? fullName() : displayTitle();
    case TitleFormat::windowTitle:
        return displayTitle();
    case TitleFormat::appAndTitle:
        return fullName();
    case TitleFormat::appName:
        return appName;
    }
    return displayTitle();
}

bool operator==(const WindowSnapshot& a, const WindowSnapshot& b) {
    // The comparison is written out by hand, so a new field must be added here or changes to it go
    // unnoticed. `appKey` is compared byte for byte.
    return a.id == b.id && a.pid == b.pid && a.appKey == b.appKey
        && canonicallyEqualOptional(a.bundleID, b.bundleID) && canonicallyEqual(a.appName, b.appName)
        && canonicallyEqual(a.title, b.title) && a.isMinimized == b.isMinimized
        && a.isFullscreen == b.isFullscreen && a.isAppHidden == b.isAppHidden
        && a.isOnCurrentSpace == b.isOnCurrentSpace && a.isWindowless == b.isWindowless
        && a.desktopNumber == b.desktopNumber && a.focusTick == b.focusTick && a.zIndex == b.zIndex
        && a.frame == b.frame && a.canMinimize == b.canMinimize;
}

bool WindowFilter::accepts(const WindowSnapshot& snapshot) const {
    if (onlyApp && *onlyApp != snapshot.app())
        return false;
    if (snapshot.bundleID) {
        const std::string& bundleID = *snapshot.bundleID;
        // The set lookup matches identical bytes only; the scan after it finds entries that are
        // merely canonically equal.
        const bool isExcluded = excludedBundleIDs.contains(bundleID)
            || std::any_of(excludedBundleIDs.begin(), excludedBundleIDs.end(),
                [&](const std::string& excluded) { return canonicallyEqual(excluded, bundleID); });
        if (isExcluded)
            return false;
    }
    // Windowless entries are decided here, so the minimised, fullscreen and Space rules never
    // reach them.
    if (snapshot.isWindowless)
        return showWindowlessApps && (!snapshot.isAppHidden || showHiddenApps);
    // These refusals add up: a minimised window of a hidden application needs both choices
    // switched on.
    if (snapshot.isMinimized && !showMinimized)
        return false;
    if (snapshot.isAppHidden && !showHiddenApps)
        return false;
    if (snapshot.isFullscreen && !showFullscreen)
        return false;
    // Minimised windows and windows of hidden applications are reached through the Dock or by
    // unhiding, so their Space does not matter.
    return snapshot.isMinimized || snapshot.isAppHidden || snapshot.isOnCurrentSpace || showOtherSpaces;
}

namespace WindowAcceptance {

bool accepts(std::optional<std::string_view> role, std::optional<std::string_view> subrole, Size size,
    bool isMinimized, Size minimumStandardSize) {
    // A missing role passes here and can still be accepted through a standard or dialog subrole.
    if (role && !canonicallyEqual(*role, windowRole))
        return false;
    if (subrole) {
        // With the default minimum, 80 by 40 is accepted and 79 by 40 only when minimised.
        if (canonicallyEqual(*subrole, standardWindowSubrole))
            return isMinimized
                || (size.width >= minimumStandardSize.width && size.height >= minimumStandardSize.height);
        if (canonicallyEqual(*subrole, dialogSubrole))
            return isMinimized || (size.width >= 160 && size.height >= 80);
        // An empty or unknown subrole is treated like an absent one and goes on to the final size
        // test, where being minimised does not help. Any other subrole is refused.
        if (!subrole->empty() && !canonicallyEqual(*subrole, unknownSubrole))
            return false;
    }
    // Unclassified elements must prove themselves by being a window of a sizeable extent.
    return role.has_value() && size.width >= 300 && size.height >= 200;
}

} // namespace WindowAcceptance

} // namespace velmora
