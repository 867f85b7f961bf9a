#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "GifFixtures.h"

using namespace giftest;
using zeltest::OpenImage;

namespace {

// Entries are 0xRRGGBB: red, green, blue and white for indices 0 to 3. Pixel32 puts the alpha in
// front, so an opaque pixel of index 1 is 0xFF00FF00.
const Colors kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// Four 8 x 8 frames, each a 2 x 2 block of its own colour moving right, on a
// screen that frame 0 fills with index 3.
std::vector<uint8_t> FourFrames(int disposal = 1)
{
    GifBuilder gif(8, 8, kFour);
    gif.Loop("NETSCAPE2.0", 0);
    gif.Control(disposal, -1, 5).Add(Solid(0, 0, 8, 8, 3));
    // Frame 1 is red at x = 2, frame 2 green at x = 4 and frame 3 blue at x = 6. With frame 0 the
    // delays are 5, 10, 15 and 20 hundredths of a second, no two alike.
    for (int i = 1; i < 4; ++i)
        gif.Control(disposal, -1, 5 * (i + 1)).Add(Solid(2 * i, 2, 2, 2, static_cast<uint8_t>(i - 1)));
    return gif.Finish();
}

// Decodes frames 0 to count - 1 in order through one image and one buffer. It does not check for
// failures; the caller looks at ok where it matters.
std::vector<Frame> Sequential(const std::vector<uint8_t> &file, uint32_t count, uint32_t bits = 32)
{
    OpenImage image(file);
    std::vector<Frame> frames;
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < count; ++i)
        frames.push_back(ReadFrameAt(image, i, buffer, bits));
    return frames;
}

} // namespace

TEST(GifDecoder, InfoReportsScreenAndUnknownCount)
{
    OpenImage image(FourFrames());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypeGif);
    EXPECT_EQ(image.record.width, 8u);
    EXPECT_EQ(image.record.height, 8u);
    EXPECT_EQ(image.record.bitsPerPixel, 32u);
    EXPECT_EQ(image.record.frameCount, 0u);
    // The file asks for endless looping, but opening it has not yet reached the looping block, so
    // the record still holds the default of one play.
    EXPECT_EQ(image.record.loopCount, 1u);
    EXPECT_EQ(zelHasAlphaChannel(&image.record), 1u);
}

TEST(GifDecoder, PaletteOutputReportsFirstColorMap)
{
    Colors sixtyFour(64, 0x123456);
    OpenImage image(GifBuilder(100, 50, sixtyFour).Add(Solid(0, 0, 10, 10, 1)).Finish(), false);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.bitsPerPixel, 8u);
    EXPECT_EQ(image.record.paletteSize, 64u);
    EXPECT_EQ(image.record.frameCount, 0u);

    Image local = Solid(0, 0, 4, 4, 0);
    // The first image's own map takes precedence over the global one, so the size drops from 64 to
    // 16.
    local.local = Colors(16, 0xFFFFFF);
    OpenImage withLocal(GifBuilder(10, 10, sixtyFour).Add(local).Finish(), false);
    ASSERT_TRUE(withLocal.ok());
    EXPECT_EQ(withLocal.record.paletteSize, 16u);
}

TEST(GifDecoder, OnlyTheTrailer)
{
    std::vector<uint8_t> file = GifBuilder(4, 4, kFour).Finish();
    OpenImage palette(file, false);
    ASSERT_TRUE(palette.ok());
    // The global map has four colours, but with no image there is no first colour map to report.
    EXPECT_EQ(palette.record.paletteSize, 0u);

    OpenImage image(file);
    std::vector<uint8_t> buffer(64, 0xAB);
    zelImageFrame frame{};
    frame.pixels = buffer.data();
    frame.stride = 16;
    frame.bufferSize = 64;
    ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
    // A file without images ends up with a count of 1, not 0, which would mean that the count is
    // still unknown.
    EXPECT_EQ(image.record.frameCount, 1u);
    // Nothing was drawn, not even the pre-fill.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 64);
    EXPECT_EQ(frame.width, 0u);
}

TEST(GifDecoder, LoopCountRules)
{
    struct Case {
        std::string name;
        std::vector<uint8_t> body; // the looping sub-block
        // A block counts only under one of the two known names, with exactly three bytes of which
        // the first is 1. The other two are a little-endian repeat count: 0 stays 0 for endless,
        // and anything else gains one for the first play, so 0x2C, 1 is 44 + 256 = 300 and gives
        // 301. Every rejected block leaves the default of 1.
        uint32_t loopCount;
    } cases[] = {
        {"NETSCAPE2.0", {1, 0, 0}, 0},     {"NETSCAPE2.0", {1, 1, 0}, 2},
        {"NETSCAPE2.0", {1, 0x2C, 1}, 301}, {"ANIMEXTS1.0", {1, 0, 0}, 0},
        {"ANIMEXTS1.0", {1, 1, 0}, 2},     {"ANIMEXTS1.0", {1, 0x2C, 1}, 301},
        {"NETSCAPE2.1", {1, 5, 0}, 1},     {"XMP DataXMP", {1, 5, 0}, 1},
        {"NETSCAPE2.0", {1, 5, 0, 0}, 1},  {"NETSCAPE2.0", {2, 5, 0}, 1},
        {"NETSCAPE2.0", {1, 5}, 1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> id(c.name.begin(), c.name.end());
        std::vector<uint8_t> file = GifBuilder(4, 4, kFour)
                                        .Extension(0xFF, {id, c.body})
                                        .Add(Solid(0, 0, 4, 4, 1))
                                        .Add(Solid(0, 0, 4, 4, 2))
                                        .Finish();
        OpenImage image(file);
        ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
        EXPECT_EQ(image.record.loopCount, c.loopCount) << c.name << " " << c.body.size();
        EXPECT_EQ(image.record.frameCount, 2u);
    }
    OpenImage none(GifBuilder(4, 4, kFour).Add(Solid(0, 0, 4, 4, 1)).Finish());
    ASSERT_EQ(zelReadAnimatedImageInfo(&none.record), 1u);
    EXPECT_EQ(none.record.loopCount, 1u);
}

TEST(GifDecoder, DelaysInMilliseconds)
{
    GifBuilder gif(4, 4, kFour);
    gif.Control(0, -1, 0).Add(Solid(0, 0, 4, 4, 0));
    gif.Control(0, -1, 1).Add(Solid(0, 0, 4, 4, 1));
    gif.Control(0, -1, 50).Add(Solid(0, 0, 4, 4, 2));
    gif.Add(Solid(0, 0, 4, 4, 3));
    std::vector<Frame> frames = Sequential(gif.Finish(), 4);
    // Hundredths of a second become milliseconds, and 0 becomes 100. The last frame has no control
    // extension and also gets 100, not the 500 of the frame before: unlike transparency and
    // disposal, the delay is not inherited.
    const uint32_t expected[] = {100, 10, 500, 100};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(frames[i].ok);
        EXPECT_EQ(frames[i].info.delay, expected[i]) << i;
    }
}

TEST(GifDecoder, ControlIsInheritedByFramesWithoutOne)
{
    // Frame 0 sets transparent index 1 and disposal 2; frame 1 has no control
    // extension, so its index-1 pixels are transparent and it is cleared too.
    GifBuilder gif(4, 4, kFour);
    gif.Control(2, 1).Add(Solid(0, 0, 4, 4, 0));
    Image second = Solid(0, 0, 4, 4, 1);
    // One pixel with a visible index shows that the frame was drawn at all, while the rest of it
    // is transparent.
    second.indices[0] = 2;
    gif.Add(second);
    gif.Add(Solid(3, 3, 1, 1, 2));
    std::vector<Frame> frames = Sequential(gif.Finish(), 3);
    ASSERT_TRUE(frames[1].ok && frames[2].ok);
    EXPECT_EQ(Pixel32(frames[1], 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel32(frames[1], 1, 0), 0u); // transparent over a cleared canvas
    EXPECT_EQ(Pixel32(frames[2], 0, 0), 0u); // frame 1 was disposed with 2 as well
    EXPECT_EQ(Pixel32(frames[2], 3, 3), 0xFF0000FFu);
}

TEST(GifDecoder, ClearedTransparencyFlagKeepsOldIndex)
{
    // Frame 1 turns transparency off; frame 2 has no extension and so stays
    // opaque, drawing index 1 although it was the transparent index before.
    GifBuilder gif(2, 1, kFour);
    gif.Control(1, 1).Add(Solid(0, 0, 2, 1, 0));
    gif.Control(1, -1).Add(Solid(0, 0, 1, 1, 1));
    gif.Add(Solid(1, 0, 1, 1, 1));
    std::vector<Frame> frames = Sequential(gif.Finish(), 3);
    ASSERT_TRUE(frames[2].ok);
    EXPECT_EQ(Pixel32(frames[2], 0, 0), 0xFF00FF00u);
    // This pixel would still be the red of frame 0 if the old transparent index had come back into
    // force.
    EXPECT_EQ(Pixel32(frames[2], 1, 0), 0xFF00FF00u);
}

TEST(GifDecoder, ShortGraphicControlIsIgnored)
{
    // Control blocks of 0 to 3 bytes would put transparency on index 1 if
    // read at the usual positions; they change nothing.
    for (size_t length = 1; length < 4; ++length) {
        // In a full control block 0x09 would set the transparency flag in bit 0 and disposal 2 in
        // bits 2 to 4, so obeying it would change the result.
        std::vector<uint8_t> block = {0x09, 0x00, 0x00};
        block.resize(length);
        GifBuilder gif(2, 1, kFour);
        gif.Extension(0xF9, {block}).Add(Solid(0, 0, 2, 1, 1));
        // Here another sub-block follows the short one. The image behind both must still be found
        // and drawn, red over the green of the first.
        gif.Extension(0xF9, {block, {0x01, 0x01}}).Add(Solid(0, 0, 2, 1, 0));
        std::vector<Frame> frames = Sequential(gif.Finish(), 2);
        ASSERT_TRUE(frames[0].ok && frames[1].ok);
        EXPECT_EQ(Pixel32(frames[0], 0, 0), 0xFF00FF00u) << length;
        EXPECT_EQ(frames[0].info.delay, 100u);
        EXPECT_EQ(frames[0].info.alphaKind, 0u);
        EXPECT_EQ(Pixel32(frames[1], 1, 0), 0xFFFF0000u);
    }
}

TEST(GifDecoder, CountFramesThenDecodeFromStart)
{
    std::vector<uint8_t> file = FourFrames();
    std::vector<Frame> reference = Sequential(file, 4);

    OpenImage image(file);
    // Counting runs to the end of the file, so the request for frame 0 below has to go back to the
    // start.
    ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.record.frameCount, 4u);
    EXPECT_EQ(image.record.loopCount, 0u);
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 4; ++i) {
        Frame f = ReadFrameAt(image, i, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.pixels, reference[i].pixels) << i;
        EXPECT_EQ(f.info.delay, reference[i].info.delay);
    }
    EXPECT_EQ(reference[3].info.delay, 200u);
    // A second call learns nothing new and reads nothing.
    int64_t reads = image.file.readCalls;
    ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.file.readCalls, reads);
    EXPECT_EQ(image.record.frameCount, 4u);
}

TEST(GifDecoder, SameFrameTwiceDrawsNothing)
{
    OpenImage image(FourFrames());
    std::vector<uint8_t> buffer;
    Frame first = ReadFrameAt(image, 2, buffer);
    ASSERT_TRUE(first.ok);
    // The reported rectangle is that of the frame, not of the 8 x 8 screen.
    EXPECT_EQ(first.info.width, 2u);
    std::fill(buffer.begin(), buffer.end(), 0x11);
    int64_t reads = image.file.readCalls;
    Frame again = ReadFrameAt(image, 2, buffer);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(image.file.readCalls, reads);
    EXPECT_EQ(again.info.width, 0u);
    EXPECT_EQ(again.info.height, 0u);
    // This is the default delay. Frame 2 itself has 15 hundredths, or 150 milliseconds, but no
    // frame was read for this request.
    EXPECT_EQ(again.info.delay, 100u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x11), static_cast<long>(buffer.size()));
}

TEST(GifDecoder, IndicesWrapOnceCountIsKnown)
{
    std::vector<uint8_t> file = FourFrames();
    std::vector<Frame> reference = Sequential(file, 4);
    OpenImage image(file);
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(ReadFrameAt(image, i, buffer).ok);
    EXPECT_EQ(image.record.frameCount, 4u);
    // With four frames known, index 6 means 6 % 4 = 2. That lies before the current frame 3, so it
    // also needs a rewind.
    Frame six = ReadFrameAt(image, 6, buffer);
    ASSERT_TRUE(six.ok);
    EXPECT_EQ(six.pixels, reference[2].pixels);
    // Frame 4 is frame 0: a rewind and a reopen at position 0.
    size_t seeks = image.file.seeks.size();
    Frame four = ReadFrameAt(image, 4, buffer);
    ASSERT_TRUE(four.ok);
    EXPECT_EQ(four.pixels, reference[0].pixels);
    ASSERT_GT(image.file.seeks.size(), seeks);
    EXPECT_EQ(image.file.seeks.back().offset, 0);
    EXPECT_EQ(image.file.seeks.back().whence, zelSeekSet);
}

TEST(GifDecoder, PastTheEndCountsOnlyImagesAndWraps)
{
    // A complete image record after the trailer must not become a frame.
    std::vector<uint8_t> file = FourFrames();
    std::vector<uint8_t> after = GifBuilder(8, 8, kFour).Add(Solid(0, 0, 8, 8, 0)).Finish();
    // Skips the signature (6 bytes), the screen descriptor (7) and the colour map (4 * 3 = 12) of
    // the second file, leaving its image record and trailer.
    file.insert(file.end(), after.begin() + 6 + 7 + 12, after.end());
    std::vector<Frame> reference = Sequential(file, 4);
    // Each index meets an unknown count, so the decoder must reach the end before it can wrap: 4
    // and 1000 give frame 0, and 10 gives frame 2.
    for (uint32_t index : {4u, 10u, 1000u}) {
        OpenImage image(file);
        std::vector<uint8_t> buffer;
        Frame f = ReadFrameAt(image, index, buffer);
        ASSERT_TRUE(f.ok) << index;
        EXPECT_EQ(image.record.frameCount, 4u) << index;
        EXPECT_EQ(f.pixels, reference[index % 4].pixels) << index;
    }
    OpenImage counted(file);
    ASSERT_EQ(zelReadAnimatedImageInfo(&counted.record), 1u);
    EXPECT_EQ(counted.record.frameCount, 4u);
}

TEST(GifDecoder, HugeIndexWhileCountUnknownIsBeforeFirstFrame)
{
    std::vector<uint8_t> file = FourFrames();
    std::vector<Frame> reference = Sequential(file, 4);
    // These values have the top bit set and are negative as signed 32-bit numbers: 0xFFFFFFFF is
    // -1 and 0xFFFFFFF0 is -16. They succeed without drawing and without learning the count.
    for (uint32_t index : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u}) {
        OpenImage image(file);
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(ReadFrameAt(image, 1, buffer).ok);
        std::fill(buffer.begin(), buffer.end(), 0x22);
        Frame f = ReadFrameAt(image, index, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.info.width, 0u);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x22), static_cast<long>(buffer.size()));
        EXPECT_EQ(image.record.frameCount, 0u);
        // The next frame requested is decoded from the start.
        Frame two = ReadFrameAt(image, 2, buffer);
        ASSERT_TRUE(two.ok);
        // The buffer was full of 0x22, so the pixels match only if none of that fill is left.
        EXPECT_EQ(two.pixels, reference[2].pixels) << index;
    }
}

TEST(GifDecoder, SeekForwardAndBack)
{
    std::vector<uint8_t> file = FourFrames(0);
    GifBuilder gif(8, 8, kFour);
    gif.Control(1).Add(Solid(0, 0, 8, 8, 3));
    // Even frames are cleared after display and odd ones stay. The blocks move down the diagonal
    // and overlap by one pixel, so a missed disposal shows.
    for (int i = 1; i < 6; ++i)
        gif.Control(i % 2 == 0 ? 2 : 1).Add(Solid(i, i, 2, 2, static_cast<uint8_t>(i % 3)));
    file = gif.Finish();
    std::vector<Frame> reference = Sequential(file, 6);

    OpenImage image(file);
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(ReadFrameAt(image, 2, buffer).ok);
    // Frames 3 and 4 are passed over but still have to be drawn and disposed of; frame 4 in
    // particular must be cleared before frame 5.
    Frame five = ReadFrameAt(image, 5, buffer);
    ASSERT_TRUE(five.ok);
    EXPECT_EQ(five.pixels, reference[5].pixels);
    EXPECT_EQ(five.info.x, 5); // the rectangle of the last frame read
    Frame three = ReadFrameAt(image, 3, buffer);
    ASSERT_TRUE(three.ok);
    EXPECT_EQ(three.pixels, reference[3].pixels);
}

// Disposals 0 to 3, transparency, interlace and local maps, decoded in a
// shuffled order (indices past the end included) and compared with a
// sequential decode.
TEST(GifDecoder, ShuffledOrderMatchesSequential)
{
    GifBuilder gif(12, 10, kFour);
    gif.Loop("NETSCAPE2.0", 3);
    gif.Control(0, 3).Add(Solid(0, 0, 12, 10, 1));
    gif.Control(1, 0).Add(LocalMapImage());
    gif.Control(2, 3).Add(Solid(4, 2, 4, 4, 0));
    gif.Control(3, 3).Add(HolesImage());
    gif.Control(1, 3).Add(LacedImage(4));
    gif.Control(1, -1).Add(Solid(9, 7, 3, 3, 1));
    gif.Control(3, -1).Add(Solid(0, 8, 2, 2, 0));
    std::vector<uint8_t> file = gif.Finish();
    const uint32_t count = 7;

    for (uint32_t bits : {32u, 24u, 8u}) {
        std::vector<Frame> reference = Sequential(file, count, bits);
        std::vector<uint32_t> order;
        // The factor is 0 except in the last round, so the list holds 0 to 6 twice and then 14 to
        // 20. Index 17 is frame 17 % 7 = 3 again, and after shuffling it may directly follow a 3.
        for (uint32_t round = 0; round < 3; ++round)
            for (uint32_t i = 0; i < count; ++i)
                order.push_back(i + round * count * (round == 2 ? 1 : 0));
        std::mt19937 random(bits);
        for (int trial = 0; trial < 4; ++trial) {
            std::shuffle(order.begin(), order.end(), random);
            OpenImage image(file);
            std::vector<uint8_t> buffer;
            for (uint32_t index : order) {
                Frame f = ReadFrameAt(image, index, buffer, bits);
                if (f.info.width == 0 && f.info.delay == 100 && f.ok)
                    continue; // the same frame again: nothing drawn
                ASSERT_TRUE(f.ok);
                EXPECT_EQ(f.pixels, reference[index % count].pixels) << bits << " frame " << index;
                if (bits == 8)
                    EXPECT_EQ(f.palette, reference[index % count].palette) << index;
            }
            EXPECT_EQ(image.record.frameCount, count);
            // The looping block holds 3 repeats, which makes four plays.
            EXPECT_EQ(image.record.loopCount, 4u);
        }
    }
}

TEST(GifDecoder, RestorePreviousAfterRewindBeforeAnyUse)
{
    // Frames 0 and 1, back to 0 (a rewind), then straight to 3: frame 2 is
    // the first to use restore-previous, and frame 3 must show frame 1's
    // pixels where frame 2 stood.
    GifBuilder gif(4, 4, kFour);
    gif.Control(1).Add(Solid(0, 0, 4, 4, 0));
    gif.Control(1).Add(Solid(0, 0, 2, 2, 1));
    gif.Control(3).Add(Solid(0, 0, 3, 3, 2));
    gif.Control(1).Add(Solid(3, 3, 1, 1, 3));
    std::vector<uint8_t> file = gif.Finish();
    std::vector<Frame> reference = Sequential(file, 4);
    EXPECT_EQ(Pixel32(reference[3], 0, 0), 0xFF00FF00u);
    // This pixel lies inside frame 2's 3 x 3 block but outside frame 1's 2 x 2 block, so restoring
    // must bring back the red of frame 0.
    EXPECT_EQ(Pixel32(reference[3], 2, 2), 0xFFFF0000u);

    OpenImage image(file);
    std::vector<uint8_t> buffer;
    for (uint32_t index : {0u, 1u, 0u}) {
        Frame f = ReadFrameAt(image, index, buffer);
        ASSERT_TRUE(f.ok);
    }
    // Going from 0 to 3 draws frames 1 and 2 again, so the pixels saved for frame 2 must come from
    // this second pass.
    Frame three = ReadFrameAt(image, 3, buffer);
    ASSERT_TRUE(three.ok);
    EXPECT_EQ(three.pixels, reference[3].pixels);
}

// A rewind goes back to the state right after the header: frame 0 is drawn
// again through the fresh fill of the first pass, not over the old canvas.
TEST(GifDecoder, RewindRedrawsLikeTheFirstPass)
{
    // 32 bits: frame 0 red with restore-previous, which finds nothing to
    // restore on the first pass; frame 1 a green square.
    GifBuilder previous(4, 4, kFour);
    previous.Control(3).Add(Solid(0, 0, 4, 4, 0));
    previous.Control(1).Add(Solid(1, 1, 2, 2, 1));
    // 8 bits: frame 0 keyed with index 3, frames 1 and 2 with index 5.
    const Colors six = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x404040};
    GifBuilder keys(4, 4, six);
    keys.Control(1, 3).Add(Solid(0, 0, 2, 2, 1));
    // The key index changes from 3 to 5 here. After the rewind, the part of the screen that frame
    // 0 does not cover must again look as it did with 3.
    keys.Control(1, 5).Add(Solid(2, 2, 1, 1, 2));
    keys.Control(1, 5).Add(Solid(3, 3, 1, 1, 0));
    struct {
        const char *name;
        std::vector<uint8_t> file;
        uint32_t bits;
        std::vector<uint32_t> order;
        // Both positions name the same frame. In the first case they are 1 and 3, the two visits
        // to frame 1; in the second they are 0 and 3, the two visits to frame 0.
        size_t first, again; // positions in the order that must match
    } cases[] = {
        {"restore-previous on frame 0", previous.Finish(), 32, {0, 1, 0, 1}, 1, 3},
        {"key index changes", keys.Finish(), 8, {0, 1, 2, 0}, 0, 3},
    };
    for (auto &c : cases) {
        // One image and one buffer serve the whole order, so the second visit meets whatever state
        // the first pass left behind.
        OpenImage image(c.file);
        std::vector<uint8_t> buffer;
        std::vector<Frame> frames;
        for (uint32_t index : c.order)
            frames.push_back(ReadFrameAt(image, index, buffer, c.bits));
        ASSERT_TRUE(frames[c.first].ok && frames[c.again].ok) << c.name;
        EXPECT_EQ(frames[c.again].pixels, frames[c.first].pixels) << c.name;
        EXPECT_EQ(frames[c.again].palette, frames[c.first].palette) << c.name;
    }
}

// A buffer with stride 0 moves on without drawing, as the front end's rule
// for the screen says, also when another image follows the skipped one.
TEST(GifDecoder, StrideZeroSkipsTheFrame)
{
    OpenImage image(FourFrames());
    ASSERT_TRUE(image.ok());
    std::vector<uint8_t> untouched(8 * 8 * 4, 0x5A);
    for (uint32_t i = 0; i < 3; ++i) {
        zelImageFrame frame{};
        frame.pixels = untouched.data();
        frame.stride = 0;
        frame.bufferSize = static_cast<uint32_t>(untouched.size());
        zelSetActiveFrame(&image.record, i);
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << i;
    }
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0x5A; }));
    std::vector<uint8_t> buffer;
    Frame last = ReadFrameAt(image, 3, buffer);
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(Pixel32(last, 6, 2), 0xFF0000FFu); // frame 3's own block, index 2
}

// The lines the count kept are drawn only for the rectangle they were read
// for: a host whose stream holds other bytes when the frames are read gets
// those bytes decoded, not lines of another size.
TEST(GifDecoder, KeptLinesServeOnlyTheirOwnRectangle)
{
    const std::vector<uint8_t> small = GifBuilder(8, 8, kFour).Add(Solid(0, 0, 4, 4, 1)).Finish();
    const std::vector<uint8_t> large = GifBuilder(8, 8, kFour).Add(Solid(0, 0, 8, 8, 2)).Finish();
    OpenImage counted(small);
    ASSERT_TRUE(counted.ok());
    ASSERT_EQ(zelReadAnimatedImageInfo(&counted.record), 1u);
    counted.file.bytes = large;
    std::vector<uint8_t> buffer, freshBuffer;
    const Frame f = ReadFrameAt(counted, 0, buffer);
    OpenImage fresh(large);
    const Frame expected = ReadFrameAt(fresh, 0, freshBuffer);
    ASSERT_TRUE(f.ok && expected.ok);
    EXPECT_EQ(f.pixels, expected.pixels);
    EXPECT_EQ(Pixel32(f, 7, 7), 0xFF0000FFu);
}
