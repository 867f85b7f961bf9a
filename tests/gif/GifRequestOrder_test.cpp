#include <gtest/gtest.h>

#include "GifFixtures.h"

using namespace giftest;
using zeltest::OpenImage;

namespace {

const Colors kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

} // namespace

// Disposal 4 restores from a copy of the buffer handed over for frame 0,
// taken when frame 1 is asked for. Handed back at another depth, that buffer
// no longer holds frame 0 as the decoder reads it: no copy is taken, and the
// frame after the disposal-4 frame keeps what that frame drew.
TEST(GifRequestOrder, FirstFrameCopyNeedsItsBufferAtTheSameDepth)
{
    // Frame 0 red, frame 1 green over the top half, frame 2 blue over the
    // left half with disposal 4, frame 3 one white pixel.
    GifBuilder gif(4, 4, kFour);
    gif.Control(1).Add(Solid(0, 0, 4, 4, 0));
    gif.Control(1).Add(Solid(0, 0, 4, 2, 1));
    gif.Control(4).Add(Solid(0, 0, 2, 4, 2));
    gif.Control(1).Add(Solid(3, 3, 1, 1, 3));
    const std::vector<uint8_t> file = gif.Finish();
    for (uint32_t firstBits : {32u, 24u, 8u}) {
        SCOPED_TRACE(firstBits);
        OpenImage image(file);
        std::vector<uint8_t> buffer; // one block, large enough for every depth
        ASSERT_TRUE(ReadFrameAt(image, 0, buffer, firstBits).ok);
        for (uint32_t i = 1; i < 3; ++i)
            ASSERT_TRUE(ReadFrameAt(image, i, buffer).ok);
        Frame last = ReadFrameAt(image, 3, buffer);
        ASSERT_TRUE(last.ok);
        EXPECT_EQ(Pixel32(last, 0, 3), firstBits == 32 ? kRed : kBlue);
    }
}
