// Substring, initial-consonant and keystroke matching of search words, scalar by scalar over UTF-8.
#include "core/SearchMatcher.h"

#include "core/TextFolding.h"
#include "core/Utf8.h"

#include <array>
#include <optional>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace velmora::SearchMatcher {

namespace {

constexpr char32_t firstSyllable = 0xAC00;
constexpr char32_t lastSyllable = 0xD7A3;
constexpr char32_t firstJamo = 0x3131;
constexpr char32_t lastConsonantJamo = 0x314E;
constexpr char32_t lastJamo = 0x3163;
constexpr int syllablesPerInitial = 588;
constexpr int finalsPerMedial = 28;

// Keys of the Korean 2-set layout. Letters that need Shift share the key of their plain partner;
// compound letters are the two keys typed in sequence.
constexpr std::array<std::string_view, 19> initialKeys {
    "r", "r", "s", "e", "e", "f", "a", "q", "q", "t", "t", "d", "w", "w", "c", "z", "x", "v", "g"};

constexpr std::array<std::string_view, 21> medialKeys {"k", "o", "i", "o", "j", "p", "u", "p", "h", "hk",
    "ho", "hl", "y", "n", "nj", "np", "nl", "b", "m", "ml", "l"};

constexpr std::array<std::string_view, 28> finalKeys {"", "r", "r", "rt", "s", "sw", "sg", "e", "f", "fr",
    "fa", "fq", "ft", "fx", "fv", "fg", "a", "q", "qt", "t", "t", "d", "w", "c", "z", "x", "v", "g"};

// U+3131 to U+3163: the 30 consonants in code-point order, then the vowels as in `medialKeys`.
constexpr std::array<std::string_view, 51> compatibilityKeys {"r", "r", "rt", "s", "sw", "sg", "e", "e", "f",
    "fr", "fa", "fq", "ft", "fx", "fv", "fg", "a", "q", "q", "qt", "t", "t", "d", "w", "w", "c", "z", "x",
    "v", "g", "k", "o", "i", "o", "j", "p", "u", "p", "h", "hk", "ho", "hl", "y", "n", "nj", "np", "nl", "b",
    "m", "ml", "l"};

// The compatibility jamo of each initial consonant, indexed like `initialKeys`.
constexpr std::array<char32_t, 19> choseongTable {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
    0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

static_assert(compatibilityKeys.size() == lastJamo - firstJamo + 1);

bool isSyllable(UChar32 c) {
    return c >= static_cast<UChar32>(firstSyllable) && c <= static_cast<UChar32>(lastSyllable);
}

bool isJamo(UChar32 c) {
    return c >= static_cast<UChar32>(firstJamo) && c <= static_cast<UChar32>(lastJamo);
}

void appendUtf8(std::string& out, UChar32 c) {
    std::array<uint8_t, U8_MAX_LENGTH> buffer {};
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer.data(), length, c);
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
}

std::vector<std::string_view> words(std::string_view query) {
    std::vector<std::string_view> result;
    size_t wordStart = 0;
    size_t offset = 0;
    Utf8::forEachScalar(query, [&](UChar32 c, std::string_view bytes) {
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (offset > wordStart)
                result.push_back(query.substr(wordStart, offset - wordStart));
            wordStart = offset + bytes.size();
        }
        offset += bytes.size();
    });
    if (offset > wordStart)
        result.push_back(query.substr(wordStart));
    return result;
}

size_t scalarCount(std::string_view text) {
    size_t count = 0;
    Utf8::forEachScalar(text, [&](UChar32, std::string_view) { ++count; });
    return count;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

} // namespace

std::string choseong(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    Utf8::forEachScalar(text, [&](UChar32 c, std::string_view bytes) {
        if (isSyllable(c))
            appendUtf8(result,
                static_cast<UChar32>(
                    choseongTable[(static_cast<size_t>(c) - firstSyllable) / syllablesPerInitial]));
        else
            result.append(bytes);
    });
    return result;
}

std::string keystrokes(std::string_view text) {
    std::string result;
    result.reserve(text.size() * 2);
    Utf8::forEachScalar(text, [&](UChar32 c, std::string_view bytes) {
        if (isSyllable(c)) {
            const auto index = static_cast<size_t>(c) - firstSyllable;
            result.append(initialKeys[index / syllablesPerInitial]);
            result.append(medialKeys[index % syllablesPerInitial / finalsPerMedial]);
            result.append(finalKeys[index % finalsPerMedial]);
        } else if (isJamo(c)) {
            result.append(compatibilityKeys[static_cast<size_t>(c) - firstJamo]);
        } else {
            result.append(bytes);
        }
    });
    return result;
}

bool isChoseongOnly(std::string_view word) {
    bool onlyConsonants = !word.empty();
    Utf8::forEachScalar(word, [&](UChar32 c, std::string_view) {
        onlyConsonants = onlyConsonants && c >= static_cast<UChar32>(firstJamo)
            && c <= static_cast<UChar32>(lastConsonantJamo);
    });
    return onlyConsonants;
}

bool matches(std::string_view query, std::string_view appName, std::string_view title) {
    const std::vector<std::string_view> queryWords = words(query);
    if (queryWords.empty())
        return true;

    std::string joined;
    joined.reserve(appName.size() + 1 + title.size());
    joined.append(appName).append(" ").append(title);
    const std::string haystack = TextFolding::fold(joined);
    // Both derived forms are costly and most queries never need them.
    std::optional<std::string> haystackChoseong;
    std::optional<std::string> haystackKeystrokes;

    for (const std::string_view rawWord : queryWords) {
        const std::string word = TextFolding::fold(rawWord);
        if (contains(haystack, word))
            continue;
        if (isChoseongOnly(word)) {
            if (!haystackChoseong)
                haystackChoseong = choseong(haystack);
            if (contains(*haystackChoseong, word))
                continue;
        }
        // A single key would match nearly every window.
        const std::string wordKeys = keystrokes(word);
        if (scalarCount(wordKeys) < 2)
            return false;
        if (!haystackKeystrokes)
            haystackKeystrokes = keystrokes(haystack);
        if (!contains(*haystackKeystrokes, wordKeys))
            return false;
    }
    return true;
}

} // namespace velmora::SearchMatcher
