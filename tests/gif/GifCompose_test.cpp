#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "GifFixtures.h"

using namespace giftest;
using zeltest::OpenImage;

namespace {

const Colors kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

Frame ReadAt(OpenImage &image, uint32_t index, std::vector<uint8_t> &buffer, uint32_t bits = 32)
{
    return ReadFrameAt(image, index, buffer, bits);
}

// Frame 0 fills a 6 x 4 screen with red; frame 1 (green, 2 x 2 at 1,1) is
// disposed with `disposal`; frame 2 draws one blue pixel at 5,3.
std::vector<uint8_t> TwoOverOne(int disposal0, int disposal1)
{
    GifBuilder gif(6, 4, kFour);
    gif.Control(disposal0).Add(Solid(0, 0, 6, 4, 0));
    gif.Control(disposal1).Add(Solid(1, 1, 2, 2, 1));
    gif.Control(0).Add(Solid(5, 3, 1, 1, 2));
    return gif.Finish();
}

} // namespace

TEST(GifCompose, FirstFrameWithTransparencyAt32Bits)
{
    Image image = Solid(1, 0, 3, 2, 1);
    image.indices[1] = 2; // transparent
    OpenImage gif(GifBuilder(5, 3, kFour).Control(0, 2).Add(image).Finish());
    std::vector<uint8_t> buffer(5 * 4 * 3 + 1024, 0x77);
    Frame f = ReadFrame(gif, buffer);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(Pixel32(f, 0, 0), 0u); // pre-filled, outside the image
    EXPECT_EQ(Pixel32(f, 1, 0), kGreen);
    EXPECT_EQ(Pixel32(f, 2, 0), 0u); // transparent
    EXPECT_EQ(Pixel32(f, 3, 1), kGreen);
    EXPECT_EQ(Pixel32(f, 4, 2), 0u);
    EXPECT_EQ(f.info.alphaKind, 1u);
    EXPECT_EQ(f.info.transparentColor, 0u);
    EXPECT_EQ(f.info.x, 1);
    EXPECT_EQ(f.info.width, 3u);
    EXPECT_EQ(f.info.height, 2u);

    OpenImage opaque(GifBuilder(5, 3, kFour).Add(image).Finish());
    Frame o = ReadFrame(opaque, buffer);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.info.alphaKind, 0u);
    EXPECT_EQ(Pixel32(o, 2, 0), kBlue);
}

TEST(GifCompose, FirstFrameAt8BitsWithTransparentIndex)
{
    Colors sixteen;
    for (uint32_t i = 0; i < 16; ++i)
        sixteen.push_back(i * 0x111111);
    Image image = Solid(2, 1, 3, 2, 7);
    image.indices[0] = 3;
    OpenImage gif(GifBuilder(8, 4, sixteen).Control(0, 3).Add(image).Finish());
    std::vector<uint8_t> buffer;
    Frame f = ReadFrame(gif, buffer, 8);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.pixels[0], 3); // pre-filled with the transparent index
    EXPECT_EQ(f.pixels[1 * 8 + 2], 3);
    EXPECT_EQ(f.pixels[1 * 8 + 3], 7);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(f.palette[i], i == 3 ? 0u : 0xFF000000u | i * 0x111111) << i;
    for (uint32_t i = 16; i < 256; ++i)
        ASSERT_EQ(f.palette[i], 0u) << i;
    EXPECT_EQ(f.info.transparentColor, 0u);
    EXPECT_EQ(f.info.alphaKind, 1u);

    // With transparent index 0 the pre-fill is 0 as well.
    OpenImage zero(GifBuilder(8, 4, sixteen).Control(0, 0).Add(Solid(2, 1, 3, 2, 7)).Finish());
    Frame z = ReadFrame(zero, buffer, 8);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.pixels[0], 0);
    EXPECT_EQ(z.palette[0], 0u);
}

TEST(GifCompose, At24BitsTransparencyIsBlackAndNoAlpha)
{
    Image image = Solid(0, 0, 5, 3, 1);
    image.indices[2] = 2;
    OpenImage gif(GifBuilder(5, 3, kFour).Control(0, 2).Add(image).Finish());
    std::vector<uint8_t> buffer;
    Frame f = ReadFrame(gif, buffer, 24);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.info.alphaKind, 0u);
    EXPECT_EQ(f.info.transparentColor, 0u);
    EXPECT_EQ(f.info.stride, 16);
    EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin(), f.pixels.begin() + 9),
              (std::vector<uint8_t>{0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(GifCompose, DisposalMethods)
{
    std::vector<uint8_t> buffer;
    {
        // 1 (and 0): frame 1 shows frame 0 where it is absent.
        OpenImage gif(TwoOverOne(1, 1));
        ASSERT_TRUE(ReadAt(gif, 0, buffer).ok);
        Frame f = ReadAt(gif, 1, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(Pixel32(f, 0, 0), kRed);
        EXPECT_EQ(Pixel32(f, 1, 1), kGreen);
        Frame g = ReadAt(gif, 2, buffer);
        EXPECT_EQ(Pixel32(g, 1, 1), kGreen);
        EXPECT_EQ(Pixel32(g, 5, 3), kBlue);
    }
    {
        // 2 on frame 0: its rectangle is transparent under frame 1.
        OpenImage gif(TwoOverOne(2, 0));
        ASSERT_TRUE(ReadAt(gif, 0, buffer).ok);
        Frame f = ReadAt(gif, 1, buffer);
        EXPECT_EQ(Pixel32(f, 0, 0), 0u);
        EXPECT_EQ(Pixel32(f, 1, 1), kGreen);
        EXPECT_EQ(f.info.alphaKind, 0u); // frame 2's control has no transparency
    }
    {
        // 3 on frame 0 finds nothing to restore; 3 on frame 1 brings frame 0 back.
        OpenImage gif(TwoOverOne(3, 3));
        ASSERT_TRUE(ReadAt(gif, 0, buffer).ok);
        Frame f = ReadAt(gif, 1, buffer);
        EXPECT_EQ(Pixel32(f, 0, 0), kRed);
        Frame g = ReadAt(gif, 2, buffer);
        EXPECT_EQ(Pixel32(g, 1, 1), kRed);
        EXPECT_EQ(Pixel32(g, 5, 3), kBlue);
    }
    {
        // 2 on frame 1 at 8 bits without a key clears to index 0.
        OpenImage gif(TwoOverOne(1, 2));
        ASSERT_TRUE(ReadAt(gif, 0, buffer, 8).ok);
        ASSERT_TRUE(ReadAt(gif, 1, buffer, 8).ok);
        Frame g = ReadAt(gif, 2, buffer, 8);
        EXPECT_EQ(g.pixels[1 * 8 + 1], 0);
        EXPECT_EQ(g.pixels[0], 0);
    }
}

TEST(GifCompose, RestoreFirstFrameFromSnapshot)
{
    // Frame 0 red, frame 1 green over it (disposal 1), frame 2 blue with
    // disposal 4: frame 3 sees frame 0's red where frame 2 stood.
    GifBuilder gif(4, 4, kFour);
    gif.Control(1).Add(Solid(0, 0, 4, 4, 0));
    gif.Control(1).Add(Solid(0, 0, 4, 2, 1));
    gif.Control(4).Add(Solid(0, 0, 2, 4, 2));
    gif.Control(1).Add(Solid(3, 3, 1, 1, 3));
    std::vector<uint8_t> file = gif.Finish();
    OpenImage image(file);
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(ReadAt(image, i, buffer).ok);
    Frame f = ReadAt(image, 3, buffer);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(Pixel32(f, 0, 0), kRed);
    EXPECT_EQ(Pixel32(f, 1, 3), kRed);
    EXPECT_EQ(Pixel32(f, 2, 0), kGreen);
    EXPECT_EQ(Pixel32(f, 3, 3), kWhite);

    // The snapshot is taken when frame 1 is asked for; going straight to
    // frame 3 takes none, and the rectangle keeps frame 2.
    OpenImage direct(file);
    Frame d = ReadAt(direct, 3, buffer);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(Pixel32(d, 0, 0), kBlue);
}

TEST(GifCompose, LastFrameIsNotDisposed)
{
    OpenImage gif(GifBuilder(2, 2, kFour).Control(2).Add(Solid(0, 0, 2, 2, 1)).Finish());
    std::vector<uint8_t> buffer;
    Frame f = ReadFrame(gif, buffer);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(Pixel32(f, 1, 1), kGreen);
    EXPECT_EQ(gif.record.frameCount, 1u);
}

TEST(GifCompose, InterlacedRowsLandInOrder)
{
    Image laced = Solid(0, 0, 3, 5, 0);
    for (int y = 0; y < 5; ++y)
        std::fill_n(laced.indices.begin() + y * 3, 3, static_cast<uint8_t>(y % 4));
    Image plain = laced;
    laced.interlace = true;
    OpenImage a(GifBuilder(3, 5, kFour).Add(laced).Finish());
    OpenImage b(GifBuilder(3, 5, kFour).Add(plain).Finish());
    std::vector<uint8_t> ba, bb;
    Frame fa = ReadFrame(a, ba);
    Frame fb = ReadFrame(b, bb);
    ASSERT_TRUE(fa.ok && fb.ok);
    EXPECT_EQ(fa.pixels, fb.pixels);
    const uint32_t rows[] = {kRed, kGreen, kBlue, kWhite, kRed};
    for (uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(Pixel32(fa, 1, y), rows[y]) << y;
}

TEST(GifCompose, LocalAndGlobalColorMaps)
{
    Image local = Solid(0, 0, 2, 1, 1);
    local.local = {0x112233, 0x445566};
    GifBuilder gif(4, 2, kFour);
    gif.Control(1).Add(local).Control(1).Add(Solid(0, 1, 2, 1, 1));
    std::vector<uint8_t> file = gif.Finish();
    OpenImage image(file);
    std::vector<uint8_t> buffer;
    Frame f0 = ReadAt(image, 0, buffer, 8);
    ASSERT_TRUE(f0.ok);
    EXPECT_EQ(f0.palette[1], 0xFF445566u);
    EXPECT_EQ(f0.palette[2], 0xDEADBEEFu); // beyond the local map: untouched
    OpenImage image32(file);
    ASSERT_TRUE(ReadAt(image32, 0, buffer).ok);
    Frame f1 = ReadAt(image32, 1, buffer);
    ASSERT_TRUE(f1.ok);
    EXPECT_EQ(Pixel32(f1, 0, 0), 0xFF445566u);
    EXPECT_EQ(Pixel32(f1, 0, 1), kGreen);
}

TEST(GifCompose, GreyRampWithoutColorMaps)
{
    OpenImage gif(GifBuilder(2, 1, {}).Add(Solid(0, 0, 2, 1, 0x80)).Finish());
    std::vector<uint8_t> buffer;
    Frame f = ReadFrame(gif, buffer);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(Pixel32(f, 1, 0), 0xFF808080u);
}

TEST(GifCompose, PaletteCapacityLimitsEntries)
{
    Image local = Solid(0, 0, 4, 4, 200);
    local.local = Colors(256, 0x0A0B0C);
    OpenImage gif(GifBuilder(4, 4, kFour).Add(local).Finish());
    std::vector<uint8_t> buffer;
    zelSetActiveFrame(&gif.record, 0);
    Frame f = ReadFrame(gif, buffer, 8, 16);
    ASSERT_TRUE(f.ok);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(f.palette[i], 0xFF0A0B0Cu);
    EXPECT_EQ(f.palette[16], 0xDEADBEEFu);
    EXPECT_EQ(f.pixels[0], 200);
}

TEST(GifCompose, DepthFollowsStride)
{
    OpenImage gif(GifBuilder(5, 1, kFour).Add(Solid(0, 0, 5, 1, 2)).Finish());
    std::vector<uint8_t> buffer;
    Frame f8 = ReadFrame(gif, buffer, 8);
    ASSERT_TRUE(f8.ok);
    EXPECT_EQ(f8.pixels[4], 2);
    OpenImage gif24(GifBuilder(5, 1, kFour).Add(Solid(0, 0, 5, 1, 2)).Finish());
    Frame f24 = ReadFrame(gif24, buffer, 24);
    ASSERT_TRUE(f24.ok);
    EXPECT_EQ(f24.pixels[12], 0xFF);
    EXPECT_EQ(f24.pixels[14], 0);
    // A stride that infers 16 bits cannot be drawn: the animation ends.
    GifBuilder two(5, 1, kFour);
    two.Add(Solid(0, 0, 5, 1, 2)).Add(Solid(0, 0, 5, 1, 1));
    OpenImage gif16(two.Finish());
    std::vector<uint8_t> sixteen(10, 0x55);
    zelImageFrame frame{};
    frame.pixels = sixteen.data();
    frame.stride = 10;
    frame.bufferSize = 10;
    EXPECT_EQ(zelReadImageFrame(&gif16.record, &frame), 1u);
    EXPECT_EQ(gif16.record.frameCount, 1u);
    EXPECT_EQ(std::count(sixteen.begin(), sixteen.end(), 0), 10);
}

TEST(GifCompose, FormatQuery)
{
    GifBuilder gif(100, 50, Colors(64, 0x808080));
    gif.Add(Solid(0, 0, 10, 10, 1));
    gif.Control(1, 5).Add(Solid(20, 10, 30, 7, 2));
    std::vector<uint8_t> file = gif.Finish();
    OpenImage image(file);
    zelImageFrame query{};
    query.stride = 8;
    ASSERT_EQ(zelReadImageFrame(&image.record, &query), 1u);
    EXPECT_EQ(query.width, 100u);
    EXPECT_EQ(query.height, 50u);
    EXPECT_EQ(query.paletteCapacity, 64u);
    EXPECT_EQ(query.stride, 100);

    std::vector<uint8_t> buffer;
    ASSERT_TRUE(ReadAt(image, 0, buffer, 8).ok);
    zelSetActiveFrame(&image.record, 1);
    query = {};
    query.stride = 8;
    ASSERT_EQ(zelReadImageFrame(&image.record, &query), 1u);
    EXPECT_EQ(query.width, 30u);
    EXPECT_EQ(query.height, 7u);
    EXPECT_EQ(query.x, 20);
    EXPECT_EQ(query.stride, 120);
    // The query consumed nothing: frame 1 still decodes.
    Frame f = ReadAt(image, 1, buffer, 32);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.info.width, 30u);
    EXPECT_EQ(Pixel32(f, 20, 10), 0xFF808080u);

    zelImageFrame skip{};
    skip.stride = 4;
    EXPECT_EQ(zelReadImageFrame(&image.record, &skip), 0u);
    EXPECT_EQ(image.record.state, zelDecoderStateFailed);
}

// A query for a frame further ahead than the next one still stops at the
// next image and reads nothing of it: the frames that follow are unchanged.
TEST(GifCompose, AQueryFarAheadConsumesNothing)
{
    std::vector<uint8_t> file = TwoOverOne(1, 1);
    std::vector<Frame> reference;
    {
        OpenImage image(file);
        std::vector<uint8_t> buffer;
        for (uint32_t i = 0; i < 3; ++i)
            reference.push_back(ReadAt(image, i, buffer));
    }
    for (uint32_t from : {0u, 1u}) {
        for (uint32_t ahead : {2u, 3u, 7u}) {
            OpenImage image(file);
            std::vector<uint8_t> buffer;
            for (uint32_t i = 0; i < from; ++i)
                ASSERT_TRUE(ReadAt(image, i, buffer).ok);
            zelSetActiveFrame(&image.record, from + ahead);
            zelImageFrame query{};
            query.stride = 8;
            ASSERT_EQ(zelReadImageFrame(&image.record, &query), 1u);
            for (uint32_t i = from; i < 3; ++i) {
                Frame f = ReadAt(image, i, buffer);
                ASSERT_TRUE(f.ok);
                EXPECT_EQ(f.pixels, reference[i].pixels) << from << " " << ahead << " " << i;
                EXPECT_EQ(f.info.x, reference[i].info.x) << from << " " << ahead << " " << i;
            }
        }
    }
}

// At 8 bits each frame comes with one palette, its own map over the one
// before: pixels that frame 0 left keep their indices, so a local map or a
// new transparent index recolours them. At 32 bits they keep their colours.
TEST(GifCompose, EightBitFramesCarryOnePaletteEach)
{
    GifBuilder gif(4, 4, kFour);
    Image holes = Solid(0, 0, 4, 4, 1);
    holes.indices[15] = 3;
    gif.Control(1, 3).Add(holes); // green, with a transparent hole at (3,3)
    Image local = Solid(0, 0, 2, 2, 2);
    local.local = {0x000000, 0x0000FF, 0xFF00FF, 0x00FFFF};
    gif.Control(1, 0).Add(local);
    std::vector<uint8_t> file = gif.Finish();

    OpenImage indexed(file);
    std::vector<uint8_t> a;
    ASSERT_TRUE(ReadAt(indexed, 0, a, 8).ok);
    Frame f = ReadAt(indexed, 1, a, 8);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.pixels[0], 2);
    EXPECT_EQ(f.palette[2], 0xFFFF00FFu);
    EXPECT_EQ(f.pixels[3 * 4 + 2], 1);
    EXPECT_EQ(f.palette[1], 0xFF0000FFu); // frame 0's green shows as blue
    EXPECT_EQ(f.pixels[3 * 4 + 3], 3);
    EXPECT_EQ(f.palette[3], 0xFF00FFFFu); // its hole is opaque now
    EXPECT_EQ(f.palette[0], 0u);

    OpenImage colour(file);
    std::vector<uint8_t> b;
    ASSERT_TRUE(ReadAt(colour, 0, b).ok);
    Frame c = ReadAt(colour, 1, b);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(Pixel32(c, 0, 0), 0xFFFF00FFu);
    EXPECT_EQ(Pixel32(c, 2, 3), kGreen);
    EXPECT_EQ(Pixel32(c, 3, 3), 0u);
}

TEST(GifCompose, PaletteRequestAfterColorFramesDrawsAlone)
{
    OpenImage gif(TwoOverOne(1, 1));
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(ReadAt(gif, 0, buffer, 32).ok);
    Frame f = ReadAt(gif, 1, buffer, 8);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.pixels[0], 0);     // pre-fill, not frame 0
    EXPECT_EQ(f.pixels[8 + 1], 1); // frame 1 alone
}

TEST(GifCompose, ZeroWidthImageFailsWhenMoreFollows)
{
    GifBuilder gif(4, 4, kFour);
    gif.Add(Solid(0, 0, 0, 1, 0)).Add(Solid(0, 0, 4, 4, 1));
    OpenImage image(gif.Finish());
    std::vector<uint8_t> buffer;
    EXPECT_FALSE(ReadFrame(image, buffer).ok);
    EXPECT_EQ(image.record.state, zelDecoderStateFailed);
}

// An image of no area followed by another record fails the request that
// draws it, as frame 0 or later, at every depth; as the last image it is an
// empty frame.
TEST(GifCompose, ImageOfNoAreaFailsWhenMoreFollows)
{
    const int sizes[][2] = {{0, 1}, {0, 3}, {4, 0}, {0, 0}};
    for (const auto &size : sizes) {
        for (uint32_t bits : {8u, 24u, 32u}) {
            std::string name = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " at " +
                               std::to_string(bits);
            GifBuilder first(4, 4, kFour);
            first.Add(Solid(0, 0, size[0], size[1], 0)).Add(Solid(0, 0, 4, 4, 1));
            OpenImage atZero(first.Finish());
            std::vector<uint8_t> buffer;
            EXPECT_FALSE(ReadAt(atZero, 0, buffer, bits).ok) << name;

            GifBuilder later(4, 4, kFour);
            later.Add(Solid(0, 0, 4, 4, 1)).Add(Solid(0, 0, size[0], size[1], 0)).Add(Solid(0, 0, 1, 1, 2));
            std::vector<uint8_t> file = later.Finish();
            OpenImage stepwise(file);
            EXPECT_TRUE(ReadAt(stepwise, 0, buffer, bits).ok) << name;
            EXPECT_FALSE(ReadAt(stepwise, 1, buffer, bits).ok) << name;
            OpenImage direct(file);
            EXPECT_FALSE(ReadAt(direct, 2, buffer, bits).ok) << name;

            GifBuilder last(4, 4, kFour);
            last.Add(Solid(0, 0, 4, 4, 1)).Add(Solid(0, 0, size[0], size[1], 0));
            OpenImage atEnd(last.Finish());
            EXPECT_TRUE(ReadAt(atEnd, 1, buffer, bits).ok) << name;
            EXPECT_EQ(atEnd.record.frameCount, 2u) << name;
        }
    }
}

TEST(GifCompose, OffScreenImageEndsAnimation)
{
    for (bool right : {true, false}) {
        GifBuilder gif(4, 4, kFour);
        gif.Add(Solid(0, 0, 4, 4, 0));
        gif.Add(right ? Solid(1, 0, 4, 1, 1) : Solid(0, 1, 1, 4, 1));
        gif.Add(Solid(0, 0, 4, 4, 2));
        std::vector<uint8_t> file = gif.Finish();
        OpenImage image(file);
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(ReadAt(image, 0, buffer).ok);
        std::fill(buffer.begin(), buffer.end(), 0x33);
        Frame f = ReadAt(image, 1, buffer);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(image.record.frameCount, 2u);
        EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0x33), 64) << "nothing drawn";
        OpenImage counted(file);
        ASSERT_EQ(zelReadAnimatedImageInfo(&counted.record), 1u);
        EXPECT_EQ(counted.record.frameCount, 2u);
    }
}

TEST(GifCompose, UndersizedBufferIsRefused)
{
    std::vector<uint8_t> file = GifBuilder(5, 3, kFour).Add(Solid(0, 0, 5, 3, 1)).Finish();
    struct Case {
        int32_t stride;
        uint32_t bufferSize;
        bool ok;
    } cases[] = {
        {20, 60, true}, {20, 59, false}, {24, 60, false}, {24, 72, true},
        {8, 24, true},  {8, 23, false},  {16, 48, true},  {16, 47, false},
        {6, 18, false}, // 8 bits drawn at 6, but copied at the padded 8
        {6, 24, true},
    };
    for (const Case &c : cases) {
        OpenImage image(file);
        std::vector<uint8_t> buffer(c.bufferSize + 16, 0x44);
        std::vector<uint32_t> palette(256);
        zelImageFrame frame{};
        frame.pixels = buffer.data();
        frame.stride = c.stride;
        frame.bufferSize = c.bufferSize;
        frame.palette = palette.data();
        frame.paletteCapacity = 256;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame) == 1, c.ok) << c.stride << " " << c.bufferSize;
        EXPECT_EQ(std::count(buffer.begin() + c.bufferSize, buffer.end(), 0x44), 16);
    }
}

// The host shrinks the record while the decoder holds no handle (the stream
// failed while the frames were counted, so the reopen after counting found
// nothing); the next request reopens the file and draws the whole screen, so
// the buffer is checked against the screen of the file, not the record.
TEST(GifCompose, BufferIsCheckedAgainstTheScreenNotTheRecord)
{
    struct Case {
        const char *edit;
        uint32_t width;
        uint32_t height;
        int32_t stride;
        uint32_t bufferSize; // what the host computes from the edited record
    } cases[] = {
        {"height lowered", 6, 2, 24, 48},
        {"width lowered", 3, 4, 24, 48},
    };
    for (const Case &c : cases) {
        OpenImage image(TwoOverOne(1, 1));
        ASSERT_TRUE(image.ReadFrame());
        image.file.faults.readErrorFrom = image.file.readCalls;
        ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u) << c.edit;
        image.file.faults.readErrorFrom = -1;
        image.record.width = c.width;
        image.record.height = c.height;

        const uint32_t bufferSize = c.bufferSize;
        std::vector<uint8_t> buffer(bufferSize + 64, 0x44);
        zelImageFrame frame{};
        frame.pixels = buffer.data();
        frame.stride = c.stride;
        frame.bufferSize = bufferSize;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << c.edit;
        EXPECT_EQ(std::count(buffer.begin() + bufferSize, buffer.end(), 0x44), 64) << c.edit;
    }
}

// A rewind whose seek fails leaves the stream after the trailer, where a
// second GIF begins: whether its screen is larger or the same, none of it is
// drawn, since the position after the seek is not the file's start.
TEST(GifCompose, ReopenOnAnotherImageIsRefused)
{
    for (uint32_t width : {12u, 6u}) {
        std::vector<uint8_t> file = TwoOverOne(1, 1);
        const uint32_t height = width == 6 ? 4 : 8;
        std::vector<uint8_t> second = GifBuilder(width, height, kFour).Add(Solid(0, 0, width, height, 1)).Finish();
        file.insert(file.end(), second.begin(), second.end());
        OpenImage image(file);
        std::vector<uint8_t> last;
        ASSERT_TRUE(ReadAt(image, 2, last).ok);
        image.file.faults.seekFailAt = image.file.seekCalls;

        const uint32_t bufferSize = 6 * 4 * 4;
        std::vector<uint8_t> buffer(bufferSize + 64, 0x44);
        zelImageFrame frame{};
        frame.pixels = buffer.data();
        frame.stride = 6 * 4;
        frame.bufferSize = bufferSize;
        EXPECT_EQ(zelSetActiveFrame(&image.record, 0), 1u) << width;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << width;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x44), bufferSize + 64) << width;
    }
}

TEST(GifCompose, NegativeStrideIsRefused)
{
    OpenImage image(GifBuilder(4, 4, kFour).Add(Solid(0, 0, 4, 4, 1)).Finish());
    std::vector<uint8_t> buffer(64);
    zelImageFrame frame{};
    frame.pixels = buffer.data() + 48;
    frame.stride = -16;
    frame.bufferSize = 64;
    EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u);
}

TEST(GifCompose, PaletteDepthWithoutPaletteDrawsIndices)
{
    GifBuilder gif(4, 2, kFour);
    gif.Control(1, 2).Add(Solid(0, 0, 4, 2, 1)).Add(Solid(1, 1, 1, 1, 3));
    OpenImage image(gif.Finish());
    std::vector<uint8_t> buffer(8);
    zelImageFrame frame{};
    frame.pixels = buffer.data();
    frame.stride = 4;
    frame.bufferSize = 8;
    frame.paletteCapacity = 256; // but no palette buffer
    ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
    EXPECT_EQ(buffer[0], 1);
    zelSetActiveFrame(&image.record, 1);
    frame.stride = 4;
    ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
    EXPECT_EQ(buffer[5], 3);
    EXPECT_EQ(buffer[0], 1);
}

TEST(GifCompose, RestoreToBackgroundUsesTheKeyBelow32Bits)
{
    // Frame 0 with transparent index 3 and disposal 2: at 8 bits its
    // rectangle becomes index 3, at 24 bits black.
    GifBuilder gif(8, 2, kFour);
    gif.Control(1, 3).Add(Solid(0, 0, 8, 2, 0));
    gif.Control(2, 3).Add(Solid(0, 0, 4, 2, 1));
    gif.Control(1, 3).Add(Solid(7, 1, 1, 1, 2));
    std::vector<uint8_t> file = gif.Finish();
    std::vector<uint8_t> buffer;
    OpenImage palette(file);
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(ReadAt(palette, i, buffer, 8).ok);
    Frame p = ReadAt(palette, 2, buffer, 8);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.pixels[0], 3);
    EXPECT_EQ(p.pixels[5], 0);
    EXPECT_EQ(p.pixels[8 + 7], 2);
    EXPECT_EQ(p.palette[3], 0u);

    OpenImage colour(file);
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(ReadAt(colour, i, buffer, 24).ok);
    Frame c = ReadAt(colour, 2, buffer, 24);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(std::vector<uint8_t>(c.pixels.begin(), c.pixels.begin() + 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(c.pixels.begin() + 15, c.pixels.begin() + 18),
              (std::vector<uint8_t>{0, 0, 0xFF}));
}

TEST(GifCompose, PaletteOpenThenDrawMatchesColourOpen)
{
    // The format query of the open leaves frame 0's descriptor pending; the
    // frames that follow are the same as after a plain open.
    GifBuilder gif(6, 4, kFour);
    gif.Control(1, 2).Add(Solid(0, 0, 6, 4, 1));
    gif.Control(2).Add(Solid(1, 1, 3, 2, 0));
    gif.Add(Solid(2, 0, 2, 4, 3));
    std::vector<uint8_t> file = gif.Finish();
    OpenImage palette(file, false);
    OpenImage colour(file, true);
    ASSERT_TRUE(palette.ok() && colour.ok());
    EXPECT_EQ(palette.record.paletteSize, 4u);
    std::vector<uint8_t> a, b;
    for (uint32_t i = 0; i < 3; ++i) {
        Frame fa = ReadAt(palette, i, a);
        Frame fb = ReadAt(colour, i, b);
        ASSERT_TRUE(fa.ok && fb.ok);
        EXPECT_EQ(fa.pixels, fb.pixels) << i;
    }
}

TEST(GifCompose, AQueryEndsTheUseOfTheLastDrawingBuffer)
{
    // Frame 0 into A; a query for frame 2; A is released, as the host may once
    // the query has returned. Going back to frame 1 into B must not read A.
    GifBuilder gif(4, 4, kFour);
    gif.Control(1).Add(Solid(0, 0, 4, 4, 0));
    gif.Control(4).Add(Solid(0, 0, 2, 2, 1));
    gif.Add(Solid(3, 3, 1, 1, 2));
    OpenImage image(gif.Finish());
    auto a = std::make_unique<std::vector<uint8_t>>();
    ASSERT_TRUE(ReadAt(image, 0, *a).ok);
    zelSetActiveFrame(&image.record, 2);
    zelImageFrame query{};
    query.stride = 8;
    ASSERT_EQ(zelReadImageFrame(&image.record, &query), 1u);
    a.reset();
    std::vector<uint8_t> b;
    Frame one = ReadAt(image, 1, b);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(Pixel32(one, 0, 0), kGreen);
    EXPECT_EQ(Pixel32(one, 3, 3), kRed);
}

TEST(GifCompose, OnlyTheLastDrawingBufferIsRead)
{
    // Frame 0 into buffer A; frame 0 again into B (nothing drawn); A is then
    // released, as the host may. Frame 1 into C must not read A.
    GifBuilder gif(4, 4, kFour);
    gif.Control(1).Add(Solid(0, 0, 4, 4, 0));
    gif.Control(4).Add(Solid(0, 0, 2, 2, 1));
    gif.Add(Solid(3, 3, 2, 2, 2));
    OpenImage image(gif.Finish());
    auto a = std::make_unique<std::vector<uint8_t>>();
    std::vector<uint8_t> b, c;
    ASSERT_TRUE(ReadAt(image, 0, *a).ok);
    ASSERT_TRUE(ReadAt(image, 0, b).ok);
    a.reset();
    Frame one = ReadAt(image, 1, c);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(Pixel32(one, 0, 0), kGreen);
    EXPECT_EQ(Pixel32(one, 3, 3), kRed);
}

// Host memory that can be taken away: an access after Revoke crashes.
class RevocablePages {
public:
    explicit RevocablePages(size_t bytes)
        : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), span_((bytes + page_ - 1) / page_ * page_ + page_)
    {
        void *region = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t *>(region);
    }
    ~RevocablePages() { munmap(base_, span_); }
    RevocablePages(const RevocablePages &) = delete;
    RevocablePages &operator=(const RevocablePages &) = delete;

    // `keep` bytes that stay readable, ending at a page boundary; what
    // follows them is revoked.
    uint8_t *Start(size_t keep) const { return base_ + page_ - keep; }
    bool Revoke() const { return mprotect(base_ + page_, span_ - page_, PROT_NONE) == 0; }
    bool RevokeAll() const { return mprotect(base_, span_, PROT_NONE) == 0; }

private:
    size_t page_;
    size_t span_;
    uint8_t *base_;
};

TEST(GifCompose, AReusedBufferIsReadOnlyWithinItsLatestRequest)
{
    GifBuilder gif(64, 64, kFour);
    gif.Control(1).Add(Solid(0, 0, 64, 64, 0));
    gif.Control(4).Add(Solid(0, 0, 8, 8, 1));
    gif.Add(Solid(63, 63, 1, 1, 2));
    std::vector<uint8_t> file = gif.Finish();

    // Frame 0 at 32 bits into P, again into P announced as 64 x 64 bytes at
    // 8 bits, then frame 1 into Q: nothing of P past those 4,096 bytes is read.
    {
        OpenImage image(file);
        RevocablePages pages(16384);
        uint8_t *p = pages.Start(4096);
        std::vector<uint32_t> palette(256);
        zelImageFrame frame{};
        frame.pixels = p;
        frame.stride = 256;
        frame.bufferSize = 16384;
        ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
        frame = {};
        frame.pixels = p;
        frame.stride = 64;
        frame.bufferSize = 4096;
        frame.palette = palette.data();
        frame.paletteCapacity = 256;
        ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
        ASSERT_TRUE(pages.Revoke());
        std::vector<uint8_t> q;
        EXPECT_TRUE(ReadAt(image, 1, q).ok);
    }
    // At 8 bits the same pixels handed back with another palette: the first
    // palette is no longer read.
    {
        OpenImage image(file);
        RevocablePages first(1024);
        auto *palette = reinterpret_cast<uint32_t *>(first.Start(1024));
        std::vector<uint8_t> pixels(4096);
        std::vector<uint32_t> second(256);
        for (uint32_t *list : {palette, second.data()}) {
            zelImageFrame frame{};
            frame.pixels = pixels.data();
            frame.stride = 64;
            frame.bufferSize = 4096;
            frame.palette = list;
            frame.paletteCapacity = 256;
            ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
        }
        ASSERT_TRUE(first.RevokeAll());
        std::vector<uint8_t> q;
        EXPECT_TRUE(ReadAt(image, 1, q, 8).ok);
    }
}

// Each frame is the composition alone: nothing the host's buffer held before
// the call shows through, at any depth, whatever disposals, keys, local maps
// and interlacing came before, on canvases of every depth.
TEST(GifCompose, FramesDoNotDependOnWhatTheBufferHeld)
{
    const Colors six = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x404040};
    GifBuilder gif(13, 9, six);
    gif.Control(1, 3).Add(Solid(0, 0, 13, 9, 1));
    gif.Control(1, 0).Add(LocalMapImage());
    gif.Control(2, 3).Add(Solid(4, 2, 4, 4, 0));
    gif.Control(3, 3).Add(HolesImage());
    gif.Control(4, 5).Add(LacedImage(6));
    gif.Control(0).Add(Solid(9, 6, 3, 3, 1));
    gif.Control(2).Add(Solid(0, 7, 2, 2, 4));
    gif.Control(1).Add(Solid(12, 0, 1, 9, 5));
    const std::vector<uint8_t> file = gif.Finish();
    // One depth throughout, and depths falling and rising between frames. A
    // rise reads the earlier frames back from the host's buffers; the host
    // refills its one palette array before every request.
    const std::vector<std::vector<uint32_t>> orders = {{8},       {24},    {32},       {32, 24, 8}, {32, 8},
                                                       {24, 8},   {8, 32}, {8, 24, 32}, {8, 24},    {24, 32}};
    for (const auto &depths : orders) {
        const auto zeros = FramesOverFill(file, depths, 0x00);
        ASSERT_EQ(zeros.size(), 8u) << depths[0] << " of " << depths.size();
        for (uint8_t fill : {uint8_t{0xA5}, uint8_t{0xFF}})
            EXPECT_EQ(FramesOverFill(file, depths, fill), zeros) << depths[0] << " of " << depths.size();
    }
}
