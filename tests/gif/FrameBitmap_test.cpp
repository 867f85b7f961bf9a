/*
 * Checks how frame bitmaps are laid out, cleared and copied at 8, 24 and 32 bits. The tests set
 * pixels, palette and key fields directly, run one operation, then read back both the pixels and
 * the key, because clearing and copying can change the destination's key as well. Values such as
 * 0x99 or 0x77 are filled in first so that a skipped pixel can be told from a written one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gif/FrameBitmap.h"

using namespace zel;

namespace {

// An owned bitmap released with the test.
struct Owned {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // creation is reported but the test runs on.
    Owned(uint32_t width, uint32_t height, uint32_t bits, uint32_t paletteCount = 0)
    {
        EXPECT_TRUE(CreateBitmap(bitmap, width, height, bits, paletteCount));
    }
    ~Owned() { ReleaseBitmap(bitmap); }
    FrameBitmap bitmap;
};

// Works only for 32-bit bitmaps and checks no bounds. memcpy avoids reading a uint32_t through a
// byte pointer.
uint32_t Load32(const FrameBitmap &b, uint32_t x, uint32_t y)
{
    uint32_t v;
    std::memcpy(&v, b.pixels + y * b.stride + 4 * x, 4);
    return v;
}

void Store32(FrameBitmap &b, uint32_t x, uint32_t y, uint32_t v)
{
    std::memcpy(b.pixels + y * b.stride + 4 * x, &v, 4);
}

} // namespace

TEST(GifFrameBitmap, CreateLaysOutPaletteAndRows)
{
    Owned indexed(5, 3, 8, 16);
    FrameBitmap &b = indexed.bitmap;
    // Rows are padded to 4 bytes: 5 indices take 8 bytes, and 3 rows make 24. The size leaves out
    // the palette, whose 16 entries fill the 64 bytes just before the pixels.
    EXPECT_EQ(b.stride, 8u);
    EXPECT_EQ(b.size, 24u);
    ASSERT_NE(b.palette, nullptr);
    EXPECT_EQ(b.pixels, reinterpret_cast<uint8_t *>(b.palette) + 64);
    EXPECT_FALSE(CreateBitmap(b, 1, 1, 8, 0)); // already has pixels
    EXPECT_EQ(b.width, 5u);

    Owned colour(5, 3, 24);
    EXPECT_EQ(colour.bitmap.stride, 16u);
    EXPECT_EQ(colour.bitmap.palette, nullptr);

    // Releasing a borrowed bitmap must leave its pointer alone, since the memory, here a stack
    // array, belongs to someone else.
    FrameBitmap borrowed;
    borrowed.borrowed = 1;
    uint8_t pixels[4];
    borrowed.pixels = pixels;
    ReleaseBitmap(borrowed);
    EXPECT_EQ(borrowed.pixels, pixels);
}

TEST(GifFrameBitmap, ClearFillsKeyOrZero)
{
    Owned b32(3, 2, 32);
    std::memset(b32.bitmap.pixels, 0xAA, b32.bitmap.size);
    // An index key means nothing at 32 bits: the clear writes 0 and replaces the key with colour
    // 0.
    b32.bitmap.keyMode = KeyIndex;
    b32.bitmap.keyColor = 9;
    ClearBitmap(b32.bitmap);
    EXPECT_EQ(Load32(b32.bitmap, 2, 1), 0u);
    EXPECT_EQ(b32.bitmap.keyMode, KeyColor);
    EXPECT_EQ(b32.bitmap.keyColor, 0u);

    Owned b24(3, 2, 24);
    b24.bitmap.keyMode = KeyColor;
    b24.bitmap.keyColor = 0x00112233;
    ClearBitmap(b24.bitmap);
    const uint8_t *row1 = b24.bitmap.pixels + b24.bitmap.stride;
    // Bytes 6 to 8 are the third pixel of the second row, stored blue first, so key 0x00112233
    // reads back as 33, 22, 11.
    EXPECT_EQ(row1[6], 0x33);
    EXPECT_EQ(row1[7], 0x22);
    EXPECT_EQ(row1[8], 0x11);

    Owned b8(3, 2, 8, 4);
    b8.bitmap.palette[2] = 0xFF123456;
    b8.bitmap.keyMode = KeyIndex;
    // Key 5 lies beyond the 4 palette entries, yet it is still used as the fill value, and the
    // palette is kept.
    b8.bitmap.keyColor = 5;
    ClearBitmap(b8.bitmap);
    EXPECT_EQ(b8.bitmap.pixels[b8.bitmap.stride + 2], 5);
    EXPECT_EQ(b8.bitmap.palette[2], 0xFF123456u);
    // Without a key the clear goes further: the indices become 0, the palette is zeroed too, and
    // the bitmap ends with a colour key.
    b8.bitmap.keyMode = KeyNone;
    ClearBitmap(b8.bitmap);
    EXPECT_EQ(b8.bitmap.pixels[b8.bitmap.stride + 2], 0);
    EXPECT_EQ(b8.bitmap.palette[2], 0u);
    EXPECT_EQ(b8.bitmap.keyMode, KeyColor);
}

TEST(GifFrameBitmap, ClearRectTouchesOnlyTheRectangle)
{
    Owned b(4, 3, 32);
    std::memset(b.bitmap.pixels, 0xFF, b.bitmap.size);
    // The arguments are x, y, width and height, so this covers columns 1 and 2 of row 1. The
    // neighbours on both sides and the row above must survive.
    ClearRect(b.bitmap, 1, 1, 2, 1);
    EXPECT_EQ(Load32(b.bitmap, 0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Load32(b.bitmap, 1, 1), 0u);
    EXPECT_EQ(Load32(b.bitmap, 2, 1), 0u);
    EXPECT_EQ(Load32(b.bitmap, 3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Load32(b.bitmap, 1, 0), 0xFFFFFFFFu);

    Owned k(4, 3, 8, 4);
    std::memset(k.bitmap.pixels, 1, k.bitmap.size);
    k.bitmap.keyMode = KeyIndex;
    k.bitmap.keyColor = 3;
    ClearRect(k.bitmap, 2, 0, 1, 3);
    EXPECT_EQ(k.bitmap.pixels[2 * k.bitmap.stride + 2], 3);
    EXPECT_EQ(k.bitmap.pixels[2 * k.bitmap.stride + 1], 1);
}

TEST(GifFrameBitmap, IndexedToColor)
{
    Owned source(2, 1, 8, 8);
    FrameBitmap &s = source.bitmap;
    for (uint32_t i = 0; i < 8; ++i)
        s.palette[i] = 0xFF000000u | i;
    s.palette[7] = 0; // the transparent entry
    s.palette[0] = 0xFF000000u; // opaque black
    s.keyMode = KeyNone;
    s.pixels[0] = 7;
    s.pixels[1] = 0;
    Owned d32(2, 1, 32);
    // Both pixels start with the same marker. Index 7 looks up colour 0 and leaves the marker,
    // while index 0 looks up opaque black and overwrites it: at 32 bits the whole value 0 means
    // transparent, not black.
    Store32(d32.bitmap, 0, 0, 0x12345678);
    Store32(d32.bitmap, 1, 0, 0x12345678);
    ASSERT_TRUE(CopyBitmap(d32.bitmap, s));
    EXPECT_EQ(Load32(d32.bitmap, 0, 0), 0x12345678u);
    EXPECT_EQ(Load32(d32.bitmap, 1, 0), 0xFF000000u);
    EXPECT_EQ(d32.bitmap.keyMode, KeyNone);

    // 24 bits with an index key: the comparison is with colours, so key 5
    // does not match entry 5 (0) and black is written; key 0 matches it.
    s.palette[5] = 0;
    s.pixels[0] = 5;
    s.pixels[1] = 5;
    s.keyMode = KeyIndex;
    s.keyColor = 5;
    Owned d24(2, 1, 24);
    std::memset(d24.bitmap.pixels, 0x99, d24.bitmap.size);
    ASSERT_TRUE(CopyBitmap(d24.bitmap, s));
    EXPECT_EQ(d24.bitmap.pixels[0], 0);
    EXPECT_EQ(d24.bitmap.keyMode, KeyColor);
    EXPECT_EQ(d24.bitmap.keyColor, 0u);
    // The key is used in two ways. As a colour, 0 equals entry 5, so the pixel is skipped; as an
    // index, 0 selects the palette entry that becomes the destination's key.
    s.keyColor = 0;
    std::memset(d24.bitmap.pixels, 0x99, d24.bitmap.size);
    ASSERT_TRUE(CopyBitmap(d24.bitmap, s));
    EXPECT_EQ(d24.bitmap.pixels[0], 0x99);
    EXPECT_EQ(d24.bitmap.keyColor, 0xFF000000u); // entry 0

    // Indices beyond the palette draw nothing at either depth.
    s.paletteCount = 4;
    // Both pixels still hold index 5, which is now outside the 4 counted entries. Byte 3 is the
    // blue byte of the second pixel.
    s.keyMode = KeyNone;
    std::memset(d24.bitmap.pixels, 0x99, d24.bitmap.size);
    ASSERT_TRUE(CopyBitmap(d24.bitmap, s));
    EXPECT_EQ(d24.bitmap.pixels[3], 0x99);
}

TEST(GifFrameBitmap, DirectConversions)
{
    Owned s24(2, 1, 24);
    uint8_t bgr[6] = {0, 0, 0, 1, 2, 3};
    std::memcpy(s24.bitmap.pixels, bgr, 6);
    // Black matches the key and must end as 0, not as opaque black. The other pixel, bytes 1, 2,
    // 3, gains full alpha and becomes 0xFF030201.
    s24.bitmap.keyMode = KeyColor;
    s24.bitmap.keyColor = 0;
    Owned d32(2, 1, 32);
    ASSERT_TRUE(CopyBitmap(d32.bitmap, s24.bitmap));
    EXPECT_EQ(Load32(d32.bitmap, 0, 0), 0u);
    EXPECT_EQ(Load32(d32.bitmap, 1, 0), 0xFF030201u);
    EXPECT_EQ(d32.bitmap.keyMode, KeyNone);

    // Shallower destination: nothing written, still true.
    std::memset(s24.bitmap.pixels, 0x77, s24.bitmap.size);
    // A true result therefore does not prove that any pixels were copied.
    ASSERT_TRUE(CopyBitmap(s24.bitmap, d32.bitmap));
    EXPECT_EQ(s24.bitmap.pixels[0], 0x77);

    // A colour source cannot fill an indexed destination.
    Owned d8(2, 1, 8, 4);
    EXPECT_FALSE(CopyBitmap(d8.bitmap, s24.bitmap));
    EXPECT_FALSE(CopyRect(d8.bitmap, s24.bitmap, 0, 0, 1, 1));
    FrameBitmap empty;
    EXPECT_FALSE(CopyBitmap(d32.bitmap, empty));
}

TEST(GifFrameBitmap, IndexedCopiesAndSmallerDestinations)
{
    Owned s(4, 2, 8, 8);
    for (uint32_t i = 0; i < 8; ++i)
        s.bitmap.palette[i] = 0xFF000000u + i;
    std::memset(s.bitmap.pixels, 6, s.bitmap.size);
    s.bitmap.keyMode = KeyIndex;
    s.bitmap.keyColor = 6;
    Owned same(4, 2, 8, 8);
    ASSERT_TRUE(CopyBitmap(same.bitmap, s.bitmap));
    EXPECT_EQ(same.bitmap.palette[7], 0xFF000007u);
    EXPECT_EQ(same.bitmap.pixels[7], 6);
    EXPECT_EQ(same.bitmap.keyMode, KeyIndex);
    Owned small(4, 2, 8, 4);
    ASSERT_TRUE(CopyBitmap(small.bitmap, s.bitmap));
    // The 8 source entries are not cut down to 4. The indices are copied all the same, so 6 now
    // points past this palette.
    EXPECT_EQ(small.bitmap.palette[3], 0u); // too small a palette: zeros
    EXPECT_EQ(small.bitmap.pixels[0], 6);

    std::memset(same.bitmap.pixels, 0, same.bitmap.size);
    // The rectangle applies to both bitmaps at the same position: columns 1 and 2 of row 1 are
    // copied, while column 3 and row 0 keep their zeros.
    ASSERT_TRUE(CopyRect(same.bitmap, s.bitmap, 1, 1, 2, 1));
    EXPECT_EQ(same.bitmap.pixels[same.bitmap.stride + 1], 6);
    EXPECT_EQ(same.bitmap.pixels[same.bitmap.stride + 3], 0);
    EXPECT_EQ(same.bitmap.pixels[1], 0);

    Owned d32(4, 2, 32);
    std::memset(d32.bitmap.pixels, 0, d32.bitmap.size);
    s.bitmap.keyMode = KeyNone;
    // Across depths the rectangle goes through the palette: index 6 in column 2 becomes 0xFF000006
    // on both rows.
    ASSERT_TRUE(CopyRect(d32.bitmap, s.bitmap, 2, 0, 1, 2));
    EXPECT_EQ(Load32(d32.bitmap, 2, 1), 0xFF000006u);
    EXPECT_EQ(Load32(d32.bitmap, 1, 1), 0u);
}
