// Whether a window matches the switcher's search text, with Korean initial-consonant and
// keyboard-layout matching on top of case-, accent- and width-blind substring search.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::SearchMatcher {

// True when every whitespace-separated word of `query` is found in "appName title": as a folded
// substring, as a run of Hangul initial consonants, or as the same keys on the Korean 2-set
// keyboard (Latin typed for Hangul or the reverse, two keys at least). A blank query matches.
bool matches(std::string_view query, std::string_view appName, std::string_view title);

// The same test split in two halves, so that a list searched keystroke after keystroke folds each
// window's texts once, not once per keystroke.

// A window's side: "appName title" folded, and its initial consonants and 2-set keys.
struct PreparedText {
    std::string folded;
    std::string choseong;
    std::string keystrokes;
};
PreparedText prepare(std::string_view appName, std::string_view title);

// The query's side: its folded words with what each needs for the two Korean rules.
struct PreparedQuery {
    struct Word {
        std::string folded;
        bool isChoseongOnly = false;
        // Absent when it is a single key, which would match nearly every window.
        std::optional<std::string> keystrokes;
    };
    std::vector<Word> words;
};
PreparedQuery prepareQuery(std::string_view query);

// Gives exactly what `matches` gives for the texts that were prepared.
bool matches(const PreparedQuery& query, const PreparedText& text);

// Building blocks of `matches`, on UTF-8 text.

// Each precomposed Hangul syllable replaced by its initial consonant as a compatibility jamo.
std::string choseong(std::string_view text);
// The Korean 2-set keys that type the text: Hangul syllables and compatibility jamo become
// lower-case Latin keys (Shift dropped), everything else is kept.
std::string keystrokes(std::string_view text);
// Not empty and made only of Hangul compatibility consonants (U+3131 to U+314E).
bool isChoseongOnly(std::string_view word);

} // namespace velmora::SearchMatcher
