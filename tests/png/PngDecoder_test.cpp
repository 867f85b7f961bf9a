/*
 * Checks PNG decoding through zelReadImageInfo and zelReadImageFrame, on images generated in
 * memory and on corpus files. A SampleImage is serialised with File(), decoded through Decode or
 * an OpenImage, and compared with bytes worked out from the same samples; libpng, driven directly
 * or through its simplified reader, gives a second opinion. A record has to be opened before a
 * frame is read, and the buffer, stride and palette in the frame belong to the caller. Damaged,
 * truncated, oversized and short-reading inputs show which faults stop the opening and which are
 * tolerated by the row reads.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Corpus.h"
#include "Decode.h"
#include "PngTestImages.h"

using zeltest::Bytes;
using zeltest::OpenImage;
using zeltest::PngChunks;
using zeltest::SampleImage;

namespace {

// The outcome of one decode, copied out of the OpenImage. When opened is false, read stays false
// and both vectors stay empty, so tests assert opened and read before they look at pixels.
struct Decoded {
    bool opened = false;
    bool read = false;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
    zelDecoder record{};
    zelImageFrame frame{};
};

// Opens and reads one frame at a tight stride.
Decoded Decode(const std::vector<uint8_t> &file, bool bgra32)
{
    Decoded out;
    OpenImage image(file, bgra32);
    out.opened = image.ok();
    // Copied before ReadFrame, so record shows what opening left behind and not what reading
    // changed. It is filled even when opening failed.
    out.record = image.record;
    if (out.opened) {
        // Whole bytes per pixel: 32, 24 or 8 bits give 4, 3 or 1.
        out.read = image.ReadFrame(image.record.bitsPerPixel / 8);
        out.pixels = image.pixels;
        out.palette = image.palette;
        out.frame = image.frame;
    }
    return out;
}

struct Case {
    uint8_t colorType;
    uint8_t bitDepth;
};

// These are all the pairs the PNG standard allows: grey (0) at five depths, RGB (2) at 8 and 16,
// palette (3) up to 8, and the two types with alpha (4 and 6) at 8 and 16.
const Case kCases[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                       {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// The bit depth plays no part, because native output always uses 8-bit samples: grey and palette
// indices take one byte, RGB three. Grey with alpha is widened to four bytes like RGBA, which
// matches case 4 in ReferenceNative.
uint32_t NativeBits(uint8_t colorType)
{
    return colorType == 2 ? 24 : (colorType == 4 || colorType == 6) ? 32 : 8;
}

// With tRNS the expected value depends on the output mode. A palette image gives 2 in both modes;
// grey gives 1 as BGRA but 2 in native mode; RGB gives 1 as BGRA but 0 in native mode, where a
// three-byte pixel has no room for alpha. An alpha channel in the file gives 2 whatever the mode.
uint32_t ExpectedAlphaKind(uint8_t colorType, bool trns, bool bgra32)
{
    if (colorType == 4 || colorType == 6)
        return 2;
    if (!trns)
        return 0;
    if (bgra32)
        return colorType == 3 ? 2 : 1;
    return colorType == 2 ? 0 : 2;
}

} // namespace

// Every colour type and bit depth, with and without tRNS, plain and Adam7, in
// both output modes, against the pixels worked out from the samples.
TEST(PngDecoder, EveryColourTypeAndDepthInBothModes)
{
    // The seed advances with each image, so no two combinations share one. The loops make 52
    // images: 11 types without alpha times 4 variants, and 4 types with alpha times 2.
    uint32_t seed = 1;
    for (const Case &c : kCases) {
        for (bool trns : {false, true}) {
            // PNG forbids tRNS in types 4 and 6, which already carry alpha in each pixel.
            if (trns && (c.colorType == 4 || c.colorType == 6))
                continue;
            for (bool interlaced : {false, true}) {
                // Neither side is a multiple of 8, so packed rows end in a partly used byte (13
                // one-bit pixels take 2 bytes) and the Adam7 passes come out uneven.
                SampleImage image = zeltest::RandomImage(13, 11, c.colorType, c.bitDepth, interlaced, seed++);
                if (trns)
                    zeltest::AddTransparency(image);
                std::vector<uint8_t> file = image.File();
                SCOPED_TRACE(testing::Message() << "colour type " << int(c.colorType) << " depth "
                                                << int(c.bitDepth) << " tRNS " << trns
                                                << " interlaced " << interlaced);
                Decoded bgra = Decode(file, true);
                ASSERT_TRUE(bgra.opened);
                ASSERT_TRUE(bgra.read);
                EXPECT_EQ(bgra.record.bitsPerPixel, 32u);
                EXPECT_EQ(bgra.record.width, 13u);
                EXPECT_EQ(bgra.record.height, 11u);
                EXPECT_EQ(bgra.record.paletteSize, image.plte.size() / 3);
                EXPECT_EQ(bgra.pixels, image.ExpectedBgra());
                EXPECT_EQ(bgra.frame.alphaKind, ExpectedAlphaKind(c.colorType, trns, true));
                // The frame of a still image reports no size of its own; the dimensions are in the
                // record.
                EXPECT_EQ(bgra.frame.width, 0u);
                EXPECT_EQ(bgra.frame.height, 0u);
                EXPECT_EQ(bgra.frame.delay, 100u);
                // Files with 16-bit samples are left out, since libpng's simplified reader may
                // take them as linear light and convert them. For those, the values worked out
                // from the samples are the only check.
                if (c.bitDepth <= 8) {
                    std::vector<uint8_t> reference;
                    uint32_t w = 0, h = 0;
                    ASSERT_TRUE(zeltest::SimplifiedBgra(file, &reference, &w, &h));
                    EXPECT_EQ(bgra.pixels, reference);
                }

                Decoded native = Decode(file, false);
                ASSERT_TRUE(native.opened);
                ASSERT_TRUE(native.read);
                EXPECT_EQ(native.record.bitsPerPixel, NativeBits(c.colorType));
                EXPECT_EQ(native.pixels, image.ExpectedNative());
                EXPECT_EQ(native.frame.alphaKind, ExpectedAlphaKind(c.colorType, trns, false));
                if (c.colorType == 3) {
                    std::vector<uint32_t> palette = image.ExpectedPalette();
                    // The delivered palette may be longer than the one in the file, so only its
                    // leading entries are compared.
                    EXPECT_EQ(std::vector<uint32_t>(native.palette.begin(),
                                                    native.palette.begin() + static_cast<long>(palette.size())),
                              palette);
                }
            }
        }
    }
}

TEST(PngDecoder, PaletteCopyIsBoundedByCapacityAndAbsentBuffer)
{
    SampleImage image = zeltest::RandomImage(4, 4, 3, 4, false, 7);
    zeltest::AddTransparency(image);
    OpenImage png(image.File(), false);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.record.paletteSize, 16u);
    std::vector<uint8_t> pixels(16, 0);
    // The buffer has 8 entries while the announced capacity is 5. A copy that ran one entry too
    // far would therefore overwrite the filler in palette[5] and be noticed, instead of leaving
    // the vector.
    std::vector<uint32_t> palette(8, 0xDEADBEEF);
    png.frame = {};
    png.frame.pixels = pixels.data();
    png.frame.stride = 4;
    png.frame.palette = palette.data();
    png.frame.paletteCapacity = 5;
    ASSERT_EQ(zelReadImageFrame(&png.record, &png.frame), 1);
    std::vector<uint32_t> expected = image.ExpectedPalette();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(palette[i], expected[i]) << i;
    EXPECT_EQ(palette[5], 0xDEADBEEFu);
    // The top byte of an entry is its alpha. Entry 1 takes 128 from the added tRNS, and entry 3 is
    // opaque.
    EXPECT_EQ(palette[1] >> 24, 128u);
    EXPECT_EQ(palette[3] >> 24, 255u);

    // The palette pointer stays null here while the capacity claims 256. The read must still
    // succeed, so the capacity alone may not trigger a copy.
    OpenImage noPalette(image.File(), false);
    ASSERT_TRUE(noPalette.ok());
    noPalette.frame = {};
    noPalette.frame.pixels = pixels.data();
    noPalette.frame.stride = 4;
    noPalette.frame.paletteCapacity = 256;
    EXPECT_EQ(zelReadImageFrame(&noPalette.record, &noPalette.frame), 1);
}

TEST(PngDecoder, RowsGoAtTheCallersStride)
{
    // Five BGRA pixels take 20 bytes, so at stride 64 row 1 starts at offset 64 and bytes 20 to 63
    // are padding. The image is interlaced, so the stride must also hold when rows are completed
    // over several passes.
    SampleImage image = zeltest::RandomImage(5, 3, 2, 8, true, 3);
    OpenImage png(image.File());
    ASSERT_TRUE(png.ok());
    std::vector<uint8_t> pixels(3 * 64, 0xAB);
    png.frame = {};
    png.frame.pixels = pixels.data();
    png.frame.stride = 64;
    ASSERT_EQ(zelReadImageFrame(&png.record, &png.frame), 1);
    std::vector<uint8_t> expected = image.ExpectedBgra();
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_TRUE(std::equal(expected.begin() + y * 20, expected.begin() + y * 20 + 20,
                               pixels.begin() + y * 64));
        EXPECT_EQ(pixels[y * 64 + 20], 0xAB) << "bytes past the row are the host's";
    }
}

TEST(PngDecoder, DetailsAndGamma)
{
    SampleImage rgb = zeltest::RandomImage(2, 2, 2, 8, false, 5);
    // gAMA stores the value times 100000, so 45455 is reported as 0.45455. An sRGB chunk makes the
    // result 0 even beside a gAMA chunk, and a gAMA of 0 also gives 0 without stopping the file
    // from opening.
    struct {
        const char *name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
        double gamma;
    } cases[] = {
        {"no gAMA", {}, 0.0},
        {"gAMA 1/2.2", {{"gAMA", Bytes().be32(45455)}}, 0.45455},
        {"sRGB and gAMA", {{"sRGB", {0}}, {"gAMA", Bytes().be32(45455)}}, 0.0},
        {"sRGB only", {{"sRGB", {0}}}, 0.0},
        {"gAMA of 0 is refused", {{"gAMA", Bytes().be32(0)}}, 0.0},
    };
    for (const auto &c : cases) {
        OpenImage png(rgb.File(c.chunks));
        ASSERT_TRUE(png.ok()) << c.name;
        ASSERT_NE(png.record.pngDetails, nullptr);
        EXPECT_NEAR(png.record.pngDetails->gamma, c.gamma, 1e-9) << c.name;
    }

    // The expected alphaQuery is 1 when either hasAlpha or hasTransparency is 1, and hasPalette
    // has no bearing on it: a plain palette image gives 0, the same image with tRNS gives 1.
    struct {
        SampleImage image;
        bool trns;
        uint8_t hasAlpha, hasTransparency, hasPalette;
        int alphaQuery;
    } details[] = {
        {zeltest::RandomImage(2, 2, 2, 8, false, 1), false, 0, 0, 0, 0},
        {zeltest::RandomImage(2, 2, 2, 8, false, 1), true, 0, 1, 0, 1},
        {zeltest::RandomImage(2, 2, 4, 8, false, 1), false, 1, 0, 0, 1},
        {zeltest::RandomImage(2, 2, 6, 16, false, 1), false, 1, 0, 0, 1},
        {zeltest::RandomImage(2, 2, 3, 2, false, 1), false, 0, 0, 1, 0},
        {zeltest::RandomImage(2, 2, 3, 2, false, 1), true, 0, 1, 1, 1},
        {zeltest::RandomImage(2, 2, 0, 4, false, 1), true, 0, 1, 0, 1},
    };
    for (auto &d : details) {
        if (d.trns)
            zeltest::AddTransparency(d.image);
        OpenImage png(d.image.File());
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.record.pngDetails->hasAlphaChannel, d.hasAlpha);
        EXPECT_EQ(png.record.pngDetails->hasTransparency, d.hasTransparency);
        EXPECT_EQ(png.record.pngDetails->hasPalette, d.hasPalette);
        EXPECT_EQ(zelHasAlphaChannel(&png.record), d.alphaQuery);
        EXPECT_EQ(png.record.frameCount, 1u);
        EXPECT_EQ(png.record.loopCount, 0u);
        EXPECT_EQ(png.record.imageType, zelImageTypePng);
    }
}

TEST(PngDecoder, SecondReadOfTheStillFrameWritesNothing)
{
    SampleImage image = zeltest::RandomImage(6, 4, 6, 8, false, 9);
    OpenImage png(image.File());
    ASSERT_TRUE(png.ok());
    ASSERT_TRUE(png.ReadFrame());
    EXPECT_EQ(png.pixels, image.ExpectedBgra());
    // The filler value reveals any write by the second read, which has to succeed and still leave
    // the buffer alone.
    std::vector<uint8_t> pixels(png.pixels.size(), 0x5A);
    png.frame = {};
    png.frame.pixels = pixels.data();
    png.frame.stride = 24;
    // A delay of 7 going in and 100 coming out proves that the frame fields are filled again
    // although no pixels are written.
    png.frame.delay = 7;
    ASSERT_EQ(zelReadImageFrame(&png.record, &png.frame), 1);
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0x5A));
    EXPECT_EQ(png.frame.x, 0);
    EXPECT_EQ(png.frame.width, 0u);
    EXPECT_EQ(png.frame.delay, 100u);
    EXPECT_EQ(png.frame.alphaKind, 2u);
}

// Any active frame of a still image is the image; an index that does not fit
// the frame counter decodes the file again rather than read a spent state.
TEST(PngDecoder, StillImageUnderAnyActiveFrame)
{
    SampleImage image = zeltest::RandomImage(3, 3, 0, 8, false, 2);
    // 5 is simply beyond the single frame, 0x7FFFFFFF and 0x80000000 lie on either side of the
    // signed 32-bit limit, and 0xFFFFFFFF becomes 0 when one is added to it.
    for (uint32_t index : {5u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        OpenImage png(image.File());
        ASSERT_TRUE(png.ok());
        ASSERT_EQ(zelSetActiveFrame(&png.record, index), 1);
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(png.ReadFrame()) << index << " round " << round;
            EXPECT_EQ(png.pixels, image.ExpectedBgra()) << index << " round " << round;
        }
    }
}

// A file cut in its image data keeps the rows decoded before the cut, and
// the read succeeds; a palette image still brings its palette.
TEST(PngDecoder, TruncatedImageDataKeepsTheRowsBeforeTheCut)
{
    // RGB runs in BGRA mode and the palette image in native mode, so both layouts and the palette
    // are covered by the two rounds.
    for (uint8_t colorType : {2, 3}) {
        SampleImage image = zeltest::RandomImage(256, 256, colorType, 8, false, 11);
        std::vector<uint8_t> file = image.File();
        file.resize(file.size() / 2);
        bool bgra32 = colorType == 2;
        OpenImage png(file, bgra32);
        ASSERT_TRUE(png.ok());
        uint32_t bpp = bgra32 ? 4 : 1;
        std::vector<uint8_t> expected = bgra32 ? image.ExpectedBgra() : image.ExpectedNative();
        size_t rowBytes = 256 * bpp;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(png.ReadFrame(bpp));
            // Counts the leading rows that match the full image. More than 10 shows that rows
            // before the cut were kept; fewer than 256 shows that the cut really reached the image
            // data.
            size_t rows = 0;
            while (rows < 256 && std::equal(expected.begin() + rows * rowBytes,
                                           expected.begin() + (rows + 1) * rowBytes,
                                           png.pixels.begin() + rows * rowBytes))
                ++rows;
            EXPECT_GT(rows, 10u);
            EXPECT_LT(rows, 256u);
            if (!bgra32)
                EXPECT_EQ(png.palette, image.ExpectedPalette());
            // The second read decodes the file again, in the layout chosen
            // when it was opened.
            png.record.outputBgra32 = static_cast<uint8_t>(!bgra32);
        }
        // Running out of image data leaves the record ready, not failed.
        EXPECT_EQ(png.record.state, zelDecoderStateReady);
    }
}

TEST(PngDecoder, DamagedHeadersFailAndDamagedRowsAreTolerated)
{
    SampleImage image = zeltest::RandomImage(8, 8, 2, 8, false, 4);
    std::vector<uint8_t> good = image.File();
    // Rebuilds a file chunk by chunk and lets edit change the serialised bytes of the chunks of
    // one type. An empty PngChunks holds just the 8-byte signature, which is kept once at the
    // start of out and skipped in each single-chunk piece. What edit receives is the length in
    // bytes 0 to 3, the type in 4 to 7, then the data, with the CRC in the last 4 bytes.
    auto withChunk = [](const std::vector<uint8_t> &file, const std::string &type, auto edit) {
        std::vector<uint8_t> out = PngChunks().file.data;
        for (const auto &chunk : zeltest::SplitChunks(file)) {
            PngChunks one;
            one.Chunk(chunk.type, chunk.data);
            std::vector<uint8_t> bytes(one.file.data.begin() + 8, one.file.data.end());
            if (chunk.type == type)
                edit(bytes);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    };
    // Flips the lowest bit of the stored CRC, so the data itself stays intact and only the check
    // fails.
    auto badCrc = [](std::vector<uint8_t> &chunk) { chunk.back() ^= 1; };
    // The length becomes 0x7FFF0000 or more: still a legal 31-bit number, but far beyond the end
    // of the file.
    auto hugeLength = [](std::vector<uint8_t> &chunk) { chunk[0] = 0x7F; chunk[1] = 0xFF; };
    // Setting the top byte to 0x80 gives a length of at least 0x80000000, above the PNG maximum of
    // 0x7FFFFFFF.
    auto overLength = [](std::vector<uint8_t> &chunk) { chunk[0] = 0x80; };

    EXPECT_FALSE(Decode(withChunk(good, "IHDR", badCrc), true).opened);
    // A length past 31 bits is refused at the header; damage inside the
    // image data is met by the row reads, which succeed.
    EXPECT_FALSE(Decode(withChunk(good, "IDAT", overLength), true).opened);
    // The unary plus turns both lambdas into plain function pointers. Without it their types
    // differ and they could not share one initializer list.
    for (auto edit : {+badCrc, +hugeLength}) {
        Decoded damagedRows = Decode(withChunk(good, "IDAT", edit), true);
        EXPECT_TRUE(damagedRows.opened);
        EXPECT_TRUE(damagedRows.read);
    }

    // An ancillary chunk with a bad CRC is dropped.
    std::vector<uint8_t> text = image.File({{"tEXt", Bytes().text("a").u8(0).text("b")}});
    Decoded d = Decode(withChunk(text, "tEXt", badCrc), true);
    ASSERT_TRUE(d.read);
    EXPECT_EQ(d.pixels, image.ExpectedBgra());
}

TEST(PngDecoder, SizesBeyondLibpngLimitsAndZlibBombs)
{
    // libpng's user limits refuse a side above 1,000,000 at the header.
    EXPECT_FALSE(Decode(PngChunks().Ihdr(1000001, 1, 8, 0).Idat({0, 0}).Iend(), true).opened);
    // Zero and 0x80000000 both lie outside the range of 1 to 0x7FFFFFFF that PNG allows for a
    // side.
    EXPECT_FALSE(Decode(PngChunks().Ihdr(0, 1, 8, 0).Idat({0, 0}).Iend(), true).opened);
    EXPECT_FALSE(Decode(PngChunks().Ihdr(0x80000000u, 1, 8, 0).Idat({0, 0}).Iend(), true).opened);

    // A huge declared size is reported as it is; nothing is allocated for it.
    OpenImage huge(PngChunks().Ihdr(1000000, 1000000, 8, 6).Idat({0}).Iend());
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(huge.record.width, 1000000u);

    // Far more compressed data than the image holds: only the rows are inflated.
    std::vector<uint8_t> zeros(64u << 20, 0);
    std::vector<uint8_t> bomb = PngChunks().Ihdr(256, 256, 8, 0).Idat(zeros).Iend();
    // Confirms that Idat really compressed the zeros, without which the input would be no bomb.
    EXPECT_LT(bomb.size(), 200000u);
    Decoded d = Decode(bomb, true);
    ASSERT_TRUE(d.read);
    // The first pixel must be opaque black: grey 0 with alpha 255.
    EXPECT_EQ(d.pixels[3], 255);
    EXPECT_EQ(d.pixels[0], 0);
}

TEST(PngDecoder, ShortReadAtEachCall)
{
    SampleImage image = zeltest::RandomImage(16, 16, 6, 8, true, 21);
    std::vector<uint8_t> file = image.File({{"tEXt", Bytes().text("k").u8(0).text("v")}});
    // A run without faults counts the stream reads first: headerReads up to the end of the info
    // call, allReads after the frame. These counts decide below which answers are required for a
    // fault at a given call.
    zeltest::MemoryStream clean(file);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = clean.stream();
    ASSERT_EQ(zelReadImageInfo(&record), 1);
    int64_t headerReads = clean.readCalls;
    std::vector<uint8_t> pixels(16 * 16 * 4);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = 64;
    ASSERT_EQ(zelReadImageFrame(&record, &frame), 1);
    int64_t allReads = clean.readCalls;
    zelDestroyDecoder(&record);

    // The index starts at 0, so a fault set at allReads or later is never reached, and those last
    // two rounds must deliver the full image. For faults before headerReads no particular answer
    // is required.
    for (int64_t call = 0; call < allReads + 2; ++call) {
        // One variant makes a single read come up short; the other makes reads fail from that call
        // onward.
        for (bool errorFrom : {false, true}) {
            zeltest::MemoryStream stream(file);
            if (errorFrom)
                stream.faults.readErrorFrom = call;
            else
                stream.faults.shortReadAt = call;
            zelCreateDecoder(&record);
            record.stream = stream.stream();
            int info = zelReadImageInfo(&record);
            // The signature peek of the front end and the animation probe
            // come first; a fault after them is met by the decoder itself.
            if (call >= headerReads) {
                EXPECT_EQ(info, 1) << call;
                // Cleared so that pixels left by an earlier round cannot satisfy the comparison
                // below.
                std::fill(pixels.begin(), pixels.end(), 0);
                EXPECT_EQ(zelReadImageFrame(&record, &frame), 1) << call;
                if (call >= allReads)
                    EXPECT_EQ(pixels, image.ExpectedBgra());
            }
            zelDestroyDecoder(&record);
        }
    }
}

// Cut at every offset and with every byte flipped: each call answers 0 or 1.
TEST(PngDecoder, TruncationAndCorruptionSweep)
{
    for (bool interlaced : {false, true}) {
        SampleImage image = zeltest::RandomImage(9, 7, 3, 4, interlaced, 31);
        zeltest::AddTransparency(image);
        std::vector<uint8_t> file = image.File({{"gAMA", Bytes().be32(45455)}});
        // Opening may refuse a cut file, but once it accepts one the frame read has to succeed, in
        // both output modes.
        for (size_t cut = 0; cut < file.size(); ++cut) {
            std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
            for (bool bgra32 : {true, false}) {
                Decoded d = Decode(part, bgra32);
                if (d.opened) {
                    EXPECT_TRUE(d.read);
                }
            }
        }
        // The 8 signature bytes are left alone, so each changed file still starts as a PNG. The
        // three masks flip the lowest bit, the highest bit and the whole byte.
        for (size_t at = 8; at < file.size(); ++at) {
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> bad = file;
                bad[at] ^= flip;
                for (bool bgra32 : {true, false}) {
                    Decoded d = Decode(bad, bgra32);
                    if (d.opened) {
                        EXPECT_TRUE(d.read);
                    }
                }
            }
        }
    }
}

namespace {

// libpng driven directly, with the transforms of the reference: expansion
// of palette, low depths and tRNS, 16 bits cut to 8; the test converts the
// samples to the delivered layouts itself.
struct Reference {
    uint32_t width = 0, height = 0;
    int colorType = 0, bitDepth = 0;
    uint32_t channels = 0;
    std::vector<std::vector<uint8_t>> rows;
};

bool ReadReference(const std::vector<uint8_t> &file, int transforms, Reference *out)
{
    struct Source {
        const std::vector<uint8_t> *file;
        size_t at;
    } source = {&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // png and info are assigned before setjmp and not changed between it and a jump, so their
    // values are still reliable here and can be released.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
        auto *s = static_cast<Source *>(png_get_io_ptr(p));
        if (s->at + length > s->file->size())
            png_error(p, "eof");
        std::memcpy(data, s->file->data() + s->at, length);
        s->at += length;
    });
    png_read_png(png, info, transforms, nullptr);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->colorType = png_get_color_type(png, info);
    out->bitDepth = png_get_bit_depth(png, info);
    out->channels = png_get_channels(png, info);
    // The row pointers belong to info and are freed with it, so the rows are copied before the
    // structures are destroyed.
    png_bytepp rows = png_get_rows(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    out->rows.clear();
    for (uint32_t y = 0; y < out->height; ++y)
        out->rows.emplace_back(rows[y], rows[y] + rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::vector<uint8_t> ReferenceBgra(const std::vector<uint8_t> &file)
{
    Reference ref;
    if (!ReadReference(file, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16, &ref))
        return {};
    std::vector<uint8_t> out;
    for (const auto &row : ref.rows) {
        for (uint32_t x = 0; x < ref.width; ++x) {
            const uint8_t *p = row.data() + x * ref.channels;
            // After the expansion the channel count alone decides the layout: 1 is grey, 2 grey
            // with alpha, 3 RGB and 4 RGBA. An RGB pixel of 10, 20, 30 leaves as 30, 20, 10, 255.
            switch (ref.channels) {
            case 1: out.insert(out.end(), {p[0], p[0], p[0], 255}); break;
            case 2: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
            case 3: out.insert(out.end(), {p[2], p[1], p[0], 255}); break;
            default: out.insert(out.end(), {p[2], p[1], p[0], p[3]}); break;
            }
        }
    }
    return out;
}

std::vector<uint8_t> ReferenceNative(const std::vector<uint8_t> &file)
{
    Reference ref;
    if (!ReadReference(file, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_STRIP_16, &ref))
        return {};
    // Packing makes ref.bitDepth read 8 for the lower depths, so a second pass without transforms
    // fetches the depth stored in the file. It counts as 8 for 16-bit files, whose samples are
    // already cut down.
    Reference header;
    ReadReference(file, 0, &header);
    int depth = header.bitDepth == 16 ? 8 : header.bitDepth;
    std::vector<uint8_t> out;
    for (const auto &row : ref.rows) {
        for (uint32_t x = 0; x < ref.width; ++x) {
            const uint8_t *p = row.data() + x * ref.channels;
            switch (ref.colorType) {
            // Stretches a grey sample to the full byte range: at depth 2 the value 2 becomes 2 *
            // 255 / 3 = 170, and at depth 8 samples stay as they are.
            case 0: out.push_back(static_cast<uint8_t>(p[0] * 255 / ((1 << depth) - 1))); break;
            // Indices are not scaled, because they select palette entries and are not brightness
            // values.
            case 3: out.push_back(p[0]); break;
            case 2: out.insert(out.end(), {p[2], p[1], p[0]}); break;
            case 4: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
            default: out.insert(out.end(), {p[2], p[1], p[0], p[3]}); break;
            }
        }
    }
    return out;
}

// The simplified reader turns gamma into sRGB; without the colour-space
// chunks it takes 8-bit samples as they are.
std::vector<uint8_t> WithoutColourSpace(const std::vector<uint8_t> &file)
{
    std::vector<zeltest::RawChunk> kept;
    for (auto &chunk : zeltest::SplitChunks(file))
        if (chunk.type != "gAMA" && chunk.type != "sRGB" && chunk.type != "iCCP" && chunk.type != "cHRM")
            kept.push_back(chunk);
    return zeltest::JoinChunks(kept);
}

// Takes the text before the first tab of each manifest line, or the whole line when there is no
// tab, and keeps .png paths under png/pngsuite/ whose names do not contain .ref-. A manifest that
// cannot be opened gives an empty list.
std::vector<std::string> PngSuiteFiles()
{
    std::vector<std::string> names;
    std::ifstream manifest(zeltest::CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::string path = line.substr(0, line.find('\t'));
        if (path.rfind("png/pngsuite/", 0) == 0 && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".png") == 0 && path.find(".ref-") == std::string::npos)
            names.push_back(path);
    }
    return names;
}

} // namespace

TEST(PngDecoder, PngSuiteInBothModes)
{
    ZEL_REQUIRE_CORPUS();
    std::vector<std::string> files = PngSuiteFiles();
    // Without this check an empty or shortened manifest would let the loop pass with little or
    // nothing tested.
    ASSERT_GT(files.size(), 150u);
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> file = zeltest::ReadFile(zeltest::CorpusDir() + "/" + path);
        std::string name = path.substr(path.rfind('/') + 1);
        // PngSuite starts the names of its deliberately corrupt files with x. They have no valid
        // pixels to compare, so only the stage at which they are refused is checked.
        if (name[0] == 'x') {
            Decoded d = Decode(file, true);
            // Only the IDAT checksum damage lies past the header.
            EXPECT_EQ(d.opened, name == "xcsn0g01.png");
            if (d.opened)
                EXPECT_TRUE(d.read);
            continue;
        }
        Decoded bgra = Decode(file, true);
        ASSERT_TRUE(bgra.opened);
        ASSERT_TRUE(bgra.read);
        EXPECT_EQ(bgra.pixels, ReferenceBgra(file));
        Reference header;
        ASSERT_TRUE(ReadReference(file, 0, &header));
        // Deeper files are covered by ReferenceBgra alone, as in the generated-image test.
        if (header.bitDepth <= 8) {
            std::vector<uint8_t> reference;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(zeltest::SimplifiedBgra(WithoutColourSpace(file), &reference, &w, &h));
            EXPECT_EQ(bgra.pixels, reference);
        }
        Decoded native = Decode(file, false);
        ASSERT_TRUE(native.opened);
        ASSERT_TRUE(native.read);
        EXPECT_EQ(native.pixels, ReferenceNative(file));
    }
}

// Data compressed with a 32 KiB window behind a zlib header that claims less:
// every row decodes, in both modes.
TEST(PngDecoder, WindowWiderThanTheZlibHeaderSays)
{
    SampleImage image = zeltest::RandomImage(300, 24, 0, 8, false, 3);
    // Rows repeat three apart, so the compressor reaches back 903 bytes.
    for (uint32_t y = 3; y < image.height; ++y)
        std::copy_n(image.samples.begin() + (y - 3) * 300, 300, image.samples.begin() + y * 300);
    // Windows of 8 and 9 bits span 256 and 512 bytes, both short of the 903-byte distance, which
    // is three scanlines of 300 samples and a filter byte. A decoder that trusted the header would
    // not reach back far enough.
    for (int bits : {8, 9}) {
        std::vector<uint8_t> data = PngChunks::DeflateClaimingWindow(image.Scanlines(), bits);
        // The data is already deflated, so it goes in through Chunk as it is; Idat would compress
        // it a second time.
        std::vector<uint8_t> file = PngChunks().Ihdr(300, 24, 8, 0).Chunk("IDAT", data).Iend();
        Decoded bgra = Decode(file, true);
        ASSERT_TRUE(bgra.read) << bits;
        EXPECT_EQ(bgra.pixels, image.ExpectedBgra()) << bits;
        Decoded native = Decode(file, false);
        ASSERT_TRUE(native.read) << bits;
        EXPECT_EQ(native.pixels, image.ExpectedNative()) << bits;
    }
}
