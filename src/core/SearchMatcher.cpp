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

// Finds each query word in a window's folded text, in its initial consonants or in its 2-set keys.
// Hangul is taken apart by arithmetic on code points, and the tables below turn the resulting
// indices into jamo or Latin keys. Both sides are folded first and the other forms derived from
// that, so they stay comparable. The prepared and the one-shot matching share matchesWords and
// differ only in when a window's derived forms are computed.
constexpr char32_t firstSyllable = 0xAC00;
constexpr char32_t lastSyllable = 0xD7A3;
constexpr char32_t firstJamo = 0x3131;
constexpr char32_t lastConsonantJamo = 0x314E;
constexpr char32_t lastJamo = 0x3163;
// Each initial consonant covers 21 vowels times 28 finals, which is 588 consecutive syllables.
constexpr int syllablesPerInitial = 588;
constexpr int finalsPerMedial = 28;

// Keys of the Korean 2-set layout. Letters that need Shift share the key of their plain partner;
// compound letters are the two keys typed in sequence.
constexpr std::array<std::string_view, 19> initialKeys {
    "r", "r", "s", "e", "e", "f", "a", "q", "q", "t", "t", "d", "w", "w", "c", "z", "x", "v", "g"};

constexpr std::array<std::string_view, 21> medialKeys {"k", "o", "i", "o", "j", "p", "u", "p", "h", "hk",
    "ho", "hl", "y", "n", "nj", "np", "nl", "b", "m", "ml", "l"};

// Entry 0 is empty because a syllable without a final consonant has final index 0.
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

// The table is indexed by distance from U+3131, so it needs one entry for each code point up to
// U+3163, 51 in all.
static_assert(compatibilityKeys.size() == lastJamo - firstJamo + 1);

bool isSyllable(UChar32 c) {
    return c >= static_cast<UChar32>(firstSyllable) && c <= static_cast<UChar32>(lastSyllable);
}

bool isJamo(UChar32 c) {
    return c >= static_cast<UChar32>(firstJamo) && c <= static_cast<UChar32>(lastJamo);
}

// The macro checks neither the code point nor the space, so `c` must be a valid scalar; the buffer
// holds the longest UTF-8 sequence.
void appendUtf8(std::string& out, UChar32 c) {
    std::array<uint8_t, U8_MAX_LENGTH> buffer {};
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer.data(), length, c);
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
}

// The returned views point into `query`, whose bytes must outlive them. Leading, trailing and
// repeated white space yields no empty words.
std::vector<std::string_view> words(std::string_view query) {
    std::vector<std::string_view> result;
    size_t wordStart = 0;
    size_t offset = 0;
    Utf8::forEachScalar(query, [&](UChar32 c, std::string_view bytes) {
        // A negative value is no code point, so it never separates words and its bytes stay in the
        // current one.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (offset > wordStart)
                result.push_back(query.substr(wordStart, offset - wordStart));
            wordStart = offset + bytes.size();
        }
        offset += bytes.size();
    });
    // The last word has no white space after it to close it, so it is added here.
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

// Division by 588 gives the initial's index: 한 (U+D55C) lies 10588 after U+AC00, and 10588 / 588
// is 18, the entry for ㅎ. Lone jamo and other text are copied, so "한글 a" becomes "ㅎㄱ a".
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
            // For 한 the index is 10588: initial 18 is "g", the remainder 4 gives vowel 0, "k", and
            // 10588 % 28 gives final 4, "s", so the keys are "gks".
            const auto index = static_cast<size_t>(c) - firstSyllable;
            result.append(initialKeys[index / syllablesPerInitial]);
            result.append(medialKeys[index % syllablesPerInitial / finalsPerMedial]);
            // The whole index can be used here because 588 is a multiple of 28, so the initial
            // drops out of the remainder.
            result.append(finalKeys[index % finalsPerMedial]);
        } else if (isJamo(c)) {
            result.append(compatibilityKeys[static_cast<size_t>(c) - firstJamo]);
        } else {
            // Latin letters already stand for their own keys, which lets a typed "gks" meet 한 in a
            // title.
            result.append(bytes);
        }
    });
    return result;
}

bool isChoseongOnly(std::string_view word) {
    // The loop never runs for an empty word, so the answer for it has to be set here.
    bool onlyConsonants = !word.empty();
    Utf8::forEachScalar(word, [&](UChar32 c, std::string_view) {
        onlyConsonants = onlyConsonants && c >= static_cast<UChar32>(firstJamo)
            && c <= static_cast<UChar32>(lastConsonantJamo);
    });
    return onlyConsonants;
}

namespace {

// `choseongOf` and `keystrokesOf` give the derived forms of `folded`; they are asked only for the
// words that need them.
template<class ChoseongOf, class KeystrokesOf>
bool matchesWords(const PreparedQuery& query, std::string_view folded, ChoseongOf&& choseongOf,
    KeystrokesOf&& keystrokesOf) {
    // A word passes on the first test that succeeds, and one word failing all of them rejects the
    // window. The plain substring test goes first since it needs no derived form. Without words
    // the result is true.
    for (const PreparedQuery::Word& word : query.words) {
        if (contains(folded, word.folded))
            continue;
        if (word.isChoseongOnly && contains(choseongOf(), word.folded))
            continue;
        if (!word.keystrokes || !contains(keystrokesOf(), *word.keystrokes))
            return false;
    }
    return true;
}

// The space keeps a query word, which was split at white space, from matching across the end of
// the name and the start of the title.
std::string joinedAndFolded(std::string_view appName, std::string_view title) {
    std::string joined;
    joined.reserve(appName.size() + 1 + title.size());
    joined.append(appName).append(" ").append(title);
    return TextFolding::fold(joined);
}

} // namespace

PreparedQuery prepareQuery(std::string_view query) {
    PreparedQuery prepared;
    for (const std::string_view rawWord : words(query)) {
        PreparedQuery::Word word;
        word.folded = TextFolding::fold(rawWord);
        word.isChoseongOnly = isChoseongOnly(word.folded);
        std::string keys = keystrokes(word.folded);
        // Keys are counted, not typed letters: "ㅏ" is the one key "k" and gets no keystroke form,
        // while "ㄳ" gives "rt" and "가" gives "rk", so both keep theirs.
        if (scalarCount(keys) >= 2)
            word.keystrokes = std::move(keys);
        prepared.words.push_back(std::move(word));
    }
    return prepared;
}

PreparedText prepare(std::string_view appName, std::string_view title) {
    PreparedText prepared;
    prepared.folded = joinedAndFolded(appName, title);
    // Both derived forms are built from the folded text, as on the query's side, so folding must
    // come first.
    prepared.choseong = choseong(prepared.folded);
    prepared.keystrokes = keystrokes(prepared.folded);
    return prepared;
}

// The callbacks only hand out the stored forms, so nothing is derived again for each query.
bool matches(const PreparedQuery& query, const PreparedText& text) {
    return matchesWords(
        query, text.folded, [&]() -> const std::string& { return text.choseong; },
        [&]() -> const std::string& { return text.keystrokes; });
}

bool matches(std::string_view query, std::string_view appName, std::string_view title) {
    const PreparedQuery prepared = prepareQuery(query);
    // Returning early gives the same answer as matchesWords would, without folding the window's
    // texts.
    if (prepared.words.empty())
        return true;
    const std::string haystack = joinedAndFolded(appName, title);
    // Both derived forms are costly and most queries never need them.
    std::optional<std::string> haystackChoseong;
    // These live outside the callbacks so that a form derived for one word is reused for the next.
    // Once filled they are not reassigned, which keeps the returned references valid.
    std::optional<std::string> haystackKeystrokes;
    return matchesWords(
        prepared, haystack,
        [&]() -> const std::string& {
            if (!haystackChoseong)
                haystackChoseong = choseong(haystack);
            return *haystackChoseong;
        },
        [&]() -> const std::string& {
            if (!haystackKeystrokes)
                haystackKeystrokes = keystrokes(haystack);
            return *haystackKeystrokes;
        });
}

} // namespace velmora::SearchMatcher
