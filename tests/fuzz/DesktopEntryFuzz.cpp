// Fuzzes the desktop-entry parser and the splitting of its Exec line.
#include "platform/x11/DesktopEntries.h"

#include <string_view>

// The locale list is static, so it is built on the first input and reused for later ones; the
// helpers run solely on text that parsed into an entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::x11;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::vector<std::string> locales = localeCandidates("de_DE.UTF-8@euro");
    if (const auto entry
        = parseDesktopEntry(text, "fuzz.desktop", "/usr/share/applications/fuzz.desktop", locales)) {
        (void)execArguments(*entry);
        (void)executableName(*entry);
    }
    return 0;
}
