/*
 * Encodes a small image in each of three formats, then reads it back with unusable strides. Each
 * frame read must return 0 and leave the caller's buffer as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Decode.h"
#include "MemoryStream.h"
#include "zelImage.h"

namespace {

std::vector<uint8_t> Encode(zelEncodeFormat format)
{
    // Eight rows of 8 pixels at 4 bytes each, which gives the stride of 32 set below.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0x80);
    zeltest::MemoryStream out;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = out.stream();
    encoder.format = format;
    encoder.width = 8;
    encoder.height = 8;
    encoder.pixels = pixels.data();
    encoder.stride = 32;
    EXPECT_EQ(zelWriteImageFrame(&encoder), 1u);
    return out.bytes;
}

} // namespace

// Rows land at pixels + r * stride: a stride that cannot hold a row would
// make them overlap or run before the buffer, so the frame read refuses it.
TEST(DecoderStrides, NegativeAndShortStridesAreRefusedUntouched)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"bmp", Encode(zelEncodeBmp)},
        {"png", Encode(zelEncodePng)},
        {"jpeg", Encode(zelEncodeJpeg)},
    };
    for (Case &c : cases) {
        // A row needs 32 bytes: 31 is one short, 0 stacks all rows, and -32 is large enough but
        // runs upwards.
        for (int32_t stride : {-32, 31, 0}) {
            zeltest::OpenImage image(c.file);
            ASSERT_TRUE(image.ok()) << c.name;
            const uint32_t rows = image.record.height;
            std::vector<uint8_t> buffer(static_cast<size_t>(rows) * 64, 0x5A);
            zelImageFrame frame = {};
            frame.stride = stride;
            // For -32 the pointer starts at the last row, 7 x 32 = 224, so every row would fit and
            // only the sign can be refused.
            frame.pixels = stride < 0 ? buffer.data() + (rows - 1) * 32u : buffer.data();
            frame.bufferSize = static_cast<uint32_t>(buffer.size());
            EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << c.name << " stride " << stride;
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), static_cast<long>(buffer.size()))
                << c.name << " stride " << stride;
        }
    }
}
