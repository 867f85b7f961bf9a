#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "BmpBuilder.h"
#include "Decode.h"

using bmptest::BmpBuilder;
using bmptest::BmpRead;
using bmptest::BmpReadOptions;
using bmptest::kFill;
using bmptest::kOpaque;
using bmptest::ReadBmp;

namespace {

constexpr int U = -1; // a pixel the stream never writes

uint32_t Colour8(int index) { return kOpaque | static_cast<uint32_t>(index) * 0x010101u; }
uint32_t Colour4(int index) { return kOpaque | static_cast<uint32_t>(index) * 0x111111u; }

std::vector<uint32_t> Palette(int count, uint32_t (*colour)(int))
{
    std::vector<uint32_t> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(colour(i) & 0xFFFFFF);
    return entries;
}

std::vector<uint8_t> Rle8(int32_t width, int32_t height, std::vector<uint8_t> codes)
{
    return BmpBuilder().Size(width, height).Bits(8).Compression(1).Palette(Palette(256, Colour8)).Pixels(codes).Build();
}

std::vector<uint8_t> Rle4(int32_t width, int32_t height, std::vector<uint8_t> codes)
{
    return BmpBuilder().Size(width, height).Bits(4).Compression(2).Palette(Palette(16, Colour4)).Pixels(codes).Build();
}

// Compares a decoded buffer with rows of palette indices (U: untouched).
void ExpectRows(const BmpRead &r, const std::vector<std::vector<int>> &rows, uint32_t (*colour)(int))
{
    ASSERT_TRUE(r.read);
    EXPECT_TRUE(r.guardIntact);
    ASSERT_EQ(r.height, rows.size());
    for (uint32_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(r.width, rows[y].size());
        for (uint32_t x = 0; x < rows[y].size(); ++x) {
            uint32_t expected = rows[y][x] == U ? kFill : colour(rows[y][x]);
            EXPECT_EQ(r.At(x, y), expected) << "pixel " << x << ", " << y;
        }
    }
}

// An independent encoder for the sweep below: random runs, absolute runs and
// early line ends over a random image, with the rows it expects.
struct RandomRle {
    std::vector<uint8_t> codes;
    std::vector<std::vector<int>> rows;
};

RandomRle MakeRandomRle(bool rle4, int width, int height, uint32_t seed)
{
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int colours = rle4 ? 16 : 256;
    RandomRle out;
    out.rows.assign(height, std::vector<int>(width, U));
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x < width) {
            int left = width - x;
            int kind = pick(0, 9);
            if (kind == 0)
                break; // early end of line: the rest of the row is skipped
            if (kind < 5 || left < 3) {
                int n = pick(1, std::min(left, 255));
                int a = pick(0, colours - 1);
                int b = rle4 ? pick(0, 15) : a;
                out.codes.push_back(static_cast<uint8_t>(n));
                out.codes.push_back(static_cast<uint8_t>(rle4 ? a << 4 | b : a));
                for (int i = 0; i < n; ++i)
                    out.rows[y][x + i] = (i % 2 == 0) ? a : b;
                x += n;
            } else {
                int n = pick(3, std::min(left, 255));
                out.codes.push_back(0);
                out.codes.push_back(static_cast<uint8_t>(n));
                std::vector<int> indices;
                for (int i = 0; i < n; ++i)
                    indices.push_back(pick(0, colours - 1));
                size_t before = out.codes.size();
                if (rle4) {
                    for (int i = 0; i < n; i += 2)
                        out.codes.push_back(static_cast<uint8_t>(indices[i] << 4 | (i + 1 < n ? indices[i + 1] : 0)));
                } else {
                    for (int index : indices)
                        out.codes.push_back(static_cast<uint8_t>(index));
                }
                if ((out.codes.size() - before) % 2 != 0)
                    out.codes.push_back(0);
                for (int i = 0; i < n; ++i)
                    out.rows[y][x + i] = indices[i];
                x += n;
            }
        }
        out.codes.push_back(0);
        out.codes.push_back(0);
    }
    out.codes.push_back(0);
    out.codes.push_back(1);
    return out;
}

} // namespace

TEST(BmpRle8, RunsAbsoluteDeltaLineAndBitmapEnds)
{
    std::vector<uint8_t> codes = {
        0x03, 0x05,                         // run of 3 x index 5
        0x00, 0x03, 0x07, 0x08, 0x09, 0x00, // absolute 7, 8, 9 and a padding byte
        0x00, 0x00,                         // end of line
        0x00, 0x02, 0x02, 0x01,             // delta: 2 right, 1 down (row 1 skipped)
        0x02, 0x04,                         // run of 2 x index 4
        0x00, 0x00,                         // early end of line
        0x08, 0x01,                         // run of 8 past the right edge: cut to 6
        0x00, 0x01,                         // end of bitmap
        0x03, 0x09,                         // never read
    };
    ExpectRows(ReadBmp(Rle8(6, -5, codes)),
               {{5, 5, 5, 7, 8, 9}, {U, U, U, U, U, U}, {U, U, 4, 4, U, U}, {1, 1, 1, 1, 1, 1}, {U, U, U, U, U, U}},
               Colour8);
}

TEST(BmpRle8, AbsoluteRunsAlignOnWords)
{
    std::vector<uint8_t> codes = {
        0x00, 0x04, 1, 2, 3, 4, // even count: no padding
        0x00, 0x03, 5, 6, 7, 0, // odd count: one padding byte
        0x00, 0x06, 8, 9, 10, 11, 12, 13,
        0x01, 0x0E,             // a run right after
        0x00, 0x01,
    };
    ExpectRows(ReadBmp(Rle8(14, -1, codes)), {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}, Colour8);
}

TEST(BmpRle8, BottomUpCodesAreFlipped)
{
    ExpectRows(ReadBmp(Rle8(2, 2, {0x02, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01})), {{2, 2}, {1, 1}}, Colour8);
}

TEST(BmpRle8, StreamWithoutEndOfBitmapEndsWithTheData)
{
    ExpectRows(ReadBmp(Rle8(3, -2, {0x03, 0x07, 0x00, 0x00, 0x01, 0x02})), {{7, 7, 7}, {2, U, U}}, Colour8);
    // an absolute run that the file cuts short keeps the pixels it delivered
    ExpectRows(ReadBmp(Rle8(4, -1, {0x00, 0x04, 0x03, 0x04})), {{3, 4, U, U}}, Colour8);
    // no pixel data at all
    ExpectRows(ReadBmp(Rle8(2, -1, {})), {{U, U}}, Colour8);
}

TEST(BmpRle8, EndOfLineOrDeltaBelowTheLastRowEnds)
{
    ExpectRows(ReadBmp(Rle8(2, -1, {0x01, 0x01, 0x00, 0x00, 0x02, 0x02})), {{1, U}}, Colour8);
    ExpectRows(ReadBmp(Rle8(2, -2, {0x00, 0x02, 0x00, 0x02, 0x02, 0x03})), {{U, U}, {U, U}}, Colour8);
    // a delta that passes the right edge moves to the start of the next row first
    ExpectRows(ReadBmp(Rle8(4, -3, {0x00, 0x02, 0x05, 0x01, 0x01, 0x09, 0x00, 0x01})),
               {{U, U, U, U}, {U, U, U, U}, {9, U, U, U}}, Colour8);
    // escape 0, 1 at once leaves everything as it was
    ExpectRows(ReadBmp(Rle8(2, -1, {0x00, 0x01, 0x02, 0x05})), {{U, U}}, Colour8);
}

TEST(BmpRle8, AbsoluteRunPastTheRightEdgeIsCutAndItsRestReadAsCodes)
{
    // at x = 2 of 4, an absolute run of 4 writes two pixels; its last two
    // bytes (7, 8) are then taken as a run of 7 that has no room left
    std::vector<uint8_t> codes = {0x02, 0x01, 0x00, 0x04, 0x05, 0x06, 0x07, 0x08,
                                  0x00, 0x00, 0x01, 0x03, 0x00, 0x01};
    ExpectRows(ReadBmp(Rle8(4, -2, codes)), {{1, 1, 5, 6}, {3, U, U, U}}, Colour8);
}

TEST(BmpRle8, WritesStopAtTheBufferSize)
{
    // runs stop at the bound and decoding goes on; absolute runs end it
    std::vector<uint8_t> codes = {0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x01};
    BmpReadOptions options;
    options.bufferSize = 16 + 8;
    ExpectRows(ReadBmp(Rle8(4, -2, codes), options), {{1, 1, 1, 1}, {2, 2, U, U}}, Colour8);

    std::vector<uint8_t> absolute = {0x00, 0x04, 1, 2, 3, 4, 0x00, 0x00};
    options.bufferSize = 11; // two whole pixels and a part of the third
    ExpectRows(ReadBmp(Rle8(4, -2, absolute), options), {{1, 2, U, U}, {U, U, U, U}}, Colour8);

    options.bufferSize = 0;
    ExpectRows(ReadBmp(Rle8(4, -1, codes), options), {{U, U, U, U}}, Colour8);
}

TEST(BmpRle4, NibbleRunsAndAbsoluteRuns)
{
    std::vector<uint8_t> codes = {
        0x05, 0x12,                               // run of 5 alternating 1, 2
        0x00, 0x03, 0x34, 0x50,                   // absolute 3, 4, 5 in two bytes
        0x00, 0x00,                               // end of line
        0x00, 0x05, 0x67, 0x89, 0xA0, 0x00,       // absolute of 5 nibbles, padded to 4 bytes
        0x03, 0xBC,                               // run of 3: B, C, B
        0x00, 0x00,                               // end of line
        0x00, 0x02, 0x01, 0x00,                   // delta one to the right
        0x02, 0xDE,                               // D, E; the stream ends without an end of bitmap
    };
    ExpectRows(ReadBmp(Rle4(8, -3, codes)),
               {{1, 2, 1, 2, 1, 3, 4, 5}, {6, 7, 8, 9, 10, 11, 12, 11}, {U, 13, 14, U, U, U, U, U}}, Colour4);
}

TEST(BmpRle4, RunsPastTheRightEdgeAreCut)
{
    ExpectRows(ReadBmp(Rle4(3, -2, {0x07, 0x12, 0x00, 0x00, 0x01, 0x30, 0x00, 0x01})), {{1, 2, 1}, {3, U, U}}, Colour4);
}

TEST(BmpRle, RandomStreamsDecodeAsEncodedWhateverTheReadSizes)
{
    for (bool rle4 : {false, true}) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            const int width = 37 + static_cast<int>(seed) * 13;
            const int height = 3 + static_cast<int>(seed % 7);
            RandomRle rle = MakeRandomRle(rle4, width, height, seed);
            std::vector<uint8_t> file =
                rle4 ? Rle4(width, -height, rle.codes) : Rle8(width, -height, rle.codes);
            SCOPED_TRACE(testing::Message() << (rle4 ? "RLE4" : "RLE8") << " seed " << seed);
            ExpectRows(ReadBmp(file), rle.rows, rle4 ? Colour4 : Colour8);

            // Reads that deliver less than asked just make smaller chunks. A
            // one-entry table lets the reads be as small as four bytes.
            std::vector<uint8_t> small = BmpBuilder()
                                             .Size(width, -height)
                                             .Bits(rle4 ? 4 : 8)
                                             .Compression(rle4 ? 2 : 1)
                                             .ColorsUsed(1)
                                             .Palette({0x123456})
                                             .Pixels(rle.codes)
                                             .Build();
            zeltest::OpenImage whole(small);
            ASSERT_TRUE(whole.ok());
            ASSERT_TRUE(whole.ReadFrame());
            for (uint64_t chunk : {4u, 7u, 1000u}) {
                zeltest::OpenImage image(small);
                ASSERT_TRUE(image.ok());
                image.file.faults.readChunk = chunk;
                ASSERT_TRUE(image.ReadFrame()) << chunk;
                EXPECT_EQ(image.pixels, whole.pixels) << chunk;
            }
        }
    }
}

TEST(BmpRle, ReadsTheDataInChunksOf1024Bytes)
{
    RandomRle rle = MakeRandomRle(false, 255, 40, 99);
    ASSERT_GT(rle.codes.size(), 3000u);
    zeltest::OpenImage image(Rle8(255, -40, rle.codes));
    ASSERT_TRUE(image.ok());
    int64_t before = image.file.readCalls;
    ASSERT_TRUE(image.ReadFrame());
    // one read for the colour table, then one per 1024 bytes up to the end of bitmap
    EXPECT_EQ(image.file.readCalls - before, 1 + static_cast<int64_t>((rle.codes.size() + 1023) / 1024));
}
