/*
 * Allocates, clears and copies the bitmaps used for frames, at 8, 24 or 32 bits per pixel.
 * CreateBitmap puts palette and pixels in one block, which ReleaseBitmap frees as one. CopyBitmap
 * and CopyRect choose a path by the two formats: plain copy for equal ones, palette lookup for an
 * indexed source, or 24 to 32 bits. Transparency is a key value at 8 and 24 bits and the alpha
 * byte at 32, so copies into 32 bits end by dropping the key. Rectangles are not clipped here:
 * they must lie inside the bitmaps involved.
 */
#include "gif/FrameBitmap.h"

#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

constexpr uint32_t kPaletteBytes = kMaxPaletteEntries * 4;

// Gives 1, 3 or 4 for 8, 24 or 32 bits. A depth below 8 would give 0.
uint32_t BytesPerPixel(const FrameBitmap &bitmap)
{
    return bitmap.bitsPerPixel / 8u;
}

uint8_t *RowAt(const FrameBitmap &bitmap, uint32_t y)
{
    // Widened to size_t first, so the product is not cut to 32 bits. The stride includes any row
    // padding, so rows must be reached this way and not by width.
    return bitmap.pixels + static_cast<size_t>(y) * bitmap.stride;
}

bool IsKeyed(const FrameBitmap &bitmap)
{
    return bitmap.keyMode != KeyNone;
}

// Colours are packed with blue in the low byte: 0x102030 is stored as 30 20 10.
void StoreBgr(uint8_t *p, uint32_t c)
{
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
}

void StoreBgra(uint8_t *p, uint32_t c)
{
    StoreBgr(p, c);
    p[3] = static_cast<uint8_t>(c >> 24);
}

uint32_t LoadBgr(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

// A keyed 8- or 24-bit bitmap is cleared to its key.
void FillKey(FrameBitmap &bitmap, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    uint32_t b = BytesPerPixel(bitmap);
    for (uint32_t row = y; row < y + h; ++row) {
        uint8_t *p = RowAt(bitmap, row) + static_cast<size_t>(x) * b;
        if (b == 3) {
            for (uint32_t i = 0; i < w; ++i, p += 3)
                StoreBgr(p, bitmap.keyColor);
        } else {
            // At 8 bits a pixel is one byte, so the low byte of the key fills the row.
            std::memset(p, static_cast<uint8_t>(bitmap.keyColor), static_cast<size_t>(w) * b);
        }
    }
}

void ZeroRect(FrameBitmap &bitmap, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    uint32_t b = BytesPerPixel(bitmap);
    for (uint32_t row = y; row < y + h; ++row)
        std::memset(RowAt(bitmap, row) + static_cast<size_t>(x) * b, 0, static_cast<size_t>(w) * b);
}

// The palette is copied whole or not at all: a destination with fewer entries than the source is
// zeroed, while a larger one keeps its entries past the source's count.
void CopyPalette(FrameBitmap &destination, const FrameBitmap &source)
{
    if (destination.paletteCount < source.paletteCount)
        std::memset(destination.palette, 0, static_cast<size_t>(destination.paletteCount) * 4);
    else
        std::memcpy(destination.palette, source.palette, static_cast<size_t>(source.paletteCount) * 4);
}

void CopyRows(FrameBitmap &destination, const FrameBitmap &source, uint32_t x, uint32_t y, uint32_t w,
              uint32_t h)
{
    // One pixel size serves both sides, so source and destination must have the same depth.
    uint32_t b = BytesPerPixel(destination);
    for (uint32_t row = y; row < y + h; ++row)
        std::memcpy(RowAt(destination, row) + static_cast<size_t>(x) * b,
                    RowAt(source, row) + static_cast<size_t>(x) * b, static_cast<size_t>(w) * b);
}

// 24 to 32 bits: the key colour becomes transparent, everything else opaque.
void ConvertBgrToBgra(FrameBitmap &destination, const FrameBitmap &source, uint32_t x, uint32_t y, uint32_t w,
                      uint32_t h)
{
    bool keyed = IsKeyed(source);
    // Pixels load as 24 bits, so the key's top byte is masked off; otherwise a key of 0xFF00FF00
    // would never equal the pixel 0x00FF00.
    uint32_t key = source.keyColor & 0xFFFFFFu;
    for (uint32_t row = y; row < y + h; ++row) {
        const uint8_t *s = RowAt(source, row) + static_cast<size_t>(x) * 3;
        uint8_t *d = RowAt(destination, row) + static_cast<size_t>(x) * 4;
        for (uint32_t i = 0; i < w; ++i, s += 3, d += 4) {
            uint32_t v = LoadBgr(s);
            // With key 0x00FF00, a pixel of that colour keeps its value with alpha 0, while
            // 0x00FF01 becomes 0xFF00FF01.
            StoreBgra(d, keyed && v == key ? v : 0xFF000000u | v);
        }
    }
}

// Neither bitmap indexed. Returns whether the source's keys go along.
bool ConvertDirect(FrameBitmap &destination, const FrameBitmap &source, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h)
{
    if (destination.bitsPerPixel == source.bitsPerPixel) {
        CopyRows(destination, source, x, y, w, h);
        return true;
    }
    if (destination.bitsPerPixel == 32 && source.bitsPerPixel == 24) {
        ConvertBgrToBgra(destination, source, x, y, w, h);
        return true;
    }
    // Other pairs, such as 32 to 24 bits, leave the pixels alone; false then keeps the caller from
    // taking over keys that would not describe them.
    return false;
}

// Source indexed, destination 24 or 32 bits. Pixels whose colour is the key,
// or whose index lies beyond the palette, keep the destination's value.
void ConvertIndexed(FrameBitmap &destination, const FrameBitmap &source, uint32_t x, uint32_t y, uint32_t w,
                    uint32_t h)
{
    uint32_t colors[kMaxPaletteEntries] = {};
    // A separate flag is needed because colour 0 is also real black, which a 24-bit destination
    // must receive. Indexes past the palette stay false and so are skipped.
    bool drawn[kMaxPaletteEntries] = {};
    uint32_t count = source.paletteCount < kMaxPaletteEntries ? source.paletteCount : kMaxPaletteEntries;
    bool keyed = IsKeyed(source);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = source.palette[i];
        if (keyed && c == source.keyColor)
            continue;
        colors[i] = c;
        drawn[i] = true;
    }
    if (destination.bitsPerPixel == 24) {
        for (uint32_t row = y; row < y + h; ++row) {
            const uint8_t *s = RowAt(source, row) + x;
            uint8_t *d = RowAt(destination, row) + static_cast<size_t>(x) * 3;
            for (uint32_t i = 0; i < w; ++i, d += 3) {
                if (drawn[s[i]])
                    StoreBgr(d, colors[s[i]]);
            }
        }
        uint32_t keyIndex = source.keyColor & 0xFFu;
        destination.keyMode = KeyColor;
        destination.keyColor = keyIndex < source.paletteCount ? source.palette[keyIndex] : 0;
    } else if (destination.bitsPerPixel == 32) {
        // The transparent entry 0x00000000 never overwrites anything.
        for (uint32_t row = y; row < y + h; ++row) {
            const uint8_t *s = RowAt(source, row) + x;
            uint8_t *d = RowAt(destination, row) + static_cast<size_t>(x) * 4;
            for (uint32_t i = 0; i < w; ++i, d += 4) {
                // Key entries and indexes past the palette were left at 0 in the table, so one
                // test skips them together with transparent entries. Opaque black is 0xFF000000
                // and is drawn.
                uint32_t c = colors[s[i]];
                if (c != 0)
                    StoreBgra(d, c);
            }
        }
    }
}

void CopyKeys(FrameBitmap &destination, const FrameBitmap &source)
{
    destination.keyMode = source.keyMode;
    destination.keyColor = source.keyColor;
}

void DropKeysAt32Bits(FrameBitmap &destination)
{
    // A 32-bit pixel carries its own alpha, so a key left here would be a second, conflicting mark
    // of transparency.
    if (destination.bitsPerPixel == 32) {
        destination.keyMode = KeyNone;
        destination.keyColor = 0;
    }
}

} // namespace

bool CreateBitmap(FrameBitmap &bitmap, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                  uint32_t paletteCount)
{
    // A bitmap that still has pixels is refused, since overwriting the pointer would lose its
    // block; call ReleaseBitmap first.
    if (bitmap.pixels != nullptr || paletteCount > kMaxPaletteEntries)
        return false;
    // Worked out in 64 bits so that a size beyond 32 bits is seen by the check below instead of
    // wrapping to a small allocation.
    uint64_t stride = BitmapStride(width, bitsPerPixel);
    uint64_t size = stride * height;
    if (size > UINT32_MAX - kPaletteBytes)
        return false;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
    bitmap.paletteCount = paletteCount;
    bitmap.stride = static_cast<uint32_t>(stride);
    bitmap.size = static_cast<uint32_t>(size);
    bitmap.palette = nullptr;
    size_t bytes = (paletteCount != 0 ? kPaletteBytes : 0) + static_cast<size_t>(size);
    // At least one byte is requested, so null means failure even for an empty bitmap. The memory
    // is not initialised: pixels and palette must be filled or cleared before they are read.
    auto *storage = static_cast<uint8_t *>(std::malloc(bytes != 0 ? bytes : 1));
    if (storage == nullptr)
        return false;
    if (paletteCount != 0)
        bitmap.palette = reinterpret_cast<uint32_t *>(storage);
    // Pixels follow the entries in use, not the full palette reserved above: with 16 entries they
    // start at byte 64.
    bitmap.pixels = storage + 4 * static_cast<size_t>(paletteCount);
    return true;
}

void ReleaseBitmap(FrameBitmap &bitmap)
{
    // A borrowed bitmap does not own its storage, so neither the block nor the fields are touched.
    if (bitmap.borrowed)
        return;
    // With a palette, the block starts there and pixels points into its middle, so freeing pixels
    // would be invalid. If both are null, free does nothing.
    std::free(bitmap.palette != nullptr ? static_cast<void *>(bitmap.palette) : bitmap.pixels);
    // Null pixels let CreateBitmap accept this bitmap again. The key fields keep their values.
    bitmap.pixels = nullptr;
    bitmap.width = 0;
    bitmap.height = 0;
    bitmap.stride = 0;
    bitmap.size = 0;
    bitmap.palette = nullptr;
    bitmap.paletteCount = 0;
    bitmap.bitsPerPixel = 0;
}

void ClearBitmap(FrameBitmap &bitmap)
{
    if (bitmap.pixels == nullptr)
        return;
    // Keyed 8- and 24-bit bitmaps are cleared to their key and keep it; unkeyed and 32-bit ones
    // become zero below.
    if (IsKeyed(bitmap) && BytesPerPixel(bitmap) != 4) {
        FillKey(bitmap, 0, 0, bitmap.width, bitmap.height);
        // The key covers the pixels only: the row padding is zeroed too, so
        // nothing the buffer held before stays in it.
        const size_t used = static_cast<size_t>(bitmap.width) * BytesPerPixel(bitmap);
        if (used < bitmap.stride)
            for (uint32_t row = 0; row < bitmap.height; ++row)
                std::memset(RowAt(bitmap, row) + used, 0, bitmap.stride - used);
        return;
    }
    if (bitmap.palette != nullptr)
        std::memset(bitmap.palette, 0, static_cast<size_t>(bitmap.paletteCount) * 4);
    std::memset(bitmap.pixels, 0, bitmap.size);
    // The key is set to match the zeros just written, so the cleared pixels count as transparent
    // from now on.
    bitmap.keyMode = KeyColor;
    bitmap.keyColor = 0;
}

void ClearRect(FrameBitmap &bitmap, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (bitmap.pixels == nullptr)
        return;
    if (IsKeyed(bitmap) && BytesPerPixel(bitmap) != 4) {
        FillKey(bitmap, x, y, w, h);
        return;
    }
    ZeroRect(bitmap, x, y, w, h);
    // The key holds for the whole bitmap, not just the rectangle. The palette is left alone, as
    // pixels outside still use it.
    bitmap.keyMode = KeyColor;
    bitmap.keyColor = 0;
}

bool CoversBitmap(const FrameBitmap &source, const FrameBitmap &destination)
{
    // Compares depth and byte size, not width and height. Indexed bitmaps are excluded because
    // their pixels also depend on a palette.
    return source.pixels != nullptr && destination.pixels != nullptr && !IsIndexed(source) &&
           !IsIndexed(destination) && source.bitsPerPixel == destination.bitsPerPixel &&
           source.size == destination.size;
}

bool CopyBitmap(FrameBitmap &destination, const FrameBitmap &source)
{
    if (destination.pixels == nullptr || source.pixels == nullptr)
        return false;
    // No colour reduction is done here, so direct colours cannot go into an indexed bitmap.
    if (IsIndexed(destination) && !IsIndexed(source))
        return false;
    if (IsIndexed(destination)) {
        CopyPalette(destination, source);
        // As with the palette, a destination that is too small is zeroed rather than filled in
        // part.
        if (destination.size < source.size)
            std::memset(destination.pixels, 0, destination.size);
        else
            std::memcpy(destination.pixels, source.pixels, source.size);
        CopyKeys(destination, source);
    } else if (IsIndexed(source)) {
        // The loops run over the destination's size, so the source must be at least as wide and
        // high.
        ConvertIndexed(destination, source, 0, 0, destination.width, destination.height);
    } else if (destination.bitsPerPixel == source.bitsPerPixel) {
        if (destination.size < source.size)
            std::memset(destination.pixels, 0, destination.size);
        else
            std::memcpy(destination.pixels, source.pixels, source.size);
        CopyKeys(destination, source);
    } else if (ConvertDirect(destination, source, 0, 0, destination.width, destination.height)) {
        CopyKeys(destination, source);
    }
    DropKeysAt32Bits(destination);
    return true;
}

bool CopyRect(FrameBitmap &destination, const FrameBitmap &source, uint32_t x, uint32_t y, uint32_t w,
              uint32_t h)
{
    if (destination.pixels == nullptr || source.pixels == nullptr)
        return false;
    if (IsIndexed(destination) && !IsIndexed(source))
        return false;
    if (IsIndexed(destination)) {
        // The whole palette is taken over even for a small rectangle, so pixels outside it now
        // show the source's colours.
        CopyPalette(destination, source);
        CopyRows(destination, source, x, y, w, h);
        CopyKeys(destination, source);
    } else if (IsIndexed(source)) {
        // Skipped pixels keep what the destination held, which lets a frame be laid over the
        // earlier picture.
        ConvertIndexed(destination, source, x, y, w, h);
    } else if (ConvertDirect(destination, source, x, y, w, h)) {
        CopyKeys(destination, source);
    }
    DropKeysAt32Bits(destination);
    return true;
}

} // namespace zel
