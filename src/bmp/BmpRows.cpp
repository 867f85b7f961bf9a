#include "BmpRows.h"

#include <algorithm>
#include <cstring>

#include "core/Stream.h"

namespace zel {

namespace {

constexpr uint32_t kBmpNoCompression = 0;
constexpr uint32_t kBmpRle8 = 1;
constexpr uint32_t kBmpRle4 = 2;

// Reads the stored rows one read call each and hands every row to
// convertRow(source, destination). A short read ends the conversion: the
// rows after it keep what the host's buffer held.
template <typename ConvertRow>
void ForEachStoredRow(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                      ConvertRow convertRow)
{
    uint64_t rowBytes = PaddedRowBytes(target.width, bitsPerPixel);
    HeapBytes row = AllocateBytes(rowBytes);
    if (!row)
        return;
    for (uint32_t y = 0; y < target.height; ++y) {
        if (!ReadExactly(stream, row.get(), static_cast<uint32_t>(rowBytes)))
            return;
        convertRow(row.get(), target.pixels + static_cast<int64_t>(y) * target.stride);
    }
}

uint32_t CountBits16(uint32_t mask)
{
    uint32_t count = 0;
    for (uint32_t bits = mask & 0xFFFF; bits != 0; bits &= bits - 1)
        ++count;
    return count;
}

} // namespace

void ConvertRows32(const zelStream *stream, const BmpRowTarget &target)
{
    const uint32_t width = target.width;
    ForEachStoredRow(stream, target, 32, [width](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        for (uint32_t x = 0; x < width; ++x) {
            dst[4 * x] = src[4 * x];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x + 2];
            dst[4 * x + 3] = 255;
        }
    });
}

void ConvertRows24(const zelStream *stream, const BmpRowTarget &target)
{
    const uint32_t width = target.width;
    ForEachStoredRow(stream, target, 24, [width](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        for (uint32_t x = 0; x < width; ++x) {
            dst[4 * x] = src[3 * x];
            dst[4 * x + 1] = src[3 * x + 1];
            dst[4 * x + 2] = src[3 * x + 2];
            dst[4 * x + 3] = 255;
        }
    });
}

void ConvertRows16(const zelStream *stream, const BmpRowTarget &target, const BmpColorMasks &masks)
{
    const uint32_t r = CountBits16(masks.red);
    const uint32_t g = CountBits16(masks.green);
    const uint32_t b = CountBits16(masks.blue);
    // Blue and green are placed by the red count: right for 5-5-5 and 5-6-5,
    // where red and blue are equally wide; other layouts come out as written.
    const uint32_t blueShift = (8 - r) & 31;
    const uint32_t greenShift = (r + g - 8) & 31;
    const uint32_t redShift = (r + g + b - 8) & 31;
    const uint32_t width = target.width;
    ForEachStoredRow(stream, target, 16, [&](const uint8_t *__restrict src, uint8_t *__restrict dst) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = LoadLe16(src + 2 * x);
            dst[4 * x] = static_cast<uint8_t>((v & masks.blue) << blueShift);
            dst[4 * x + 1] = static_cast<uint8_t>((v & masks.green) >> greenShift);
            dst[4 * x + 2] = static_cast<uint8_t>((v & masks.red) >> redShift);
            dst[4 * x + 3] = 255;
        }
    });
}

void ConvertRowsIndexed(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                        uint32_t compression, const BmpColorTable &table, uint32_t bufferSize)
{
    if ((compression == kBmpRle8 && bitsPerPixel == 8) || (compression == kBmpRle4 && bitsPerPixel == 4)) {
        DecodeRunLengthRows(stream, target, bitsPerPixel, table, bufferSize);
        return;
    }
    if (compression != kBmpNoCompression || (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8))
        return;

    const uint32_t perByte = 8 / bitsPerPixel;
    const uint32_t indexMask = (1u << bitsPerPixel) - 1;
    // Every pixel of each byte that starts inside the width is delivered, as
    // far as the row's stride has room: a wide stride also receives the
    // pixels of the last byte's padding bits.
    const uint64_t bytesUsed = (static_cast<uint64_t>(target.width) + perByte - 1) / perByte;
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(bytesUsed * perByte, static_cast<uint32_t>(target.stride) / 4));
    ForEachStoredRow(stream, target, bitsPerPixel, [&](const uint8_t *src, uint8_t *dst) {
        for (uint32_t x = 0; x < count; ++x) {
            uint32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
            uint32_t index = (src[x / perByte] >> shift) & indexMask;
            std::memcpy(dst + 4 * static_cast<size_t>(x), table.entries[index], 4);
        }
    });
}

} // namespace zel
