// UTF-8 text handed to ICU: views of it as ICU strings, the ASCII shortcut and a walk over its scalars.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmora::Utf8 {

// ICU counts lengths in int32_t; window titles and names stay far below its limit.
inline icu::StringPiece piece(std::string_view text) {
    return {text.data(), static_cast<std::int32_t>(text.size())};
}

inline icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(piece(text));
}

// ASCII text needs none of the Unicode steps, and most window titles are ASCII.
inline bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls `visit(scalar, bytes)` for each scalar of the text in order; a malformed sequence comes as a
// negative scalar with its bytes, so the bytes of all calls together are the whole text.
template<typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    for (std::size_t next = 0; next < length;) {
        const std::size_t start = next;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        visit(c, text.substr(start, next - start));
    }
}

} // namespace velmora::Utf8
