#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// The size guard of every decoder and encoder: each side 1 to 32,767 and an
// area below 268,402,690 pixels (16,383 x 16,383 is the largest square).
inline bool IsBadDimension(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return true;
    if (static_cast<int64_t>(width) * height >= 0x0FFF8002)
        return true;
    return (static_cast<uint32_t>(width) | static_cast<uint32_t>(height)) >= 32768u;
}

// width x height x bytesPerPixel in bytes, or 0 when that does not fit a size_t.
inline size_t ImageBytes(uint64_t width, uint64_t height, uint64_t bytesPerPixel)
{
    if (width == 0 || height == 0 || bytesPerPixel == 0)
        return 0;
    if (width > SIZE_MAX / height || width * height > SIZE_MAX / bytesPerPixel)
        return 0;
    return static_cast<size_t>(width * height * bytesPerPixel);
}

// Whether rows `stride` bytes apart can each hold `width` pixels of
// `bitsPerPixel`; a stride below that (negative included) would make rows
// overlap or run before the host's buffer.
inline bool StrideHoldsRow(int32_t stride, uint32_t width, uint32_t bitsPerPixel)
{
    return stride >= 0 &&
           static_cast<uint64_t>(stride) * 8 >= static_cast<uint64_t>(width) * bitsPerPixel;
}

inline uint64_t StrideMagnitude(int32_t stride)
{
    return stride < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(stride)) : static_cast<uint64_t>(stride);
}

// The same for writers, whose rows may run upwards (a negative stride walks
// a bottom-up buffer): the stride's magnitude must hold a row.
inline bool StrideSpansRow(int32_t stride, uint32_t width, uint32_t bitsPerPixel)
{
    return StrideMagnitude(stride) * 8 >= static_cast<uint64_t>(width) * bitsPerPixel;
}

// Whether `rows` rows of `rowBytes` bytes each, `stride` bytes apart, fit in
// a host buffer of `bufferSize` bytes: (rows - 1) x |stride| + rowBytes.
inline bool RowsFitBuffer(int32_t stride, uint32_t rows, uint64_t rowBytes, uint32_t bufferSize)
{
    return rows == 0 || (uint64_t{rows} - 1) * StrideMagnitude(stride) + rowBytes <= bufferSize;
}

} // namespace zel
