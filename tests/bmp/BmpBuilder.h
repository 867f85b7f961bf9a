#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Bytes.h"
#include "Decode.h"
#include "zelImage.h"

namespace bmptest {

// A bitmap file put together piece by piece: file header, information
// header (40 bytes, or longer for version 4 and 5 headers), whatever follows
// it (masks), colour table, then the pixel data as given.
struct BmpBuilder {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    uint32_t infoHeaderSize = 40;
    std::vector<uint8_t> masks;       // written right after the 40 header bytes
    std::vector<uint32_t> palette;    // 0x00RRGGBB entries, written as B, G, R, 0
    std::vector<uint8_t> pixelData;   // rows or RLE codes, as stored
    int64_t pixelOffset = -1;         // -1: right after the colour table

    BmpBuilder &Size(int32_t w, int32_t h) { width = w; height = h; return *this; }
    BmpBuilder &Bits(uint16_t b) { bits = b; return *this; }
    BmpBuilder &Compression(uint32_t c) { compression = c; return *this; }
    BmpBuilder &ColorsUsed(uint32_t n) { colorsUsed = n; return *this; }
    BmpBuilder &HeaderSize(uint32_t n) { infoHeaderSize = n; return *this; }
    BmpBuilder &Masks(uint32_t r, uint32_t g, uint32_t b)
    {
        masks = zeltest::Bytes().le32(r).le32(g).le32(b);
        return *this;
    }
    BmpBuilder &Palette(std::vector<uint32_t> entries) { palette = std::move(entries); return *this; }
    BmpBuilder &Pixels(std::vector<uint8_t> data) { pixelData = std::move(data); return *this; }
    BmpBuilder &Offset(int64_t offset) { pixelOffset = offset; return *this; }

    std::vector<uint8_t> Build() const
    {
        // Everything between the first 40 header bytes and the colour table:
        // masks, then the rest of a longer header.
        std::vector<uint8_t> afterHeader = masks;
        if (infoHeaderSize > 40 && afterHeader.size() < infoHeaderSize - 40)
            afterHeader.resize(infoHeaderSize - 40, 0);
        size_t tableStart = 54 + afterHeader.size();
        size_t dataStart = tableStart + palette.size() * 4;
        uint32_t offset = pixelOffset >= 0 ? static_cast<uint32_t>(pixelOffset) : static_cast<uint32_t>(dataStart);

        zeltest::Bytes b;
        b.text("BM").le32(static_cast<uint32_t>(dataStart + pixelData.size())).le16(0).le16(0).le32(offset);
        b.le32(infoHeaderSize).le32(static_cast<uint32_t>(width)).le32(static_cast<uint32_t>(height));
        b.le16(1).le16(bits).le32(compression).le32(0).le32(2835).le32(2835).le32(colorsUsed).le32(0);
        b.raw(afterHeader);
        for (uint32_t entry : palette)
            b.u8(entry).u8(entry >> 8).u8(entry >> 16).u8(0);
        if (pixelOffset >= 0 && b.size() < static_cast<size_t>(pixelOffset))
            b.fill(static_cast<size_t>(pixelOffset) - b.size());
        b.raw(pixelData);
        return b;
    }
};

// Rows padded to whole 32-bit words, in the order given.
inline std::vector<uint8_t> PaddedRows(const std::vector<std::vector<uint8_t>> &rows)
{
    std::vector<uint8_t> out;
    for (const auto &row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    return out;
}

constexpr uint32_t kFill = 0x5A5A5A5A; // what the host's buffer held before a read
constexpr uint32_t kOpaque = 0xFF000000;

// One frame read with a host buffer the test controls; `guard` bytes after
// the buffer are checked to be untouched.
struct BmpRead {
    bool opened = false;
    bool read = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
    bool guardIntact = true;

    uint32_t At(uint32_t x, uint32_t y) const { return zeltest::PixelAt(pixels, stride, x, y); }
};

struct BmpReadOptions {
    int32_t stride = 0;            // 0: width x 4
    int64_t bufferSize = -1;       // -1: height x stride
    uint32_t fill = kFill;
    size_t guard = 64;
};

inline BmpRead ReadBmp(const std::vector<uint8_t> &file, const BmpReadOptions &options = {})
{
    BmpRead result;
    zeltest::OpenImage image(file);
    result.opened = image.ok();
    if (!result.opened)
        return result;
    result.width = image.record.width;
    result.height = image.record.height;
    result.stride = options.stride != 0 ? options.stride : static_cast<int32_t>(result.width * 4);
    size_t size = static_cast<size_t>(result.stride > 0 ? result.stride : 0) * result.height;
    std::vector<uint8_t> buffer(size + options.guard, 0xC3);
    for (size_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(options.fill >> (8 * (i % 4)));
    zelImageFrame frame = {};
    frame.pixels = buffer.data();
    frame.stride = result.stride;
    frame.bufferSize = static_cast<uint32_t>(options.bufferSize >= 0 ? options.bufferSize : static_cast<int64_t>(size));
    result.read = zelReadImageFrame(&image.record, &frame) == 1;
    for (size_t i = size; i < buffer.size(); ++i)
        result.guardIntact = result.guardIntact && buffer[i] == 0xC3;
    buffer.resize(size);
    result.pixels = std::move(buffer);
    return result;
}

} // namespace bmptest
