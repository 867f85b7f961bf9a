#include "BmpRows.h"

#include <cstring>

#include "core/Stream.h"

namespace zel {

namespace {

constexpr uint32_t kBmpNoCompression = 0;

// Reads the stored rows one read call each and hands every row to
// convertRow(source, destination). A short read ends the conversion: the
// rows after it keep what the host's buffer held.
template <typename ConvertRow>
uint32_t ForEachStoredRow(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                          ConvertRow convertRow)
{
    if (target.width == 0)
        return 0;
    uint64_t rowBytes = PaddedRowBytes(target.width, bitsPerPixel);
    HeapBytes row = AllocateBytes(rowBytes);
    if (!row)
        return 0;
    for (uint32_t y = 0; y < target.height; ++y) {
        if (!ReadExactly(stream, row.get(), static_cast<uint32_t>(rowBytes)))
            return y;
        const uint32_t at = target.reversed ? target.height - 1 - y : y;
        convertRow(row.get(), target.pixels + static_cast<int64_t>(at) * target.stride);
    }
    return target.height;
}

// A 32-bit value whose fourth byte in memory is 255 and the others 0: OR-ed
// into a pixel loaded from memory, it sets alpha on any byte order.
uint32_t OpaqueMask()
{
    static const uint8_t kBytes[4] = {0, 0, 0, 255};
    uint32_t mask;
    std::memcpy(&mask, kBytes, 4);
    return mask;
}

uint32_t CountBits16(uint32_t mask)
{
    uint32_t count = 0;
    for (uint32_t bits = mask & 0xFFFF; bits != 0; bits &= bits - 1)
        ++count;
    return count;
}

// Uncompressed 1-, 4- and 8-bit rows, most significant bits first. Every
// pixel of each byte that starts inside the width is delivered, as far as the
// row's stride has room for whole pixels: a wide stride also receives the
// pixels of the last byte's padding bits.
template <uint32_t Bits>
uint32_t ConvertPaletteRows(const zelStream *stream, const BmpRowTarget &target, const BmpColorTable &table)
{
    constexpr uint32_t kPerByte = 8 / Bits;
    constexpr uint32_t kIndexMask = (1u << Bits) - 1;
    const auto count = static_cast<size_t>(IndexedPixelsPerRow(target.width, Bits, target.stride));
    return ForEachStoredRow(stream, target, Bits, [count, &table](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        for (size_t x = 0; x < count; ++x) {
            uint32_t shift = 8 - Bits * (x % kPerByte + 1);
            uint32_t index = (src[x / kPerByte] >> shift) & kIndexMask;
            std::memcpy(dst + 4 * x, table.entries[index], 4);
        }
    });
}

} // namespace

uint32_t ConvertRows32(const zelStream *stream, const BmpRowTarget &target)
{
    const uint32_t opaque = OpaqueMask();
    const size_t width = target.width;
    return ForEachStoredRow(stream, target, 32, [width, opaque](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        for (size_t x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, src + 4 * x, 4);
            pixel |= opaque;
            std::memcpy(dst + 4 * x, &pixel, 4);
        }
    });
}

uint32_t ConvertRows24(const zelStream *stream, const BmpRowTarget &target)
{
    const uint32_t opaque = OpaqueMask();
    const size_t width = target.width;
    return ForEachStoredRow(stream, target, 24, [width, opaque](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        // Four bytes at a time, the fourth (the next pixel's blue) forced to
        // 255; the last pixel may end the row, so it goes byte by byte.
        const size_t last = width - 1;
        for (size_t x = 0; x < last; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, src + 3 * x, 4);
            pixel |= opaque;
            std::memcpy(dst + 4 * x, &pixel, 4);
        }
        dst[4 * last] = src[3 * last];
        dst[4 * last + 1] = src[3 * last + 1];
        dst[4 * last + 2] = src[3 * last + 2];
        dst[4 * last + 3] = 255;
    });
}

uint32_t ConvertRows16(const zelStream *stream, const BmpRowTarget &target, const BmpColorMasks &masks)
{
    const uint32_t r = CountBits16(masks.red);
    const uint32_t g = CountBits16(masks.green);
    const uint32_t b = CountBits16(masks.blue);
    // Blue and green are placed by the red count: right for 5-5-5 and 5-6-5,
    // where red and blue are equally wide; other layouts come out as written.
    const uint32_t blueShift = (8 - r) & 31;
    const uint32_t greenShift = (r + g - 8) & 31;
    const uint32_t redShift = (r + g + b - 8) & 31;
    const uint32_t red = masks.red;
    const uint32_t green = masks.green;
    const uint32_t blue = masks.blue;
    const size_t width = target.width;
    return ForEachStoredRow(stream, target, 16, [=](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        for (size_t x = 0; x < width; ++x) {
            uint32_t v = LoadLe16(src + 2 * x);
            dst[4 * x] = static_cast<uint8_t>((v & blue) << blueShift);
            dst[4 * x + 1] = static_cast<uint8_t>((v & green) >> greenShift);
            dst[4 * x + 2] = static_cast<uint8_t>((v & red) >> redShift);
            dst[4 * x + 3] = 255;
        }
    });
}

uint32_t ConvertRowsIndexed(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                        uint32_t compression, const BmpColorTable &table, uint32_t bufferSize)
{
    if (IsRunLength(bitsPerPixel, compression)) {
        DecodeRunLengthRows(stream, target, bitsPerPixel, table, bufferSize);
        return 0;
    }
    if (compression != kBmpNoCompression)
        return 0;
    switch (bitsPerPixel) {
    case 1: return ConvertPaletteRows<1>(stream, target, table);
    case 4: return ConvertPaletteRows<4>(stream, target, table);
    case 8: return ConvertPaletteRows<8>(stream, target, table);
    default: return 0;
    }
}

} // namespace zel
