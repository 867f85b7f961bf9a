/*
 * Runs the decoder over JPEG files from the test corpus and holds its output against results
 * obtained elsewhere: libjpeg by way of ReferenceDecode, the sizes and orientation facts in
 * kCases, and a PNG rendering read with libpng. Two tests walk kCases, one at full size in both
 * pixel depths and one at 3/8 scale; the others load a single file. Each test starts with
 * ZEL_REQUIRE_CORPUS, ahead of any file access, because the files are loaded from CorpusDir at run
 * time.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Corpus.h"
#include "JpegFixtures.h"

using namespace jpegtest;

namespace {

// One file with its expected facts. The width and height are the stored size, before any turn, and
// an empty details means the decoder must report none. Landscape_6.jpg is stored as 1200 x 1800,
// and its orientation 6 swaps the sides to 1800 x 1200.
struct CorpusCase {
    const char *path;
    uint32_t width, height;
    std::optional<zelJpegDetails> details;
};

// Sizes and EXIF facts as MANIFEST.tsv gives them.
const CorpusCase kCases[] = {
    {"jpeg/libjpeg-turbo/testorig.jpg", 227, 149, std::nullopt},
    {"jpeg/jpeg-decoder/restarts.jpg", 33, 33, std::nullopt},
    {"jpeg/wuffs/peacock.grayscale.jpeg", 100, 75, std::nullopt},
    {"jpeg/wuffs/peacock.progressive.jpeg", 100, 75, std::nullopt},
    {"jpeg/jpeg-decoder/jpg-cmyk-1.jpg", 32, 32, std::nullopt},
    {"jpeg/pillow/pil_sample_cmyk.jpg", 100, 100, zelJpegDetails{1, 100, 100}},
    {"jpeg/pillow/hopper_orientation_6.jpg", 128, 128, zelJpegDetails{6, 128, 128}},
    {"jpeg/exif-orientation/Landscape_6.jpg", 1200, 1800, zelJpegDetails{6, 1800, 1200}},
};

TEST(JpegCorpus, DecodesLikeLibjpegWithTheReportedDetails)
{
    ZEL_REQUIRE_CORPUS();
    for (const CorpusCase &c : kCases) {
        SCOPED_TRACE(c.path);
        const std::vector<uint8_t> file = zeltest::ReadFile(zeltest::CorpusDir() + "/" + c.path);
        ASSERT_FALSE(file.empty());
        for (bool bgra : {true, false}) {
            Decoded got = Decode(file, {bgra});
            ASSERT_TRUE(got.info);
            EXPECT_EQ(got.width, c.width);
            EXPECT_EQ(got.height, c.height);
            // Stops here on a mismatch, so the fields below are read only when both sides hold
            // details.
            ASSERT_EQ(got.details.has_value(), c.details.has_value());
            if (c.details) {
                EXPECT_EQ(got.details->orientation, c.details->orientation);
                EXPECT_EQ(got.details->orientedWidth, c.details->orientedWidth);
                EXPECT_EQ(got.details->orientedHeight, c.details->orientedHeight);
            }
            EXPECT_TRUE(got.frame);
            const Reference expected = ReferenceDecode(file, {bgra});
            ASSERT_TRUE(expected.ok);
            EXPECT_TRUE(got.pixels == expected.pixels);
        }
    }
}

TEST(JpegCorpus, ScaledDecodesLikeLibjpeg)
{
    ZEL_REQUIRE_CORPUS();
    for (const CorpusCase &c : kCases) {
        SCOPED_TRACE(c.path);
        const std::vector<uint8_t> file = zeltest::ReadFile(zeltest::CorpusDir() + "/" + c.path);
        DecodeOptions options;
        options.scale = true;
        options.scaleNum = 3;
        options.scaleDenom = 8;
        Decoded got = Decode(file, options);
        ASSERT_TRUE(got.frame);
        // Sizes round up: 227 x 3 = 681, and (681 + 7) / 8 = 86 rather than 85.
        EXPECT_EQ(got.width, (c.width * 3 + 7) / 8);
        EXPECT_EQ(got.height, (c.height * 3 + 7) / 8);
        EXPECT_TRUE(got.pixels == ReferenceDecode(file, {true, true, 3, 8}).pixels);
    }
}

// An independent rendering of an Adobe (inverted) CMYK file, made by another
// tool, agrees with the conversion to within one step.
TEST(JpegCorpus, AdobeCmykCloseToAnIndependentRendering)
{
    ZEL_REQUIRE_CORPUS();
    const std::string path = zeltest::CorpusDir() + "/jpeg/jpeg-decoder/jpg-cmyk-1.jpg";
    const std::vector<uint8_t> png = zeltest::ReadFile(path + ".ref.png");
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng wants the struct zeroed and its version set before the first call. The format is set
    // after the header has been read, so that the finishing call converts to the byte order Decode
    // returns.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> rendering(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rendering.data(), 0, nullptr));

    Decoded got = Decode(zeltest::ReadFile(path));
    ASSERT_TRUE(got.frame);
    ASSERT_EQ(got.width, image.width);
    ASSERT_EQ(got.height, image.height);
    for (size_t i = 0; i < rendering.size(); ++i)
        ASSERT_LE(std::abs(int(got.pixels[i]) - int(rendering[i])), 1) << i;
}

TEST(JpegCorpus, TruncatedFileKeepsItsEarlyRows)
{
    ZEL_REQUIRE_CORPUS();
    const std::vector<uint8_t> file =
        zeltest::ReadFile(zeltest::CorpusDir() + "/jpeg/wuffs/peacock.default.truncated.jpeg");
    ASSERT_EQ(file.size(), 1024u);
    Decoded got = Decode(file);
    ASSERT_TRUE(got.info);
    EXPECT_FALSE(got.frame);
    const Reference padded = ReferenceDecode(file);
    size_t rows = 0;
    // Decoded rows are opaque, so the alpha byte of a row's first pixel tells whether the row was
    // delivered. Only the rows counted here are compared with libjpeg's.
    while (rows < got.height && got.pixels[rows * got.width * 4 + 3] == 255)
        ++rows;
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, got.height);
    EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + rows * got.width * 4,
                           padded.pixels.begin()));
}

} // namespace
