// A bitmap as platforms hand it over: premultiplied 32-bit ARGB pixels, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

struct Image {
    int width = 0;
    int height = 0;
    // width × height pixels, each 0xAARRGGBB with premultiplied alpha (QImage's
    // Format_ARGB32_Premultiplied), row after row without padding.
    std::vector<std::uint32_t> pixels;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Image&, const Image&) = default;
};

} // namespace velmora
