/*
 * Builds small PNG files in memory, quantizes them with zelQuantizeImage, and checks the palette
 * PNG that comes out. A source image is drawn as BGRA pixels, encoded by the library's own
 * encoder, and run through a decoder and encoder pair whose streams live in memory. The result is
 * then read back at three levels: its chunks, its palette indices, and its pixels as libpng
 * decodes them. Options and stream faults must be set after the pair is built and before it runs.
 * On refusal, tests also count write calls, since a zero result alone would not show that the
 * output stream was left alone.
 */
#include <gtest/gtest.h>

#include <libimagequant.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../png/EncodedPng.h"
#include "Bytes.h"
#include "Decode.h"
#include "MemoryStream.h"
#include "PngChunks.h"
#include "zelImage.h"

using zeltest::Bytes;
using zeltest::EncodedPng;
using zeltest::FindChunk;
using zeltest::MemoryStream;
using zeltest::PngChunk;
using zeltest::PngChunkList;
using zeltest::ReadEncodedPng;

namespace {

// A BGRA image held by the test.
struct Bgra {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> pixels;

    // Pixels start as zero, so one that is never set stays fully transparent black. Rows are
    // packed without padding: the stride is always width * 4.
    Bgra(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {}
    void Set(uint32_t x, uint32_t y, uint32_t value) // 0xAARRGGBB
    {
        // Coordinates are not checked. In an image 8 wide, Set(1, 2, 0xFF102030) starts at byte (2
        // * 8 + 1) * 4 = 68 and stores 30 20 10 FF. The shifts fix this byte order whatever the
        // machine's own order is.
        uint8_t *p = &pixels[(size_t(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        p[3] = static_cast<uint8_t>(value >> 24);
    }
};

// The source file, written by the library's own PNG encoder as RGBA or, for
// 24 bits, RGB.
std::vector<uint8_t> EncodeSource(const Bgra &image, uint32_t bitsPerPixel = 32)
{
    std::vector<uint8_t> pixels;
    // At 24 bits each fourth byte, the alpha, is dropped, so the transparency of the source is
    // lost. Rows stay packed: 8 pixels give a stride of 8 * 24 / 8 = 24.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        if (bitsPerPixel == 32 || i % 4 != 3)
            pixels.push_back(image.pixels[i]);
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = image.width;
    record.height = image.height;
    record.bitsPerPixel = bitsPerPixel;
    record.pixels = pixels.data();
    record.stride = static_cast<int32_t>(image.width * bitsPerPixel / 8);
    // An EXPECT, because a fatal ASSERT returns without a value and cannot be used in a function
    // that returns one. After a failure the caller gets whatever was written.
    EXPECT_EQ(zelWriteImageFrame(&record), 1u);
    return out.bytes;
}

// The file with one more chunk right after IHDR.
std::vector<uint8_t> WithChunkAfterHeader(const std::vector<uint8_t> &file, const std::string &type,
                                          const std::vector<uint8_t> &payload)
{
    zeltest::PngChunks chunk;
    chunk.Chunk(type, payload);
    // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, CRC 4), so the next
    // chunk starts at byte 33. The file must be at least that long. The builder's output begins
    // with a signature of its own, which the + 8 below leaves out.
    std::vector<uint8_t> out(file.begin(), file.begin() + 33);
    out.insert(out.end(), chunk.file.data.begin() + 8, chunk.file.data.end());
    out.insert(out.end(), file.begin() + 33, file.end());
    return out;
}

// An opaque gradient with the same noise added to all three channels of a pixel. Sums wrap at 256:
// at width 64, x = 63 gives 63 * 255 / 64 = 251, and noise of 23 makes 274, stored as 18. The same
// size and seed give the same image, which tests comparing two runs rely on.
Bgra Photo(uint32_t width, uint32_t height, uint32_t seed = 1)
{
    std::mt19937 random(seed);
    Bgra image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t n = random() % 24;
            uint32_t r = (x * 255 / width + n) % 256, g = (y * 255 / height + n) % 256;
            uint32_t b = ((x + y) * 128 / (width + height) + n) % 256;
            image.Set(x, y, 0xFF000000u | r << 16 | g << 8 | b);
        }
    return image;
}

// Opaque pixels with 24 random colour bits each, so nearly every pixel has its own colour: hard to
// fit in a palette and hard to compress.
Bgra Noise(uint32_t width, uint32_t height, uint32_t seed = 7)
{
    std::mt19937 random(seed);
    Bgra image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.Set(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
    return image;
}

// The quantizer reads its source through the PNG decoder.
bool HavePngDecoder()
{
    Bgra probe(2, 2);
    probe.Set(0, 0, 0xFF102030u);
    zeltest::OpenImage image(EncodeSource(probe));
    // The three colour bytes of the probe differ, so a decoder that swaps channels fails here as
    // well as one that cannot open the file. The 8 is the stride of two BGRA pixels.
    return image.ok() && image.ReadFrame() && zeltest::PixelAt(image.pixels, 8, 0, 0) == 0xFF102030u;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// leave the test body itself.
#define ZEL_REQUIRE_PNG_DECODER()                                  \
    do {                                                           \
        if (!HavePngDecoder())                                     \
            GTEST_SKIP() << "the PNG decoder is not built yet";    \
    } while (0)

// One quantization of `file` into `out`, with the decoder's options as given.
struct Quantization {
    // Both records hold streams that lead back to the members source and out, so faults set on
    // those members later still take effect. For the same reason an object of this type must stay
    // where it was built: a copy's records would still use the first object's streams.
    explicit Quantization(std::vector<uint8_t> file) : source(std::move(file))
    {
        zelCreateDecoder(&decoder);
        decoder.stream = source.stream();
        zelCreateEncoder(&encoder);
        encoder.stream = out.stream();
    }
    // The destructor body runs before any member is destroyed, so the decoder is released while
    // its source stream still exists.
    ~Quantization() { zelDestroyDecoder(&decoder); }
    uint32_t Run() { return zelQuantizeImage(&decoder, &encoder); }

    MemoryStream source;
    MemoryStream out;
    zelDecoder decoder;
    zelEncoder encoder;
};

// The written palette PNG as 0xAARRGGBB pixels, through libpng's own reader.
std::vector<uint32_t> DecodeToBgra(const std::vector<uint8_t> &file)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    image.format = PNG_FORMAT_BGRA;
    // PNG_IMAGE_SIZE counts bytes, hence the division by 4. On a little-endian machine the bytes
    // B, G, R, A read as one 0xAARRGGBB value. Any failure returns an empty vector, so callers
    // check the size before they index.
    std::vector<uint32_t> pixels(PNG_IMAGE_SIZE(image) / 4);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    return pixels;
}

// The shift selects the channel: 0 blue, 8 green, 16 red, 24 alpha. Channel(0xFF102030, 16) is
// 0x10. The result is signed so that differences can go below zero.
int Channel(uint32_t value, int shift)
{
    return static_cast<int>((value >> shift) & 0xFF);
}

// The checks every palette PNG written by the quantizer passes.
void ExpectPalettePng(const std::vector<uint8_t> &file, const Bgra &source)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. Callers that index
    // decoded pixels therefore check the pixel count themselves.
    EncodedPng png = ReadEncodedPng(file);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, source.width);
    EXPECT_EQ(png.height, source.height);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    auto chunks = PngChunkList(file);
    // Five is the least possible here: IHDR, sRGB, PLTE, one IDAT and IEND.
    ASSERT_GE(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    const PngChunk *srgb = FindChunk(chunks, "sRGB");
    ASSERT_NE(srgb, nullptr);
    EXPECT_EQ(srgb->data, (std::vector<uint8_t>{0}));
    const PngChunk *plte = FindChunk(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    uint32_t entries = static_cast<uint32_t>(plte->data.size() / 3);
    EXPECT_GE(entries, 1u);
    EXPECT_LE(entries, 256u);
    // The bit depth is the smallest that reaches every entry.
    int depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    // PNG allows palette depths of 1, 2, 4 and 8 only, so 5 entries already need 4 bits and 17
    // need 8.
    EXPECT_EQ(png.bitDepth, depth);
    for (const auto &row : png.rows)
        for (uint8_t index : row)
            ASSERT_LT(index, entries);
    if (const PngChunk *trns = FindChunk(chunks, "tRNS")) {
        // PNG treats entries past the end of tRNS as opaque, so a final 255 is redundant. For
        // palette alphas 0, 128, 255, 255 the shortest list is 0, 128, which requires the
        // transparent entries to come first in the palette.
        ASSERT_FALSE(trns->data.empty());
        EXPECT_LE(trns->data.size(), entries);
        EXPECT_NE(trns->data.back(), 255) << "tRNS longer than needed";
    }
}

// Without a PLTE chunk this gives 0, which would pass an upper-limit check, so ExpectPalettePng is
// called first to require the chunk.
uint32_t PaletteEntries(const std::vector<uint8_t> &file)
{
    auto chunks = PngChunkList(file);
    const PngChunk *plte = FindChunk(chunks, "PLTE");
    return plte != nullptr ? static_cast<uint32_t>(plte->data.size() / 3) : 0;
}

} // namespace

TEST(QuantizeImage, RefusesNullRecords)
{
    zelDecoder decoder;
    zelEncoder encoder;
    zelCreateDecoder(&decoder);
    zelCreateEncoder(&encoder);
    EXPECT_EQ(zelQuantizeImage(nullptr, &encoder), 0u);
    EXPECT_EQ(zelQuantizeImage(&decoder, nullptr), 0u);
    EXPECT_EQ(zelQuantizeImage(&decoder, &encoder), 0u); // no source stream
}

TEST(QuantizeImage, SourcesOtherThanAStillPngWriteNothing)
{
    std::vector<uint8_t> png = EncodeSource(Photo(8, 8));
    // Two 24-bit pixels take 6 bytes and each row is padded to 8, so the pixels are 16 bytes and
    // the file is 54 + 16 = 70.
    std::vector<uint8_t> bmp = Bytes()
        .text("BM").le32(70).le32(0).le32(54)
        .le32(40).le32(2).le32(2).le16(1).le16(24).le32(0).le32(16).le32(2835).le32(2835).le32(0).le32(0)
        .raw({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0});
    std::vector<uint8_t> gif = Bytes()
        .text("GIF89a").le16(2).le16(2).u8(0x80).u8(0).u8(0)
        .raw({0, 0, 0, 255, 255, 255})
        .u8(0x2C).le16(0).le16(0).le16(2).le16(2).u8(0)
        .u8(2).raw({2, 0x84, 0x51, 0}).u8(0x3B); // four pixels of index 0
    // Only the opening bytes are JPEG; the rest is filler, as the type alone must lead to the
    // refusal.
    std::vector<uint8_t> jpeg = Bytes().raw({0xFF, 0xD8, 0xFF, 0xE0}).fill(60, 0x11);
    // An acTL chunk ahead of the image data is what marks a PNG as animated, here with one frame.
    // The still image behind it is intact, so the refusal comes from the mark.
    std::vector<uint8_t> apng =
        WithChunkAfterHeader(png, "acTL", Bytes().be32(1).be32(0));
    // Forty bytes keep the signature and the whole IHDR, which end at 33, and break off inside the
    // next chunk.
    std::vector<uint8_t> truncated(png.begin(), png.begin() + 40);
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {{"BMP", bmp},   {"GIF", gif},         {"JPEG", jpeg},
                          {"APNG", apng}, {"cut PNG", truncated}, {"empty", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Quantization q(c.file);
        EXPECT_EQ(q.Run(), 0u);
        EXPECT_EQ(q.out.writeCalls, 0);
    }
}

TEST(QuantizeImage, DefaultsGiveAnOpaquePalettePngCloseToTheSource)
{
    ZEL_REQUIRE_PNG_DECODER();
    Bgra source = Photo(64, 48);
    Quantization q(EncodeSource(source));
    ASSERT_EQ(q.Run(), 1u);
    EXPECT_EQ(q.decoder.state, zelDecoderStateReady);
    ExpectPalettePng(q.out.bytes, source);
    auto chunks = PngChunkList(q.out.bytes);
    EXPECT_EQ(FindChunk(chunks, "tRNS"), nullptr);
    // Depth 8 means that more than 16 entries were kept, so the default limit does not reduce the
    // photo to a small palette.
    EXPECT_EQ(ReadEncodedPng(q.out.bytes).bitDepth, 8);

    std::vector<uint32_t> pixels = DecodeToBgra(q.out.bytes);
    ASSERT_EQ(pixels.size(), size_t(64) * 48);
    double error = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Source bytes lie in the order B, G, R, which matches shifts 0, 8 and 16 of the decoded
        // value. The limit below is a mean over all 64 * 48 * 3 = 9216 samples, so single pixels
        // may be further off.
        const uint8_t *s = &source.pixels[i * 4];
        for (int c = 0; c < 3; ++c)
            error += std::abs(Channel(pixels[i], 8 * c) - s[c]);
        EXPECT_EQ(Channel(pixels[i], 24), 255);
    }
    EXPECT_LT(error / (pixels.size() * 3), 6.0);
}

TEST(QuantizeImage, MatchesLibimagequantDrivenDirectly)
{
    ZEL_REQUIRE_PNG_DECODER();
    Bgra source = Photo(48, 40, 9);
    Quantization q(EncodeSource(source));
    q.decoder.maxColors = 40;
    q.decoder.ditheringLevel = 0.5f;
    ASSERT_EQ(q.Run(), 1u);

    // The same pixels, given to libimagequant in the same byte order.
    liq_attr *attr = liq_attr_create();
    ASSERT_EQ(liq_set_max_colors(attr, 40), LIQ_OK);
    // The test sets only the colour limit and the dithering on the decoder. Speed 3, quality 0 to
    // 100 and gamma 0.45455 thus stand for what the library uses by default, and a change to those
    // defaults must be made here too.
    ASSERT_EQ(liq_set_speed(attr, 3), LIQ_OK);
    ASSERT_EQ(liq_set_quality(attr, 0, 100), LIQ_OK);
    // The function expects RGBA but gets BGRA, so red and blue trade places inside libimagequant.
    // The order has to match the library's, because channels are weighted differently and a swap
    // could change the palette.
    liq_image *image = liq_image_create_rgba(attr, source.pixels.data(), 48, 40, 0.45455);
    ASSERT_NE(image, nullptr);
    liq_result *result = nullptr;
    ASSERT_EQ(liq_image_quantize(image, attr, &result), LIQ_OK);
    liq_set_output_gamma(result, 0.45455);
    liq_set_dithering_level(result, 0.5f);
    std::vector<uint8_t> indices(48 * 40);
    std::vector<unsigned char *> rows(40);
    for (size_t y = 0; y < 40; ++y)
        rows[y] = indices.data() + y * 48;
    ASSERT_EQ(liq_write_remapped_image_rows(result, image, rows.data()), LIQ_OK);
    // The palette is read after the remapping, which may still adjust it. It belongs to the
    // result, so its entries are copied before the result is destroyed; the indices lie in the
    // test's own memory and outlive it.
    const liq_palette *palette = liq_get_palette(result);
    std::vector<uint8_t> plte;
    for (unsigned i = 0; i < palette->count; ++i) {
        // libimagequant's red is the source's blue.
        plte.push_back(palette->entries[i].b);
        plte.push_back(palette->entries[i].g);
        plte.push_back(palette->entries[i].r);
    }
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);

    auto chunks = PngChunkList(q.out.bytes);
    const PngChunk *written = FindChunk(chunks, "PLTE");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->data, plte);
    EncodedPng png = ReadEncodedPng(q.out.bytes);
    ASSERT_TRUE(png.ok);
    for (size_t y = 0; y < 40; ++y)
        ASSERT_EQ(png.rows[y], std::vector<uint8_t>(rows[y], rows[y] + 48)) << "row " << y;
}

TEST(QuantizeImage, RedStaysRedAndBlueStaysBlue)
{
    ZEL_REQUIRE_PNG_DECODER();
    Bgra source(8, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            source.Set(x, y, x < 4 ? 0xFFFF0000u : y < 2 ? 0xFF0000FFu : 0xFF00FF00u);
    Quantization q(EncodeSource(source));
    ASSERT_EQ(q.Run(), 1u);
    ExpectPalettePng(q.out.bytes, source);

    auto chunks = PngChunkList(q.out.bytes);
    const PngChunk *plte = FindChunk(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    std::vector<uint8_t> entries = plte->data;
    auto has = [&](uint8_t r, uint8_t g, uint8_t b) {
        for (size_t i = 0; i + 2 < entries.size(); i += 3)
            if (entries[i] == r && entries[i + 1] == g && entries[i + 2] == b)
                return true;
        return false;
    };
    EXPECT_TRUE(has(255, 0, 0));
    EXPECT_TRUE(has(0, 0, 255));
    EXPECT_TRUE(has(0, 255, 0));
    std::vector<uint32_t> pixels = DecodeToBgra(q.out.bytes);
    ASSERT_EQ(pixels.size(), 32u);
    // Index 0 is the top left pixel, 7 the end of the first row, and 31 = 3 * 8 + 7 the bottom
    // right one: one sample from each colour.
    EXPECT_EQ(pixels[0], 0xFFFF0000u);
    EXPECT_EQ(pixels[7], 0xFF0000FFu);
    EXPECT_EQ(pixels[31], 0xFF00FF00u);
}

TEST(QuantizeImage, BitDepthFollowsTheColoursKept)
{
    ZEL_REQUIRE_PNG_DECODER();
    struct Case {
        const char *name;
        uint32_t colours; // distinct colours in the source
        int32_t maxColors;
        // An upper limit, since the quantizer may keep fewer colours than allowed.
        // ExpectPalettePng checks the exact depth against the entries really written.
        int maxDepth;
    };
    const Case cases[] = {{"black and white, 2 colours", 2, 2, 1},
                          {"10 colours, at most 16", 10, 16, 4},
                          {"4 colours, at most 256", 4, 256, 2},
                          {"40 colours, at most 16", 40, 16, 4},
                          {"40 colours, at most 3", 40, 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bgra source(32, 20);
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                uint32_t k = (x + y * 32) % c.colours;
                // With at most 40 colours k * 6 stays at or below 234, so no level wraps and each
                // k has its own colour. For k = 39 red is 234, green 21 and blue 39 * 37 % 256 =
                // 163.
                uint32_t level = c.colours == 2 ? k * 255 : k * 6;
                source.Set(x, y, 0xFF000000u | level << 16 | (255 - level) << 8 | (k * 37 % 256));
            }
        // Replaces the pattern above with a checkerboard of pure black and white.
        if (c.colours == 2)
            for (uint32_t i = 0; i < 32 * 20; ++i)
                source.Set(i % 32, i / 32, (i % 32 + i / 32) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
        Quantization q(EncodeSource(source));
        q.decoder.maxColors = c.maxColors;
        ASSERT_EQ(q.Run(), 1u);
        ExpectPalettePng(q.out.bytes, source);
        EXPECT_LE(PaletteEntries(q.out.bytes), static_cast<uint32_t>(c.maxColors));
        EXPECT_LE(ReadEncodedPng(q.out.bytes).bitDepth, c.maxDepth);
    }
}

TEST(QuantizeImage, SemiTransparentPixelsGiveTheShortestTransparencyList)
{
    ZEL_REQUIRE_PNG_DECODER();
    Bgra source(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            // Rows 0 to 3 are clear, 4 to 7 half transparent and 8 to 15 opaque. The pixels
            // checked below come from rows 0, 5 and 15, one per band.
            uint32_t alpha = y < 4 ? 0 : y < 8 ? 128 : 255;
            source.Set(x, y, alpha << 24 | (x * 16) << 16 | (y * 16) << 8 | 0x40);
        }
    Quantization q(EncodeSource(source));
    ASSERT_EQ(q.Run(), 1u);
    ExpectPalettePng(q.out.bytes, source);
    auto chunks = PngChunkList(q.out.bytes);
    const PngChunk *trns = FindChunk(chunks, "tRNS");
    ASSERT_NE(trns, nullptr);
    EXPECT_GE(trns->data.size(), 2u); // a clear and a half-transparent entry at least

    std::vector<uint32_t> pixels = DecodeToBgra(q.out.bytes);
    ASSERT_EQ(pixels.size(), 256u);
    EXPECT_EQ(Channel(pixels[0], 24), 0);
    // Alpha is quantized along with colour, so the middle band may move a little from 128.
    EXPECT_NEAR(Channel(pixels[5 * 16 + 3], 24), 128, 8);
    EXPECT_EQ(Channel(pixels[15 * 16 + 15], 24), 255);
}

TEST(QuantizeImage, MinimumQuality100OnNoiseGivesNothing)
{
    ZEL_REQUIRE_PNG_DECODER();
    Quantization q(EncodeSource(Noise(64, 64)));
    // Up to 4096 different colours cannot be held in 256 entries without loss, so a minimum of 100
    // is out of reach. The call must then give up before it writes anything.
    q.decoder.minQuality = 100;
    EXPECT_EQ(q.Run(), 0u);
    EXPECT_EQ(q.out.writeCalls, 0);
}

TEST(QuantizeImage, RejectedSettingsDoNotStopTheCall)
{
    ZEL_REQUIRE_PNG_DECODER();
    Bgra source = Photo(16, 16);
    Quantization q(EncodeSource(source));
    // libimagequant takes none of these: at most 256 colours, no speed as high as 99, and no
    // minimum quality above the maximum. The call must still give a palette PNG within the usual
    // limits.
    q.decoder.maxColors = 100000;
    q.decoder.quantizeSpeed = 99;
    q.decoder.minQuality = 70;
    q.decoder.maxQuality = 20;
    ASSERT_EQ(q.Run(), 1u);
    ExpectPalettePng(q.out.bytes, source);
}

TEST(QuantizeImage, LargeOutputReachesTheStreamInBlocks)
{
    ZEL_REQUIRE_PNG_DECODER();
    // Unfiltered noise indices hardly compress: the file is well over a block.
    Bgra source = Noise(800, 800);
    Quantization q(EncodeSource(source));
    q.decoder.quantizeSpeed = 10;
    ASSERT_EQ(q.Run(), 1u);
    // The 640,000 pixels take one byte each at depth 8, and a block is 524,288 bytes. The file
    // therefore fills one block and leaves a shorter rest for the final write.
    ASSERT_GT(q.out.bytes.size(), 524288u);
    const std::vector<uint64_t> &sizes = q.out.writeSizes;
    ASSERT_GE(sizes.size(), 2u);
    uint64_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        // Each write but the last must be exactly one block. Together with the total below, this
        // shows that no byte is lost or sent twice at a block boundary.
        if (i + 1 < sizes.size())
            EXPECT_EQ(sizes[i], 524288u) << "write " << i;
    }
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LT(sizes.back(), 524288u);
    EXPECT_EQ(total, q.out.bytes.size());
    ExpectPalettePng(q.out.bytes, source);
}

TEST(QuantizeImage, ShortWritesGiveZero)
{
    ZEL_REQUIRE_PNG_DECODER();
    {
        SCOPED_TRACE("the only write, of a small file, is short");
        Quantization q(EncodeSource(Photo(16, 16)));
        q.out.faults.shortWriteAt = 0;
        q.out.faults.shortWriteBytes = 10;
        EXPECT_EQ(q.Run(), 0u);
        // One call in all: the missing bytes are not sent again after a short write.
        EXPECT_EQ(q.out.writeCalls, 1);
    }
    std::vector<uint8_t> large = EncodeSource(Noise(800, 800));
    {
        SCOPED_TRACE("the first block is refused");
        Quantization q(large);
        q.decoder.quantizeSpeed = 10;
        q.out.faults.writeZeroFrom = 0;
        EXPECT_EQ(q.Run(), 0u);
        EXPECT_EQ(q.out.writeCalls, 1);
    }
    {
        SCOPED_TRACE("the final write is short");
        Quantization q(large);
        q.decoder.quantizeSpeed = 10;
        // Fault positions count from 0, so this is the second write, which for a file of this size
        // is the last. The first block is already on the stream when the call fails, so a zero
        // result does not always mean empty output.
        q.out.faults.shortWriteAt = 1;
        q.out.faults.shortWriteBytes = 1;
        EXPECT_EQ(q.Run(), 0u);
        EXPECT_EQ(q.out.writeCalls, 2);
    }
}

TEST(QuantizeImage, AnOpenRecordAndAFreshOneGiveTheSameFile)
{
    ZEL_REQUIRE_PNG_DECODER();
    std::vector<uint8_t> file = EncodeSource(Photo(24, 24));
    Quantization fresh(file);
    ASSERT_EQ(fresh.Run(), 1u);

    Quantization open(file);
    // The header has now been consumed from the stream, so Run must carry on from the open record;
    // starting over at the current position would not find a PNG.
    ASSERT_EQ(zelReadImageInfo(&open.decoder), 1u);
    ASSERT_EQ(open.Run(), 1u);
    EXPECT_EQ(open.out.bytes, fresh.out.bytes);

    // A record that failed stays failed.
    Quantization failed(std::vector<uint8_t>(20, 0));
    EXPECT_EQ(zelReadImageInfo(&failed.decoder), 0u);
    EXPECT_EQ(failed.Run(), 0u);
    EXPECT_EQ(failed.out.writeCalls, 0);
}

TEST(QuantizeImage, AFrameReadBeforehandLeavesNoStrayBytesInTheOutput)
{
    ZEL_REQUIRE_PNG_DECODER();
    Bgra source = Photo(16, 16);
    std::vector<uint8_t> file = EncodeSource(source);
    Quantization fresh(file);
    ASSERT_EQ(fresh.Run(), 1u);
    std::vector<uint32_t> expected = DecodeToBgra(fresh.out.bytes);

    // A still image read once delivers no rows the second time: the quantizer
    // then sees a cleared, fully transparent image, never whatever its buffer
    // held.
    Quantization q(file);
    ASSERT_EQ(zelReadImageInfo(&q.decoder), 1u);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = 64;
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    ASSERT_EQ(zelReadImageFrame(&q.decoder, &frame), 1u);
    ASSERT_EQ(q.Run(), 1u);
    std::vector<uint32_t> got = DecodeToBgra(q.out.bytes);
    ASSERT_EQ(got.size(), expected.size());
    bool cleared = true, same = true;
    for (size_t i = 0; i < got.size(); ++i) {
        cleared = cleared && Channel(got[i], 24) == 0;
        same = same && got[i] == expected[i];
    }
    // Accepts a wholly transparent picture or the full correct one. A mixture of the two, or any
    // other pixel, means that bytes not decoded from the file reached the quantizer.
    EXPECT_TRUE(cleared || same);
}

TEST(QuantizeImage, AHeaderBeyondFourGigabytesOfPixelsIsRefused)
{
    ZEL_REQUIRE_PNG_DECODER();
    // 40,000 x 40,000 BGRA is 6.4 GB: more than a frame's buffer size can say.
    std::vector<uint8_t> file = zeltest::PngChunks()
                                    .Ihdr(40000, 40000, 8, 6)
                                    .Idat(std::vector<uint8_t>(160001, 0))
                                    .Iend();
    Quantization q(file);
    EXPECT_EQ(q.Run(), 0u);
    EXPECT_EQ(q.out.writeCalls, 0);
}

TEST(QuantizeImage, NativeOutputIsRefused)
{
    ZEL_REQUIRE_PNG_DECODER();
    // The quantizer needs four bytes per decoded pixel; an RGB file in its
    // native layout has three.
    Quantization q(EncodeSource(Photo(8, 8), 24));
    // Must be set before the header is read, since that call fixes the bitsPerPixel checked below.
    q.decoder.outputBgra32 = 0;
    ASSERT_EQ(zelReadImageInfo(&q.decoder), 1u);
    ASSERT_EQ(q.decoder.bitsPerPixel, 24u);
    EXPECT_EQ(q.Run(), 0u);
    EXPECT_EQ(q.out.writeCalls, 0);
}

TEST(QuantizeImage, FileGammaOutsideZeroToOneMeansSrgb)
{
    ZEL_REQUIRE_PNG_DECODER();
    std::vector<uint8_t> plain = EncodeSource(Photo(40, 40, 3));
    auto quantize = [](const std::vector<uint8_t> &file) {
        Quantization q(file);
        // Twenty-four entries are too few for the photo's colours, so the gamma influences which
        // ones are kept and a different gamma shows in the file.
        q.decoder.maxColors = 24;
        EXPECT_EQ(q.Run(), 1u);
        return q.out.bytes;
    };
    std::vector<uint8_t> reference = quantize(plain);
    // A gAMA chunk stores the gamma times 100,000. So 45455 is 0.45455, the sRGB value; 200000 is
    // 2.0, out of range and treated like no gamma at all; and 100000 is 1.0, the linear case,
    // which is still in range.
    EXPECT_EQ(quantize(WithChunkAfterHeader(plain, "gAMA", Bytes().be32(45455))), reference);
    EXPECT_EQ(quantize(WithChunkAfterHeader(plain, "sRGB", {0})), reference);
    EXPECT_EQ(quantize(WithChunkAfterHeader(plain, "gAMA", Bytes().be32(200000))), reference);
    // A linear file is quantized as linear.
    EXPECT_NE(quantize(WithChunkAfterHeader(plain, "gAMA", Bytes().be32(100000))), reference);
}

TEST(QuantizeImage, DamagedSourcesAnswerCleanly)
{
    ZEL_REQUIRE_PNG_DECODER();
    std::vector<uint8_t> file = EncodeSource(Photo(12, 10));
    for (size_t cut = 0; cut < file.size(); cut += 3) {
        Quantization q(std::vector<uint8_t>(file.begin(), file.begin() + cut));
        uint32_t result = q.Run();
        // A cut file may give either answer, as a decoder can keep the rows before the damage.
        // What is fixed is that a zero result goes with an untouched output stream.
        EXPECT_LE(result, 1u);
        if (result == 0)
            EXPECT_EQ(q.out.writeCalls, 0) << "cut at " << cut;
    }
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> damaged = file;
        // Offsets start at 8 to spare the signature; otherwise some rounds would only test the
        // type check. The fixed seed makes a failing round repeatable.
        for (int flips = 0; flips < 3; ++flips)
            damaged[8 + random() % (damaged.size() - 8)] ^= static_cast<uint8_t>(1u << (random() % 8));
        Quantization q(damaged);
        uint32_t result = q.Run();
        EXPECT_LE(result, 1u);
        // Damage that goes unnoticed or is tolerated may change the picture, but whatever is
        // written must still be a readable PNG.
        if (result == 1)
            EXPECT_TRUE(ReadEncodedPng(q.out.bytes).ok);
    }
}
