#include "core/TextFolding.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velmora::TextFolding {

namespace {

// ICU hands out its normalisers as immutable singletons, which are safe to share across threads.
struct Normalizers {
    const icu::Normalizer2* nfc = nullptr;
    const icu::Normalizer2* nfd = nullptr;
    const icu::Normalizer2* nfkc = nullptr;

    bool isComplete() const { return nfc && nfd && nfkc; }
};

const Normalizers& normalizers() {
    static const Normalizers instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        Normalizers result;
        result.nfc = icu::Normalizer2::getNFCInstance(status);
        result.nfd = icu::Normalizer2::getNFDInstance(status);
        result.nfkc = icu::Normalizer2::getNFKCInstance(status);
        return U_SUCCESS(status) ? result : Normalizers {};
    }();
    return instance;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only the <wide> and <narrow> compatibility mappings: the other compatibility mappings would also
// turn Hangul compatibility jamo into conjoining jamo, which the Korean matching must not see.
icu::UnicodeString foldWidth(const icu::UnicodeString& text, const icu::Normalizer2& nfkc) {
    icu::UnicodeString result;
    icu::UnicodeString ordinary;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkc.getRawDecomposition(c, ordinary))
            result.append(ordinary);
        else
            result.append(c);
    }
    return result;
}

icu::UnicodeString withoutNonSpacingMarks(const icu::UnicodeString& decomposed) {
    icu::UnicodeString result;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK)
            result.append(c);
    }
    return result;
}

} // namespace

std::string fold(std::string_view utf8) {
    const Normalizers& n = normalizers();
    // ASCII needs none of the Unicode steps, and most window titles are ASCII.
    if (isAscii(utf8) || !n.isComplete()) {
        std::string result(utf8);
        std::transform(result.begin(), result.end(), result.begin(), asciiLower);
        return result;
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = n.nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))),
        status);
    text = foldWidth(text, *n.nfkc);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    // Accents come off after canonical decomposition; composing again keeps Hangul syllables whole.
    text = n.nfc->normalize(withoutNonSpacingMarks(n.nfd->normalize(text, status)), status);

    std::string result;
    if (U_SUCCESS(status))
        text.toUTF8String(result);
    return result;
}

} // namespace velmora::TextFolding
