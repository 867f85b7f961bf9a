#pragma once

#include <cstdint>

namespace zel {

constexpr uint32_t kMaxPaletteEntries = 256;

// How a bitmap without an alpha channel marks its transparent pixels.
enum KeyMode : uint32_t {
    KeyNone = 0,
    KeyColor = 1, // keyColor is a colour 0x00RRGGBB (24 bits)
    KeyIndex = 2, // the low byte of keyColor is a palette index (8 bits)
};

// One logical screen of pixels: the caller's output buffer (borrowed) or one
// of the decoder's own composition buffers. Rows run top-down. An indexed
// bitmap has a palette of 0xAARRGGBB entries (at most 256).
struct FrameBitmap {
    uint8_t *pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t size = 0; // stride x height
    uint32_t *palette = nullptr;
    uint32_t paletteCount = 0;
    uint32_t keyColor = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t keyMode = KeyNone;
    uint8_t borrowed = 0;
};

inline bool IsIndexed(const FrameBitmap &bitmap)
{
    return bitmap.palette != nullptr && bitmap.paletteCount != 0;
}

// Row size rounded up to whole 32-bit words.
inline uint32_t BitmapStride(uint32_t width, uint32_t bitsPerPixel)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

// Storage for an empty bitmap, palette and pixels in one allocation; the
// contents are left undefined.
bool CreateBitmap(FrameBitmap &bitmap, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                  uint32_t paletteCount);
void ReleaseBitmap(FrameBitmap &bitmap);

// Fill with the key (keyed 8- and 24-bit bitmaps) or with zeros.
void ClearBitmap(FrameBitmap &bitmap);
void ClearRect(FrameBitmap &bitmap, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Whether CopyBitmap(destination, source) writes every pixel byte of the
// destination and its keys: same depth, neither indexed, same size.
bool CoversBitmap(const FrameBitmap &source, const FrameBitmap &destination);

// Copy or convert between depths (indices to colour, 24 to 32 bits). Both
// bitmaps have the same width and height; rectangles lie inside both.
bool CopyBitmap(FrameBitmap &destination, const FrameBitmap &source);
bool CopyRect(FrameBitmap &destination, const FrameBitmap &source, uint32_t x, uint32_t y, uint32_t w,
              uint32_t h);

} // namespace zel
