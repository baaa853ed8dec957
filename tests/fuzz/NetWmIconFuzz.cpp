// Fuzzes the decoder of _NET_WM_ICON: any list of numbers a client sets gives an image of the
// asked size or none.
#include "platform/x11/Icons.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int wanted = 1 + data[0] % 128;
    std::vector<std::uint32_t> words((size - 1) / 4);
    std::memcpy(words.data(), data + 1, words.size() * 4);
    if (const auto image = velmora::x11::imageFromNetWmIcon(words, wanted)) {
        if (image->width <= 0 || image->height <= 0 || image->width > wanted || image->height > wanted)
            std::abort();
    }
    return 0;
}
