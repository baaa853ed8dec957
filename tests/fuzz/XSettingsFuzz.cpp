// Fuzzes the reader of the XSETTINGS data a settings daemon publishes.
#include "platform/x11/Icons.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)velmora::x11::xsettingsString(text, "Net/IconThemeName");
    return 0;
}
