/*
 * Exercises the PNG path of zelWriteImageFrame by encoding small in-memory images and reading the
 * result back with libpng. The usual path is MakeImage for the pixels, Describe for the zelEncoder
 * record, a MemoryStream that collects the bytes, then ReadEncodedPng for decoded rows and
 * PngChunkList for the raw chunks. Decoded rows are compared with the source after FileOrder has
 * put them in the file's channel order. The record holds bare pointers to pixels, palette and
 * stream, so the objects behind them must live until the encode call returns. Other tests fill the
 * record by hand to reach refused input, exact buffer sizes, failing writes and random records.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "EncodedPng.h"
#include "MemoryStream.h"
#include "zelImage.h"

using zeltest::EncodedPng;
using zeltest::FindChunk;
using zeltest::MemoryStream;
using zeltest::PngChunkList;
using zeltest::ReadEncodedPng;

namespace {

// An image held by the test, described to the encoder with a chosen stride.
struct SourceImage {
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
    // Rows in address order. The pitch is not kept here, so Row must be given the same magnitude
    // that MakeImage used, or it lands in the middle of a row.
    std::vector<uint8_t> memory;
    // Entries are 0xAARRGGBB. MakeImage leaves this empty; palette tests fill it before calling
    // Describe, which copies the pointer and the size into the record.
    std::vector<uint32_t> palette;

    // Rows `pitch` bytes apart in memory; a negative pitch stores them bottom-up.
    const uint8_t *Row(uint32_t y, int32_t pitch) const
    {
        size_t magnitude = static_cast<size_t>(pitch < 0 ? -pitch : pitch);
        // With height 9 and a negative pitch, row 0 is slot 8 and row 8 is slot 0. y must be below
        // height, since the unsigned subtraction would wrap otherwise.
        size_t slot = pitch < 0 ? height - 1 - y : y;
        return memory.data() + slot * magnitude;
    }
};

// Pixel bytes that differ from row to row and channel to channel.
SourceImage MakeImage(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint32_t pitch,
                      uint32_t paletteSize = 0)
{
    // Padding keeps the 0xEE fill because the loop below writes only width * bytesPerPixel bytes
    // of a row, so padding taken for pixels shows up as a mismatch. The pitch must be at least
    // that many bytes, or the last row is written past the end of the vector.
    SourceImage image{width, height, bytesPerPixel, std::vector<uint8_t>(size_t(pitch) * height, 0xEE), {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * bytesPerPixel; ++x) {
            // For 4 bytes per pixel, x = 5 and y = 1 give 35 + 13 + 50 = 98; larger sums are cut
            // to their low 8 bits. With a palette the byte is (x + y) % paletteSize instead, so an
            // index never points past the palette.
            uint32_t v = x * 7 + y * 13 + (x % bytesPerPixel) * 50;
            image.memory[size_t(y) * pitch + x] =
                static_cast<uint8_t>(paletteSize != 0 ? (x + y) % paletteSize : v);
        }
    return image;
}

// Turns an image into a ready record. A negative stride reads the same memory from its last row
// upwards. The record points into both image and out, so neither may be destroyed, nor the image's
// vectors resized, before the encode call.
zelEncoder Describe(const SourceImage &image, int32_t stride, MemoryStream &out)
{
    zelEncoder record;
    // Must come before the assignments: fields not set below, such as compressionLevel, keep the
    // values this call leaves in them.
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = image.width;
    record.height = image.height;
    record.bitsPerPixel = image.bytesPerPixel * 8;
    record.stride = stride;
    // The address of the top row, which for a negative stride is the last row in memory and not
    // the start of the buffer.
    record.pixels = image.Row(0, stride);
    record.paletteSize = static_cast<uint32_t>(image.palette.size());
    record.palette = image.palette.empty() ? nullptr : image.palette.data();
    return record;
}

// The row as the file stores it: R, G, B (A) from the source's B, G, R (A).
std::vector<uint8_t> FileOrder(const uint8_t *row, uint32_t width, uint32_t bytesPerPixel)
{
    // Copies the pixel bytes alone and drops the padding. One-byte pixels are palette indices and
    // pass unchanged; the BGR pixel 10, 20, 30 becomes 30, 20, 10.
    std::vector<uint8_t> out(row, row + size_t(width) * bytesPerPixel);
    if (bytesPerPixel >= 3)
        for (size_t i = 0; i < out.size(); i += bytesPerPixel)
            std::swap(out[i], out[i + 2]);
    return out;
}

// Takes the same stride as the record, so that Row walks the image in the encoder's order. Palette
// images are compared at one byte per pixel, so png.rows must hold unpacked indices even when the
// file's bit depth is 1, 2 or 4.
void ExpectPixels(const EncodedPng &png, const SourceImage &image, int32_t stride)
{
    // Checked first because the loop indexes png.rows by the source height. A failed ASSERT leaves
    // only this helper; the calling test carries on.
    ASSERT_EQ(png.rows.size(), image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        ASSERT_EQ(png.rows[y], FileOrder(image.Row(y, stride), image.width, image.bytesPerPixel))
            << "row " << y;
}

std::vector<uint32_t> OpaquePalette(uint32_t count)
{
    std::vector<uint32_t> palette(count);
    // Entry 1 is 0xFF04070A. From i = 51 the green term exceeds 255 and carries into the red bits,
    // and from i = 85 red carries into alpha, which stays 0xFF because its bits are already set.
    // Expected colours should therefore be read from the finished entry, as the PLTE check does,
    // and not recomputed from i.
    for (uint32_t i = 0; i < count; ++i)
        palette[i] = 0xFF000000u | (i * 3 + 1) << 16 | (i * 5 + 2) << 8 | (i * 7 + 3) % 256;
    return palette;
}

} // namespace

TEST(PngEncoder, TruecolourRowsRoundTripAtAnyStride)
{
    struct Case {
        uint32_t bytesPerPixel;
        int colorType;
        // Extra bytes after a row's pixels: 13 pixels of 4 bytes with padding 12 make a pitch of
        // 64. The unpadded 24-bit case has a pitch of 39, which is not a multiple of 4.
        int padding;
        bool bottomUp;
    };
    const Case cases[] = {
        {4, PNG_COLOR_TYPE_RGB_ALPHA, 0, false}, {4, PNG_COLOR_TYPE_RGB_ALPHA, 12, false},
        {4, PNG_COLOR_TYPE_RGB_ALPHA, 4, true},  {3, PNG_COLOR_TYPE_RGB, 0, false},
        {3, PNG_COLOR_TYPE_RGB, 1, false},       {3, PNG_COLOR_TYPE_RGB, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytesPerPixel * 8 << " bits, padding " << c.padding
                                        << (c.bottomUp ? ", bottom-up" : ""));
        const uint32_t width = 13, height = 9;
        uint32_t pitch = width * c.bytesPerPixel + c.padding;
        SourceImage image = MakeImage(width, height, c.bytesPerPixel, pitch);
        // The pitch is converted to signed before it is negated; negating the unsigned value would
        // wrap.
        int32_t stride = c.bottomUp ? -static_cast<int32_t>(pitch) : static_cast<int32_t>(pitch);
        MemoryStream out;
        zelEncoder record = Describe(image, stride, out);
        ASSERT_EQ(zelWriteImageFrame(&record), 1u);

        EncodedPng png = ReadEncodedPng(out.bytes);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, width);
        EXPECT_EQ(png.height, height);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colorType, c.colorType);
        EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
        EXPECT_EQ(png.compression, PNG_COMPRESSION_TYPE_BASE);
        EXPECT_EQ(png.filter, PNG_FILTER_TYPE_BASE);
        ExpectPixels(png, image, stride);
        auto chunks = PngChunkList(out.bytes);
        // A truecolour record without a palette must produce neither palette chunk, whether or not
        // it has an alpha channel.
        EXPECT_EQ(FindChunk(chunks, "PLTE"), nullptr);
        EXPECT_EQ(FindChunk(chunks, "tRNS"), nullptr);
    }
}

TEST(PngEncoder, NegativeStrideWritesTheRowAtPixelsFirst)
{
    // Two rows stored bottom-up: the encoder is pointed at the later one in memory.
    std::vector<uint8_t> memory = {10, 20, 30, /* row 1 */ 40, 50, 60 /* row 0 */};
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = 1;
    record.height = 2;
    record.bitsPerPixel = 24;
    // Row 0 starts at byte 3 and row 1 at 3 - 3 = 0, the start of the buffer.
    record.pixels = memory.data() + 3;
    record.stride = -3;
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);
    EncodedPng png = ReadEncodedPng(out.bytes);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rows[0], (std::vector<uint8_t>{60, 50, 40}));
    EXPECT_EQ(png.rows[1], (std::vector<uint8_t>{30, 20, 10}));
}

TEST(PngEncoder, PaletteBitDepthFollowsThePaletteSize)
{
    struct Case {
        uint32_t paletteSize;
        int bitDepth;
    };
    // The sizes sit on both sides of each step: up to 2 entries fit in 1 bit, up to 4 in 2 bits,
    // up to 16 in 4 bits, and from 17 on 8 bits are needed.
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "palette of " << c.paletteSize);
        // A width of 19 leaves the last byte of a packed row partly filled: 19 bits at depth 1, 38
        // at depth 2 and 76 at depth 4, none a multiple of 8.
        const uint32_t width = 19, height = 5;
        SourceImage image = MakeImage(width, height, 1, width + 3, c.paletteSize);
        image.palette = OpaquePalette(c.paletteSize);
        MemoryStream out;
        zelEncoder record = Describe(image, static_cast<int32_t>(width + 3), out);
        ASSERT_EQ(zelWriteImageFrame(&record), 1u);

        EncodedPng png = ReadEncodedPng(out.bytes);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        ExpectPixels(png, image, static_cast<int32_t>(width + 3));

        auto chunks = PngChunkList(out.bytes);
        const zeltest::PngChunk *plte = FindChunk(chunks, "PLTE");
        ASSERT_NE(plte, nullptr);
        // Exactly three bytes per entry, so the chunk is not padded out to the full 2, 4, 16 or
        // 256 colours of the bit depth. It also guards the indexing below.
        ASSERT_EQ(plte->data.size(), 3u * c.paletteSize);
        for (uint32_t i = 0; i < c.paletteSize; ++i) {
            uint32_t entry = image.palette[i];
            EXPECT_EQ(plte->data[3 * i], (entry >> 16) & 0xFF) << "red of " << i;
            EXPECT_EQ(plte->data[3 * i + 1], (entry >> 8) & 0xFF) << "green of " << i;
            EXPECT_EQ(plte->data[3 * i + 2], entry & 0xFF) << "blue of " << i;
        }
        EXPECT_EQ(FindChunk(chunks, "tRNS"), nullptr);
    }
}

TEST(PngEncoder, TransparencyListEndsAtTheLastNonOpaqueEntry)
{
    struct Case {
        std::vector<uint8_t> alphas;
        std::vector<uint8_t> trns; // empty: no tRNS chunk
    };
    // Opaque entries before the last non-opaque one must stay, since tRNS is matched to the
    // palette by position: alphas 10, 20, 255, 30, 255 give the four bytes 10, 20, 255, 30. Only
    // the opaque tail is dropped.
    const Case cases[] = {
        {{255, 255, 255, 255, 255, 128, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 128}},
        {{0, 255, 255}, {0}},
        {{255, 255, 1}, {255, 255, 1}},
        {{10, 20, 255, 30, 255}, {10, 20, 255, 30}},
        {{255, 255, 255, 255}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.alphas.size() << " entries, tRNS of " << c.trns.size());
        uint32_t count = static_cast<uint32_t>(c.alphas.size());
        SourceImage image = MakeImage(4, 4, 1, 4, count);
        image.palette = OpaquePalette(count);
        for (uint32_t i = 0; i < count; ++i)
            image.palette[i] = (image.palette[i] & 0x00FFFFFFu) | uint32_t(c.alphas[i]) << 24;
        MemoryStream out;
        zelEncoder record = Describe(image, 4, out);
        ASSERT_EQ(zelWriteImageFrame(&record), 1u);

        auto chunks = PngChunkList(out.bytes);
        // Without this, an empty chunk list would satisfy the case that expects no tRNS.
        ASSERT_FALSE(chunks.empty());
        const zeltest::PngChunk *trns = FindChunk(chunks, "tRNS");
        if (c.trns.empty()) {
            EXPECT_EQ(trns, nullptr);
        } else {
            ASSERT_NE(trns, nullptr);
            EXPECT_EQ(trns->data, c.trns);
        }
        EXPECT_TRUE(ReadEncodedPng(out.bytes).ok);
    }
}

TEST(PngEncoder, TruecolourWithAPaletteGetsNoColourKey)
{
    // A suggested palette with a non-opaque entry must not turn into a
    // truecolour tRNS, which would make black pixels transparent.
    std::vector<uint8_t> pixels = {0, 0, 0, 255, 255, 255};
    // Entry 0 is black with alpha 0 and matches the first pixel, so a colour key made from it
    // would show up in the decoded alpha below.
    std::vector<uint32_t> palette = {0x00000000u, 0xFFFFFFFFu};
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = 2;
    record.height = 1;
    record.bitsPerPixel = 24;
    record.pixels = pixels.data();
    record.stride = 6;
    record.palette = palette.data();
    record.paletteSize = 2;
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);

    auto chunks = PngChunkList(out.bytes);
    const zeltest::PngChunk *plte = FindChunk(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    EXPECT_EQ(plte->data, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(FindChunk(chunks, "tRNS"), nullptr);

    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    // Reading the header fills in the size and the file's own format, so the requested format is
    // set after this call, and the buffer is sized after that, since PNG_IMAGE_SIZE depends on all
    // of them. Asking for RGBA makes libpng turn any tRNS into alpha.
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, out.bytes.data(), out.bytes.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(PngEncoder, CompressionLevelsChangeTheFileNotThePixels)
{
    const uint32_t width = 96, height = 64;
    SourceImage image = MakeImage(width, height, 4, width * 4);
    std::vector<std::vector<uint8_t>> files;
    // The order fixes the indices used below: files[0] is zlib's default level, files[1] level 0,
    // files[2] level 1 and files[3] level 9.
    for (int32_t level : {-1, 0, 1, 9}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        MemoryStream out;
        zelEncoder record = Describe(image, static_cast<int32_t>(width * 4), out);
        record.compressionLevel = level;
        ASSERT_EQ(zelWriteImageFrame(&record), 1u);
        EncodedPng png = ReadEncodedPng(out.bytes);
        ASSERT_TRUE(png.ok);
        ExpectPixels(png, image, static_cast<int32_t>(width * 4));
        files.push_back(out.bytes);
    }
    // Level 0 stores the data; every real level compresses it.
    EXPECT_GT(files[1].size(), files[0].size());
    EXPECT_GT(files[1].size(), files[3].size());
    EXPECT_NE(files[2], files[3]);

    // zlib refuses a level outside -1 to 9; the encoder reports it.
    MemoryStream out;
    zelEncoder record = Describe(image, static_cast<int32_t>(width * 4), out);
    record.compressionLevel = 12;
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
}

TEST(PngEncoder, RefusesRecordsBeforeWritingAnything)
{
    std::vector<uint8_t> pixels(64 * 4, 0);
    std::vector<uint32_t> palette = OpaquePalette(256);
    struct Case {
        const char *name;
        uint32_t width;
        uint32_t height;
        uint32_t bitsPerPixel;
        int32_t stride;
        bool havePixels;
        bool havePalette;
        uint32_t paletteSize;
    };
    // A row is meant to be refused for the one reason it names, so the other fields stay
    // acceptable. The 32768 side has a matching stride of 32768 * 4 = 131072, and the large area
    // has two sides below 32768. The short strides miss by one byte: 15 of 16 and 11 of 12.
    const Case cases[] = {
        {"width 0", 0, 4, 32, 16, true, false, 0},
        {"height 0", 4, 0, 32, 16, true, false, 0},
        {"side of 32768", 32768, 1, 32, 131072, true, false, 0},
        {"area too large", 16384, 16383, 32, 65536, true, false, 0},
        {"negative width", 0x80000000u, 1, 32, 16, true, false, 0},
        {"16 bits", 4, 4, 16, 16, true, false, 0},
        {"1 bit", 4, 4, 1, 16, true, false, 0},
        {"no pixels", 4, 4, 32, 16, false, false, 0},
        {"stride shorter than a row", 4, 4, 32, 15, true, false, 0},
        {"negative stride shorter than a row", 4, 4, 24, -11, true, false, 0},
        {"zero stride", 4, 4, 8, 0, true, true, 4},
        {"palette of 257", 4, 4, 8, 4, true, true, 257},
        {"palette size without a palette", 4, 4, 8, 4, true, false, 2},
        {"truecolour palette size without a palette", 4, 4, 24, 12, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.format = zelEncodePng;
        record.width = c.width;
        record.height = c.height;
        record.bitsPerPixel = c.bitsPerPixel;
        record.stride = c.stride;
        // Starts in the middle of the 256 bytes, which leaves room for the small cases in either
        // stride direction. The buffer does not back the huge sizes, nor the palette 257 entries,
        // so the refusal has to come before either is read.
        record.pixels = c.havePixels ? pixels.data() + 128 : nullptr;
        record.palette = c.havePalette ? palette.data() : nullptr;
        record.paletteSize = c.paletteSize;
        EXPECT_EQ(zelWriteImageFrame(&record), 0u);
        // Not even the PNG signature may reach the stream when a record is refused.
        EXPECT_EQ(out.writeCalls, 0);
    }
}

TEST(PngEncoder, AcceptsTheLargestSideAndTheSmallestStride)
{
    // One below the side refused in the test above, with a stride of 98301 bytes that leaves no
    // padding.
    const uint32_t width = 32767;
    SourceImage image = MakeImage(width, 2, 3, width * 3);
    MemoryStream out;
    zelEncoder record = Describe(image, static_cast<int32_t>(width * 3), out);
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);
    EncodedPng png = ReadEncodedPng(out.bytes);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, width);
    ExpectPixels(png, image, static_cast<int32_t>(width * 3));
}

TEST(PngEncoder, APaletteImageWithoutEntriesFails)
{
    // libpng refuses a palette image without PLTE while it writes the header.
    std::vector<uint8_t> pixels(16, 0);
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = 4;
    record.height = 4;
    record.bitsPerPixel = 8;
    record.pixels = pixels.data();
    record.stride = 4;
    // Unlike the refused records above, writeCalls is not checked, because the failure comes
    // during header writing and bytes may already have gone out.
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
}

TEST(PngEncoder, EveryShortWriteFails)
{
    const uint32_t width = 40, height = 30;
    SourceImage image = MakeImage(width, height, 4, width * 4);
    // The fault-free run gives the number and size of the writes. The loop relies on the encoder
    // repeating the same sequence for the same record, so that write n below is the write measured
    // here.
    MemoryStream clean;
    zelEncoder record = Describe(image, static_cast<int32_t>(width * 4), clean);
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);
    ASSERT_GT(clean.writeCalls, 3);

    // Runs through to the last write, so a failure at the very end of the file has to be reported
    // too.
    for (int64_t call = 0; call < clean.writeCalls; ++call) {
        SCOPED_TRACE(testing::Message() << "write " << call);
        MemoryStream shortOne;
        shortOne.faults.shortWriteAt = call;
        // Accepts one byte less than the encoder offers, the smallest shortfall there is. The
        // second stream accepts nothing from the same call onwards.
        shortOne.faults.shortWriteBytes = clean.writeSizes[static_cast<size_t>(call)] - 1;
        record.stream = shortOne.stream();
        EXPECT_EQ(zelWriteImageFrame(&record), 0u);
        EXPECT_EQ(shortOne.writeCalls, call + 1); // nothing more after the failure

        MemoryStream refusing;
        refusing.faults.writeZeroFrom = call;
        record.stream = refusing.stream();
        EXPECT_EQ(zelWriteImageFrame(&record), 0u);
        EXPECT_EQ(refusing.writeCalls, call + 1);
    }
}

TEST(PngEncoder, ReadsNoByteOutsideTheRowsAndPaletteDescribed)
{
    // Buffers of exactly the size the record describes: the sanitizer build
    // catches any read past them.
    struct Case {
        uint32_t bitsPerPixel;
        uint32_t width;
        uint32_t height;
        int32_t stride;
        uint32_t paletteSize;
    };
    const Case cases[] = {
        {32, 5, 4, 20, 0},  {32, 5, 4, -20, 0}, {32, 3, 3, 100, 0}, {24, 7, 3, 21, 0},
        {24, 7, 3, -23, 0}, {8, 9, 5, 9, 3},    {8, 9, 5, -9, 17},  {8, 1, 1, 1, 256},
        {24, 2, 2, 6, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitsPerPixel << " bits, " << c.width << "x" << c.height
                                        << ", stride " << c.stride << ", palette " << c.paletteSize);
        size_t rowBytes = size_t(c.width) * c.bitsPerPixel / 8;
        size_t pitch = static_cast<size_t>(c.stride < 0 ? -c.stride : c.stride);
        // The last row has no padding behind it: a 12-byte row with stride 100 and height 3 gets 2
        // * 100 + 12 = 212 bytes, not 300. Reading a full stride for the last row would therefore
        // run past the vector.
        std::vector<uint8_t> memory(pitch * (c.height - 1) + rowBytes);
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<uint8_t>(c.paletteSize != 0 && c.bitsPerPixel == 8
                                                 ? i % c.paletteSize : i * 11);
        std::vector<uint32_t> palette = OpaquePalette(c.paletteSize);
        MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.format = zelEncodePng;
        record.width = c.width;
        record.height = c.height;
        record.bitsPerPixel = c.bitsPerPixel;
        record.stride = c.stride;
        // For stride -23 and height 3 this is offset 46, so rows 1 and 2 lie at 23 and 0.
        record.pixels = memory.data() + (c.stride < 0 ? pitch * (c.height - 1) : 0);
        record.paletteSize = c.paletteSize;
        record.palette = palette.empty() ? nullptr : palette.data();
        ASSERT_EQ(zelWriteImageFrame(&record), 1u);

        EncodedPng png = ReadEncodedPng(out.bytes);
        ASSERT_TRUE(png.ok);
        ASSERT_EQ(png.rows.size(), c.height);
        // y is made signed before the multiplication; as a 32-bit unsigned product, a negative
        // stride would become a large positive offset.
        for (uint32_t y = 0; y < c.height; ++y)
            EXPECT_EQ(png.rows[y], FileOrder(record.pixels + ptrdiff_t(y) * c.stride, c.width,
                                             c.bitsPerPixel / 8));
    }
}

TEST(PngEncoder, RandomRecordsAnswerCleanly)
{
    // Whatever the record says, the encoder answers 0 or 1; a 1 is a file
    // that libpng reads back to the same rows.
    std::mt19937 random(11);
    // Supported depths appear twice to raise the share of records that can be encoded; 0, 1, 16
    // and 33 are there to be refused.
    const uint32_t depths[] = {0, 1, 8, 8, 16, 24, 24, 32, 32, 33};
    int accepted = 0;
    for (int round = 0; round < 600; ++round) {
        uint32_t bitsPerPixel = depths[random() % 10];
        uint32_t width = random() % 24, height = random() % 6;
        int64_t rowBytes = int64_t(width) * (bitsPerPixel / 8);
        // About a third of the rounds draw a magnitude from 0 to rowBytes, mostly too short; the
        // others have 0 to 5 bytes of padding.
        int64_t magnitude = random() % 3 == 0 ? int64_t(random() % (rowBytes + 1)) : rowBytes + random() % 6;
        int32_t stride = static_cast<int32_t>(random() % 2 == 0 ? magnitude : -magnitude);
        uint32_t paletteSize = random() % 8 == 0 ? 257 + random() % 3 : random() % 40;
        bool havePalette = random() % 8 != 0;
        size_t pitch = static_cast<size_t>(stride < 0 ? -int64_t(stride) : stride);
        size_t rows = height == 0 ? 0 : height - 1;
        // At least one byte, so that data() is not null when the width or height is 0.
        std::vector<uint8_t> memory(std::max<size_t>(1, pitch * rows + size_t(rowBytes)));
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<uint8_t>(random());
        // Without a palette the vector is empty and the record gets a null pointer, while
        // paletteSize keeps its drawn value. That pairing must be refused unless the size is 0.
        std::vector<uint32_t> palette = OpaquePalette(havePalette ? paletteSize : 0);
        MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.format = zelEncodePng;
        // Ranges from -2 to 9, of which only -2 lies outside zlib's levels.
        record.compressionLevel = static_cast<int32_t>(random() % 12) - 2;
        record.width = width;
        record.height = height;
        record.bitsPerPixel = bitsPerPixel;
        record.stride = stride;
        record.pixels = memory.data() + (stride < 0 ? pitch * rows : 0);
        record.paletteSize = paletteSize;
        record.palette = palette.empty() ? nullptr : palette.data();
        // A record whose rows do not fit the buffer must be refused unread.
        bool readable = pitch >= size_t(rowBytes) && paletteSize <= 256 && (havePalette || paletteSize == 0);
        uint32_t result = zelWriteImageFrame(&record);
        if (!readable) {
            EXPECT_EQ(result, 0u) << "round " << round;
            EXPECT_EQ(out.writeCalls, 0) << "round " << round;
            continue;
        }
        // A readable record may still be refused, for instance for its depth, a zero side or level
        // -2, so both answers are accepted here.
        ASSERT_LE(result, 1u);
        if (result == 1) {
            ++accepted;
            EncodedPng png = ReadEncodedPng(out.bytes);
            ASSERT_TRUE(png.ok);
            for (uint32_t y = 0; y < height; ++y) {
                std::vector<uint8_t> expected =
                    FileOrder(record.pixels + ptrdiff_t(y) * stride, width, bitsPerPixel / 8);
                // Indices beyond the palette are the host's; libpng packs them
                // as any nonzero for 1 bit and the low bits otherwise.
                if (bitsPerPixel == 8)
                    for (uint8_t &index : expected)
                        index = static_cast<uint8_t>(png.bitDepth == 1 ? index != 0
                                                                       : index & ((1u << png.bitDepth) - 1));
                // With a palette of 3 the depth is 2, so a random index 14 is expected back as 14
                // & 3 = 2. At depth 8 the mask changes nothing.
                ASSERT_EQ(png.rows[y], expected) << "round " << round << ", row " << y;
            }
        }
    }
    // Keeps the test from passing on refusals alone, which would leave the row comparison unused.
    EXPECT_GT(accepted, 100);
}
