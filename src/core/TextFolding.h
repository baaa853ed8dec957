// Locale-free folding of text for comparisons that ignore case, accents and character width.
#pragma once

#include <string>
#include <string_view>

namespace velmora::TextFolding {

// The comparison form of UTF-8 text: canonically composed (NFC), full-width and half-width forms
// replaced by their ordinary forms, case-folded, and stripped of non-spacing marks. Precomposed
// Hangul syllables and Hangul compatibility jamo come through unchanged. Invalid UTF-8 sequences
// become U+FFFD. Safe to call from any thread.
std::string fold(std::string_view utf8);

} // namespace velmora::TextFolding
