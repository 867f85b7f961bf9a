/*
 * Encodes small images through zelWriteImageFrame into an in-memory stream and compares the bytes,
 * the sizes of the writes and the return value with hand-computed expectations. The two helpers
 * carry the common part: one fills an encoder record that points at the test's own pixels and
 * stream, the other builds the 54 header bytes that precede any palette. Palette fields are set on
 * the record after the helper returns and before the encode call. Later tests feed the output back
 * through the decoder, make the stream fail part way, and check that bad records are refused
 * before the first write.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "Bytes.h"
#include "Decode.h"
#include "MemoryStream.h"
#include "core/Writers.h"

using zeltest::Bytes;
using zeltest::MemoryStream;

namespace {

// Fields not assigned here keep what zelCreateEncoder gave them. The pixels pointer is stored as
// passed, so the caller's buffer must outlive the encode call.
zelEncoder BmpRecord(MemoryStream &out, uint32_t width, uint32_t height, uint32_t bits, const uint8_t *pixels,
                     int32_t stride)
{
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodeBmp;
    record.width = width;
    record.height = height;
    record.bitsPerPixel = bits;
    record.pixels = pixels;
    record.stride = stride;
    return record;
}

// Builds a 14-byte file header followed by a 40-byte info header, all little-endian. The height is
// signed: a negative value marks rows stored top to bottom, which is why the tests pass -height
// and expect rows in the order the host holds them.
std::vector<uint8_t> Headers(uint32_t fileSize, uint32_t offset, uint32_t width, int32_t height, uint16_t bits,
                             uint32_t colours)
{
    return Bytes()
        .text("BM")
        .le32(fileSize)
        .le32(0)
        .le32(offset)
        .le32(40)
        .le32(width)
        .le32(static_cast<uint32_t>(height))
        .le16(1)
        .le16(bits)
        .le32(0)
        .le32(0)
        .le32(0)
        .le32(0)
        .le32(colours)
        .le32(0);
}

} // namespace

TEST(BmpEncoder, TwoByTwoThirtyTwoBitsIsSeventyBytes)
{
    const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    MemoryStream out;
    zelEncoder record = BmpRecord(out, 2, 2, 32, pixels, 8);
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);
    // The size is 54 header bytes plus 2 rows of 2 * 4 bytes, giving 70. Without a palette the
    // pixel data starts directly at 54.
    std::vector<uint8_t> expected = Headers(70, 54, 2, -2, 32, 0);
    expected.insert(expected.end(), pixels, pixels + 16);
    EXPECT_EQ(out.bytes, expected);
    // headers in two writes, then one write per row
    EXPECT_EQ(out.writeSizes, (std::vector<uint64_t>{14, 40, 8, 8}));
}

TEST(BmpEncoder, PaletteImageIsOneHundredThirtyBytes)
{
    std::vector<uint32_t> palette(16);
    // The product peaks at 15 * 0x010203 = 0x0F1E2D, so it never reaches the top byte, which stays
    // 0x80 in every entry. A writer that cleared that byte would fail the comparison below.
    for (uint32_t i = 0; i < 16; ++i)
        palette[i] = 0x80000000u | i * 0x010203u;
    std::vector<uint8_t> pixels(12);
    std::iota(pixels.begin(), pixels.end(), 0);
    MemoryStream out;
    zelEncoder record = BmpRecord(out, 4, 3, 8, pixels.data(), 4);
    record.paletteSize = 16;
    record.palette = palette.data();
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);

    Bytes expected;
    // Sixteen 4-byte entries move the pixel offset to 54 + 64 = 118, and three unpadded 4-byte
    // rows bring the file to 130.
    expected.raw(Headers(130, 118, 4, -3, 8, 16));
    for (uint32_t entry : palette)
        expected.le32(entry); // copied as the host holds it, alpha byte included
    expected.raw(pixels);
    EXPECT_EQ(out.bytes, expected.data);
    // The whole palette goes out as one 64-byte write between the headers and the rows.
    EXPECT_EQ(out.writeSizes, (std::vector<uint64_t>{14, 40, 64, 4, 4, 4}));
}

TEST(BmpEncoder, ZeroHeightWritesHeadersAndPaletteOnly)
{
    const uint32_t palette[2] = {0x11223344, 0x55667788};
    MemoryStream out;
    // Null pixels and a stride of 0 are accepted here because with no rows there is nothing to
    // read. File size and pixel offset then coincide at 54 + 2 * 4 = 62.
    zelEncoder record = BmpRecord(out, 3, 0, 8, nullptr, 0);
    record.paletteSize = 2;
    record.palette = palette;
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);
    Bytes expected;
    expected.raw(Headers(62, 62, 3, 0, 8, 2)).le32(palette[0]).le32(palette[1]);
    EXPECT_EQ(out.bytes, expected.data);
}

// Each stored row is the host's row bytes padded with zeros to 32-bit words,
// whatever the stride and whatever the host keeps between its rows.
TEST(BmpEncoder, RowsArePaddedWithZerosNotTheHostsBytes)
{
    struct Case {
        uint32_t bits, width, height;
        int32_t stride;
    } cases[] = {
        {8, 1, 1, 4},   // one pixel byte, three bytes of pad
        {24, 5, 3, 16}, // 15 pixel bytes, one of pad
        {1, 9, 2, 4},   // two pixel bytes, two of pad
        {24, 1, 2, 5},  // a stride that is no multiple of four
        {8, 5, 2, 7},   // a stride between the row and its stored size
        {32, 2, 2, 12}, // spare bytes beyond the stored size
    };
    for (const Case &c : cases) {
        // Bits are rounded up to whole bytes here and to whole 32-bit words on the next line. Nine
        // 1-bit pixels need (9 + 7) / 8 = 2 bytes and are stored in (9 + 31) / 32 * 4 = 4.
        const uint32_t rowBytes = (c.width * c.bits + 7) / 8;
        const uint32_t stored = (c.width * c.bits + 31) / 32 * 4;
        std::vector<uint8_t> zeroPadded(static_cast<size_t>(c.stride) * c.height);
        std::vector<uint8_t> dirtyPadded(zeroPadded.size());
        Bytes rows;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t i = 0; i < static_cast<uint32_t>(c.stride); ++i) {
                const size_t at = y * static_cast<size_t>(c.stride) + i;
                // With these cases the index stays below 48, so the pattern never wraps to 0 and a
                // pixel byte cannot be mistaken for padding.
                zeroPadded[at] = i < rowBytes ? static_cast<uint8_t>(at * 7 + 1) : 0;
                dirtyPadded[at] = i < rowBytes ? zeroPadded[at] : 0xEE;
            }
            // Only rowBytes are taken from each row. With stride 7 and a stored size of 8, copying
            // 8 bytes would pick up the next row's first pixel, and on the last row would run past
            // the buffer.
            rows.raw(std::vector<uint8_t>(zeroPadded.begin() + y * c.stride,
                                          zeroPadded.begin() + y * c.stride + rowBytes));
            rows.fill(stored - rowBytes);
        }
        Bytes expected;
        // The 8-bit and 1-bit cases set no palette, so the colour count is 0 and the offset stays
        // at 54 for them too.
        expected.raw(Headers(54 + stored * c.height, 54, c.width, -static_cast<int32_t>(c.height),
                             static_cast<uint16_t>(c.bits), 0))
            .raw(rows);
        for (const std::vector<uint8_t> *pixels : {&zeroPadded, &dirtyPadded}) {
            MemoryStream out;
            zelEncoder record = BmpRecord(out, c.width, c.height, c.bits, pixels->data(), c.stride);
            ASSERT_EQ(zelWriteImageFrame(&record), 1u);
            EXPECT_EQ(out.bytes, expected.data)
                << c.bits << " bits, stride " << c.stride << (pixels == &dirtyPadded ? ", host pad 0xEE" : "");
            // At the stored row size with zeros between the rows, the file
            // holds the host's buffer byte for byte.
            if (pixels == &zeroPadded && static_cast<uint32_t>(c.stride) == stored)
                EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 54, out.bytes.end()), zeroPadded) << c.bits;
        }
    }
}

TEST(BmpEncoder, RoundTripsThroughTheDecoder)
{
    struct Case {
        uint32_t bits;
        uint32_t width;
        int32_t stride;
    } cases[] = {{32, 3, 12}, {32, 1, 4}, {24, 3, 12}, {24, 5, 16}, {8, 5, 8},
                 // strides other than the stored row size
                 {32, 3, 16}, {24, 1, 5}, {24, 5, 20}, {8, 5, 7}, {8, 5, 13}};
    for (const Case &c : cases) {
        const uint32_t height = 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(c.stride) * height);
        // The pattern also fills the bytes between rows, so a decoded pixel taken from the wrong
        // offset is likely to show up as a mismatch.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint32_t> palette(256);
        // Large entries carry into the top byte: 255 * 0x00030507 is 0x030201F9. The expected
        // colour therefore masks the entry to 24 bits before setting alpha to 0xFF.
        for (uint32_t i = 0; i < 256; ++i)
            palette[i] = i * 0x00030507u;
        MemoryStream out;
        zelEncoder record = BmpRecord(out, c.width, height, c.bits, pixels.data(), c.stride);
        if (c.bits == 8) {
            record.palette = palette.data();
            record.paletteSize = 256;
        }
        ASSERT_EQ(zelWriteImageFrame(&record), 1u);

        zeltest::OpenImage image(out.bytes);
        ASSERT_TRUE(image.ok());
        ASSERT_TRUE(image.ReadFrame());
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t *p = pixels.data() + y * c.stride;
                uint32_t expected = 0;
                // Pixel bytes lie in blue, green, red order. The fourth byte of a 32-bit pixel is
                // ignored, since the decoder is expected to report such pixels as opaque.
                if (c.bits == 32)
                    expected = 0xFF000000u | p[4 * x + 2] << 16 | p[4 * x + 1] << 8 | p[4 * x];
                else if (c.bits == 24)
                    expected = 0xFF000000u | p[3 * x + 2] << 16 | p[3 * x + 1] << 8 | p[3 * x];
                else
                    expected = 0xFF000000u | (palette[p[x]] & 0xFFFFFF);
                EXPECT_EQ(zeltest::PixelAt(image.pixels, image.frame.stride, x, y), expected)
                    << c.bits << " bits, pixel " << x << ", " << y;
            }
        }
    }
}

TEST(BmpEncoder, AShortWriteFailsAndEndsTheFile)
{
    const uint8_t pixels[8] = {};
    MemoryStream out;
    // Even the first write takes nothing, and the count of one call shows that the encoder neither
    // retries nor goes on to the next block.
    out.faults.writeZeroFrom = 0;
    zelEncoder record = BmpRecord(out, 1, 2, 32, pixels, 4);
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
    EXPECT_EQ(out.writeCalls, 1);

    MemoryStream shortOut;
    // Write indexes count from 0, so the 14-byte file header succeeds and the 40-byte info header
    // stops after 3 bytes. The same record is used again with only its stream replaced.
    shortOut.faults.shortWriteAt = 1;
    shortOut.faults.shortWriteBytes = 3;
    record.stream = shortOut.stream();
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
    EXPECT_EQ(shortOut.writeCalls, 2);
    EXPECT_EQ(shortOut.bytes.size(), 14u + 3u);
}

// Each refusal must come before any output, hence the check for zero write calls. The oversized
// cases claim far more data than the small static arrays hold, so they also rely on the refusal
// preceding any read.
TEST(BmpEncoder, RefusesRecordsThatWouldReadOutsideTheHostsBuffers)
{
    static const uint8_t pixels[64] = {};
    static const uint32_t palette[4] = {};
    // Limits are checked at their edges: a 24-bit row of 3 pixels needs 9 bytes, so stride 8
    // fails. A height of 0x40000000 with 4-byte rows gives 2^32 + 54 bytes, too many for the size
    // field. The last palette would take 0x80000000 bytes, which still fits that field but is
    // refused as a single write.
    struct Case {
        const char *what;
        uint32_t width, height, bits;
        const uint8_t *pixels;
        int32_t stride;
        const uint32_t *palette;
        uint32_t paletteSize;
    } cases[] = {
        {"no pixels", 2, 2, 32, nullptr, 8, nullptr, 0},
        {"stride 0", 2, 2, 32, pixels, 0, nullptr, 0},
        {"negative stride", 2, 2, 32, pixels, -8, nullptr, 0},
        {"stride shorter than a row", 2, 2, 32, pixels, 7, nullptr, 0},
        {"24-bit stride shorter than a row", 3, 1, 24, pixels, 8, nullptr, 0},
        {"1-bit stride shorter than a row", 9, 1, 1, pixels, 1, nullptr, 0},
        {"no palette", 2, 2, 8, pixels, 4, nullptr, 4},
        {"width beyond the signed field", 0x80000000u, 0, 32, pixels, 4, nullptr, 0},
        {"height beyond the signed field", 1, 0x80000000u, 32, pixels, 4, nullptr, 0},
        {"file size beyond 32 bits", 1, 0x40000000u, 32, pixels, 4, nullptr, 0},
        {"palette beyond a write", 1, 0, 8, pixels, 4, palette, 0x20000000u},
    };
    for (const Case &c : cases) {
        MemoryStream out;
        zelEncoder record = BmpRecord(out, c.width, c.height, c.bits, c.pixels, c.stride);
        record.palette = c.palette;
        record.paletteSize = c.paletteSize;
        EXPECT_EQ(zelWriteImageFrame(&record), 0u) << c.what;
        EXPECT_EQ(out.writeCalls, 0) << c.what;
    }

    // the edges that still fit
    struct Fits {
        // A stride need only cover the row's own bytes, not its padded size: 9 is enough for a row
        // stored as 12. With height 0 even a negative stride passes, as no row is addressed.
        const char *what;
        uint32_t width, height, bits;
        int32_t stride;
    } fits[] = {
        {"stride exactly a row", 2, 2, 32, 8},
        {"1-bit row of two bytes", 9, 1, 1, 2},
        {"24-bit row of nine bytes", 3, 1, 24, 9},
        {"height 0 with any stride", 5, 0, 32, -3},
    };
    for (const Fits &f : fits) {
        MemoryStream out;
        zelEncoder record = BmpRecord(out, f.width, f.height, f.bits, pixels, f.stride);
        EXPECT_EQ(zelWriteImageFrame(&record), 1u) << f.what;
    }
    // The zeroed record goes straight to the BMP writer, so the refusal of a record without a
    // stream is tested there and not in the zelWriteImageFrame entry point.
    zelEncoder noStream = {};
    EXPECT_EQ(zel::WriteBmp(&noStream), 0u);
}
