/*
 * Compresses small JPEGs in memory, decodes them, and requires the pixels to equal libjpeg's byte
 * for byte, across stored colour spaces, pixel depths, scales and damaged input. Most tests follow
 * one path: Stored describes a fixture, Compress turns it into a file, and Decode and
 * ReferenceDecode each read that file with matching options. Tests that need the frame fields, the
 * stride or a second read drive a zelDecoder themselves: create it, attach the stream, read the
 * info, allocate from the reported size, read the frame, destroy it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "JpegFixtures.h"

using namespace jpegtest;

namespace {

// A fixture with the name that failure messages show for it.
struct ColourCase {
    const char *name;
    Fixture fixture;
};

// Describes a fixture by the colour space of its input samples and the one kept in the file; the
// remaining fields stay at their defaults for the caller to change. The sampling factors set the
// chroma subsampling of YCbCr files: 1, 1 is 4:4:4, 2, 1 is 4:2:2, 1, 2 is 4:4:0 and 2, 2 is
// 4:2:0.
Fixture Stored(J_COLOR_SPACE input, int components, J_COLOR_SPACE stored, int h = 1, int v = 1)
{
    Fixture f;
    f.input = input;
    f.components = components;
    f.stored = stored;
    f.hSampling = h;
    f.vSampling = v;
    return f;
}

// Grey, RGB and YCbCr files only; the four-component ones have their own tests below, as they also
// depend on the Adobe marker.
std::vector<ColourCase> ColourCases()
{
    Fixture progressive = Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2);
    progressive.progressive = true;
    Fixture restarts = Stored(JCS_RGB, 3, JCS_YCbCr, 2, 1);
    restarts.restartRows = 1;
    // With 4:2:0 sampling a coded block covers 16 x 16 pixels, so 37 x 19 leaves partial blocks at
    // both edges: 37 = 2 x 16 + 5 and 19 = 16 + 3.
    Fixture oddSize = Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2);
    oddSize.width = 37;
    oddSize.height = 19;
    Fixture rgbAdobe = Stored(JCS_RGB, 3, JCS_RGB);
    rgbAdobe.adobe = true;
    // With no Adobe marker, libjpeg has to recognise RGB from the component ids in the frame
    // header.
    Fixture rgbPlain = Stored(JCS_RGB, 3, JCS_RGB);
    rgbPlain.adobe = false;
    return {
        {"grey", Stored(JCS_GRAYSCALE, 1, JCS_GRAYSCALE)},
        {"rgb with Adobe marker", rgbAdobe},
        {"rgb by component ids", rgbPlain},
        {"ycbcr 4:4:4", Stored(JCS_RGB, 3, JCS_YCbCr, 1, 1)},
        {"ycbcr 4:2:2", Stored(JCS_RGB, 3, JCS_YCbCr, 2, 1)},
        {"ycbcr 4:4:0", Stored(JCS_RGB, 3, JCS_YCbCr, 1, 2)},
        {"ycbcr 4:2:0", Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2)},
        {"ycbcr 4:2:0 progressive", progressive},
        {"ycbcr with restarts", restarts},
        {"ycbcr 37 x 19", oddSize},
    };
}

TEST(JpegDecoder, PixelsMatchLibjpegForEachStoredColourSpaceAndDepth)
{
    for (const ColourCase &c : ColourCases()) {
        const std::vector<uint8_t> file = Compress(c.fixture);
        ASSERT_FALSE(file.empty()) << c.name;
        for (bool bgra : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bgra ? " bgra" : " bgr"));
            Reference expected = ReferenceDecode(file, {bgra});
            ASSERT_TRUE(expected.ok);
            // The same depth goes to both decoders, so the buffers can be compared whole, without
            // a conversion between them.
            Decoded got = Decode(file, {bgra});
            ASSERT_TRUE(got.info);
            EXPECT_TRUE(got.frame);
            EXPECT_EQ(got.width, c.fixture.width);
            EXPECT_EQ(got.height, c.fixture.height);
            EXPECT_EQ(got.bitsPerPixel, bgra ? 32u : 24u);
            // Details are expected only where a file has EXIF facts to report, and these fixtures
            // are compressed without any.
            EXPECT_FALSE(got.details.has_value());
            EXPECT_TRUE(got.pixels == expected.pixels);
        }
    }
}

// Independent of the extended colour spaces: libjpeg's plain RGB output,
// reordered by hand, must give the same bytes.
TEST(JpegDecoder, ChannelOrderIsBgrAndAlphaOpaque)
{
    const std::vector<uint8_t> file = Compress(Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2));
    auto *job = new DecompressJob();
    jpeg_decompress_struct &d = job->decompressor;
    // The error manager must be in place before jpeg_create_decompress, which may already report
    // errors through it.
    d.err = jpeg_std_error(&job->errors.manager);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header fills in default output settings, so these two have to be set after it and
    // before jpeg_start_decompress. Fancy upsampling would smooth the chroma of this 4:2:0 file
    // and give other bytes than the decoder's.
    d.out_color_space = JCS_RGB;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> rgb(d.output_width * 3 * d.output_height);
    // jpeg_read_scanlines moves output_scanline forward, which both ends the loop and places the
    // next row.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb.data() + d.output_scanline * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    delete job;

    Decoded got = Decode(file);
    ASSERT_TRUE(got.frame);
    // Red and blue trade places: bytes 0, 1, 2 of a BGRA pixel are compared with bytes 2, 1, 0 of
    // the RGB one.
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        ASSERT_EQ(got.pixels[i * 4 + 0], rgb[i * 3 + 2]) << i;
        ASSERT_EQ(got.pixels[i * 4 + 1], rgb[i * 3 + 1]) << i;
        ASSERT_EQ(got.pixels[i * 4 + 2], rgb[i * 3 + 0]) << i;
        ASSERT_EQ(got.pixels[i * 4 + 3], 255) << i;
    }

    // A one-component file must spread its single value over all three colour channels, still with
    // opaque alpha.
    Decoded grey = Decode(Compress(Stored(JCS_GRAYSCALE, 1, JCS_GRAYSCALE)));
    ASSERT_TRUE(grey.frame);
    for (size_t i = 0; i < grey.pixels.size(); i += 4) {
        ASSERT_EQ(grey.pixels[i], grey.pixels[i + 1]);
        ASSERT_EQ(grey.pixels[i], grey.pixels[i + 2]);
        ASSERT_EQ(grey.pixels[i + 3], 255);
    }
}

// The colour space kept in the file, and whether an Adobe marker announces it.
struct CmykCase {
    const char *name;
    J_COLOR_SPACE stored;
    bool adobe;
};

TEST(JpegDecoder, CmykAndYcckConvertedWithAndWithoutAdobeMarker)
{
    const CmykCase cases[] = {
        {"cmyk with Adobe marker", JCS_CMYK, true},
        {"cmyk without Adobe marker", JCS_CMYK, false},
        {"ycck with Adobe marker", JCS_YCCK, true},
        // Without the marker the library takes the four components as CMYK.
        {"ycck without Adobe marker", JCS_YCCK, false},
    };
    for (const CmykCase &c : cases) {
        // The input is CMYK in every case; only the stored form and the marker differ. Where YCCK
        // goes unmarked, both decoders must read it the same way, so the pixels still have to
        // agree even though the colours are not those of the input.
        Fixture f = Stored(JCS_CMYK, 4, c.stored, 2, 2);
        f.adobe = c.adobe;
        const std::vector<uint8_t> file = Compress(f);
        for (bool bgra : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bgra ? " bgra" : " bgr"));
            Reference expected = ReferenceDecode(file, {bgra});
            ASSERT_TRUE(expected.ok);
            Decoded got = Decode(file, {bgra});
            ASSERT_TRUE(got.info);
            EXPECT_EQ(got.bitsPerPixel, bgra ? 32u : 24u);
            EXPECT_TRUE(got.frame);
            EXPECT_TRUE(got.pixels == expected.pixels);
        }
    }
}

// Flat images at quality 100 keep their samples exactly.
TEST(JpegDecoder, CmykExtremesGiveWhiteAndBlack)
{
    // Ink values with the grey they must become. With the Adobe marker the samples are inverted,
    // so four times 255 means no ink and gives white, while four times 0 gives black. Without it 0
    // means no ink, and a k of 255 alone is enough for black.
    struct Case {
        bool adobe;
        uint8_t c, m, y, k;
        uint8_t grey;
    } const cases[] = {
        {true, 255, 255, 255, 255, 255},
        {true, 0, 0, 0, 0, 0},
        {false, 0, 0, 0, 0, 255},
        {false, 0, 0, 0, 255, 0},
    };
    for (const Case &c : cases) {
        Fixture f = Stored(JCS_CMYK, 4, JCS_CMYK);
        f.width = f.height = 8;
        f.adobe = c.adobe;
        f.quality = 100;
        // Samples are interleaved, four to a pixel, so the 8 x 8 image needs 64 rounds and 256
        // bytes.
        for (uint32_t i = 0; i < 64; ++i)
            f.samples.insert(f.samples.end(), {c.c, c.m, c.y, c.k});
        Decoded got = Decode(Compress(f));
        ASSERT_TRUE(got.frame);
        for (size_t i = 0; i < got.pixels.size(); i += 4) {
            ASSERT_EQ(got.pixels[i], c.grey) << "adobe " << c.adobe << " k " << int(c.k);
            ASSERT_EQ(got.pixels[i + 1], c.grey);
            ASSERT_EQ(got.pixels[i + 2], c.grey);
            ASSERT_EQ(got.pixels[i + 3], 255);
        }
    }
}

// A requested scale and the output size it must lead to.
struct ScaleCase {
    uint32_t num, denom;
    uint32_t width, height; // for a 100 x 75 image
};

// The library scales by eighths, rounding the request up to the next one it
// offers (1/8 to 16/8), and rounds the sizes up.
TEST(JpegDecoder, ScaledSizesAndPixelsMatchLibjpeg)
{
    // 1/3 lies between 2/8 and 3/8, so it becomes 3/8: 37.5 x 28.125 rounds up to 38 x 29. 1/16 is
    // raised to 1/8, giving 13 x 10, and 100/1 is held at 16/8, giving 200 x 150. Zero terms are
    // accepted too: 0/0 ends at the smallest scale and 1/0 at the largest.
    const ScaleCase cases[] = {
        {1, 1, 100, 75}, {1, 2, 50, 38}, {1, 4, 25, 19}, {1, 8, 13, 10}, {3, 8, 38, 29},
        {2, 1, 200, 150}, {5, 8, 63, 47}, {3, 4, 75, 57}, {1, 3, 38, 29}, {1, 16, 13, 10},
        {9, 8, 113, 85}, {100, 1, 200, 150}, {0, 0, 13, 10}, {1, 0, 200, 150},
    };
    Fixture colour = Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2);
    Fixture cmyk = Stored(JCS_CMYK, 4, JCS_YCCK, 2, 2);
    // YCCK takes the four-component conversion, so scaling is checked together with that as well.
    for (Fixture *f : {&colour, &cmyk}) {
        f->width = 100;
        f->height = 75;
        const std::vector<uint8_t> file = Compress(*f);
        for (const ScaleCase &c : cases) {
            SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.denom) +
                         (f == &cmyk ? " ycck" : " ycbcr"));
            DecodeOptions options;
            options.scale = true;
            options.scaleNum = c.num;
            options.scaleDenom = c.denom;
            Decoded got = Decode(file, options);
            ASSERT_TRUE(got.info);
            EXPECT_EQ(got.width, c.width);
            EXPECT_EQ(got.height, c.height);
            EXPECT_TRUE(got.frame);
            Reference expected = ReferenceDecode(file, {true, true, c.num, c.denom});
            ASSERT_TRUE(expected.ok);
            EXPECT_TRUE(got.pixels == expected.pixels);
        }
    }
}

// The scale fields are ignored unless scaling is enabled, and full-size
// decoding then uses the accurate inverse DCT.
TEST(JpegDecoder, ScaleFieldsIgnoredWhenScalingIsOff)
{
    const std::vector<uint8_t> file = Compress(Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2));
    DecodeOptions options;
    // Were these fields obeyed, the 24-pixel width would come out as 12.
    options.scaleNum = 1;
    options.scaleDenom = 2;
    Decoded got = Decode(file, options);
    ASSERT_TRUE(got.frame);
    EXPECT_EQ(got.width, 24u);
    EXPECT_TRUE(got.pixels == ReferenceDecode(file).pixels);

    // 1/1 scaled takes the fast DCT; on this texture it differs from the slow one.
    options.scale = true;
    options.scaleNum = options.scaleDenom = 1;
    Decoded fast = Decode(file, options);
    ASSERT_TRUE(fast.frame);
    EXPECT_TRUE(fast.pixels == ReferenceDecode(file, {true, true, 1, 1}).pixels);
    // Shows that the scaled path really was taken: if both decodes gave the same pixels, the
    // comparison with libjpeg above could not tell them apart.
    EXPECT_FALSE(fast.pixels == got.pixels);
}

// WithDeclaredSize changes the size a small grey file claims to have. Reading the info must still
// succeed and report that size, so a host learns it before allocating; refusal comes with the
// frame.
TEST(JpegDecoder, HugeDeclaredSizesReportedButNotDecoded)
{
    const std::vector<uint8_t> small = Compress(Stored(JCS_GRAYSCALE, 1, JCS_GRAYSCALE));
    struct Case {
        uint16_t width, height;
        // False where reading the frame must fail. For the one true case, 32767 x 1, the test
        // checks the info and the reported size.
        bool decodable;
    } const cases[] = {
        {40000, 10, false}, {10, 40000, false}, {16384, 16383, false},
        {32767, 8192, false}, {65500, 65500, false}, {32767, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Decoded got = Decode(WithDeclaredSize(small, c.width, c.height));
        ASSERT_TRUE(got.info);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        if (!c.decodable)
            EXPECT_FALSE(got.frame);
    }
    // Beyond what the JPEG library takes at all.
    EXPECT_FALSE(Decode(WithDeclaredSize(small, 65501, 8)).info);
    // Doubling a 20,000-wide image passes the 32,767 side limit.
    DecodeOptions doubled;
    // The doubled width, 40,000, is already what the info reports; it is the frame read that
    // fails.
    doubled.scale = true;
    doubled.scaleNum = 2;
    doubled.scaleDenom = 1;
    Decoded got = Decode(WithDeclaredSize(small, 20000, 2), doubled);
    ASSERT_TRUE(got.info);
    EXPECT_EQ(got.width, 40000u);
    EXPECT_FALSE(got.frame);
}

// A JPEG holds a single frame, so a second read must return 0 and leave the decoder in its failed
// state.
TEST(JpegDecoder, SecondFrameReadFails)
{
    zeltest::MemoryStream stream(Compress(Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2)));
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    ASSERT_EQ(zelReadImageInfo(&record), 1);
    std::vector<uint8_t> pixels(record.width * 4 * record.height);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = static_cast<int32_t>(record.width * 4);
    // Values other than zero, so that the zeros expected after the read prove it sets these fields
    // itself.
    frame.delay = 7;
    frame.x = 3;
    EXPECT_EQ(zelReadImageFrame(&record, &frame), 1);
    EXPECT_EQ(frame.delay, 0u);
    EXPECT_EQ(frame.x, 0);
    // The answer for alpha follows the 32-bit output, as the file itself has no alpha channel.
    EXPECT_EQ(zelHasAlphaChannel(&record), 1);
    EXPECT_EQ(zelReadImageFrame(&record, &frame), 0);
    EXPECT_EQ(record.state, zelDecoderStateFailed);
    zelDestroyDecoder(&record);
}

TEST(JpegDecoder, RowsAtTheHostsStride)
{
    const std::vector<uint8_t> file = Compress(Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2));
    const Reference expected = ReferenceDecode(file, {false});
    zeltest::MemoryStream stream(file);
    zelDecoder record;
    zelCreateDecoder(&record);
    // The output depth is chosen before the info is read; the buffer below is then sized for three
    // bytes a pixel.
    record.outputBgra32 = 0;
    record.stream = stream.stream();
    ASSERT_EQ(zelReadImageInfo(&record), 1);
    // For the 24-pixel width a row holds 72 bytes and the stride is 85. The 13 extra bytes of each
    // row are filled with 0xAB and must keep that value, which shows that rows are placed by
    // stride and written no wider than their pixels.
    const uint32_t rowBytes = record.width * 3, stride = rowBytes + 13;
    std::vector<uint8_t> pixels(stride * record.height, 0xAB);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = static_cast<int32_t>(stride);
    ASSERT_EQ(zelReadImageFrame(&record, &frame), 1);
    zelDestroyDecoder(&record);
    for (uint32_t y = 0; y < expected.height; ++y) {
        ASSERT_TRUE(std::equal(expected.pixels.begin() + y * rowBytes,
                               expected.pixels.begin() + (y + 1) * rowBytes,
                               pixels.begin() + y * stride))
            << y;
        for (uint32_t i = rowBytes; i < stride; ++i)
            ASSERT_EQ(pixels[y * stride + i], 0xAB) << "padding of row " << y;
    }
}

TEST(JpegDecoder, UnknownColourSpaceRefused)
{
    Fixture f = Stored(JCS_UNKNOWN, 2, JCS_UNKNOWN);
    const std::vector<uint8_t> file = Compress(f);
    // Makes sure a file was produced, so that the refusal below comes from the decoder and not
    // from empty input.
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(Decode(file).info);
}

TEST(JpegDecoder, EmptyAndHeaderOnlyStreamsFail)
{
    EXPECT_FALSE(Decode({}).info);
    // Start and end markers with nothing between them, followed by zeros.
    EXPECT_FALSE(Decode({0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0}).info);
    // A stream with tables but no image.
    const std::vector<uint8_t> file = Compress(Stored(JCS_GRAYSCALE, 1, JCS_GRAYSCALE));
    // Cuts the file just before its baseline frame header (0xC0) and closes it with an
    // end-of-image marker, which leaves a well-formed stream without a size or pixels.
    std::vector<uint8_t> tablesOnly(file.begin(), file.begin() + FindMarker(file, 0xC0));
    tablesOnly.push_back(0xFF);
    tablesOnly.push_back(0xD9);
    EXPECT_FALSE(Decode(tablesOnly).info);
}

// Counts the rows from the top that were written, by the alpha byte of each row's first pixel. It
// relies on 32-bit output and on a buffer that starts out with other alpha values than 255; the
// test below checks that untouched bytes are 0. The height is compared first, so a complete image
// ends the loop without a read past the last row.
size_t RowsDelivered(const Decoded &got)
{
    const size_t rowBytes = got.width * 4;
    size_t rows = 0;
    while (rows < got.height && got.pixels[rows * rowBytes + 3] == 255)
        ++rows;
    return rows;
}

TEST(JpegDecoder, TruncatedImageKeepsTheRowsDecodedBeforeTheCut)
{
    Fixture f = Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2);
    f.width = 64;
    f.height = 96;
    const std::vector<uint8_t> file = Compress(f);
    const Reference whole = ReferenceDecode(file);
    // The first cut falls inside the file, at half its length; the second removes only the two
    // bytes of the end-of-image marker.
    for (size_t cut : {file.size() / 2, file.size() - 2}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> truncated(file.begin(), file.begin() + cut);
        Decoded got = Decode(truncated);
        ASSERT_TRUE(got.info);
        EXPECT_FALSE(got.frame);
        // Without the end-of-image marker the entropy decoder still looks
        // ahead for data after the last MCU row, so that row is lost too.
        const size_t rows = RowsDelivered(got);
        EXPECT_GT(rows, 0u);
        EXPECT_LT(rows, f.height);
        // A 4:2:0 block row is 16 pixels high, so 96 rows make six of them. Losing only the last
        // one leaves at least 80 rows.
        if (cut == file.size() - 2)
            EXPECT_GE(rows, f.height - 16u);
        EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + rows * f.width * 4,
                               whole.pixels.begin()));
        for (size_t i = rows * f.width * 4; i < got.pixels.size(); ++i)
            ASSERT_EQ(got.pixels[i], 0) << "beyond the delivered rows";
    }
}

// Cuts and flipped bytes must end in a clean 0 or 1 (the sanitizer build
// checks for overruns and leaks).
TEST(JpegDecoder, TruncationAndCorruptionEndCleanly)
{
    Fixture progressive = Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2);
    progressive.progressive = true;
    Fixture cmyk = Stored(JCS_CMYK, 4, JCS_YCCK, 2, 2);
    Fixture grey = Stored(JCS_GRAYSCALE, 1, JCS_GRAYSCALE);
    // Covers baseline, progressive, four-component and one-component files, each with an
    // orientation added so that damage can hit the EXIF data too.
    for (const Fixture &f : {Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2), progressive, cmyk, grey}) {
        const std::vector<uint8_t> file =
            WithOrientation(Compress(f), true, 6);
        // Tries each length through the first 400 bytes, where the headers lie close together,
        // then every seventh. The full length is left out, so no cut may pass both the info and
        // the frame.
        for (size_t cut = 0; cut < file.size(); cut += (cut < 400 ? 1 : 7)) {
            Decoded got = Decode(std::vector<uint8_t>(file.begin(), file.begin() + cut));
            EXPECT_FALSE(got.info && got.frame) << cut;
        }
        // A fixed seed makes the damage the same on every run, so a failing round can be repeated.
        uint32_t noise = 99;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = file;
            for (int flips = 0; flips < 3; ++flips) {
                noise = noise * 1103515245u + 12345u;
                // Flips one bit, sparing the two bytes of the start marker. In a file of 1000
                // bytes, the first noise value, 1873839200, gives 7319684 % 998 + 2 = 354 as the
                // offset and bit 0 as the bit.
                damaged[2 + (noise >> 8) % (damaged.size() - 2)] ^= static_cast<uint8_t>(1u << (noise % 8));
            }
            // The result is ignored, since damaged data may still decode; what counts is that the
            // call returns.
            Decode(damaged);
        }
    }
}

// Extra bytes before a marker make libjpeg warn; decoding goes on, and the
// warning reaches no output.
TEST(JpegDecoder, WarningsArePassedOverSilently)
{
    const std::vector<uint8_t> clean = Compress(Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2));
    // Takes off the end marker, then puts it back behind three stray bytes.
    std::vector<uint8_t> file(clean.begin(), clean.end() - 2);
    file.insert(file.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
    const Reference expected = ReferenceDecode(file);
    ASSERT_TRUE(expected.ok);
    // Without a warning from libjpeg here, the silence checked below would prove nothing.
    ASSERT_GT(expected.warnings, 0);

    // Capturing begins after the reference decode, so only what the decoder under test prints is
    // caught.
    testing::internal::CaptureStderr();
    Decoded got = Decode(file);
    Decoded truncated = Decode(std::vector<uint8_t>(clean.begin(), clean.begin() + clean.size() / 2));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got.frame);
    EXPECT_TRUE(got.pixels == expected.pixels);
    EXPECT_FALSE(truncated.frame);
    EXPECT_EQ(printed, "");
}

// Markers libjpeg does not keep are skipped: inside the input buffer when it
// holds them, by a relative seek when they reach beyond it.
TEST(JpegDecoder, SkippedMarkersInsideAndBeyondTheBuffer)
{
    const std::vector<uint8_t> plain = Compress(Stored(JCS_RGB, 3, JCS_YCbCr, 2, 2));
    const Reference expected = ReferenceDecode(plain);
    std::vector<uint8_t> comment(100, 'c'), profile(60000, 0x5A);
    // The profile goes in first and the comment is then put before it, so the file runs start
    // marker, 100-byte comment, 60,000-byte profile, image. The small one can be skipped within
    // the buffer, while the large one calls for a seek.
    const std::vector<uint8_t> file =
        InsertAfterSoi(InsertAfterSoi(plain, 0xE2, profile), 0xFE, comment);
    Decoded got = Decode(file);
    ASSERT_TRUE(got.frame);
    EXPECT_TRUE(got.pixels == expected.pixels);
    ASSERT_FALSE(got.seeks.empty());
    bool skippedForward = false;
    // One forward seek from the current position is enough; other seeks in the list are allowed.
    for (const zeltest::SeekCall &s : got.seeks)
        skippedForward |= s.whence == zelSeekCur && s.offset > 0;
    EXPECT_TRUE(skippedForward);
}

} // namespace
