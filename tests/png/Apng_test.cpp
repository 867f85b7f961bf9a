#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "ApngBuilder.h"
#include "Corpus.h"
#include "Decode.h"
#include "PngTestImages.h"
#include "png/PixelCanvas.h"

using zeltest::ApngBuilder;
using zeltest::Bytes;
using zeltest::FrameControl;
using zeltest::OpenImage;
using zeltest::Pixels;
using zeltest::PixelAt;
using zeltest::Solid;

namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// Alpha 0x80 is 128 of 255, so over an opaque pixel the upper colour weighs 128 and the lower one
// 127. That is where the 0x80 and 0x7F in the expected blends come from.
constexpr uint32_t kHalfBlue = 0x800000FF;
constexpr uint32_t kHalfRed = 0x80FF0000;

// What one read left behind: the return value, the whole buffer and the fields the library filled
// in.
struct Delivered {
    int result = 0;
    std::vector<uint8_t> pixels;
    int32_t x = -1, y = -1;
    uint32_t width = 0, height = 0, delay = 0, alphaKind = 0;

    // Rows lie canvasWidth * 4 bytes apart, so the width to pass is that of the image, not that of
    // the frame's rectangle.
    uint32_t At(uint32_t px, uint32_t py, uint32_t canvasWidth) const
    {
        return PixelAt(pixels, static_cast<int32_t>(canvasWidth * 4), px, py);
    }
    // alphaKind takes no part in the comparison; where it matters a test checks it separately.
    bool operator==(const Delivered &o) const
    {
        return result == o.result && pixels == o.pixels && x == o.x && y == o.y &&
               width == o.width && height == o.height && delay == o.delay;
    }
};

// The index goes to the library as it is, which wraps it round the frame count. The fields are
// copied whatever the result, and `fill` lets IsFill tell a read that wrote nothing from one that
// delivered pixels.
Delivered ReadAt(OpenImage &image, uint32_t index, uint8_t fill = 0xEE)
{
    zelSetActiveFrame(&image.record, index);
    Delivered d;
    d.pixels.assign(static_cast<size_t>(image.record.width) * image.record.height * 4, fill);
    zelImageFrame frame = {};
    frame.pixels = d.pixels.data();
    frame.stride = static_cast<int32_t>(image.record.width * 4);
    frame.bufferSize = static_cast<uint32_t>(d.pixels.size());
    d.result = zelReadImageFrame(&image.record, &frame);
    d.x = frame.x;
    d.y = frame.y;
    d.width = frame.width;
    d.height = frame.height;
    d.delay = frame.delay;
    d.alphaKind = frame.alphaKind;
    return d;
}

// 4x4: a red default image; a green 2x2 at (1,1) cleared to background after
// it; a half-transparent blue 2x2 at (2,2) blended over.
std::vector<uint8_t> ThreeFrames()
{
    // The delays are 1/10, 11/100 and 1/2 of a second, so the frames can also be told apart by
    // their 100, 110 and 500 ms.
    ApngBuilder b(4, 4);
    b.Actl(3).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(Solid(4, 4, kRed));
    b.Frame({2, 2, 1, 1, 11, 100, 1, 0}, Solid(2, 2, kGreen));
    b.Frame({2, 2, 2, 2, 1, 2, 0, 1}, Solid(2, 2, kHalfBlue));
    return b.Iend();
}

// The same frame region and delay, and the same canvas outside the region.
bool SameOutsideRegion(const Delivered &a, const Delivered &b, uint32_t canvasWidth)
{
    if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height || a.delay != b.delay ||
        a.pixels.size() != b.pixels.size())
        return false;
    const auto height = static_cast<uint32_t>(a.pixels.size() / 4 / canvasWidth);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < canvasWidth; ++x) {
            const bool inside = static_cast<int64_t>(x) >= a.x && x < a.x + a.width &&
                                static_cast<int64_t>(y) >= a.y && y < a.y + a.height;
            if (!inside && a.At(x, y, canvasWidth) != b.At(x, y, canvasWidth))
                return false;
        }
    return true;
}

// True when a read left the buffer alone, provided `fill` is the byte given to ReadAt. An empty
// buffer counts as filled.
bool IsFill(const std::vector<uint8_t> &pixels, uint8_t fill)
{
    return std::all_of(pixels.begin(), pixels.end(), [fill](uint8_t v) { return v == fill; });
}

} // namespace

TEST(Apng, ComposesDisposeAndBlend)
{
    // The option must make no difference to an animation, which is composed in 32 bits either way.
    for (bool bgra32 : {true, false}) {
        OpenImage image(ThreeFrames(), bgra32);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.record.imageType, zelImageTypeApng);
        EXPECT_EQ(image.record.frameCount, 3u);
        EXPECT_EQ(image.record.bitsPerPixel, 32u);
        EXPECT_EQ(image.record.loopCount, 0u);
        // The play count in acTL is 0, and loopCount has to read 0 both before and after this
        // call.
        EXPECT_EQ(zelReadAnimatedImageInfo(&image.record), 1);
        EXPECT_EQ(image.record.loopCount, 0u);

        Delivered f0 = ReadAt(image, 0);
        ASSERT_EQ(f0.result, 1);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(f0.At(x, y, 4), kRed);
        EXPECT_EQ(f0.x, 0);
        EXPECT_EQ(f0.width, 4u);
        EXPECT_EQ(f0.delay, 100u);
        EXPECT_EQ(f0.alphaKind, 2u);

        Delivered f1 = ReadAt(image, 1);
        ASSERT_EQ(f1.result, 1);
        // Frame 1 covers columns and rows 1 and 2. A delivery holds the whole canvas, so the
        // corners outside that rectangle still show frame 0's red, while x, y, width and height
        // describe the rectangle alone.
        EXPECT_EQ(f1.At(1, 1, 4), kGreen);
        EXPECT_EQ(f1.At(2, 2, 4), kGreen);
        EXPECT_EQ(f1.At(0, 0, 4), kRed);
        EXPECT_EQ(f1.At(3, 3, 4), kRed);
        EXPECT_EQ(f1.x, 1);
        EXPECT_EQ(f1.y, 1);
        EXPECT_EQ(f1.width, 2u);
        EXPECT_EQ(f1.height, 2u);
        EXPECT_EQ(f1.delay, 110u);

        // Frame 1's rectangle went back to transparent black before frame 2.
        Delivered f2 = ReadAt(image, 2);
        ASSERT_EQ(f2.result, 1);
        EXPECT_EQ(f2.At(1, 1, 4), 0u);
        EXPECT_EQ(f2.At(2, 1, 4), 0u);
        // (2, 2) was cleared with frame 1's rectangle, so the blue lands on nothing and keeps its
        // alpha. (3, 3) is still opaque red: blue becomes 255 * 128 / 255 = 128 = 0x80, red 255 *
        // 127 / 255 = 127 = 0x7F, and alpha stays 0xFF.
        EXPECT_EQ(f2.At(2, 2, 4), kHalfBlue);
        EXPECT_EQ(f2.At(3, 3, 4), 0xFF7F0080u);
        EXPECT_EQ(f2.At(0, 3, 4), kRed);
        EXPECT_EQ(f2.x, 2);
        EXPECT_EQ(f2.delay, 500u);
    }
}

// 0, 1, 2, 0 decodes the file again from its start for the fourth read and
// yields what the first did; 5 on three frames is frame 2.
TEST(Apng, GoingBackRestartsFromTheStreamStart)
{
    OpenImage image(ThreeFrames());
    ASSERT_TRUE(image.ok());
    Delivered first = ReadAt(image, 0);
    ReadAt(image, 1);
    Delivered third = ReadAt(image, 2);
    // Seeks recorded from here on belong to the step back to frame 0; the first of them has to be
    // an absolute seek to offset 0.
    size_t seeksBefore = image.file.seeks.size();
    Delivered again = ReadAt(image, 0);
    EXPECT_EQ(again, first);
    ASSERT_GT(image.file.seeks.size(), seeksBefore);
    EXPECT_EQ(image.file.seeks[seeksBefore].whence, zelSeekSet);
    EXPECT_EQ(image.file.seeks[seeksBefore].offset, 0);
    // 5 % 3 is 2. From frame 0 this skips ahead, so frame 1 is composed on the way without being
    // delivered, and the result must equal that of the step by step reads.
    EXPECT_EQ(ReadAt(image, 5), third);

    // Active frame 2 on a fresh decoder composes frames 0 and 1 first.
    OpenImage fresh(ThreeFrames());
    EXPECT_EQ(ReadAt(fresh, 2), third);
}

// The canvas goes out as one block of width x height x 4 bytes; the stride
// is not consulted, nor a bufferSize of 0.
TEST(Apng, WholeCanvasRegardlessOfStride)
{
    OpenImage image(ThreeFrames());
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    // A stride of 1000 would put row 1 at byte 1000, far past the 64-byte vector. Rows must come
    // 16 bytes apart instead, which puts pixel (3, 3) at byte 3 * 16 + 3 * 4 = 60, the last four
    // bytes.
    frame.stride = 1000;
    frame.bufferSize = 0;
    ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1);
    EXPECT_EQ(PixelAt(pixels, 16, 3, 3), kRed);
}

TEST(Apng, SameFrameTwiceDecodesNothing)
{
    OpenImage image(ThreeFrames());
    Delivered once = ReadAt(image, 1);
    // The second read has to be answered without touching the stream. ReadAt passes a freshly
    // filled buffer each time, so equality also shows that the pixels were delivered again and not
    // merely left in place.
    int64_t reads = image.file.readCalls;
    Delivered twice = ReadAt(image, 1);
    EXPECT_EQ(twice, once);
    EXPECT_EQ(image.file.readCalls, reads);
}

// Frames read in any order, with repeats and indices past the count, match a
// sequential decode.
TEST(Apng, RandomOrderMatchesSequentialReads)
{
    ApngBuilder b(8, 6);
    // The fixed seed makes the same file and the same order of reads come back on each run, so a
    // failure can be repeated.
    std::mt19937 random(5);
    auto noise = [&](uint32_t w, uint32_t h) {
        // Alpha is random, with about one pixel in three forced opaque, so blending meets partial
        // as well as full coverage.
        Pixels p(static_cast<size_t>(w) * h);
        for (auto &v : p)
            v = static_cast<uint32_t>(random()) | (random() % 3 == 0 ? 0xFF000000u : 0);
        return p;
    };
    // The smaller rectangles include ones that reach the right and bottom edges and the single
    // pixel at (7, 5); dispose values 0, 1 and 2 and both blend values occur. The delay numerators
    // run from 1 to 6, so frame i lasts 100 * (i + 1) ms and a mixed-up frame shows in its delay
    // too.
    const FrameControl frames[] = {{8, 6, 0, 0, 1, 10, 2, 0}, {3, 2, 1, 1, 2, 10, 1, 1},
                                   {5, 4, 3, 2, 3, 10, 2, 1}, {8, 6, 0, 0, 4, 10, 0, 1},
                                   {1, 1, 7, 5, 5, 10, 1, 0}, {6, 3, 2, 3, 6, 10, 0, 1}};
    b.Actl(6).Fctl(frames[0]).Idat(noise(8, 6), 3);
    // The tEXt chunk ahead of each later frame has to be passed over, and the frame data arrives
    // in 2, 3, 1, 2 and 3 fdAT chunks, so a zlib stream must carry on across chunk borders.
    for (int i = 1; i < 6; ++i)
        b.Chunk("tEXt", Bytes().text("k").u8(0).text("v")).Frame(frames[i], noise(frames[i].width, frames[i].height), i % 3 + 1);
    std::vector<uint8_t> file = b.Iend();

    OpenImage sequential(file);
    ASSERT_TRUE(sequential.ok());
    std::vector<Delivered> expected;
    for (uint32_t i = 0; i < 6; ++i) {
        expected.push_back(ReadAt(sequential, i));
        ASSERT_EQ(expected.back().result, 1);
        EXPECT_EQ(expected.back().delay, i == 0 ? 100u : 100u * (i + 1));
    }
    OpenImage shuffled(file);
    for (int n = 0; n < 60; ++n) {
        // Indices run from 0 to 13 on six frames, so 13 stands for frame 1. One image serves all
        // sixty reads, and each starts from wherever the last one left the decoder: forward,
        // backward or on the same frame.
        uint32_t index = static_cast<uint32_t>(random() % 14);
        EXPECT_EQ(ReadAt(shuffled, index), expected[index % 6]) << "read " << n << " index " << index;
    }
}

TEST(Apng, DisposePreviousRestoresThePictureBeforeTheFrame)
{
    ApngBuilder b(3, 1);
    b.Actl(3).Fctl({3, 1, 0, 0, 1, 10, 0, 0}).Idat(Solid(3, 1, kRed));
    // Dispose 2 puts back what was under the rectangle. The middle pixel is green while frame 1 is
    // shown and red again once frame 2 is composed, which itself paints the right pixel alone.
    b.Frame({1, 1, 1, 0, 1, 10, 2, 0}, Solid(1, 1, kGreen));
    b.Frame({1, 1, 2, 0, 1, 10, 0, 0}, Solid(1, 1, kBlue));
    OpenImage image(b.Iend());
    Delivered f1 = ReadAt(image, 1);
    EXPECT_EQ(f1.At(1, 0, 3), kGreen);
    Delivered f2 = ReadAt(image, 2);
    EXPECT_EQ(f2.At(0, 0, 3), kRed);
    EXPECT_EQ(f2.At(1, 0, 3), kRed);
    EXPECT_EQ(f2.At(2, 0, 3), kBlue);

    // On frame 0, dispose previous leaves the canvas cleared for frame 1.
    ApngBuilder c(2, 1);
    c.Actl(2).Fctl({2, 1, 0, 0, 1, 10, 2, 0}).Idat(Solid(2, 1, kRed));
    c.Frame({1, 1, 1, 0, 1, 10, 0, 0}, Solid(1, 1, kGreen));
    OpenImage cleared(c.Iend());
    // Frame 0 is still delivered in red; its dispose takes effect when frame 1 is composed. That
    // frame paints column 1, so column 0 shows the cleared canvas.
    EXPECT_EQ(ReadAt(cleared, 0).At(0, 0, 2), kRed);
    Delivered g1 = ReadAt(cleared, 1);
    EXPECT_EQ(g1.At(0, 0, 2), 0u);
    EXPECT_EQ(g1.At(1, 0, 2), kGreen);
}

TEST(Apng, OverBlending)
{
    // Over an empty canvas a frame keeps its own pixels; half-transparent red
    // over opaque white is opaque and halfway between.
    ApngBuilder c(2, 1);
    // 0x01020304 has an alpha of 1 in 255. With nothing beneath it has to come through bit for
    // bit, although its colour would be lost if it were held premultiplied in 8 bits.
    c.Actl(3).Fctl({2, 1, 0, 0, 1, 10, 0, 1}).Idat(Pixels{kHalfRed, 0x01020304});
    c.Frame({2, 1, 0, 0, 1, 10, 0, 0}, Solid(2, 1, kWhite));
    c.Frame({1, 1, 0, 0, 1, 10, 0, 1}, Solid(1, 1, kHalfRed));
    OpenImage image(c.Iend());
    Delivered f0 = ReadAt(image, 0);
    EXPECT_EQ(f0.At(0, 0, 2), kHalfRed);
    EXPECT_EQ(f0.At(1, 0, 2), 0x01020304u);
    Delivered f2 = ReadAt(image, 2);
    // Red stays 255, while green and blue become 255 * (1 - 128 / 255) = 127 = 0x7F. The frame is
    // one pixel wide, so (1, 0) keeps frame 1's white.
    EXPECT_EQ(f2.At(0, 0, 2), 0xFFFF7F7Fu);
    EXPECT_EQ(f2.At(1, 0, 2), kWhite);
}

TEST(Apng, DelayRule)
{
    // The expected delay is 1000 * num / den in milliseconds, but at least 100: 11/100 gives 110
    // and 1/3 gives 333, while 1/100 would be 10 and is raised to 100. A zero denominator must not
    // divide and gives 100 in both cases here. 65535/1 shows that the product needs more than 16
    // bits.
    const struct {
        uint16_t num, den;
        uint32_t delay;
    } cases[] = {{0, 0, 100}, {1, 0, 100}, {1, 10, 100}, {1, 100, 100}, {11, 100, 110},
                 {101, 1000, 101}, {1, 3, 333}, {1, 2, 500}, {0, 7, 100}, {65535, 1, 65535000}};
    ApngBuilder b(1, 1);
    uint32_t count = sizeof(cases) / sizeof(cases[0]);
    b.Actl(count).Fctl({1, 1, 0, 0, cases[0].num, cases[0].den, 0, 0}).Idat(Solid(1, 1, kRed));
    for (uint32_t i = 1; i < count; ++i)
        b.Frame({1, 1, 0, 0, cases[i].num, cases[i].den, 0, 0}, Solid(1, 1, kBlue));
    OpenImage image(b.Iend());
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(ReadAt(image, i).delay, cases[i].delay) << cases[i].num << "/" << cases[i].den;
}

TEST(Apng, InterlacedFramesMatchTheirPlainTwin)
{
    std::mt19937 random(9);
    // Neither 11x9 nor 5x7 is a multiple of 8, so the passes are cut short at the right and bottom
    // edges. `base` is opaque, while `small` has random alpha and is blended over it.
    Pixels base(11 * 9), small(5 * 7);
    for (auto &v : base)
        v = static_cast<uint32_t>(random()) | 0xFF000000u;
    for (auto &v : small)
        v = static_cast<uint32_t>(random());
    std::vector<Delivered> frames[2];
    for (bool interlaced : {false, true}) {
        // One flag governs IHDR, IDAT and fdAT alike, so frame 1 is interlaced on its own 5x7 grid
        // and not on that of the canvas. The bool then serves as the index into `frames`.
        ApngBuilder b(11, 9, interlaced);
        b.Actl(2).Fctl({11, 9, 0, 0, 1, 10, 0, 0}).Idat(base);
        b.Frame({5, 7, 3, 1, 1, 10, 0, 1}, small);
        OpenImage image(b.Iend());
        for (uint32_t i = 0; i < 2; ++i)
            frames[interlaced].push_back(ReadAt(image, i));
    }
    EXPECT_EQ(frames[0], frames[1]);
    // Equality alone would hold if both decodes went wrong in the same way, so the last pixel of
    // the canvas is compared with the input too.
    EXPECT_EQ(frames[1][0].At(10, 8, 11), base[8 * 11 + 10]);
}

// A palette animation with tRNS: every frame's PNG repeats PLTE and tRNS.
TEST(Apng, PaletteFramesCarryPaletteAndTransparency)
{
    // Put together by hand, with the sequence numbers 0, 1 and 2 written out, because ApngBuilder
    // writes colour type 6. At 4 bits per pixel a byte holds two palette indices, the left one in
    // the high half: 0x01 is entries 0 and 1, 0x21 is entries 2 and 1, and 0x20 in the 1x1 frame
    // is entry 2 with padding.
    zeltest::PngChunks png;
    png.Ihdr(2, 2, 4, 3).Chunk("acTL", Bytes().be32(2).be32(0))
        .Chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}).Chunk("tRNS", {255, 0})
        .Chunk("fcTL", Bytes().be32(0).be32(2).be32(2).be32(0).be32(0).be16(1).be16(10).u8(0).u8(0))
        .Idat({0, 0x01, 0, 0x21})
        .Chunk("fcTL", Bytes().be32(1).be32(1).be32(1).be32(1).be32(1).be16(1).be16(10).u8(0).u8(0))
        .Chunk("fdAT", Bytes().be32(2).raw(zeltest::PngChunks::Deflate({0, 0x20})));
    OpenImage image(png.Iend(), false);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.bitsPerPixel, 32u);
    Delivered f0 = ReadAt(image, 0);
    EXPECT_EQ(f0.At(0, 0, 2), kRed);
    // tRNS lists two alphas for three entries: red is opaque, green has alpha 0 but keeps its
    // colour, and blue, which is not listed, counts as opaque.
    EXPECT_EQ(f0.At(1, 0, 2), 0x0000FF00u);
    EXPECT_EQ(f0.At(0, 1, 2), kBlue);
    EXPECT_EQ(f0.At(1, 1, 2), 0x0000FF00u);
    EXPECT_EQ(f0.alphaKind, 2u);
    Delivered f1 = ReadAt(image, 1);
    EXPECT_EQ(f1.At(1, 1, 2), kBlue);
}

// acTL of one frame: the still path, in 32 bits whatever the option says.
TEST(Apng, OneFrameAnimationReadsAsStill)
{
    ApngBuilder b(2, 2);
    // Solid(4, 1) supplies the four pixels of the 2x2 image; with one colour throughout only their
    // number matters.
    b.Actl(1).Fctl({2, 2, 0, 0, 3, 10, 0, 0}).Idat(Solid(4, 1, kGreen));
    OpenImage image(b.Iend(), false);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypeApng);
    EXPECT_EQ(image.record.bitsPerPixel, 32u);
    Delivered f = ReadAt(image, 0);
    ASSERT_EQ(f.result, 1);
    EXPECT_EQ(f.At(1, 1, 2), kGreen);
    // The fcTL asks for a 2x2 frame of 300 ms. Width 0 and a delay of 100 show that the still path
    // does not take its values from there.
    EXPECT_EQ(f.width, 0u);
    EXPECT_EQ(f.delay, 100u);
}

// acTL of one frame and no fcTL at all: the default image is the file's only
// image and is delivered by the still path, at the caller's stride; read
// again under another index, it is decoded again.
TEST(Apng, OneFrameWithoutAnyFcTlDeliversTheDefaultImage)
{
    ApngBuilder b(3, 2);
    b.Actl(1).Idat(Solid(3, 2, kBlue)).Chunk("tEXt", Bytes().text("a").u8(0).text("b"));
    for (bool bgra32 : {true, false}) {
        OpenImage image(b.Iend(), bgra32);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.record.imageType, zelImageTypeApng);
        EXPECT_EQ(image.record.frameCount, 1u);
        EXPECT_EQ(image.record.bitsPerPixel, 32u);
        for (uint32_t read = 0; read < 2; ++read) {
            zelSetActiveFrame(&image.record, read);
            std::vector<uint8_t> buffer(2 * 16, 0xEE);
            zelImageFrame frame = {};
            frame.pixels = buffer.data();
            frame.stride = 16;
            frame.bufferSize = static_cast<uint32_t>(buffer.size());
            ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << read;
            EXPECT_EQ(PixelAt(buffer, 16, 2, 1), kBlue) << read;
            EXPECT_EQ(buffer[15], 0xEE) << read;
            EXPECT_EQ(frame.width, 0u);
            EXPECT_EQ(frame.delay, 100u);
        }
    }
}

TEST(Apng, AcTlOfNoFramesIsNoAnimation)
{
    ApngBuilder b(1, 1);
    // With a frame count of 0 the file must be reported as a plain PNG whose one frame is the
    // default image.
    b.Actl(0).Idat(Solid(1, 1, kRed));
    std::vector<uint8_t> file = b.Iend();
    OpenImage image(file);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypePng);
    EXPECT_EQ(image.record.frameCount, 1u);
    EXPECT_EQ(ReadAt(image, 0).At(0, 0, 1), kRed);
}

// An fcTL out of sequence before the first IDAT is a header error.
TEST(Apng, HeaderErrorsInAnimationChunks)
{
    ApngBuilder sequence(1, 1);
    // The first fcTL is written with number 5 where 0 is due. Finding the type still answers PNG,
    // while opening the image fails.
    sequence.sequence = 5;
    sequence.Actl(2).Fctl({1, 1}).Idat(Solid(1, 1, kRed));
    for (std::vector<uint8_t> file : {sequence.Iend()}) {
        zeltest::MemoryStream stream(file);
        EXPECT_EQ(zelGetImageType(stream.stream()), zelImageTypePng);
        OpenImage image(file);
        EXPECT_FALSE(image.ok());
    }
}

// The chunk callback claims every chunk libpng does not handle itself; it
// must refuse what libpng refuses: an unknown critical chunk, and before
// IHDR a chunk libpng or the animation layer knows. An unknown ancillary
// chunk before IHDR libpng passes over, and so does the library.
TEST(Apng, ChunksLibpngRefusesAreRefused)
{
    const Bytes text = Bytes().text("a").u8(0).text("b");
    const Bytes actl = Bytes().be32(1).be32(0);
    auto still = [](auto before, auto between) {
        zeltest::PngChunks png;
        before(png);
        png.Ihdr(2, 2, 8, 6);
        between(png);
        return png.Idat(zeltest::RgbaScanlines(2, 2, Solid(2, 2, kRed))).Iend();
    };
    auto none = [](zeltest::PngChunks &) {};
    ApngBuilder criticalBeforeData(2, 2);
    criticalBeforeData.Actl(1).Chunk("CRIT", {1}).Fctl({2, 2}).Idat(Solid(2, 2, kRed));
    struct {
        const char *name;
        std::vector<uint8_t> file;
        zelImageType probed;
        bool opens;
    } cases[] = {
        {"critical chunk before IDAT", still(none, [](zeltest::PngChunks &p) { p.Chunk("CRIT", {1}); }),
         zelImageTypePng, false},
        {"tEXt before IHDR", still([&](zeltest::PngChunks &p) { p.Chunk("tEXt", text); }, none),
         zelImageTypePng, false},
        {"zTXt before IHDR", still([&](zeltest::PngChunks &p) { p.Chunk("zTXt", text); }, none),
         zelImageTypePng, false},
        {"acTL before IHDR", still([&](zeltest::PngChunks &p) { p.Chunk("acTL", actl); }, none),
         zelImageTypePng, false},
        {"animation with a critical chunk before IDAT", criticalBeforeData.Iend(), zelImageTypePng, false},
        {"unknown ancillary chunk before IHDR", still([](zeltest::PngChunks &p) { p.Chunk("quIt", {1}); }, none),
         zelImageTypePng, true},
        {"acTL after IHDR", still(none, [&](zeltest::PngChunks &p) { p.Chunk("acTL", actl); }),
         zelImageTypeApng, true},
    };
    for (auto &c : cases) {
        zeltest::MemoryStream stream(c.file);
        EXPECT_EQ(zelGetImageType(stream.stream()), c.probed) << c.name;
        OpenImage image(c.file);
        EXPECT_EQ(image.ok(), c.opens) << c.name;
    }
}

// After the first IDAT the frame stream walks the chunks itself: a critical
// chunk there ends the animation as libpng's error would. After a still
// image's rows it is met by libpng's end of image, which keeps the rows.
TEST(Apng, CriticalChunkAfterTheFirstIdat)
{
    ApngBuilder b(2, 2);
    b.Actl(3).Fctl({2, 2}).Idat(Solid(2, 2, kRed));
    b.Frame({2, 2}, Solid(2, 2, kGreen)).Chunk("CRIT", {1});
    b.Frame({2, 2}, Solid(2, 2, kBlue));
    OpenImage animation(b.Iend());
    ASSERT_TRUE(animation.ok());
    EXPECT_EQ(ReadAt(animation, 1).At(1, 1, 2), kGreen);
    Delivered f2 = ReadAt(animation, 2);
    EXPECT_NE(f2.At(1, 1, 2), kBlue);

    zeltest::PngChunks png;
    png.Ihdr(2, 2, 8, 6).Idat(zeltest::RgbaScanlines(2, 2, Solid(2, 2, kRed))).Chunk("CRIT", {1});
    OpenImage still(png.Iend());
    ASSERT_TRUE(still.ok());
    ASSERT_TRUE(still.ReadFrame());
    EXPECT_EQ(PixelAt(still.pixels, 8, 1, 1), kRed);
}

// A play count beyond 2^31 - 1 refuses nothing; a frame count beyond it
// (no file holds that many fcTL chunks) leaves a still image, as 0 does.
TEST(Apng, HugeAcTlCounts)
{
    ApngBuilder plays(2, 1);
    // 0x80000000 is 2^31, one more than the largest value PNG allows in a four-byte integer. As a
    // play count it must leave the animation readable.
    plays.Actl(2, 0x80000000u).Fctl({2, 1, 0, 0, 1, 10, 0, 0}).Idat(Solid(2, 1, kRed));
    plays.Frame({1, 1, 1, 0, 1, 10, 0, 0}, Solid(1, 1, kGreen));
    OpenImage animated(plays.Iend());
    ASSERT_TRUE(animated.ok());
    EXPECT_EQ(animated.record.imageType, zelImageTypeApng);
    EXPECT_EQ(animated.record.frameCount, 2u);
    Delivered second = ReadAt(animated, 1);
    EXPECT_EQ(second.At(0, 0, 2), kRed);
    EXPECT_EQ(second.At(1, 0, 2), kGreen);

    for (uint32_t frames : {0x80000000u, 0xFFFFFFFFu}) {
        ApngBuilder b(2, 1);
        // The rest of the file is an ordinary animation of two frames, so the count alone decides.
        // Finding the type and opening the image have to agree that this is a plain PNG.
        b.Actl(frames, 0xFFFFFFFFu).Fctl({2, 1, 0, 0, 1, 10, 0, 0}).Idat(Solid(2, 1, kRed));
        b.Frame({1, 1, 1, 0, 1, 10, 0, 0}, Solid(1, 1, kGreen));
        std::vector<uint8_t> file = b.Iend();
        zeltest::MemoryStream stream(file);
        EXPECT_EQ(zelGetImageType(stream.stream()), zelImageTypePng) << frames;
        OpenImage still(file, false);
        ASSERT_TRUE(still.ok()) << frames;
        EXPECT_EQ(still.record.imageType, zelImageTypePng) << frames;
        EXPECT_EQ(still.record.frameCount, 1u) << frames;
        ASSERT_TRUE(still.ReadFrame(4)) << frames;
        // Stride 8 is two pixels of 4 bytes. (1, 0) would be green if the second frame had been
        // applied.
        EXPECT_EQ(PixelAt(still.pixels, 8, 1, 0), kRed) << frames;
    }
}

// libpng hands an ancillary chunk over before it checks the CRC; the
// library checks it itself. A damaged acTL leaves the default image as a
// still image (native layout allowed); a damaged first fcTL is never applied.
TEST(Apng, DamagedAcTlLeavesAStillImage)
{
    for (bool wrongLength : {false, true}) {
        ApngBuilder b(2, 2);
        if (wrongLength) {
            // Nine data bytes where acTL has eight.
            b.Chunk("acTL", Bytes().be32(2).be32(0).u8(0));
        } else {
            b.Actl(2);
            // Counted from the end of the chunk just written: 4 bytes of CRC, 4 of play count,
            // then the low byte of the big-endian frame count. The edit has to come before the
            // next chunk is added, since that moves the end.
            b.png.file.data[b.png.file.data.size() - 4 - 5] ^= 0x01; // frame count 2 becomes 3
        }
        b.Fctl({2, 2, 0, 0, 1, 10, 0, 0}).Idat(Solid(2, 2, kRed));
        b.Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kGreen));
        std::vector<uint8_t> file = b.Iend();
        zeltest::MemoryStream stream(file);
        EXPECT_EQ(zelGetImageType(stream.stream()), zelImageTypePng) << wrongLength;
        OpenImage image(file, false);
        ASSERT_TRUE(image.ok()) << wrongLength;
        EXPECT_EQ(image.record.imageType, zelImageTypePng) << wrongLength;
        EXPECT_EQ(image.record.frameCount, 1u);
        ASSERT_TRUE(image.ReadFrame(4));
        EXPECT_EQ(image.frame.width, 0u); // the still path
        EXPECT_EQ(PixelAt(image.pixels, 8, 0, 0), kRed);
    }
}

// Frame reads fail (the record is Failed) for a first fcTL that is damaged
// or does not cover the default image, and for a frame rectangle of no size
// or beyond the image.
TEST(Apng, FrameReadsThatFail)
{
    auto withSecond = [](FrameControl c) {
        ApngBuilder b(4, 4);
        b.Actl(2).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(Solid(4, 4, kRed));
        // A rectangle of no size still gets image data of at least one pixel each way, so the read
        // is refused for the rectangle and not for empty data.
        uint32_t w = std::max(c.width, 1u), h = std::max(c.height, 1u);
        b.Fctl(c).Fdat(w, h, Solid(w, h, kBlue));
        return b.Iend();
    };
    // The default image's fcTL must cover it from (0, 0).
    ApngBuilder offset(2, 2);
    offset.Actl(2).Fctl({2, 2, 1, 0, 1, 10, 0, 0}).Idat(Solid(2, 2, kRed));
    offset.Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kBlue));
    // The first fcTL with its dispose byte changed and the old CRC in place.
    ApngBuilder crc(2, 2);
    crc.Actl(2).Fctl({2, 2, 0, 0, 1, 10, 0, 0});
    // In front of the 4 CRC bytes stand the blend byte and, before it, the dispose byte, so this
    // is the dispose value going from 0 to 1.
    crc.png.file.data[crc.png.file.data.size() - 4 - 2] = 1;
    crc.Idat(Solid(2, 2, kRed)).Frame({1, 1, 0, 0, 1, 10, 0, 1}, Solid(1, 1, kBlue));
    ApngBuilder length(2, 2);
    length.Actl(2).Chunk("fcTL", Bytes().be32(0).be32(2).be32(2).fill(12)).Idat(Solid(2, 2, kRed));
    // Chunk() did not count the handmade fcTL, which used number 0. Without this line the next
    // fcTL would repeat 0 and the file would have a second fault.
    length.sequence = 1;
    length.Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kBlue));
    // The default image outside the animation; frame 0's fcTL damaged.
    ApngBuilder outside(2, 2);
    outside.Actl(2).Idat(Solid(2, 2, kRed)).Fctl({2, 2, 0, 0, 1, 10, 0, 0});
    outside.png.file.data[outside.png.file.data.size() - 4 - 2] = 1;
    outside.Fdat(2, 2, Solid(2, 2, kGreen)).Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kBlue));

    // `frame` is the index to read. A damaged first fcTL must also stop a read that asks for frame
    // 1, since frame 0 has to be composed first. For the wrapping offset, 0xFFFFFFFF + 2 is 1 in
    // 32 bits, so a bounds check that adds x and width in 32 bits would accept it on a canvas 4
    // wide.
    struct {
        const char *name;
        std::vector<uint8_t> file;
        uint32_t frame;
    } cases[] = {
        {"first fcTL offset", offset.Iend(), 0},
        {"first fcTL CRC wrong", crc.Iend(), 0},
        {"first fcTL CRC wrong, frame 1", std::vector<uint8_t>(), 1},
        {"first fcTL of the wrong length", length.Iend(), 1},
        {"frame 0's fcTL after the default image CRC wrong", outside.Iend(), 0},
        {"width 0", withSecond({0, 2, 0, 0}), 1},
        {"height 0", withSecond({2, 0, 0, 0}), 1},
        {"past the right edge", withSecond({2, 2, 3, 0}), 1},
        {"past the bottom", withSecond({2, 2, 0, 3}), 1},
        {"offset wrapping 32 bits", withSecond({2, 2, 0xFFFFFFFFu, 0}), 1},
        {"larger than the image", withSecond({5, 4, 0, 0}), 1},
    };
    // The file is copied because a second call to crc.Iend() would append another IEND.
    cases[2].file = cases[1].file;
    for (auto &c : cases) {
        // Opening succeeds in all these cases; the fault comes to light in the frame read, which
        // answers 0, leaves the buffer as it was and puts the decoder into the Failed state.
        OpenImage image(c.file);
        ASSERT_TRUE(image.ok()) << c.name;
        Delivered d = ReadAt(image, c.frame);
        EXPECT_EQ(d.result, 0) << c.name;
        EXPECT_TRUE(IsFill(d.pixels, 0xEE)) << c.name;
        EXPECT_EQ(image.record.state, zelDecoderStateFailed) << c.name;
    }
}

// No fcTL before IDAT: the default image is a fallback for viewers without
// animation, and the animation is the fcTL/fdAT frames after it. Its data is
// passed over unread, so even damaged image data there does not matter.
TEST(Apng, DefaultImageOutsideTheAnimation)
{
    ApngBuilder b(4, 4);
    b.Actl(3);
    auto damaged = b.Compressed(4, 4, Solid(4, 4, kWhite));
    // Byte 3 lies behind the two-byte zlib header, in the compressed data itself. It is flipped
    // before the chunk is written, so the damage is in the image data and not in the chunk around
    // it.
    damaged[3] ^= 0xFF;
    b.Chunk("IDAT", damaged);
    b.Frame({4, 4, 0, 0, 1, 10, 1, 0}, Solid(4, 4, kRed));
    b.Frame({2, 2, 1, 1, 2, 10, 0, 0}, Solid(2, 2, kGreen));
    b.Frame({1, 1, 3, 3, 3, 10, 0, 1}, Solid(1, 1, kBlue));
    std::vector<uint8_t> file = b.Iend();
    OpenImage image(file);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypeApng);
    EXPECT_EQ(image.record.frameCount, 3u);
    Delivered f0 = ReadAt(image, 0);
    ASSERT_EQ(f0.result, 1);
    EXPECT_EQ(f0.At(0, 0, 4), kRed);
    EXPECT_EQ(f0.At(3, 3, 4), kRed);
    EXPECT_EQ(f0.width, 4u);
    EXPECT_EQ(f0.delay, 100u);
    Delivered f1 = ReadAt(image, 1);
    EXPECT_EQ(f1.At(0, 0, 4), 0u); // frame 0 disposed to background
    EXPECT_EQ(f1.At(1, 1, 4), kGreen);
    EXPECT_EQ(f1.x, 1);
    EXPECT_EQ(f1.delay, 200u);
    Delivered f2 = ReadAt(image, 2);
    EXPECT_EQ(f2.At(2, 2, 4), kGreen);
    EXPECT_EQ(f2.At(3, 3, 4), kBlue);
    EXPECT_EQ(ReadAt(image, 3), f0); // back to the start, past the IDAT again
    EXPECT_EQ(ReadAt(image, 2), f2);

    // One frame: still the frame after the default image, with its region.
    ApngBuilder one(3, 2);
    one.Actl(1).Idat(Solid(3, 2, kWhite)).Frame({2, 1, 1, 1, 7, 10, 0, 0}, Solid(2, 1, kBlue));
    OpenImage single(one.Iend());
    ASSERT_TRUE(single.ok());
    EXPECT_EQ(single.record.frameCount, 1u);
    // The second round asks for the current frame again and has to report the same region and
    // delay. (0, 0) lies outside the 2x1 rectangle and is transparent, not white: the default
    // image never reaches the canvas.
    for (int read = 0; read < 2; ++read) {
        Delivered d = ReadAt(single, 0);
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.At(0, 0, 3), 0u);
        EXPECT_EQ(d.At(1, 1, 3), kBlue);
        EXPECT_EQ(d.x, 1);
        EXPECT_EQ(d.delay, 700u);
    }
    // Composed like every animation: one block of width x height x 4 bytes,
    // whatever the stride, so a buffer of that size is enough.
    std::vector<uint8_t> block(3 * 2 * 4, 0xEE);
    zelImageFrame frame = {};
    frame.pixels = block.data();
    frame.stride = 64;
    frame.bufferSize = static_cast<uint32_t>(block.size());
    ASSERT_EQ(zelReadImageFrame(&single.record, &frame), 1u);
    uint32_t blue = 0;
    // Pixel (1, 1) of a canvas 3 wide is number 4 and starts at byte 16. Its bytes are B, G, R, A,
    // which load as 0xAARRGGBB on a little-endian machine.
    std::memcpy(&blue, block.data() + (1 * 3 + 1) * 4, 4);
    EXPECT_EQ(blue, kBlue);
}

// Frame data compressed with a 32 KiB window behind a zlib header that
// claims 256 bytes decodes whole, in the default image and in fdAT.
TEST(Apng, WindowWiderThanTheZlibHeaderSays)
{
    std::mt19937 random(9);
    // A row is 1 + 80 * 4 = 321 bytes, and from row 3 on the rows repeat those three above. The
    // random rows can thus be matched only at a distance of 963 bytes, beyond the 256 that the
    // header admits but well within 32 KiB.
    Pixels noise(80 * 9);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = i < 80 * 3 ? static_cast<uint32_t>(random()) | 0xFF000000u : noise[i - 80 * 3];
    ApngBuilder b(80, 9);
    auto understated = [&] {
        return zeltest::PngChunks::DeflateClaimingWindow(zeltest::RgbaScanlines(80, 9, noise), 8);
    };
    b.Actl(2).Fctl({80, 9, 0, 0, 1, 10, 1, 0}).Chunk("IDAT", understated());
    b.Fctl({80, 9, 0, 0, 1, 10, 0, 0});
    // Goes to `png` directly because Fdat would compress the pixels itself; the sequence number
    // has to be taken by hand for the same reason.
    b.png.Chunk("fdAT", Bytes().be32(b.sequence++).raw(understated()));
    OpenImage image(b.Iend());
    ASSERT_TRUE(image.ok());
    for (uint32_t i : {0u, 1u}) {
        Delivered d = ReadAt(image, i);
        ASSERT_EQ(d.result, 1);
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 80; ++x)
                ASSERT_EQ(d.At(x, y, 80), noise[y * 80 + x]) << i << " " << x << "," << y;
    }
}

// Damaged data in a frame ends the read with success and the frame as far
// as it was decoded: composed from the rows that arrived, the rest of its
// rectangle zero. The frames after it are out of reach: reading one answers
// 0. A frame whose control or data chunks cannot be found answers 0 too.
TEST(Apng, DamagedFramesDeliverWhatWasDecoded)
{
    auto build = [](auto damage) {
        ApngBuilder b(4, 4);
        b.Actl(4).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(Solid(4, 4, kRed));
        b.Frame({2, 2, 0, 0, 1, 10, 0, 0}, Solid(2, 2, kGreen));
        damage(b);
        b.Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kWhite));
        return b.Iend();
    };
    auto compressed = [](ApngBuilder &b) { return b.Compressed(2, 2, Solid(2, 2, kBlue)); };
    struct {
        const char *name;
        std::vector<uint8_t> file;
        bool delivered;
    } cases[] = {
        {"damaged fdAT data", build([&](ApngBuilder &b) {
             auto data = compressed(b);
             data[data.size() / 2] ^= 0x55;
             data[2] ^= 0xFF;
             b.Fctl({2, 2, 2, 2}).png.Chunk("fdAT", Bytes().be32(b.sequence++).raw(data));
         }), true},
        {"fdAT CRC wrong", build([&](ApngBuilder &b) {
             b.Frame({2, 2, 2, 2}, Solid(2, 2, kBlue));
             b.png.file.data.back() ^= 1;
         }), true},
        {"fdAT sequence out of order", build([&](ApngBuilder &b) {
             b.Fctl({2, 2, 2, 2});
             b.sequence += 1;
             b.Fdat(2, 2, Solid(2, 2, kBlue));
         }), true},
        {"fdAT too short for its sequence number", build([&](ApngBuilder &b) {
             b.Fctl({2, 2, 2, 2}).png.Chunk("fdAT", {0, 0});
         }), true},
        {"fdAT data short of rows", build([&](ApngBuilder &b) {
             auto data = zeltest::PngChunks::Deflate({0, 1, 2, 3, 4, 5, 6, 7, 8});
             b.Fctl({2, 2, 2, 2}).png.Chunk("fdAT", Bytes().be32(b.sequence++).raw(data));
         }), true},
        {"fcTL sequence out of order", build([&](ApngBuilder &b) {
             b.sequence = 1;
             b.Frame({2, 2, 2, 2}, Solid(2, 2, kBlue));
         }), false},
        {"fcTL CRC wrong", build([&](ApngBuilder &b) {
             b.Fctl({2, 2, 2, 2});
             b.png.file.data.back() ^= 1;
             b.Fdat(2, 2, Solid(2, 2, kBlue));
         }), false},
        {"missing fdAT", build([&](ApngBuilder &b) { b.Fctl({2, 2, 2, 2}); }), false},
        {"IDAT among the frames", build([&](ApngBuilder &b) {
             b.Fctl({2, 2, 2, 2}).png.Chunk("IDAT", compressed(b));
         }), false},
        {"frame missing", build([](ApngBuilder &b) { b.sequence += 3; }), false},
    };
    for (auto &c : cases) {
        OpenImage image(c.file);
        ASSERT_TRUE(image.ok()) << c.name;
        Delivered f1 = ReadAt(image, 1);
        ASSERT_EQ(f1.result, 1) << c.name;
        EXPECT_EQ(f1.At(0, 0, 4), kGreen) << c.name;
        Delivered f2 = ReadAt(image, 2, 0x33);
        if (!c.delivered) {
            EXPECT_EQ(f2.result, 0) << c.name;
            EXPECT_TRUE(IsFill(f2.pixels, 0x33)) << c.name;
            EXPECT_EQ(image.record.state, zelDecoderStateFailed) << c.name;
            continue;
        }
        ASSERT_EQ(f2.result, 1) << c.name;
        EXPECT_EQ(f2.x, 2) << c.name;
        EXPECT_EQ(f2.width, 2u) << c.name;
        // Frame 1 below, the damaged frame's rectangle over it.
        EXPECT_EQ(f2.At(0, 0, 4), kGreen) << c.name;
        EXPECT_EQ(f2.At(3, 0, 4), kRed) << c.name;
        EXPECT_EQ(f2.At(0, 3, 4), kRed) << c.name;
        const uint32_t corner = f2.At(3, 3, 4);
        EXPECT_TRUE(corner == kBlue || corner == 0u) << c.name << " " << std::hex << corner;
        // The damaged frame again, and going back, read as before.
        EXPECT_EQ(ReadAt(image, 2, 0x44), f2) << c.name;
        EXPECT_EQ(ReadAt(image, 1), f1) << c.name;
        EXPECT_EQ(ReadAt(image, 2, 0x55), f2) << c.name;
        EXPECT_EQ(ReadAt(image, 0).At(3, 3, 4), kRed) << c.name;
        EXPECT_EQ(image.record.state, zelDecoderStateReady) << c.name;
        EXPECT_EQ(ReadAt(image, 2), f2) << c.name;
        Delivered f3 = ReadAt(image, 3, 0x66);
        EXPECT_EQ(f3.result, 0) << c.name;
        EXPECT_TRUE(IsFill(f3.pixels, 0x66)) << c.name;
    }
}

// Frame 1 is composed on the way to frame 2, whose data is damaged; going
// back to frame 0 after it gives frame 0, not the canvas frame 1 left.
TEST(Apng, AfterDamageGoingBackDecodesAgain)
{
    ApngBuilder b(2, 2);
    b.Actl(3).Fctl({2, 2, 0, 0, 1, 10, 0, 0}).Idat(Solid(2, 2, kRed));
    b.Frame({2, 2, 0, 0, 3, 10, 0, 0}, Solid(2, 2, kGreen));
    b.Frame({1, 2, 0, 0, 1, 10, 0, 1}, Solid(1, 2, kBlue));
    std::vector<uint8_t> file = b.Iend();
    file[file.size() - 12 - 4] ^= 1; // the last fdAT's CRC
    OpenImage image(file);
    Delivered f0 = ReadAt(image, 0);
    EXPECT_EQ(f0.At(0, 0, 2), kRed);
    Delivered f2 = ReadAt(image, 2);
    EXPECT_EQ(f2.result, 1);
    EXPECT_EQ(f2.At(1, 1, 2), kGreen);
    EXPECT_EQ(ReadAt(image, 0), f0);
    EXPECT_EQ(ReadAt(image, 1).At(1, 1, 2), kGreen);
}

// acTL counting fewer frames than the file has: the extra ones are passed
// over on the way to IEND.
TEST(Apng, AcTlCountingFewerFramesThanTheFile)
{
    ApngBuilder b(2, 2);
    // The count of 2 governs the wrapping as well: index 2 is frame 0 again and index 3 is frame
    // 1. Blue at (1, 1) would mean that the third frame had been applied.
    b.Actl(2).Fctl({2, 2, 0, 0, 1, 10, 0, 0}).Idat(Solid(2, 2, kRed));
    b.Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kGreen));
    b.Frame({1, 1, 1, 1, 1, 10, 0, 0}, Solid(1, 1, kBlue));
    OpenImage image(b.Iend());
    EXPECT_EQ(image.record.frameCount, 2u);
    Delivered f1 = ReadAt(image, 1);
    EXPECT_EQ(f1.At(0, 0, 2), kGreen);
    EXPECT_EQ(f1.At(1, 1, 2), kRed);
    EXPECT_EQ(ReadAt(image, 2).At(0, 0, 2), kRed);
    EXPECT_EQ(ReadAt(image, 3), f1);
}

TEST(Apng, CanvasBeyondTheSizeGuardIsNotAnimated)
{
    ApngBuilder b(40000, 1);
    // Width and type of file are no obstacle to opening, and the width is reported in full; it is
    // the frame read that answers 0.
    b.Actl(2).Fctl({40000, 1, 0, 0, 1, 10, 0, 0}).Idat(Solid(40000, 1, kRed));
    b.Frame({1, 1, 0, 0, 1, 10, 0, 0}, Solid(1, 1, kGreen));
    OpenImage image(b.Iend());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.width, 40000u);
    EXPECT_EQ(ReadAt(image, 0).result, 0);
}

TEST(Apng, StreamFaults)
{
    std::vector<uint8_t> file = ThreeFrames();
    std::vector<Delivered> expected;
    {
        OpenImage clean(file);
        for (uint32_t i : {0u, 1u, 2u, 0u})
            expected.push_back(ReadAt(clean, i));
    }
    for (int64_t call = 0; call < 120; ++call) {
        for (int kind = 0; kind < 4; ++kind) {
            zeltest::MemoryStream stream(file);
            if (kind == 0)
                stream.faults.shortReadAt = call;
            else if (kind == 1)
                stream.faults.readErrorFrom = call;
            else if (kind == 2)
                stream.faults.seekFailAt = call;
            else
                stream.faults.tellWrongAt = call;
            OpenImage image(std::vector<uint8_t>{});
            zelCreateDecoder(&image.record);
            image.record.stream = stream.stream();
            if (zelReadImageInfo(&image.record) != 1)
                continue;
            int n = 0;
            for (uint32_t i : {0u, 1u, 2u, 0u}) {
                Delivered d = ReadAt(image, i);
                // A read that answers 1 has delivered the frame, as far as
                // its data could be read: outside the frame's rectangle the
                // canvas is whole. A frame out of reach answers 0.
                if (d.result == 0)
                    break;
                EXPECT_TRUE(SameOutsideRegion(d, expected[n], 4)) << "call " << call << " kind " << kind;
                ++n;
            }
        }
    }
}

TEST(Apng, TruncationAndCorruptionSweep)
{
    std::vector<uint8_t> file = ThreeFrames();
    // Pixels are not compared, since damaged input may decode to anything. What counts is that
    // each read returns, and returns 0 or 1.
    auto readAll = [](const std::vector<uint8_t> &bytes) {
        OpenImage image(bytes, false);
        if (!image.ok())
            return;
        // Skips ahead, goes back, repeats a frame and ends with an index past the three frames of
        // the intact file.
        for (uint32_t i : {2u, 0u, 1u, 1u, 2u, 4u}) {
            Delivered d = ReadAt(image, i);
            EXPECT_TRUE(d.result == 0 || d.result == 1);
            if (d.result == 0)
                break;
        }
    };
    // Cut lengths run from an empty file to one that lacks its last byte.
    for (size_t cut = 0; cut < file.size(); ++cut)
        readAll(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(cut)));
    // Starts behind the 8-byte PNG signature. The first three masks flip a single bit, the last
    // one the whole byte.
    for (size_t at = 8; at < file.size(); ++at) {
        for (uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
            std::vector<uint8_t> bad = file;
            bad[at] ^= flip;
            readAll(bad);
        }
    }
}

namespace {

// Decodes a reference frame through a separate path to compare with the library's canvas. The
// result is empty if the file cannot be decoded, so callers assert that it is not before
// comparing.
std::vector<uint8_t> ReferencePng(const std::string &path, uint32_t *width)
{
    std::vector<uint8_t> pixels;
    uint32_t height = 0;
    if (!zeltest::SimplifiedBgra(zeltest::ReadFile(path), &pixels, width, &height))
        return {};
    return pixels;
}

// A NIE file has a 16-byte header with the pixels behind it; the header is cut off without being
// looked at. A file shorter than that gives an empty result.
std::vector<uint8_t> ReferenceNie(const std::string &path)
{
    std::vector<uint8_t> nie = zeltest::ReadFile(path);
    if (nie.size() < 16)
        return {};
    return std::vector<uint8_t>(nie.begin() + 16, nie.end());
}

} // namespace

TEST(Apng, CorpusFramesMatchTheirReferences)
{
    ZEL_REQUIRE_CORPUS();
    std::string dir = zeltest::CorpusDir();
    for (const char *name : {"dispose-background-blend-source.png"}) {
        std::string path = dir + "/apng/image-rs-wpt/" + name;
        OpenImage image(zeltest::ReadFile(path));
        ASSERT_TRUE(image.ok()) << name;
        ASSERT_EQ(image.record.frameCount, 3u) << name;
        // Forward to the last frame and back again, so frames reached by starting over are held
        // against the references as well.
        for (uint32_t i : {0u, 1u, 2u, 1u, 0u}) {
            uint32_t width = 0;
            std::vector<uint8_t> reference =
                ReferencePng(path + ".frame" + std::to_string(i) + ".png", &width);
            ASSERT_FALSE(reference.empty());
            EXPECT_EQ(ReadAt(image, i).pixels, reference) << name << " frame " << i;
        }
    }
    // Its default image has no fcTL: it is no frame of the animation, and
    // frame 0 is the first fcTL after it.
    std::string outsidePath = dir + "/apng/image-rs-wpt/fcTL-dispose-in-region-previous.png";
    OpenImage outside(zeltest::ReadFile(outsidePath));
    ASSERT_TRUE(outside.ok());
    EXPECT_EQ(outside.record.frameCount, 3u);
    for (uint32_t i : {0u, 1u, 2u, 1u, 0u, 2u}) {
        uint32_t width = 0;
        std::vector<uint8_t> reference =
            ReferencePng(outsidePath + ".frame" + std::to_string(i) + ".png", &width);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(ReadAt(outside, i).pixels, reference) << "outside frame " << i;
    }

    OpenImage wuffs(zeltest::ReadFile(dir + "/apng/wuffs/animated-red-blue.apng"));
    ASSERT_TRUE(wuffs.ok());
    ASSERT_EQ(wuffs.record.frameCount, 4u);
    EXPECT_EQ(wuffs.record.width, 64u);
    // The references come from the GIF animation of the same name. The jump from frame 0 to frame
    // 3 has to compose frames 1 and 2 without delivering them.
    for (uint32_t i : {0u, 1u, 2u, 3u, 0u, 3u}) {
        std::vector<uint8_t> reference =
            ReferenceNie(dir + "/gif/wuffs/animated-red-blue.gif.frame" + std::to_string(i) + ".nie");
        EXPECT_EQ(ReadAt(wuffs, i).pixels, reference) << "frame " << i;
    }
}

TEST(ApngCanvas, FillAndBlitClampToTheDestination)
{
    zel::PixelCanvas a, b;
    ASSERT_TRUE(a.Resize(4, 3, 4));
    ASSERT_TRUE(b.Resize(2, 2, 4));
    // The arguments are alpha, red, green, blue, while the bytes lie as B, G, R, A: this writes 3,
    // 2, 1, 255.
    EXPECT_TRUE(b.Fill(255, 1, 2, 3));
    // Rectangles are left, top, right and bottom, with right and bottom excluded. Clamped to the
    // canvas, this one is the single pixel (0, 0), so byte 4, the start of the next pixel, stays
    // 0.
    EXPECT_TRUE(a.Fill({-5, -5, 1, 1}, 9, 8, 7, 6));
    EXPECT_EQ(a.Pixels()[0], 6);
    EXPECT_EQ(a.Pixels()[3], 9);
    EXPECT_EQ(a.Pixels()[4], 0);
    EXPECT_TRUE(a.Fill({3, 2, 2, 1}, 9, 9, 9, 9)); // empty
    // Clamped to the pixel (3, 2), the last of the canvas. It takes the source's first pixel,
    // since the source is counted from the rectangle's corner.
    EXPECT_TRUE(zel::Blit(a, b, {3, 2, 100, 100}, zel::BlitMode::Copy));
    const uint8_t *corner = a.Pixels() + (2 * 4 + 3) * 4;
    EXPECT_EQ(corner[0], 3);
    EXPECT_EQ(corner[3], 255);
    // A rectangle larger than the source takes no more than the source holds.
    EXPECT_TRUE(zel::Blit(a, b, {0, 0, 4, 3}, zel::BlitMode::Copy));
    // The source has two rows, so row 2 of the destination is not written and its first pixel
    // keeps alpha 0.
    EXPECT_EQ(a.Pixels()[(2 * 4 + 0) * 4 + 3], 0);

    zel::PixelCanvas three;
    ASSERT_TRUE(three.Resize(2, 2, 3));
    // Three bytes per pixel against four: formats that differ are refused, not converted. A canvas
    // that was never sized is refused as well.
    EXPECT_FALSE(zel::Blit(a, three, zel::BlitMode::Copy));
    zel::PixelCanvas empty;
    EXPECT_FALSE(zel::Blit(a, empty, zel::BlitMode::Copy));
    EXPECT_FALSE(empty.Fill(0, 0, 0, 0));

    // Resize keeps the content of an unchanged size; Release keeps the size.
    EXPECT_TRUE(a.Resize(4, 3, 4));
    // Read through the pointer taken before Resize, so the pixels must not have moved. Release
    // ends its validity.
    EXPECT_EQ(corner[0], 3);
    a.Release();
    EXPECT_EQ(a.Pixels(), nullptr);
    EXPECT_EQ(a.ByteSize(), 48u);
}

// Over mode against the PNG standard's formula in floating point: every
// channel rounded to the nearest value.
TEST(ApngCanvas, OverRoundsTheStandardFormulaToNearest)
{
    zel::PixelCanvas destination, source;
    ASSERT_TRUE(destination.Resize(1, 1, 4));
    ASSERT_TRUE(source.Resize(1, 1, 4));
    const int colours[] = {0, 1, 37, 128, 200, 254, 255};
    // Steps of 3 hit both 0 and 255, as 255 is 3 * 85. The destination alphas and the colours hold
    // the extremes and their neighbours, where rounding is most likely to slip.
    for (int a = 0; a <= 255; a += 3) {
        for (int b : {0, 1, 64, 128, 200, 254, 255}) {
            for (int s : colours) {
                for (int d : colours) {
                    // Both pixels are written again for each combination because the blend
                    // overwrites the destination.
                    uint8_t *dst = destination.Pixels();
                    uint8_t *src = source.Pixels();
                    dst[0] = dst[1] = dst[2] = static_cast<uint8_t>(d);
                    dst[3] = static_cast<uint8_t>(b);
                    src[0] = src[1] = src[2] = static_cast<uint8_t>(s);
                    src[3] = static_cast<uint8_t>(a);
                    ASSERT_TRUE(zel::Blit(destination, source, zel::BlitMode::Over));
                    double fa = a / 255.0, fb = b / 255.0;
                    double alpha = fa + fb * (1 - fa);
                    // A fully transparent source must leave the destination bit for bit as it was.
                    // The branch also keeps the division below from meeting an alpha of 0, which
                    // occurs here when b is 0 too.
                    if (a == 0) {
                        EXPECT_EQ(dst[0], d);
                        EXPECT_EQ(dst[3], b);
                        continue;
                    }
                    // Colours are not premultiplied, so the weighted sum is divided by the
                    // resulting alpha. With a = 51, b = 255, s = 255 and d = 0, fa is 0.2, alpha
                    // is 1 and the colour is 51.
                    double colour = (s * fa + d * fb * (1 - fa)) / alpha;
                    // Half a step is the furthest a nearest value can be, so an exact tie may go
                    // either way; the 1e-9 absorbs the error of the double arithmetic.
                    EXPECT_LE(std::abs(dst[0] - colour), 0.5 + 1e-9) << a << " " << b << " " << s << " " << d;
                    EXPECT_EQ(dst[0], dst[2]);
                    EXPECT_LE(std::abs(dst[3] - alpha * 255), 0.5 + 1e-9) << a << " " << b;
                }
            }
        }
    }
}
