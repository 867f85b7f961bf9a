#include <gtest/gtest.h>

#include "JpegFixtures.h"

namespace {

// Repeats the file's last scan (header and data) `copies` times before EOI;
// the library only warns about such a progression.
std::vector<uint8_t> WithRepeatedLastScan(const std::vector<uint8_t> &jpeg, int copies)
{
    size_t lastScan = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            lastScan = i;
    const size_t end = jpeg.size() - 2; // the EOI marker
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + end);
    for (int i = 0; i < copies; ++i)
        out.insert(out.end(), jpeg.begin() + lastScan, jpeg.begin() + end);
    out.insert(out.end(), jpeg.begin() + end, jpeg.end());
    return out;
}

} // namespace

TEST(JpegScanLimit, RepeatedScansAreBoundedAndFewStillDecode)
{
    jpegtest::Fixture fixture;
    fixture.progressive = true;
    const std::vector<uint8_t> file = jpegtest::Compress(fixture);
    ASSERT_EQ(file[file.size() - 1], 0xD9);

    const jpegtest::Decoded some = jpegtest::Decode(WithRepeatedLastScan(file, 50));
    EXPECT_TRUE(some.info);
    EXPECT_TRUE(some.frame);

    const jpegtest::Decoded flood = jpegtest::Decode(WithRepeatedLastScan(file, 600));
    EXPECT_TRUE(flood.info);
    EXPECT_FALSE(flood.frame);
}
