#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MemoryStream.h"
#include "zelImage.h"

namespace zeltest {

// A decoder record over an in-memory file, destroyed with the object.
class OpenImage {
public:
    explicit OpenImage(std::vector<uint8_t> file, bool outputBgra32 = true);
    ~OpenImage() { zelDestroyDecoder(&record); }
    OpenImage(const OpenImage &) = delete;
    OpenImage &operator=(const OpenImage &) = delete;

    bool ok() const { return opened; }
    // Reads the active frame into `pixels` at width x bytesPerPixel stride.
    bool ReadFrame(uint32_t bytesPerPixel = 4);

    MemoryStream file;
    zelDecoder record;
    zelImageFrame frame;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
    bool opened = false;
};

// Reads back a 32-bit BGRA pixel from a buffer laid out at `stride`.
inline uint32_t PixelAt(const std::vector<uint8_t> &pixels, int32_t stride, uint32_t x, uint32_t y)
{
    const uint8_t *p = pixels.data() + static_cast<size_t>(y) * stride + x * 4u;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace zeltest
