/*
 * Checks the BMP decoder through the library's public calls, on small files that BmpBuilder
 * assembles in memory. Pixel tests mostly go through ReadBmp, which fills the host buffer with a
 * known pattern first, so a pixel the decoder left alone can be told from one it wrote. Tests that
 * need their own buffer, stride or record state use zeltest::OpenImage and zelReadImageFrame
 * directly. Heights carry the row order throughout: positive is bottom-up, negative is top-down.
 */
#include <gtest/gtest.h>

#include "BmpBuilder.h"
#include "Bytes.h"
#include "Decode.h"
#include "MemoryStream.h"

using bmptest::BmpBuilder;
using bmptest::BmpRead;
using bmptest::BmpReadOptions;
using bmptest::kFill;
using bmptest::kOpaque;
using bmptest::PaddedRows;
using bmptest::ReadBmp;

namespace {

// Expected pixels are words whose lowest byte is the first in memory, so blue is the low byte and
// alpha the high one: kRed stands for the bytes 0, 0, 255, 255.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kBlack = 0xFF000000;

// 2 x 2, 24 bits: first stored row blue, blue; second red, red.
std::vector<uint8_t> BlueThenRed(int32_t height)
{
    return BmpBuilder()
        .Size(2, height)
        .Bits(24)
        .Pixels(PaddedRows({{255, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0, 255}}))
        .Build();
}

// A 4-bit file whose rows each hold one colour index, 0 for the first row.
std::vector<uint8_t> RowPerIndex(int32_t height, uint32_t compression = 0)
{
    std::vector<std::vector<uint8_t>> rows;
    // Both nibbles of the byte hold the row number: row 3 is 0x33, so its two pixels take entry 3,
    // grey 0x333333. The scheme works for up to 16 rows, the size of the palette.
    for (int32_t i = 0; i < (height < 0 ? -height : height); ++i)
        rows.push_back({static_cast<uint8_t>(i * 0x11)});
    return BmpBuilder()
        .Size(2, height)
        .Bits(4)
        .Compression(compression)
        .Palette({0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777, 0x888888,
                  0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF})
        .Pixels(PaddedRows(rows))
        .Build();
}

} // namespace

TEST(BmpDecoder, ReportsSizeOneFrameAndAlpha)
{
    zeltest::OpenImage image(BlueThenRed(-2));
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypeBmp);
    EXPECT_EQ(image.record.width, 2u);
    EXPECT_EQ(image.record.height, 2u);
    EXPECT_EQ(image.record.bitsPerPixel, 32u);
    EXPECT_EQ(image.record.frameCount, 1u);
    EXPECT_EQ(zelHasAlphaChannel(&image.record), 1u);
    // Index 7 lies far beyond the single frame, yet the call succeeds and the record stays ready.
    EXPECT_EQ(zelSetActiveFrame(&image.record, 7), 1u);
    EXPECT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.record.state, zelDecoderStateReady);

    // The sign of the height only gives the row order; 2 and -2 both report a height of 2.
    zeltest::OpenImage upside(BlueThenRed(2));
    ASSERT_TRUE(upside.ok());
    EXPECT_EQ(upside.record.height, 2u);
}

TEST(BmpDecoder, RefusesHeadersItCannotUse)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> shortInfo = BlueThenRed(2);
    // The file header takes 14 bytes and the information header 40. A length of 53 is therefore
    // one byte short of both, and the 12 bytes used below end inside the file header.
    shortInfo.resize(53);
    std::vector<uint8_t> twelveBytes = BlueThenRed(2);
    twelveBytes.resize(12);
    // These sit at or just past the accepted limits. The most negative height is a case of its own
    // because INT32_MIN has no positive counterpart in 32 bits, so simply negating it would
    // overflow.
    Case cases[] = {
        {"short information header", shortInfo},
        {"short file header", twelveBytes},
        {"width 0", BmpBuilder().Size(0, 1).Build()},
        {"height 0", BmpBuilder().Size(1, 0).Build()},
        {"negative width", BmpBuilder().Size(-4, 1).Build()},
        {"width 32768", BmpBuilder().Size(32768, 1).Build()},
        {"height -32768", BmpBuilder().Size(1, -32768).Build()},
        {"most negative height", BmpBuilder().Size(1, INT32_MIN).Build()},
        {"area too large", BmpBuilder().Size(16384, 16383).Build()},
        {"2 bits", BmpBuilder().Bits(2).Build()},
        {"0 bits", BmpBuilder().Bits(0).Build()},
        {"64 bits", BmpBuilder().Bits(64).Build()},
    };
    for (const Case &c : cases) {
        zeltest::OpenImage image(c.file);
        EXPECT_FALSE(image.ok()) << c.what;
        // A refused file must leave the record marked as failed and its size at zero, so that no
        // rejected dimension reaches the host.
        EXPECT_EQ(image.record.state, zelDecoderStateFailed) << c.what;
        EXPECT_EQ(image.record.width, 0u) << c.what;
        EXPECT_EQ(image.record.height, 0u) << c.what;
    }
    // No pixel data follows these headers, so opening depends on the headers alone. An area of
    // 16383 x 16383 = 268402689 pixels is accepted, while 16384 x 16383 = 268419072 is refused
    // above, which puts the area limit between the two.
    zeltest::OpenImage largest(BmpBuilder().Size(16383, -16383).Build());
    EXPECT_TRUE(largest.ok());
}

TEST(BmpDecoder, BottomUpRowsAreFlippedAndTopDownRowsAreNot)
{
    // The first stored row is blue. With height 2 it is the bottom row, so red comes out on top;
    // with height -2 the file order is kept.
    BmpRead up = ReadBmp(BlueThenRed(2));
    ASSERT_TRUE(up.read);
    EXPECT_EQ(up.At(0, 0), kRed);
    EXPECT_EQ(up.At(1, 0), kRed);
    EXPECT_EQ(up.At(0, 1), kBlue);
    EXPECT_EQ(up.At(1, 1), kBlue);

    BmpRead down = ReadBmp(BlueThenRed(-2));
    ASSERT_TRUE(down.read);
    EXPECT_EQ(down.At(0, 0), kBlue);
    EXPECT_EQ(down.At(1, 1), kRed);
}

TEST(BmpDecoder, FlipReversesEveryRowForOddAndEvenHeights)
{
    // An odd height has a middle row that stays in place when rows are swapped in pairs, and
    // height 1 has nothing to swap at all.
    for (int32_t height : {1, 2, 3, 4, 5}) {
        // A stride of 12 has room for three pixels while the image has two, which leaves a third
        // column for the check on untouched bytes.
        BmpRead up = ReadBmp(RowPerIndex(height), {12});
        BmpRead down = ReadBmp(RowPerIndex(-height), {12});
        ASSERT_TRUE(up.read && down.read) << height;
        // The same stored row is looked up in both images. With height 5 and y = 1, grey 0x111111
        // is in row 1 of the top-down image and in row 3 of the bottom-up one.
        for (int32_t y = 0; y < height; ++y) {
            uint32_t grey = 0x111111u * static_cast<uint32_t>(y);
            EXPECT_EQ(down.At(0, y), kOpaque | grey) << height;
            EXPECT_EQ(up.At(1, height - 1 - y), kOpaque | grey) << height;
            // two pixels fill the stored byte: nothing lands beyond the width
            EXPECT_EQ(up.At(2, y), kFill) << height;
        }
    }
}

TEST(BmpDecoder, ThirtyTwoBitsDropTheFourthByte)
{
    // The fourth stored bytes differ, 0 and 0x80, but both pixels must come out with alpha 255:
    // the byte is not taken as alpha.
    std::vector<uint8_t> file =
        BmpBuilder().Size(2, -1).Bits(32).Pixels({1, 2, 3, 0, 4, 5, 6, 0x80}).Build();
    BmpRead r = ReadBmp(file);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.At(0, 0), 0xFF030201u);
    EXPECT_EQ(r.At(1, 0), 0xFF060504u);
}

TEST(BmpDecoder, TwentyFourBitRowsArePaddedToWords)
{
    // width 3: 9 bytes of pixels and 3 of padding per row
    std::vector<uint8_t> file = BmpBuilder()
                                    .Size(3, -2)
                                    .Bits(24)
                                    .Pixels(PaddedRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}))
                                    .Build();
    BmpRead r = ReadBmp(file, {16});
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.At(0, 0), 0xFF030201u);
    EXPECT_EQ(r.At(2, 0), 0xFF090807u);
    EXPECT_EQ(r.At(3, 0), kFill) << "bytes beyond the width stay the host's";
    // Row 1 starts at stored byte 12, after the padding, with 10, 11, 12. A decoder that stepped
    // by 9 bytes would read the three padding zeros here instead.
    EXPECT_EQ(r.At(0, 1), 0xFF0C0B0Au);
    EXPECT_EQ(r.At(2, 1), 0xFF121110u);
}

TEST(BmpDecoder, SixteenBitMasksByCompression)
{
    // Channel values are shifted up and not stretched to the full range: 31 in five bits gives 31
    // << 3 = 0xF8, and 63 in six bits gives 63 << 2 = 0xFC. In the 6-5-5 case green and blue are
    // shifted by 2 as well, so 31 becomes 0x7C. The value 0x4210 has 16 in each channel, and 16 <<
    // 3 = 0x80.
    struct Case {
        const char *what;
        uint32_t compression;
        bool bitFields;
        uint32_t red, green, blue;
        uint16_t value;
        uint32_t expected;
    } cases[] = {
        {"5-5-5 plain, all set", 0, false, 0, 0, 0, 0x7FFF, 0xFFF8F8F8},
        {"5-5-5 plain, top bit ignored", 0, false, 0, 0, 0, 0x8000, kBlack},
        {"5-5-5 plain, red", 0, false, 0, 0, 0, 0x7C00, 0xFFF80000},
        {"5-5-5 plain, green", 0, false, 0, 0, 0, 0x03E0, 0xFF00F800},
        {"5-5-5 plain, blue", 0, false, 0, 0, 0, 0x001F, 0xFF0000F8},
        {"5-6-5 fields, all set", 3, true, 0xF800, 0x07E0, 0x001F, 0xFFFF, 0xFFF8FCF8},
        {"5-6-5 fields, green", 3, true, 0xF800, 0x07E0, 0x001F, 0x07E0, 0xFF00FC00},
        {"5-5-5 fields", 3, true, 0x7C00, 0x03E0, 0x001F, 0x4210, 0xFF808080},
        // blue and green are placed by the red count: 6-5-5 comes out shifted
        {"6-5-5 fields", 3, true, 0xFC00, 0x03E0, 0x001F, 0xFFFF, 0xFFFC7C7C},
        // only the low 16 bits of a mask are counted
        {"mask bits above 16", 3, true, 0xFFFF7C00, 0x03E0, 0x001F, 0x7FFF, 0xFFF8F8F8},
        {"RLE8 on 16 bits", 1, false, 0, 0, 0, 0xFFFF, kBlack},
        {"RLE4 on 16 bits", 2, false, 0, 0, 0, 0xFFFF, kBlack},
        {"compression 9", 9, false, 0, 0, 0, 0xFFFF, kBlack},
    };
    for (const Case &c : cases) {
        BmpBuilder b;
        b.Size(2, -1).Bits(16).Compression(c.compression).Pixels(
            {static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8), 0, 0});
        // The masks add twelve bytes after the header, and Build then moves the pixel offset from
        // 54 to 66.
        if (c.bitFields)
            b.Masks(c.red, c.green, c.blue);
        BmpRead r = ReadBmp(b.Build());
        ASSERT_TRUE(r.read) << c.what;
        EXPECT_EQ(r.At(0, 0), c.expected) << c.what;
        // The second pixel is stored as zero, so its alpha of 255 cannot have come from the file.
        EXPECT_EQ(r.At(1, 0), kBlack) << c.what;
    }
}

TEST(BmpDecoder, BitFieldsNeedTwelveBytesBeforeThePixels)
{
    // Header and masks end at byte 66. A pixel offset of 65 leaves eleven bytes for the masks and
    // the read fails, while the default offset of 66 used next is just enough.
    std::vector<uint8_t> file = BmpBuilder().Size(1, 1).Bits(16).Compression(3).Masks(0xF800, 0x07E0, 0x001F)
                                    .Pixels({0xFF, 0xFF, 0, 0})
                                    .Offset(65)
                                    .Build();
    EXPECT_FALSE(ReadBmp(file).read);
    file = BmpBuilder().Size(1, 1).Bits(16).Compression(3).Masks(0xF800, 0x07E0, 0x001F)
               .Pixels({0xFF, 0xFF, 0, 0})
               .Build();
    EXPECT_TRUE(ReadBmp(file).read);
    // the masks are missing altogether: the file ends in them
    file.resize(60);
    EXPECT_FALSE(ReadBmp(file).read);
}

TEST(BmpDecoder, IndexedRowsAtEveryDepth)
{
    // 1 bit: 0b10110000 -> 1, 0, 1, 1
    BmpRead one = ReadBmp(BmpBuilder().Size(4, -1).Bits(1).Palette({0x102030, 0xA0B0C0}).Pixels({0xB0, 0, 0, 0}).Build());
    // The highest bit is the leftmost pixel, and a set bit picks the second palette entry.
    ASSERT_TRUE(one.read);
    EXPECT_EQ(one.At(0, 0), 0xFFA0B0C0u);
    EXPECT_EQ(one.At(1, 0), 0xFF102030u);
    EXPECT_EQ(one.At(2, 0), 0xFFA0B0C0u);
    EXPECT_EQ(one.At(3, 0), 0xFFA0B0C0u);

    // 4 bits: high nibble first
    std::vector<uint32_t> sixteen(16);
    // The entries all differ, so a wrong index shows: entry 7 is 0x070E15 and entry 15 is
    // 0x0F1E2D.
    for (uint32_t i = 0; i < 16; ++i)
        sixteen[i] = i * 0x010203;
    // The bytes 0x1F and 0x70 give the indices 1, 15 and 7. Width 3 ends in the middle of the
    // second byte.
    BmpRead four = ReadBmp(BmpBuilder().Size(3, -1).Bits(4).Palette(sixteen).Pixels({0x1F, 0x70, 0, 0}).Build(), {12});
    ASSERT_TRUE(four.read);
    EXPECT_EQ(four.At(0, 0), kOpaque | sixteen[1]);
    EXPECT_EQ(four.At(1, 0), kOpaque | sixteen[15]);
    EXPECT_EQ(four.At(2, 0), kOpaque | sixteen[7]);

    // 8 bits
    std::vector<uint32_t> full(256);
    // Red rises with the index while blue falls, so a wrong index and swapped channels both show:
    // entry 200 is 0xC80037.
    for (uint32_t i = 0; i < 256; ++i)
        full[i] = i << 16 | (255 - i);
    BmpRead eight = ReadBmp(BmpBuilder().Size(3, -1).Bits(8).Palette(full).Pixels({0, 200, 255, 0}).Build());
    ASSERT_TRUE(eight.read);
    EXPECT_EQ(eight.At(0, 0), kOpaque | full[0]);
    EXPECT_EQ(eight.At(1, 0), kOpaque | full[200]);
    EXPECT_EQ(eight.At(2, 0), kOpaque | full[255]);
}

TEST(BmpDecoder, ColoursUsedSizesTheTable)
{
    // colours used 0: the full 256-entry table must fit before the pixels
    std::vector<uint32_t> two = {0x112233, 0x445566};
    std::vector<uint8_t> tooSmall = BmpBuilder().Size(3, -1).Bits(8).Palette(two).Pixels({0, 1, 2, 0}).Build();
    // A full table would take 256 x 4 = 1024 bytes, but the pixels start at 54 + 8 = 62, so the
    // read fails.
    EXPECT_FALSE(ReadBmp(tooSmall).read);

    // colours used 2: eight bytes are read and indices from 2 on are black
    std::vector<uint8_t> file = BmpBuilder().Size(3, -1).Bits(8).ColorsUsed(2).Palette(two).Pixels({0, 1, 2, 0}).Build();
    BmpRead r = ReadBmp(file);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.At(0, 0), 0xFF112233u);
    EXPECT_EQ(r.At(1, 0), 0xFF445566u);
    EXPECT_EQ(r.At(2, 0), kBlack);

    // a count at or above 2^bits means the full table
    std::vector<uint8_t> big = BmpBuilder().Size(2, -1).Bits(1).ColorsUsed(2).Palette(two).Pixels({0x40, 0, 0, 0}).Build();
    BmpRead all = ReadBmp(big);
    ASSERT_TRUE(all.read);
    // The byte 0x40 is 0b01000000, so pixel 0 has index 0 and pixel 1 has index 1.
    EXPECT_EQ(all.At(1, 0), 0xFF445566u);
    std::vector<uint8_t> huge = BmpBuilder().Size(2, -1).Bits(1).ColorsUsed(1000).Palette(two).Pixels({0x40, 0, 0, 0}).Build();
    // A thousand entries would need 4000 bytes before the pixels, where only 8 are present. The
    // read succeeds because one bit can address no more than two entries.
    EXPECT_TRUE(ReadBmp(huge).read);
    std::vector<uint8_t> one = BmpBuilder().Size(2, -1).Bits(1).ColorsUsed(1).Palette({0x112233}).Pixels({0x40, 0, 0, 0}).Build();
    BmpRead single = ReadBmp(one);
    ASSERT_TRUE(single.read);
    EXPECT_EQ(single.At(0, 0), 0xFF112233u);
    // Index 1 lies past the single entry that was read, and such an index gives opaque black.
    EXPECT_EQ(single.At(1, 0), kBlack);
}

TEST(BmpDecoder, OneBitPaddingPixelsFollowTheStride)
{
    // 10 pixels wide: two bytes, the second holding 6 padding bits (all set)
    std::vector<uint8_t> file =
        BmpBuilder().Size(10, -1).Bits(1).Palette({0x000000, 0xFFFFFF}).Pixels({0x00, 0x3F, 0, 0}).Build();
    // A stride of 40 holds exactly the ten pixels. Expanding both stored bytes in full would give
    // 16 pixels, or 64 bytes, and run 24 bytes into the guard area.
    BmpRead tight = ReadBmp(file, {40});
    ASSERT_TRUE(tight.read);
    EXPECT_TRUE(tight.guardIntact);
    EXPECT_EQ(tight.At(9, 0), kBlack);

    // With 64 bytes per row all 16 pixels fit, so the six padding bits are expanded too. The
    // second byte, 0x3F, starts with two clear bits for pixels 8 and 9, and its six set bits make
    // pixels 10 to 15 white.
    BmpRead wide = ReadBmp(file, {64});
    ASSERT_TRUE(wide.read);
    for (uint32_t x = 0; x < 10; ++x)
        EXPECT_EQ(wide.At(x, 0), kBlack) << x;
    for (uint32_t x = 10; x < 16; ++x)
        EXPECT_EQ(wide.At(x, 0), 0xFFFFFFFFu) << x;

    // a stride between the two gets as many whole pixels as fit
    BmpRead between = ReadBmp(file, {47});
    ASSERT_TRUE(between.read);
    EXPECT_TRUE(between.guardIntact);
    // Of 47 bytes, 44 hold eleven whole pixels, so pixel 10 is the last one written and the three
    // bytes from 44 on keep the fill value.
    EXPECT_EQ(between.At(10, 0), 0xFFFFFFFFu);
    EXPECT_EQ(between.pixels[44], 0x5A) << "no partial pixel at the end of the stride";
}

TEST(BmpDecoder, UnsupportedCombinationsLeaveTheBufferButStillFlip)
{
    struct Case {
        uint16_t bits;
        uint32_t compression;
    } cases[] = {{1, 1}, {1, 2}, {4, 1}, {8, 2}, {4, 3}, {8, 3}, {8, 4}, {1, 0x80000000u}};
    // Both palette entries are white and the stored data is all zero, so any row that was decoded
    // after all would put 0xFF bytes into the buffer.
    for (const Case &c : cases) {
        std::vector<uint8_t> file = BmpBuilder()
                                        .Size(1, 2)
                                        .Bits(c.bits)
                                        .Compression(c.compression)
                                        .ColorsUsed(2)
                                        .Palette({0xFFFFFF, 0xFFFFFF})
                                        .Pixels(std::vector<uint8_t>(64, 0x00))
                                        .Build();
        zeltest::OpenImage image(file);
        ASSERT_TRUE(image.ok());
        // One pixel per row: the host's upper row holds ones and the lower row twos. The file is
        // bottom-up, so the read still succeeds and swaps the two rows, although it decodes
        // nothing.
        std::vector<uint8_t> pixels = {1, 1, 1, 1, 2, 2, 2, 2};
        zelImageFrame frame = {};
        frame.pixels = pixels.data();
        frame.stride = 4;
        frame.bufferSize = 8;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << c.bits << "/" << c.compression;
        EXPECT_EQ(pixels, (std::vector<uint8_t>{2, 2, 2, 2, 1, 1, 1, 1})) << c.bits << "/" << c.compression;
    }
}

TEST(BmpDecoder, TwentyFourAndThirtyTwoBitsIgnoreCompression)
{
    // The value 3 would announce masks at 16 bits. Here the file has none and the read does not
    // ask for them, so blue, green and red come straight from the stored bytes.
    for (uint32_t compression : {1u, 2u, 3u, 77u}) {
        std::vector<uint8_t> file = BmpBuilder().Size(1, -1).Bits(24).Compression(compression).Pixels({1, 2, 3, 0}).Build();
        BmpRead r = ReadBmp(file);
        ASSERT_TRUE(r.read);
        EXPECT_EQ(r.At(0, 0), 0xFF030201u);
        file = BmpBuilder().Size(1, -1).Bits(32).Compression(compression).Pixels({1, 2, 3, 4}).Build();
        r = ReadBmp(file);
        ASSERT_TRUE(r.read);
        EXPECT_EQ(r.At(0, 0), 0xFF030201u);
    }
}

TEST(BmpDecoder, SecondFrameReadNeedsNoTable)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        // Cases that depend on data stored between header and pixels, a colour table or masks, are
        // expected to fail the second read and leave the record failed. The direct colour cases
        // must deliver the same pixels again.
        bool secondSucceeds;
    };
    Case cases[] = {
        {"24 bits", BlueThenRed(2), true},
        {"32 bits", BmpBuilder().Size(1, 2).Bits(32).Pixels({1, 2, 3, 4, 5, 6, 7, 8}).Build(), true},
        {"16 bits plain", BmpBuilder().Size(1, 1).Bits(16).Pixels({0xFF, 0x7F, 0, 0}).Build(), true},
        {"16 bits fields",
         BmpBuilder().Size(1, 1).Bits(16).Compression(3).Masks(0xF800, 0x07E0, 0x1F).Pixels({0xFF, 0xFF, 0, 0}).Build(),
         false},
        {"4 bits", RowPerIndex(3), false},
    };
    for (Case &c : cases) {
        zeltest::OpenImage image(c.file);
        ASSERT_TRUE(image.ok()) << c.what;
        ASSERT_TRUE(image.ReadFrame()) << c.what;
        // This copy is what the second read's pixels are compared with.
        std::vector<uint8_t> first = image.pixels;
        EXPECT_EQ(image.ReadFrame(), c.secondSucceeds) << c.what;
        if (c.secondSucceeds)
            EXPECT_EQ(image.pixels, first) << c.what;
        else
            EXPECT_EQ(image.record.state, zelDecoderStateFailed) << c.what;
    }
}

TEST(BmpDecoder, TruncatedRowsKeepTheHostsPixelsAndAreFlipped)
{
    // three stored rows of one pixel; the file ends inside the second
    std::vector<uint8_t> file =
        BmpBuilder().Size(1, 3).Bits(24).Pixels(PaddedRows({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}})).Build();
    // The rows start at bytes 54, 58 and 62. Cutting the 66 bytes to 60 leaves the second row with
    // two of its four bytes, and an incomplete row is not converted at all.
    file.resize(file.size() - 6);
    BmpRead r = ReadBmp(file);
    ASSERT_TRUE(r.read);
    // The one complete row is the first stored, which in a bottom-up file is the bottom row of the
    // image.
    EXPECT_EQ(r.At(0, 2), 0xFF010101u);
    EXPECT_EQ(r.At(0, 1), kFill);
    EXPECT_EQ(r.At(0, 0), kFill);

    // nothing but headers: still a successful read of an untouched buffer
    std::vector<uint8_t> headersOnly = BlueThenRed(-2);
    headersOnly.resize(54);
    BmpRead empty = ReadBmp(headersOnly);
    ASSERT_TRUE(empty.read);
    EXPECT_EQ(empty.At(1, 1), kFill);
}

namespace {

// Reads `file` into a buffer whose row r the host filled with the pixel
// value 0xA0A0A0A0 + r, and answers the rows as pixel values (width 1).
// With failSeekTo set, the frame read's seek to that position fails.
std::vector<uint32_t> ReadOverNumberedRows(const std::vector<uint8_t> &file, uint32_t width, uint32_t height,
                                           int32_t failSeekTo = -1)
{
    // An unfaulted read of the same file runs first to find out which seek, counted from the start
    // of the stream, goes to the wanted position. Seeks made while opening are skipped. The second
    // run makes the same calls, so that number picks the same seek there; -1 means no seek is made
    // to fail.
    int64_t failing = -1;
    if (failSeekTo >= 0) {
        zeltest::OpenImage honest(file);
        const int64_t opened = honest.file.seekCalls;
        EXPECT_TRUE(honest.ReadFrame());
        for (size_t i = static_cast<size_t>(opened); i < honest.file.seeks.size(); ++i)
            if (honest.file.seeks[i].offset == failSeekTo && failing < 0)
                failing = static_cast<int64_t>(i);
        EXPECT_GE(failing, 0) << "no seek to " << failSeekTo;
    }
    zeltest::OpenImage image(file);
    EXPECT_TRUE(image.ok());
    image.file.faults.seekFailAt = failing;
    std::vector<uint8_t> pixels(size_t{width} * 4 * height);
    // Only the lowest byte differs between rows: row 3 holds the bytes A3, A0, A0, A0 in each
    // pixel.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t i = 0; i < 4; ++i)
                pixels[(size_t{r} * width + x) * 4 + i] = static_cast<uint8_t>((0xA0A0A0A0u + r) >> (8 * i));
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = static_cast<int32_t>(width * 4);
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
    std::vector<uint32_t> rows;
    for (uint32_t r = 0; r < height; ++r)
        rows.push_back(zeltest::PixelAt(pixels, frame.stride, 0, r));
    return rows;
}

} // namespace

// A bottom-up file that ends early delivers what converting its rows in file
// order and then flipping the whole buffer would: the rows it lacks hold the
// host's rows in reverse order, whatever the host had put in them.
TEST(BmpDecoder, TruncatedBottomUpRowsEndWhereTheFlipPutsTheHostsRows)
{
    const std::vector<uint8_t> oneRow =
        BmpBuilder().Size(1, 4).Bits(24).Pixels(PaddedRows({{0x10, 0x20, 0x30}})).Build();
    // In file order the buffer would hold the stored row followed by the host's rows 1, 2 and 3.
    // Flipped, that reads host row 3, 2, 1 and then the stored row at the bottom.
    EXPECT_EQ(ReadOverNumberedRows(oneRow, 1, 4),
              (std::vector<uint32_t>{0xA0A0A0A3, 0xA0A0A0A2, 0xA0A0A0A1, 0xFF302010}));
    // A host whose seek to the last stored byte fails must not have an
    // earlier byte taken for it, and the file for whole.
    const int32_t lastStoredByte = 54 + 4 * 4 - 1;
    // The header promises four rows of four bytes, so the last stored byte would be at 69,
    // although this file ends at 58. The result must be the same as without the failing seek.
    EXPECT_EQ(ReadOverNumberedRows(oneRow, 1, 4, lastStoredByte),
              (std::vector<uint32_t>{0xA0A0A0A3, 0xA0A0A0A2, 0xA0A0A0A1, 0xFF302010}));

    // At width 1 each depth needs one to four bytes per row, which padding brings to four. That is
    // why the cuts below can drop whole rows in steps of four bytes.
    const struct {
        uint16_t bits;
        uint32_t bytesPerPixel;
    } depths[] = {{8, 1}, {16, 2}, {24, 3}, {32, 4}};
    for (const auto &depth : depths) {
        for (uint32_t height : {4u, 5u}) {
            std::vector<std::vector<uint8_t>> rows;
            for (uint32_t y = 0; y < height; ++y)
                rows.push_back(std::vector<uint8_t>(depth.bytesPerPixel, static_cast<uint8_t>(0x11 * (y + 1))));
            std::vector<uint32_t> palette;
            for (uint32_t i = 0; i < 256; ++i)
                palette.push_back(i * 0x010203u);
            BmpBuilder builder = BmpBuilder().Size(1, static_cast<int32_t>(height)).Bits(depth.bits);
            if (depth.bits == 8)
                builder.Palette(palette);
            const std::vector<uint8_t> file = builder.Pixels(PaddedRows(rows)).Build();
            // The uncut file provides the converted value of each row, whatever the depth does to
            // the stored bytes.
            const std::vector<uint32_t> whole = ReadOverNumberedRows(file, 1, height);
            // Zero rows kept means a file that ends right where its pixels should begin; the last
            // round is the uncut file again.
            for (uint32_t kept = 0; kept <= height; ++kept) {
                SCOPED_TRACE(testing::Message() << depth.bits << " bits, " << kept << " of " << height << " rows");
                const std::vector<uint8_t> cut(file.begin(), file.end() - 4 * (height - kept));
                std::vector<uint32_t> expected;
                // Output row r comes from stored row height - 1 - r. With height 4 and 2 rows
                // kept, rows 0 and 1 would need stored rows 3 and 2, which are gone, so they show
                // the host's rows 3 and 2. Rows 2 and 3 match the uncut result.
                for (uint32_t r = 0; r < height; ++r)
                    expected.push_back(height - 1 - r < kept ? whole[r] : 0xA0A0A0A0u + (height - 1 - r));
                EXPECT_EQ(ReadOverNumberedRows(cut, 1, height), expected);
            }
        }
    }
}

TEST(BmpDecoder, TableMustFitBeforeThePixelOffsetAndBeComplete)
{
    // Two entries fill bytes 54 to 61, so 62 is the lowest pixel offset that leaves room for them;
    // 61 is one byte short.
    std::vector<uint32_t> two = {0x112233, 0x445566};
    // the pixel offset claims the table is shorter than the colour count
    std::vector<uint8_t> overlap = BmpBuilder().Size(1, 1).Bits(1).Palette(two).Pixels({0, 0, 0, 0}).Offset(61).Build();
    EXPECT_FALSE(ReadBmp(overlap).read);
    // an offset below the headers leaves no room at all
    std::vector<uint8_t> low = BmpBuilder().Size(1, 1).Bits(1).Palette(two).Pixels({0, 0, 0, 0}).Offset(10).Build();
    EXPECT_FALSE(ReadBmp(low).read);
    // the file ends inside the table
    std::vector<uint8_t> cut = BmpBuilder().Size(1, 1).Bits(1).Palette(two).Pixels({0, 0, 0, 0}).Build();
    // At 58 bytes the file still holds the first entry but nothing of the second.
    cut.resize(58);
    EXPECT_FALSE(ReadBmp(cut).read);
    // 24 bits need no table, whatever the offset says
    std::vector<uint8_t> offsetLow = BmpBuilder().Size(1, 1).Bits(24).Pixels({0, 0, 0, 0}).Offset(0).Build();
    EXPECT_TRUE(ReadBmp(offsetLow).read);
}

TEST(BmpDecoder, LongerHeadersTakeTheirTableAfterTheHeader)
{
    // Build fills up the longer header with zeros, so the table starts at 14 + 108 = 122 or 14 +
    // 124 = 138 instead of 54. A decoder that looked at 54 would find black entries.
    for (uint32_t headerSize : {108u, 124u}) {
        std::vector<uint8_t> file = BmpBuilder()
                                        .HeaderSize(headerSize)
                                        .Size(2, 1)
                                        .Bits(8)
                                        .ColorsUsed(2)
                                        .Palette({0x112233, 0x445566})
                                        .Pixels({1, 0, 0, 0})
                                        .Build();
        BmpRead r = ReadBmp(file);
        ASSERT_TRUE(r.read) << headerSize;
        EXPECT_EQ(r.At(0, 0), 0xFF445566u) << headerSize;
        EXPECT_EQ(r.At(1, 0), 0xFF112233u) << headerSize;

        // bit-field masks of such headers stand right after the first 40 bytes
        std::vector<uint8_t> fields = BmpBuilder()
                                          .HeaderSize(headerSize)
                                          .Size(1, 1)
                                          .Bits(16)
                                          .Compression(3)
                                          .Masks(0xF800, 0x07E0, 0x001F)
                                          .Pixels({0x00, 0xF8, 0, 0})
                                          .Build();
        // The three masks take the first 12 of the extra header bytes. The stored value 0xF800 has
        // only the five red bits set, which gives 0xF8 in red.
        BmpRead f = ReadBmp(fields);
        ASSERT_TRUE(f.read) << headerSize;
        EXPECT_EQ(f.At(0, 0), 0xFFF80000u) << headerSize;

        // the table must still end before the pixel data
        std::vector<uint8_t> tight = BmpBuilder()
                                         .HeaderSize(headerSize)
                                         .Size(2, 1)
                                         .Bits(8)
                                         .ColorsUsed(2)
                                         .Palette({0x112233, 0x445566})
                                         .Pixels({1, 0, 0, 0})
                                         .Offset(14 + headerSize + 4)
                                         .Build();
        // This offset leaves four bytes after the header, enough for one of the two entries.
        EXPECT_FALSE(ReadBmp(tight).read) << headerSize;
    }
    // a header size field of 40 or less changes nothing
    std::vector<uint8_t> small =
        BmpBuilder().HeaderSize(12).Size(1, 1).Bits(8).ColorsUsed(1).Palette({0x445566}).Pixels({0, 0, 0, 0}).Build();
    // The file still contains 40 header bytes whatever the size field says, so the table is found
    // at 54.
    BmpRead s = ReadBmp(small);
    ASSERT_TRUE(s.read);
    EXPECT_EQ(s.At(0, 0), 0xFF445566u);
}

TEST(BmpDecoder, RefusesStridesThatCannotHoldARow)
{
    std::vector<uint8_t> file = BlueThenRed(2);
    // Two pixels need 8 bytes per row, so 7 is the largest positive stride that must be refused.
    for (int32_t stride : {0, -8, 7, 1, INT32_MIN}) {
        zeltest::OpenImage image(file);
        ASSERT_TRUE(image.ok());
        std::vector<uint8_t> pixels(64, 0x5A);
        zelImageFrame frame = {};
        // The frame starts in the middle of the vector, so that a write running backwards from a
        // negative stride would also change bytes the comparison covers.
        frame.pixels = pixels.data() + 32;
        frame.stride = stride;
        frame.bufferSize = 32;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << stride;
        EXPECT_EQ(image.record.state, zelDecoderStateFailed) << stride;
        EXPECT_EQ(pixels, std::vector<uint8_t>(64, 0x5A)) << stride;
    }
    // A stride needs to hold a row but need not be a multiple of four: with 9, the second row
    // starts at byte 9 of the buffer.
    BmpRead odd = ReadBmp(file, {9});
    ASSERT_TRUE(odd.read);
    EXPECT_TRUE(odd.guardIntact);
    EXPECT_EQ(odd.At(1, 0), kRed);
    EXPECT_EQ(odd.At(1, 1), kBlue);
}

TEST(BmpDecoder, FrameReportFieldsStayZero)
{
    zeltest::OpenImage image(BlueThenRed(2));
    ASSERT_TRUE(image.ok());
    std::vector<uint8_t> pixels(16);
    zelImageFrame frame = {};
    // The report fields start out nonzero, so zeros afterwards show that the read set them.
    frame.x = 5;
    frame.y = 6;
    frame.delay = 7;
    frame.alphaKind = 2;
    frame.transparentColor = 9;
    frame.pixels = pixels.data();
    frame.stride = 8;
    frame.bufferSize = 16;
    ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
    EXPECT_EQ(frame.x, 0);
    EXPECT_EQ(frame.y, 0);
    EXPECT_EQ(frame.delay, 0u);
    EXPECT_EQ(frame.alphaKind, 0u);
    EXPECT_EQ(frame.transparentColor, 0u);
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.height, 2u);

    // A null buffer is refused without failing the record, unlike a bad stride, so the host can
    // still read the frame later.
    frame.pixels = nullptr;
    EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u);
    EXPECT_EQ(image.record.state, zelDecoderStateReady);
}

TEST(BmpDecoder, DirectColourRowsOfEveryWidth)
{
    for (uint16_t bits : {24, 32}) {
        // At 24 bits, widths 1 to 4 need 1, 2, 3 and 0 padding bytes, so the range up to 13 meets
        // each amount of padding several times.
        for (int32_t width = 1; width <= 13; ++width) {
            const uint32_t bytesPerPixel = bits / 8u;
            std::vector<std::vector<uint8_t>> rows(2);
            // The values never wrap: the longest row has 52 bytes, so row 0 stays within 1 to 52
            // and row 1 within 101 to 152. A byte taken from the wrong row or column therefore
            // shows.
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t i = 0; i < width * bytesPerPixel; ++i)
                    rows[y].push_back(static_cast<uint8_t>(1 + y * 100 + i));
            BmpRead r = ReadBmp(BmpBuilder().Size(width, -2).Bits(bits).Pixels(PaddedRows(rows)).Build());
            ASSERT_TRUE(r.read) << bits << " bits, width " << width;
            EXPECT_TRUE(r.guardIntact);
            for (uint32_t y = 0; y < 2; ++y) {
                for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
                    // The expected pixel is built from the stored blue, green and red bytes; at 32
                    // bits the fourth byte is left out and alpha is always 255.
                    const uint8_t *p = rows[y].data() + x * bytesPerPixel;
                    EXPECT_EQ(r.At(x, y), 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0])
                        << bits << " bits, width " << width << ", pixel " << x << ", " << y;
                }
            }
        }
    }
}
