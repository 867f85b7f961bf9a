// A stream that does not answer the same way each time the same bytes are
// read: going back to another frame reads the file again, and the decoder
// reads the header the type probe read. The host's other misdeeds are tried
// for every format in tests/robustness/HostContract_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ApngBuilder.h"
#include "Decode.h"
#include "PngTestImages.h"
#include "core/ImageDecoder.h"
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
// serves another image (the host broke its promise to keep it unchanged),
// larger or of another kind, makes the read fail instead of writing it.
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
        // Same size, depth and frame count, but the frame goes as one block
        // that the stride does not place.
        {"still, then a one-frame animation", StillPng(8, 8),
         ApngBuilder(8, 8).Actl(1).Idat(Solid(8, 8, ~0u)).Frame({8, 8}, Solid(8, 8, ~0u)).Iend(), 0, 1},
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

// A one-frame animation whose frame data is damaged (its CRC, the file cut
// right after it), followed on the stream by a still image of the same size,
// and a host whose seek back to the start fails. Whatever the reads answer,
// nothing lands outside the host's 256 bytes, at any stride (the
// animation's canvas goes as one block).
TEST(PngHostContract, NoReadAfterDamageWritesPastTheBuffer)
{
    ApngBuilder b(8, 8);
    b.Actl(1).Idat(Solid(8, 8, 0xFFFF0000)).Frame({8, 8}, Solid(8, 8, 0xFF00FF00));
    std::vector<uint8_t> file = b.png.file.data;
    file.back() ^= 1;
    const std::vector<uint8_t> still = StillPng(8, 8);
    file.insert(file.end(), still.begin(), still.end());
    for (int32_t stride : {32, 64, -32}) {
        zeltest::OpenImage image(file);
        ASSERT_TRUE(image.ok());
        ASSERT_EQ(image.record.imageType, zelImageTypeApng);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[256]);
        zelImageFrame frame = {};
        frame.pixels = buffer.get();
        frame.stride = stride;
        frame.bufferSize = 256;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << stride;
        image.file.faults.seekFailAt = image.file.seekCalls;
        const uint32_t second = zelReadImageFrame(&image.record, &frame);
        EXPECT_TRUE(second == 0 || second == 1) << stride;
    }
}

// Going back decodes the file again from its start; a seek back that the
// host does not carry out must not reopen whatever follows on the stream.
// After the failed reopening the decoder has nothing left to read from,
// even when the host calls its record Ready again.
TEST(PngHostContract, AFailedSeekBackEndsTheDecoder)
{
    std::vector<uint8_t> file = zeltest::ThreeFrameApng();
    const std::vector<uint8_t> tail = zeltest::ThreeFrameApng();
    file.insert(file.end(), tail.begin(), tail.end());
    zeltest::OpenImage image(file);
    ASSERT_TRUE(image.ok());
    std::vector<uint8_t> buffer(4 * 4 * 4, kFill);
    zelImageFrame frame = {};
    frame.pixels = buffer.data();
    frame.stride = 16;
    zelSetActiveFrame(&image.record, 2);
    ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u);
    std::fill(buffer.begin(), buffer.end(), kFill);
    image.file.faults.seekFailAt = image.file.seekCalls;
    zelSetActiveFrame(&image.record, 0);
    EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u);
    EXPECT_TRUE(Untouched(buffer, 0));
    image.record.state = zelDecoderStateReady;
    EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u);
    EXPECT_TRUE(Untouched(buffer, 0));
    // The decoder itself refuses too, whatever keeps the front end from
    // calling it.
    zel::ImageDecoder *decoder = zel::DecoderOf(&image.record);
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(decoder->ReadImageFrame(&image.record, &frame));
    EXPECT_TRUE(Untouched(buffer, 0));
}
