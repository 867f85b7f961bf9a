/*
 * Checks the JPEG bytes that zelWriteImageFrame sends to a stream, using an in-memory stream that
 * can also be told to fail. Most tests pass an Image to Write, which fills a fresh encoder record,
 * runs it once and returns the result code, the bytes and the write sizes. Those are held against
 * libjpeg's own output, a second run with the same colours laid out differently, or a decode.
 * Tests of refused input fill the record themselves, as Write takes a zero stride and null pixels
 * as defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "JpegFixtures.h"

using namespace jpegtest;

namespace {

struct Image {
    uint32_t width, height, bitsPerPixel;
    std::vector<uint8_t> pixels; // top-down, rows of width x bytes
};

Image Textured(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    return {width, height, bitsPerPixel, Pattern(width, height, static_cast<int>(bitsPerPixel / 8))};
}

struct Written {
    uint32_t result;
    std::vector<uint8_t> file;
    std::vector<uint64_t> writeSizes;
};

// With a negative strideOverride, pixelsOverride has to point at the row stored last in memory,
// since that is the top of the picture.
Written Write(const Image &image, zeltest::StreamFaults faults = {}, int32_t strideOverride = 0,
              const uint8_t *pixelsOverride = nullptr)
{
    zeltest::MemoryStream stream;
    stream.faults = faults;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.format = zelEncodeJpeg;
    record.stream = stream.stream();
    record.width = image.width;
    record.height = image.height;
    record.bitsPerPixel = image.bitsPerPixel;
    record.pixels = pixelsOverride ? pixelsOverride : image.pixels.data();
    record.stride = strideOverride ? strideOverride
                                   : static_cast<int32_t>(image.width * image.bitsPerPixel / 8);
    Written out;
    out.result = zelWriteImageFrame(&record);
    zelDestroyEncoder(&record);
    out.file = stream.bytes;
    out.writeSizes = stream.writeSizes;
    return out;
}

// libjpeg driven directly with the settings the writer promises.
std::vector<uint8_t> CompressLikeTheWriter(const Image &image)
{
    auto *job = new CompressJob();
    jpeg_compress_struct &c = job->compressor;
    // The standard error manager ends the process on an error; no setjmp is armed here for a
    // jumping handler to return to.
    c.err = jpeg_std_error(&job->errors.manager);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &job->out, &job->size);
    c.image_width = image.width;
    c.image_height = image.height;
    c.input_components = static_cast<int>(image.bitsPerPixel / 8);
    c.in_color_space = image.bitsPerPixel == 32 ? JCS_EXT_BGRA : JCS_EXT_BGR;
    // Needs in_color_space, and resets quality, sampling, DCT method and density, so each setting
    // below has to follow it. Quality and luma sampling stay at libjpeg's defaults, 75 and 2 x 2.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_IFAST;
    c.optimize_coding = TRUE;
    jpeg_simple_progression(&c);
    c.density_unit = 1;
    c.X_density = 96;
    c.Y_density = 96;
    jpeg_start_compress(&c, TRUE);
    const size_t rowBytes = image.width * image.bitsPerPixel / 8;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // jpeg_finish_compress stores the final buffer address and length in out and size, so the copy
    // cannot be made earlier. The buffer outlives jpeg_destroy_compress, hence the free().
    std::vector<uint8_t> file(job->out, job->out + job->size);
    jpeg_destroy_compress(&c);
    std::free(job->out);
    delete job;
    return file;
}

uint16_t Be16(const std::vector<uint8_t> &v, size_t at)
{
    return static_cast<uint16_t>(v[at] << 8 | v[at + 1]);
}

TEST(JpegEncoder, OnePixelIsAProgressiveJfifAt96Dpi)
{
    Image image = {1, 1, 32, {0x20, 0x80, 0xE0, 0x00}};
    Written out = Write(image);
    ASSERT_EQ(out.result, 1u);
    const std::vector<uint8_t> &f = out.file;
    ASSERT_GT(f.size(), 20u);
    EXPECT_EQ(Be16(f, 0), 0xFFD8);
    EXPECT_EQ(Be16(f, f.size() - 2), 0xFFD9);
    // JFIF APP0 right after SOI: units 1 (dots per inch), 96 x 96.
    ASSERT_EQ(Be16(f, 2), 0xFFE0);
    // The explicit length 5 keeps the zero byte that ends the identifier. Two version bytes follow
    // at 11 and 12, which puts the units at 13.
    EXPECT_EQ(std::string(f.begin() + 6, f.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_EQ(f[13], 1);
    EXPECT_EQ(Be16(f, 14), 96);
    EXPECT_EQ(Be16(f, 16), 96);
    // A progressive frame header and no other frame type; nothing but the
    // library's own markers.
    EXPECT_NE(FindMarker(f, 0xC2), 0u);
    EXPECT_EQ(FindMarker(f, 0xC0), 0u);
    EXPECT_EQ(FindMarker(f, 0xC1), 0u);
    EXPECT_EQ(FindMarker(f, 0xE1), 0u);
    EXPECT_EQ(FindMarker(f, 0xFE), 0u);

    const Reference decoded = ReferenceDecode(f);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.warnings, 0);
    ASSERT_EQ(decoded.width, 1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(decoded.pixels[i], image.pixels[i], 4) << i;
}

TEST(JpegEncoder, SameBytesAsLibjpegWithTheWritersSettings)
{
    for (uint32_t bits : {32u, 24u}) {
        // 37 x 23 is no multiple of the 16 x 16 blocks that 2 x 2 sampling uses, so the padding at
        // the right and bottom edges is compared too.
        for (auto size : {std::pair<uint32_t, uint32_t>{1, 1}, {37, 23}, {300, 200}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(size.first));
            Image image = Textured(size.first, size.second, bits);
            Written out = Write(image);
            ASSERT_EQ(out.result, 1u);
            EXPECT_TRUE(out.file == CompressLikeTheWriter(image));
        }
    }
}

TEST(JpegEncoder, AlphaHasNoInfluenceAnd24BitGivesTheSameFile)
{
    Image opaque = Textured(45, 33, 32);
    Image other = opaque;
    Image bgr = {45, 33, 24, {}};
    for (size_t i = 0; i < opaque.pixels.size(); i += 4) {
        opaque.pixels[i + 3] = 255;
        other.pixels[i + 3] = static_cast<uint8_t>(i * 7);
        bgr.pixels.insert(bgr.pixels.end(), opaque.pixels.begin() + i, opaque.pixels.begin() + i + 3);
    }
    Written a = Write(opaque), b = Write(other), c = Write(bgr);
    ASSERT_EQ(a.result, 1u);
    ASSERT_EQ(b.result, 1u);
    ASSERT_EQ(c.result, 1u);
    EXPECT_TRUE(a.file == b.file);
    EXPECT_TRUE(a.file == c.file);
}

TEST(JpegEncoder, NegativeStrideWalksABottomUpBuffer)
{
    for (uint32_t bits : {32u, 24u}) {
        Image topDown = Textured(31, 17, bits);
        const size_t rowBytes = topDown.width * bits / 8;
        // Five spare bytes a row: 31 pixels take 124 bytes at 32 bits and 93 at 24, so the strides
        // are 129 and 98. The 0x77 filler would alter the file if it were read as pixels.
        const size_t padded = rowBytes + 5;
        std::vector<uint8_t> bottomUp(padded * topDown.height, 0x77);
        for (uint32_t y = 0; y < topDown.height; ++y)
            std::copy_n(topDown.pixels.begin() + y * rowBytes, rowBytes,
                        bottomUp.begin() + (topDown.height - 1 - y) * padded);
        Written expected = Write(topDown);
        // The pointer is set on the last stored row, which holds the picture's top row; the
        // negative stride then steps back to the start of the buffer.
        Written got = Write(topDown, {}, -static_cast<int32_t>(padded),
                            bottomUp.data() + (topDown.height - 1) * padded);
        ASSERT_EQ(got.result, 1u);
        EXPECT_TRUE(got.file == expected.file) << bits;
    }
}

TEST(JpegEncoder, RoundTripThroughTheDecoder)
{
    Image image = Textured(64, 48, 32);
    // The ramp follows the 64 columns and peaks at 63 x 3 + 2 x 20 = 229, so the cast does not
    // wrap and create an edge.
    for (size_t i = 0; i < image.pixels.size(); ++i) // smooth it, so lossy coding stays close
        image.pixels[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (i / 4 % 64) * 3 + i % 4 * 20);
    Written out = Write(image);
    ASSERT_EQ(out.result, 1u);
    Decoded got = Decode(out.file);
    ASSERT_TRUE(got.frame);
    ASSERT_EQ(got.pixels.size(), image.pixels.size());
    double error = 0;
    for (size_t i = 0; i < image.pixels.size(); ++i)
        error += std::abs(int(got.pixels[i]) - int(image.pixels[i]));
    EXPECT_LT(error / image.pixels.size(), 3.0);
}

TEST(JpegEncoder, RefusalsWriteNothing)
{
    const std::vector<uint8_t> pixels(32768 * 4, 0x40);
    struct Case {
        const char *name;
        Image image;
        bool nullPixels;
    } const cases[] = {
        {"8 bits", {4, 4, 8, pixels}, false},
        {"16 bits", {4, 4, 16, pixels}, false},
        {"0 bits", {4, 4, 0, pixels}, false},
        {"32768 x 1", {32768, 1, 32, pixels}, false},
        {"0 x 1", {0, 1, 32, pixels}, false},
        {"1 x 0", {1, 0, 32, pixels}, false},
        {"16384 x 16383", {16384, 16383, 32, pixels}, false},
        {"no pixels", {4, 4, 32, pixels}, true},
    };
    for (const Case &c : cases) {
        zeltest::MemoryStream stream;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.format = zelEncodeJpeg;
        record.stream = stream.stream();
        record.width = c.image.width;
        record.height = c.image.height;
        record.bitsPerPixel = c.image.bitsPerPixel;
        record.pixels = c.nullPixels ? nullptr : c.image.pixels.data();
        // Sixteen bytes is one full row of 4 pixels at 32 bits, so the 4 x 4 cases have a stride
        // that fits and differ from a valid record in their depth or missing pixels.
        record.stride = 16;
        EXPECT_EQ(zelWriteImageFrame(&record), 0) << c.name;
        EXPECT_EQ(stream.writeCalls, 0) << c.name;
        record.stream = nullptr;
        EXPECT_EQ(zelWriteImageFrame(&record), 0) << c.name;
    }
}

TEST(JpegEncoder, OutputLeavesInWholeBuffersAndFailsOnAnyShortWrite)
{
    Image image = Textured(300, 200, 32);
    Written clean = Write(image);
    ASSERT_EQ(clean.result, 1u);
    ASSERT_GE(clean.writeSizes.size(), 3u);
    for (size_t i = 0; i + 1 < clean.writeSizes.size(); ++i)
        EXPECT_EQ(clean.writeSizes[i], 4096u) << i;
    const uint64_t last = clean.writeSizes.back();
    EXPECT_GT(last, 0u);
    // The cuts further down rely on a partial last buffer: a file length that is an exact multiple
    // of 4096 would fail here, and last - 10 needs at least 10 bytes.
    EXPECT_LT(last, 4096u);
    const int64_t lastCall = static_cast<int64_t>(clean.writeSizes.size()) - 1;

    // Calls are counted from 0. Each buffer before the last is once accepted for just 100 of its
    // 4096 bytes and once run with writeZeroFrom set; both runs must report failure.
    for (int64_t call = 0; call < lastCall; ++call) {
        zeltest::StreamFaults faults;
        faults.shortWriteAt = call;
        faults.shortWriteBytes = 100;
        EXPECT_EQ(Write(image, faults).result, 0u) << call;
        faults = {};
        faults.writeZeroFrom = call;
        EXPECT_EQ(Write(image, faults).result, 0u) << call;
    }
    // The final, partial buffer must be taken whole too: a cut file fails.
    zeltest::StreamFaults faults;
    faults.shortWriteAt = lastCall;
    faults.shortWriteBytes = last - 10;
    Written cut = Write(image, faults);
    EXPECT_EQ(cut.result, 0u);
    EXPECT_EQ(cut.file.size(), clean.file.size() - 10);
    faults.shortWriteBytes = 0;
    EXPECT_EQ(Write(image, faults).result, 0u);
}

} // namespace

// The buffer holds rows of 16 bytes, so 15 and -15 are one byte short and 8 is half a row. For
// negative strides the pointer starts at byte 48, the last of the four rows. bitsPerPixel is left
// as zelCreateEncoder sets it.
TEST(JpegEncoder, StridesThatCannotHoldARowAreRefused)
{
    const std::vector<uint8_t> pixels(4 * 4 * 4, 0x40);
    for (int32_t stride : {15, -15, 0, 8}) {
        zeltest::MemoryStream stream;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.format = zelEncodeJpeg;
        record.stream = stream.stream();
        record.width = 4;
        record.height = 4;
        record.pixels = stride < 0 ? pixels.data() + 3 * 16 : pixels.data();
        record.stride = stride;
        EXPECT_EQ(zelWriteImageFrame(&record), 0u) << stride;
        EXPECT_EQ(stream.writeCalls, 0) << stride;
    }
}
