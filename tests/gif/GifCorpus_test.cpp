#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>

#include "Corpus.h"
#include "GifFixtures.h"

using namespace giftest;
using zeltest::OpenImage;

namespace {

struct Reference {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
};

// A reference frame: 16-byte header then BGRA rows.
Reference ReadNie(const std::string &path)
{
    std::vector<uint8_t> file = zeltest::ReadFile(path);
    Reference r;
    if (file.size() < 16)
        return r;
    std::memcpy(&r.width, file.data() + 8, 4);
    std::memcpy(&r.height, file.data() + 12, 4);
    r.bgra.assign(file.begin() + 16, file.end());
    return r;
}

Reference ReadPng(const std::string &path)
{
    std::vector<uint8_t> file = zeltest::ReadFile(path);
    Reference r;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return r;
    image.format = PNG_FORMAT_BGRA;
    r.width = image.width;
    r.height = image.height;
    r.bgra.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, r.bgra.data(), 0, nullptr))
        r.bgra.clear();
    return r;
}

// Fully transparent pixels compare equal whatever colour they carry.
size_t Differences(const std::vector<uint8_t> &ours, const Reference &reference)
{
    size_t differences = 0;
    for (size_t i = 0; i + 3 < reference.bgra.size() && i + 3 < ours.size(); i += 4) {
        if (ours[i + 3] == 0 && reference.bgra[i + 3] == 0)
            continue;
        if (std::memcmp(&ours[i], &reference.bgra[i], 4) != 0)
            ++differences;
    }
    return differences + (ours.size() != reference.bgra.size() ? 1 : 0);
}

std::string Path(const std::string &name)
{
    return zeltest::CorpusDir() + "/gif/" + name;
}

} // namespace

TEST(GifCorpus, AnimatedRedBlueMatchesReferenceFrames)
{
    ZEL_REQUIRE_CORPUS();
    OpenImage image(zeltest::ReadFile(Path("wuffs/animated-red-blue.gif")));
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.record.frameCount, 4u);
    EXPECT_EQ(image.record.loopCount, 3u); // the file's looping block holds a repeat count of 2
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 4; ++i) {
        Reference reference = ReadNie(Path("wuffs/animated-red-blue.gif.frame" + std::to_string(i) + ".nie"));
        ASSERT_EQ(reference.width, image.record.width);
        Frame f = ReadFrameAt(image, i, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(Differences(f.pixels, reference), 0u) << "frame " << i;
    }
}

TEST(GifCorpus, RestorePreviousMatchesReferenceFrames)
{
    ZEL_REQUIRE_CORPUS();
    const std::string name = "peterdn/animated_transparent_frame_restoreprev_loop.gif";
    OpenImage image(zeltest::ReadFile(Path(name)));
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.record.frameCount, 4u);
    EXPECT_EQ(image.record.loopCount, 0u);
    // Backwards and forwards, so that every frame is also reached by a rewind.
    std::vector<uint8_t> buffer;
    for (uint32_t i : {0u, 1u, 2u, 3u, 2u, 1u, 3u, 0u}) {
        Reference reference = ReadPng(Path(name + ".frame" + std::to_string(i) + ".png"));
        ASSERT_EQ(reference.width, image.record.width);
        Frame f = ReadFrameAt(image, i, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(Differences(f.pixels, reference), 0u) << "frame " << i;
    }
}

TEST(GifCorpus, AnyDisposalFirstFrame)
{
    ZEL_REQUIRE_CORPUS();
    OpenImage image(zeltest::ReadFile(Path("image-rs/any-disposal.gif")));
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.record.frameCount, 5u);
    EXPECT_EQ(image.record.loopCount, 0u);
    Reference reference = ReadPng(Path("image-rs/any-disposal.gif.ref.png"));
    std::vector<uint8_t> buffer;
    Frame f = ReadFrameAt(image, 0, buffer);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(Differences(f.pixels, reference), 0u);
    for (uint32_t i = 1; i < 5; ++i)
        EXPECT_TRUE(ReadFrameAt(image, i, buffer).ok);
}

TEST(GifCorpus, InterlacedEqualsRegular)
{
    ZEL_REQUIRE_CORPUS();
    for (uint32_t bits : {8u, 24u, 32u}) {
        OpenImage regular(zeltest::ReadFile(Path("wuffs/hippopotamus.regular.gif")));
        OpenImage interlaced(zeltest::ReadFile(Path("wuffs/hippopotamus.interlaced.gif")));
        ASSERT_TRUE(regular.ok() && interlaced.ok());
        EXPECT_EQ(regular.record.width, 36u);
        EXPECT_EQ(regular.record.height, 28u);
        std::vector<uint8_t> a, b;
        Frame fa = ReadFrame(regular, a, bits);
        Frame fb = ReadFrame(interlaced, b, bits);
        ASSERT_TRUE(fa.ok && fb.ok);
        EXPECT_EQ(fa.pixels, fb.pixels) << bits;
        EXPECT_EQ(regular.record.frameCount, 1u);
    }
}

TEST(GifCorpus, TinyStillImage)
{
    ZEL_REQUIRE_CORPUS();
    OpenImage image(zeltest::ReadFile(Path("wuffs/pjw-thumbnail.gif")), false);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.bitsPerPixel, 8u);
    EXPECT_GT(image.record.paletteSize, 0u);
    std::vector<uint8_t> buffer;
    Frame f = ReadFrame(image, buffer, 8);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(image.record.frameCount, 1u);
}
