// Folding through ICU normalisation, case folding and character properties, with an ASCII shortcut.
#include "core/TextFolding.h"

#include "core/Utf8.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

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

bool isWidthForm(UChar32 c) {
    const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return type == U_DT_WIDE || type == U_DT_NARROW;
}

// Width forms replaced by their ordinary forms, then everything canonically decomposed without its
// non-spacing marks. Only the <wide> and <narrow> compatibility mappings apply: the others would
// also turn Hangul compatibility jamo into conjoining jamo, which the Korean matching must not see.
icu::UnicodeString withoutWidthFormsAndMarks(const icu::UnicodeString& text, const Normalizers& n) {
    icu::UnicodeString result;
    icu::UnicodeString ordinary;
    icu::UnicodeString decomposed;
    const auto appendWithoutMarks = [&](UChar32 c) {
        if (n.nfd->getDecomposition(c, decomposed)) {
            for (int32_t i = 0; i < decomposed.length();) {
                const UChar32 part = decomposed.char32At(i);
                i += U16_LENGTH(part);
                if (u_charType(part) != U_NON_SPACING_MARK)
                    result.append(part);
            }
        } else if (u_charType(c) != U_NON_SPACING_MARK) {
            result.append(c);
        }
    };
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (isWidthForm(c) && n.nfkc->getRawDecomposition(c, ordinary)) {
            for (int32_t k = 0; k < ordinary.length();) {
                const UChar32 part = ordinary.char32At(k);
                k += U16_LENGTH(part);
                appendWithoutMarks(part);
            }
        } else {
            appendWithoutMarks(c);
        }
    }
    return result;
}

} // namespace

std::string fold(std::string_view utf8) {
    const Normalizers& n = normalizers();
    if (Utf8::isASCII(utf8) || !n.isComplete()) {
        std::string result(utf8);
        std::transform(result.begin(), result.end(), result.begin(), asciiLower);
        return result;
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = n.nfc->normalize(Utf8::toUnicode(utf8), status);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    // Composing again after the marks are gone keeps Hangul syllables whole.
    text = n.nfc->normalize(withoutWidthFormsAndMarks(text, n), status);

    std::string result;
    if (U_SUCCESS(status))
        text.toUTF8String(result);
    return result;
}

} // namespace velmora::TextFolding
