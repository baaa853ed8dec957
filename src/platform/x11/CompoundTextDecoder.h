// COMPOUND_TEXT, the ISO 2022 encoding in which older X clients (xterm, xclock, Motif programs)
// set their titles when these do not fit in Latin-1, decoded to UTF-8 by Xlib's converters.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct _XDisplay;

namespace velmora::x11 {

// Xlib's converters need a display of their own (they name encodings by atoms): it opens on the
// first text to decode and stays open. Safe to use from several threads.
class CompoundTextDecoder {
public:
    // An empty name means $DISPLAY.
    explicit CompoundTextDecoder(std::string displayName);
    ~CompoundTextDecoder();
    CompoundTextDecoder(const CompoundTextDecoder&) = delete;
    CompoundTextDecoder& operator=(const CompoundTextDecoder&) = delete;

    // The text as UTF-8, characters Xlib cannot convert as '?'; absent when it converts nothing
    // (a malformed escape sequence, or no display).
    std::optional<std::string> toUtf8(std::string_view compoundText) const;

private:
    // The display, opened on first use; null when it cannot be opened.
    _XDisplay* display() const;

    std::string m_displayName;
    mutable std::mutex m_mutex;
    mutable bool m_hasOpened = false;
    mutable _XDisplay* m_display = nullptr;
    mutable unsigned long m_compoundTextAtom = 0;
};

} // namespace velmora::x11
