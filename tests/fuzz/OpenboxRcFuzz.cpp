// Fuzzes the rc.xml editor: taking the switching keybinds out and putting them back never
// crashes, and a file from which nothing was taken comes back unchanged.
#include "platform/x11/OpenboxKeybinds.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::x11;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string actions[] = {"NextWindow", "PreviousWindow"};
    const OpenboxKeybinds::Removal removal = OpenboxKeybinds::remove(text, actions);
    if (removal.keybinds.empty() && removal.text != text)
        std::abort();
    (void)OpenboxKeybinds::reinsert(removal.text, removal.keybinds);
    return 0;
}
