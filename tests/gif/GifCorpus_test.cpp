/*
 * Checks the GIF decoder on the files of the corpus directory against pixels from other sources:
 * stored NIE and PNG frames, or a direct giflib decode of the first image. ReadNie and ReadPng
 * load a stored frame into a Reference, while SlurpFirstFrame draws its own BGRA canvas. The tests
 * open a file through OpenImage, request frames into a caller's buffer and compare whole pixel
 * vectors. The last test has no reference: it compares the decoder with itself over two different
 * buffer fills.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
    // A file shorter than the header gives zero sizes and no pixels; the copies below would
    // otherwise read past the end of the vector.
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
    // The simplified libpng interface works in two steps: this call parses the header and fills in
    // the sizes, and png_image_finish_read decodes the rows and releases libpng's state.
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return r;
    // The format has to be set before PNG_IMAGE_SIZE, which takes the bytes per pixel from it: a 4
    // x 4 image needs 64 bytes as BGRA.
    image.format = PNG_FORMAT_BGRA;
    r.width = image.width;
    r.height = image.height;
    r.bgra.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows. On failure the pixels are dropped but the sizes
    // stay, so the error shows up in the pixel comparison.
    if (!png_image_finish_read(&image, nullptr, r.bgra.data(), 0, nullptr))
        r.bgra.clear();
    return r;
}

// The first image of a file decoded by giflib directly and drawn on a
// transparent screen: an expectation independent of the decoder's walk.
std::vector<uint8_t> SlurpFirstFrame(const std::vector<uint8_t> &file)
{
    // The read cursor that giflib hands back through UserData. The position never passes the end,
    // so the subtraction in the callback cannot wrap.
    struct Source {
        const std::vector<uint8_t> *bytes;
        size_t position;
    } source{&file, 0};
    int error = 0;
    // The lambda captures nothing, because giflib takes a plain function pointer. Near the end it
    // returns fewer bytes than were asked for, which giflib treats as a failed read.
    GifFileType *gif = DGifOpen(&source, [](GifFileType *f, GifByteType *buffer, int length) {
        auto *s = static_cast<Source *>(f->UserData);
        size_t n = std::min(static_cast<size_t>(length), s->bytes->size() - s->position);
        std::memcpy(buffer, s->bytes->data() + s->position, n);
        s->position += n;
        return static_cast<int>(n);
    }, &error);
    std::vector<uint8_t> out;
    if (gif == nullptr)
        return out;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage &image = gif->SavedImages[0];
        GraphicsControlBlock control{};
        // This is -1, which no raster index can equal, so every pixel is drawn unless the first
        // image has a graphics control extension that names a transparent index.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &control);
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        out.assign(static_cast<size_t>(gif->SWidth) * gif->SHeight * 4, 0);
        const GifImageDesc &d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            // giflib's slurp de-interlaces the rows itself.
            for (int x = 0; x < d.Width; ++x) {
                int v = image.RasterBits[y * d.Width + x];
                if (v == control.TransparentColor)
                    continue;
                const GifColorType &c = map->Colors[v];
                // Moves image coordinates to screen coordinates. With an image at 0, 0 on a screen
                // 36 wide, x = 2 and y = 1 give byte (36 + 2) * 4 = 152.
                uint8_t *p = out.data() + (static_cast<size_t>(d.Top + y) * gif->SWidth + d.Left + x) * 4;
                p[0] = c.Blue;
                p[1] = c.Green;
                p[2] = c.Red;
                p[3] = 0xFF;
            }
        }
    }
    DGifCloseFile(gif, &error);
    return out;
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
        EXPECT_EQ(f.pixels, reference.bgra) << "frame " << i;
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
    // The step from 1 to 3 passes over frame 2, whose drawing and disposal must take effect
    // although it was not requested.
    for (uint32_t i : {0u, 1u, 2u, 3u, 2u, 1u, 3u, 0u}) {
        Reference reference = ReadPng(Path(name + ".frame" + std::to_string(i) + ".png"));
        ASSERT_EQ(reference.width, image.record.width);
        Frame f = ReadFrameAt(image, i, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.pixels, reference.bgra) << "frame " << i;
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
    EXPECT_EQ(f.pixels, reference.bgra);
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
        // The giflib canvas has four bytes per pixel, 36 * 28 * 4 = 4032 in all, so only the
        // 32-bit pass can be compared with it.
        if (bits == 32) {
            EXPECT_EQ(fa.pixels, SlurpFirstFrame(zeltest::ReadFile(Path("wuffs/hippopotamus.regular.gif"))));
            EXPECT_EQ(fb.pixels, SlurpFirstFrame(zeltest::ReadFile(Path("wuffs/hippopotamus.interlaced.gif"))));
        }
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

    std::vector<uint8_t> file = zeltest::ReadFile(Path("wuffs/pjw-thumbnail.gif"));
    OpenImage colour(file);
    std::vector<uint8_t> colourBuffer;
    Frame c = ReadFrame(colour, colourBuffer, 32);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.pixels, SlurpFirstFrame(file));
}

// The files of others, every frame at every depth: the same frames over any
// earlier buffer contents.
TEST(GifCorpus, FramesDoNotDependOnWhatTheBufferHeld)
{
    ZEL_REQUIRE_CORPUS();
    size_t files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(zeltest::CorpusDir())) {
        if (!entry.is_regular_file() || entry.path().extension() != ".gif")
            continue;
        const std::vector<uint8_t> file = zeltest::ReadFile(entry.path().string());
        for (const std::vector<uint32_t> depths : {std::vector<uint32_t>{8}, {24}, {32}, {8, 24, 32}}) {
            // A byte that the decoder left as it found it would differ between the runs, 0x00 in
            // one and 0xA5 in the other.
            const auto zeros = FramesOverFill(file, depths, 0x00);
            EXPECT_EQ(FramesOverFill(file, depths, 0xA5), zeros) << entry.path() << " " << depths.size();
        }
        ++files;
    }
    // Without this the test would pass on a directory that holds no GIF.
    EXPECT_GT(files, 0u);
}
