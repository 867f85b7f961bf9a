// A stream that does not answer the same way each time the same bytes are
// read: going back to another frame reads the file again, and the decoder
// reads the header the type probe read. The host's other misdeeds are tried
// for every format in tests/robustness/host_contract_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ApngBuilder.h"
#include "Decode.h"
#include "PngTestImages.h"
#include "zelImage.h"

using zeltest::ApngBuilder;
using zeltest::Solid;

namespace {

constexpr uint8_t kFill = 0x5A;

std::vector<uint8_t> StillPng(uint32_t width, uint32_t height)
{
    return zeltest::RandomImage(width, height, 6, 8, false, width * 31 + height).File();
}

bool Untouched(const std::vector<uint8_t> &bytes, size_t from)
{
    return std::all_of(bytes.begin() + static_cast<long>(from), bytes.end(),
                       [](uint8_t v) { return v == kFill; });
}

} // namespace

// Going back decodes the file again from the stream. A stream that then
// serves a larger image (the host broke its promise to keep it unchanged)
// makes the read fail instead of writing the larger image.
TEST(PngHostContract, AReopenedStreamMustServeTheImageOfTheHeader)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        uint32_t firstIndex;
        uint32_t secondIndex;
    } cases[] = {
        {"still", StillPng(8, 8), StillPng(32, 32), 0, 1},
        {"animation", zeltest::ThreeFrameApng(), ApngBuilder(16, 16)
                                            .Actl(3)
                                            .Fctl({16, 16, 0, 0, 1, 10, 0, 0})
                                            .Idat(Solid(16, 16, 0xFF00FF00))
                                            .Frame({2, 2, 0, 0, 1, 10, 0, 0}, Solid(2, 2, ~0u))
                                            .Frame({2, 2, 0, 0, 1, 10, 0, 0}, Solid(2, 2, ~0u))
                                            .Iend(),
         2, 0},
    };
    for (Case &c : cases) {
        zeltest::OpenImage image(c.first);
        ASSERT_TRUE(image.ok()) << c.name;
        const size_t hostSize = size_t(image.record.width) * image.record.height * 4;
        std::vector<uint8_t> buffer(32 * 32 * 4 + 64, kFill);
        zelImageFrame frame = {};
        frame.pixels = buffer.data();
        frame.stride = static_cast<int32_t>(image.record.width * 4);
        zelSetActiveFrame(&image.record, c.firstIndex);
        ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << c.name;
        std::fill(buffer.begin(), buffer.end(), kFill);
        image.file.bytes = c.second;
        zelSetActiveFrame(&image.record, c.secondIndex);
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << c.name;
        EXPECT_TRUE(Untouched(buffer, hostSize)) << c.name;
    }
}

// The type probe and the decoder read the same header. A read that fails
// only while the probe runs makes an animation look still, and the host then
// sizes a still image's buffer from its stride: whatever the decoder finds
// when it reads the header again, what it delivers follows the type the host
// was told.
TEST(PngHostContract, TheDecoderPlaysTheTypeTheHostWasTold)
{
    const std::vector<uint8_t> file = zeltest::ThreeFrameApng();
    for (int64_t call = 0; call < 16; ++call) {
        zeltest::MemoryStream stream(file);
        stream.faults.shortReadAt = call;
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        if (zelReadImageInfo(&record) == 1 && record.imageType == zelImageTypePng) {
            // A quarter of the row, with no size given: a still image refuses it.
            const int32_t stride = static_cast<int32_t>(record.width);
            const size_t rows = static_cast<size_t>(stride) * record.height;
            std::vector<uint8_t> buffer(rows + 64, kFill);
            zelImageFrame frame = {};
            frame.pixels = buffer.data();
            frame.stride = stride;
            zelReadImageFrame(&record, &frame);
            EXPECT_TRUE(Untouched(buffer, rows)) << "short read at call " << call;
        }
        zelDestroyDecoder(&record);
    }
}

// The details record is the library's: destroying the decoder releases its
// own whatever the host left in the field, a copy of its own (which must not
// be freed) or nothing (which must not leak the library's).
TEST(PngHostContract, DestroyReleasesTheLibrarysDetailsWhateverTheFieldHolds)
{
    for (bool clear : {false, true}) {
        for (const std::vector<uint8_t> &file : {StillPng(4, 4), zeltest::ThreeFrameApng()}) {
            zeltest::OpenImage image(file);
            ASSERT_TRUE(image.ok());
            ASSERT_NE(image.record.pngDetails, nullptr);
            zelPngDetails hostCopy = *image.record.pngDetails;
            image.record.pngDetails = clear ? nullptr : &hostCopy;
            zelDestroyDecoder(&image.record);
            EXPECT_EQ(image.record.pngDetails, nullptr);
        }
    }
}
