// COMPOUND_TEXT, the ISO 2022 encoding in which older X clients (xterm, xclock, Motif programs)
// set their titles when these do not fit in Latin-1, decoded to UTF-8 by Xlib's converters.
#include "platform/x11/CompoundTextDecoder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::x11 {

namespace {

// Xlib's default handler of a lost connection ends the process; the backend notices a server
// that went away on its own connection and shuts down in order, so this one only returns.
void ignoreLostConnection(Display*, void*) {
}

} // namespace

CompoundTextDecoder::CompoundTextDecoder(std::string displayName)
    : m_displayName(std::move(displayName)) {
}

CompoundTextDecoder::~CompoundTextDecoder() {
    if (m_display)
        XCloseDisplay(m_display);
}

Display* CompoundTextDecoder::display() const {
    if (m_hasOpened)
        return m_display;
    m_hasOpened = true;
    m_display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
    if (!m_display)
        return nullptr;
    XSetIOErrorExitHandler(m_display, ignoreLostConnection, nullptr);
    // The converters compare the property's encoding with these atoms: interned now, Xlib answers
    // them from its cache later, so decoding makes no round trips.
    XInternAtom(m_display, "UTF8_STRING", False);
    m_compoundTextAtom = XInternAtom(m_display, "COMPOUND_TEXT", False);
    return m_display;
}

std::optional<std::string> CompoundTextDecoder::toUtf8(std::string_view compoundText) const {
    if (compoundText.empty())
        return std::string();
    const std::lock_guard lock(m_mutex);
    Display* const display = this->display();
    if (!display)
        return std::nullopt;
    std::string bytes(compoundText);
    XTextProperty property {reinterpret_cast<unsigned char*>(bytes.data()), m_compoundTextAtom, 8,
        static_cast<unsigned long>(bytes.size())};
    char** list = nullptr;
    int count = 0;
    // Success, or the number of characters that had no conversion (and became a default string).
    const int result = Xutf8TextPropertyToTextList(display, &property, &list, &count);
    if (result < 0 || !list)
        return std::nullopt;
    std::optional<std::string> text;
    if (count > 0)
        text = list[0];
    XFreeStringList(list);
    return text;
}

} // namespace velmora::x11
