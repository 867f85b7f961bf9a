#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "zelImage.h"

namespace zel {

// Where converted rows go: file row i lands at buffer row i, or at row
// height - 1 - i when `reversed` (rows that go straight to their place in a
// bottom-up file), each at pixels + row * stride; width BGRA pixels per row.
// The stride is positive and holds a row.
struct BmpRowTarget {
    uint8_t *pixels;
    int32_t stride;
    uint32_t width;
    uint32_t height;
    bool reversed;
};

struct BmpColorMasks {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
};

// The colour table as delivered: B, G, R and A = 255 per entry. Entries the
// file does not supply stay black.
struct BmpColorTable {
    uint8_t entries[256][4];
};

// Bytes of one stored row: width x bits rounded up to whole 32-bit words.
inline uint64_t PaddedRowBytes(uint32_t width, uint32_t bitsPerPixel)
{
    return (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// Pixels an uncompressed 1-, 4- or 8-bit row delivers: every pixel of each
// byte that starts inside the width, as far as the stride has room.
inline uint64_t IndexedPixelsPerRow(uint32_t width, uint32_t bitsPerPixel, int32_t stride)
{
    const uint32_t perByte = 8 / bitsPerPixel;
    const uint64_t bytesUsed = (uint64_t{width} + perByte - 1) / perByte;
    return std::min<uint64_t>(bytesUsed * perByte, static_cast<uint32_t>(stride) / 4);
}

// RLE8 (compression 1, 8 bits) or RLE4 (compression 2, 4 bits).
inline bool IsRunLength(uint32_t bitsPerPixel, uint32_t compression)
{
    return (compression == 1 && bitsPerPixel == 8) || (compression == 2 && bitsPerPixel == 4);
}

struct FreeBytes {
    void operator()(uint8_t *p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t[], FreeBytes>;

inline HeapBytes AllocateBytes(uint64_t count)
{
    return HeapBytes(static_cast<uint8_t *>(std::calloc(static_cast<size_t>(count), 1)));
}

// Row converters over the pixel data at the stream's position. A short read
// or a failed allocation just stops the conversion and leaves the remaining
// rows as the host had them; the uncompressed converters answer how many
// file rows they converted.
uint32_t ConvertRows32(const zelStream *stream, const BmpRowTarget &target);
uint32_t ConvertRows24(const zelStream *stream, const BmpRowTarget &target);
uint32_t ConvertRows16(const zelStream *stream, const BmpRowTarget &target, const BmpColorMasks &masks);
// 1, 4 and 8 bits uncompressed, RLE8 and RLE4 (never `reversed`; they answer
// 0); any other pairing converts nothing.
uint32_t ConvertRowsIndexed(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                            uint32_t compression, const BmpColorTable &table, uint32_t bufferSize);

// The run-length half of ConvertRowsIndexed.
void DecodeRunLengthRows(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                         const BmpColorTable &table, uint32_t bufferSize);

} // namespace zel
