/*
 * Exercises the Exif orientation lookup at two levels. The first tests feed hand-built APP1
 * payloads to FindExifOrientation through Search, where 0 stands for no usable orientation;
 * damaged ones are made from a good payload with Cut and Patched. The later tests put such
 * payloads into real JPEG files and run the whole decoder, which should report the orientation and
 * the turned size in jpegDetails while width, height and pixels stay as stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "JpegFixtures.h"
#include "jpeg/ExifOrientation.h"

using namespace jpegtest;

namespace {

// The search over a segment held in a buffer of exactly its size, so the
// sanitizer build sees any read beyond it.
uint32_t Search(const std::vector<uint8_t> &segment)
{
    // Cut shortens with resize(), which keeps the old capacity, so a read past the end of that
    // vector could still hit allocated memory. An empty segment goes in as a null pointer with
    // size 0.
    std::vector<uint8_t> exact(segment);
    exact.shrink_to_fit();
    return zel::FindExifOrientation(exact.empty() ? nullptr : exact.data(),
                                    static_cast<uint32_t>(exact.size()));
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t size)
{
    v.resize(size);
    return v;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> v, size_t at, std::vector<uint8_t> bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        v[at + i] = bytes[i];
    return v;
}

// An entry with another tag, put first so that the search has to step over it.
const IfdEntry kMake = {0x010F, 2, 4, 0x4142};

TEST(JpegExif, SearchOverIfd0InBothByteOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        for (uint16_t value : {1, 2, 5, 6, 8})
            EXPECT_EQ(Search(ExifPayload(big, {kMake, {kOrientation, 3, 1, value}})), value);
        EXPECT_EQ(Search(ExifPayload(big, {{kOrientation, 3, 1, 0}})), 0u);
        EXPECT_EQ(Search(ExifPayload(big, {{kOrientation, 3, 1, 9}})), 0u);
        // 0x0600 is 6 with its bytes swapped, so a reader that ignored the byte order would answer
        // 6.
        EXPECT_EQ(Search(ExifPayload(big, {{kOrientation, 3, 1, 0x0600}})), 0u);
        // Type and count play no part; the first Orientation entry counts.
        EXPECT_EQ(Search(ExifPayload(big, {{kOrientation, 4, 7, 3}, {kOrientation, 3, 1, 6}})), 3u);
        EXPECT_EQ(Search(ExifPayload(big, {kMake})), 0u);
        EXPECT_EQ(Search(ExifPayload(big, {})), 0u);
        // IFD0 further into the block.
        EXPECT_EQ(Search(ExifPayload(big, {kMake, {kOrientation, 3, 1, 7}}, 40)), 7u);
    }
}

TEST(JpegExif, MalformedSegmentsGiveNothing)
{
    // Layout of the 44 bytes: identifier at 0, byte order at 6, magic at 8, IFD offset at 10,
    // entry count at 14, entries at 16 and 28, next-IFD offset at 40.
    const std::vector<uint8_t> good = ExifPayload(false, {kMake, {kOrientation, 3, 1, 6}});
    ASSERT_EQ(Search(good), 6u);
    // Entry 1 starts at segment offset 6 + 8 + 2 + 12 = 28; its value field at 36.
    struct Case {
        const char *name;
        std::vector<uint8_t> segment;
        uint32_t expected;
    } const cases[] = {
        {"empty", {}, 0},
        {"14 bytes", Cut(good, 14), 0},
        {"not Exif", Patched(good, 0, {'E', 'x', 'i', 'g'}), 0},
        {"no zero pair", Patched(good, 5, {1}), 0},
        {"byte order IM", Patched(good, 6, {'I', 'M'}), 0},
        {"magic 43", Patched(good, 8, {43}), 0},
        {"IFD offset 7", Patched(good, 10, {7}), 0},
        {"IFD offset beyond", Patched(good, 10, {0xF0, 0x00, 0x00, 0x00}), 0},
        {"IFD offset wrapping 32 bits", Patched(good, 10, {0xF8, 0xFF, 0xFF, 0xFF}), 0},
        {"entry count beyond", Patched(Cut(good, 40), 14, {0xFF, 0xFF}), 6},
        {"entry count past the entries", Patched(Cut(good, 40), 14, {0x01, 0x00}), 0},
        {"orientation entry cut in its head", Cut(good, 33), 0},
        {"value field beyond the segment", Cut(good, 37), 0},
        {"value field just inside", Cut(good, 38), 6},
    };
    // In the wrapping case 0xFFFFFFF8 plus the 6 identifier bytes and the 2 of the count is 2^32,
    // which is 0 in 32 bits and would pass a plain bounds check. A count of 65535 still reaches
    // entry 1, while a count of 1 hides it. Cut at 37 the value has lost its second byte; at 38
    // both are there.
    for (const Case &c : cases)
        EXPECT_EQ(Search(c.segment), c.expected) << c.name;

    // A huge entry count over a short IFD stops at the end of the data.
    std::vector<uint8_t> flood = Patched(ExifPayload(true, {kMake, kMake}), 14, {0xFF, 0xFF});
    EXPECT_EQ(Search(flood), 0u);
}

// Empty details mean that jpegDetails must be null, not that it holds zeros.
struct ReportCase {
    const char *name;
    std::vector<uint8_t> file;
    std::optional<zelJpegDetails> details;
};

TEST(JpegExif, OrientationReportedWithTheOrientedSize)
{
    Fixture f;
    f.input = JCS_GRAYSCALE;
    f.components = 1;
    f.stored = JCS_GRAYSCALE;
    f.width = 640;
    f.height = 480;
    const std::vector<uint8_t> plain = Compress(f);
    const std::vector<uint8_t> xmp = [] {
        zeltest::Bytes b;
        b.text("http://ns.adobe.com/xap/1.0/").u8(0).text("<x:xmpmeta/>");
        return std::vector<uint8_t>(b);
    }();
    const std::vector<uint8_t> exif6 = ExifPayload(false, {kMake, {kOrientation, 3, 1, 6}});
    // Orientations 5 to 8 swap the sides, so 640 x 480 becomes 480 x 640; 1 to 4 keep them. The
    // outermost InsertAfterSoi call comes first in the file, and with XMP there the Exif segment
    // behind it is not used.
    const ReportCase cases[] = {
        {"none", plain, std::nullopt},
        {"II 6", WithOrientation(plain, false, 6), zelJpegDetails{6, 480, 640}},
        {"MM 6", WithOrientation(plain, true, 6), zelJpegDetails{6, 480, 640}},
        {"II 1", WithOrientation(plain, false, 1), zelJpegDetails{1, 640, 480}},
        {"MM 4", WithOrientation(plain, true, 4), zelJpegDetails{4, 640, 480}},
        {"MM 5", WithOrientation(plain, true, 5), zelJpegDetails{5, 480, 640}},
        {"II 8", WithOrientation(plain, false, 8), zelJpegDetails{8, 480, 640}},
        {"II 0", WithOrientation(plain, false, 0), std::nullopt},
        {"MM 9", WithOrientation(plain, true, 9), std::nullopt},
        {"XMP first", InsertAfterSoi(InsertAfterSoi(plain, 0xE1, exif6), 0xE1, xmp), std::nullopt},
        {"EXIF before XMP", InsertAfterSoi(InsertAfterSoi(plain, 0xE1, xmp), 0xE1, exif6),
         zelJpegDetails{6, 480, 640}},
        {"after other markers", InsertAfterSoi(WithOrientation(plain, true, 3), 0xE2, {1, 2, 3}),
         zelJpegDetails{3, 640, 480}},
        {"value beyond the segment", InsertAfterSoi(plain, 0xE1, Cut(exif6, 37)), std::nullopt},
    };
    // One reference serves every case, as the added segments leave the coded image data alone.
    const Reference expected = ReferenceDecode(plain);
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded got = Decode(c.file);
        ASSERT_TRUE(got.info);
        EXPECT_EQ(got.width, 640u);
        EXPECT_EQ(got.height, 480u);
        ASSERT_EQ(got.details.has_value(), c.details.has_value());
        if (c.details) {
            EXPECT_EQ(got.details->orientation, c.details->orientation);
            EXPECT_EQ(got.details->orientedWidth, c.details->orientedWidth);
            EXPECT_EQ(got.details->orientedHeight, c.details->orientedHeight);
        }
        // The pixels are never turned.
        EXPECT_TRUE(got.frame);
        EXPECT_TRUE(got.pixels == expected.pixels);
    }
}

TEST(JpegExif, ScaledImageReportsTheScaledOrientedSize)
{
    Fixture f;
    f.width = 100;
    f.height = 75;
    DecodeOptions half;
    half.scale = true;
    half.scaleNum = 1;
    half.scaleDenom = 2;
    Decoded got = Decode(WithOrientation(Compress(f), false, 6), half);
    ASSERT_TRUE(got.info);
    // Half of 75 is 37.5 and is rounded up to 38; orientation 6 then swaps 50 x 38 into 38 x 50.
    EXPECT_EQ(got.width, 50u);
    EXPECT_EQ(got.height, 38u);
    ASSERT_TRUE(got.details.has_value());
    EXPECT_EQ(got.details->orientation, 6u);
    EXPECT_EQ(got.details->orientedWidth, 38u);
    EXPECT_EQ(got.details->orientedHeight, 50u);
}

} // namespace
