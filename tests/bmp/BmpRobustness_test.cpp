/*
 * Feeds the BMP decoder damaged input and checks how far it still gets: host streams that fail at
 * a chosen read, seek or tell, files cut at each length, files with one byte changed, and random
 * run-length codes. Fixtures() supplies 3 x 3 files for all but the random test. The stream fault
 * tests go through ReadWithFaults, which opens and reads in one pass, so their call numbers count
 * from the signature read. The others use ReadBmp and look at its guard. Missing header, mask or
 * table bytes must fail the open or the frame, while missing pixel data still gives a frame that
 * reads.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "BmpBuilder.h"
#include "Decode.h"
#include "MemoryStream.h"

using bmptest::BmpBuilder;
using bmptest::BmpRead;
using bmptest::BmpReadOptions;
using bmptest::kFill;
using bmptest::PaddedRows;
using bmptest::ReadBmp;

namespace {

// Spreads the entries evenly from black to white: 4 entries give 0, 85, 170 and 255 in each
// channel. The count must be at least 2, since 1 would divide by zero.
std::vector<uint32_t> Greys(int count)
{
    std::vector<uint32_t> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(static_cast<uint32_t>(i * 255 / (count - 1)) * 0x010101u);
    return entries;
}

// Three stored rows of three pixels each.
std::vector<uint8_t> Rows(uint32_t bytesPerRow)
{
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < 3; ++y) {
        std::vector<uint8_t> row;
        // The same column differs by 0x31 from row to row, so swapped rows show up. The longest
        // row used has 12 bytes, and its largest value, 147 + 77 = 224, still fits a byte.
        for (uint32_t i = 0; i < bytesPerRow; ++i)
            row.push_back(static_cast<uint8_t>(0x31 * (y + 1) + 7 * i));
        rows.push_back(row);
    }
    return PaddedRows(rows);
}

struct Fixture {
    const char *name;
    std::vector<uint8_t> file;
    // True when the masks or a colour table are read between the information header and the pixel
    // data. That moves the first pixel read from call 3 to call 4 and makes a file cut before its
    // pixels unreadable.
    bool needsTableOrMasks;
};

// Two tests pick entries by position, 1 for the top-down 32-bit file and 7 for RLE8, so new
// entries belong at the end.
std::vector<Fixture> Fixtures()
{
    return {
        {"24 bits", BmpBuilder().Size(3, 3).Bits(24).Pixels(Rows(9)).Build(), false},
        {"32 bits", BmpBuilder().Size(3, -3).Bits(32).Pixels(Rows(12)).Build(), false},
        {"16 bits", BmpBuilder().Size(3, 3).Bits(16).Pixels(Rows(6)).Build(), false},
        {"16-bit fields",
         BmpBuilder().Size(3, 3).Bits(16).Compression(3).Masks(0xF800, 0x07E0, 0x001F).Pixels(Rows(6)).Build(), true},
        {"1 bit", BmpBuilder().Size(3, 3).Bits(1).Palette(Greys(2)).Pixels(Rows(1)).Build(), true},
        {"4 bits", BmpBuilder().Size(3, 3).Bits(4).Palette(Greys(16)).Pixels(Rows(2)).Build(), true},
        {"8 bits", BmpBuilder().Size(3, -3).Bits(8).ColorsUsed(200).Palette(Greys(200)).Pixels(Rows(3)).Build(), true},
        {"RLE8",
         BmpBuilder().Size(3, 3).Bits(8).Compression(1).ColorsUsed(4).Palette(Greys(4))
             .Pixels({0x03, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01,
                      0x01, 0x02, 0x03, 0x00, 0x01})
             .Build(),
         true},
        {"RLE4",
         BmpBuilder().Size(3, 3).Bits(4).Compression(2).Palette(Greys(16))
             .Pixels({0x03, 0x12, 0x00, 0x00, 0x00, 0x03, 0x45, 0x60, 0x00, 0x00, 0x02, 0xAB, 0x00, 0x01})
             .Build(),
         true},
        {"version 5 header, 8 bits",
         BmpBuilder().HeaderSize(124).Size(3, 3).Bits(8).ColorsUsed(16).Palette(Greys(16)).Pixels(Rows(3)).Build(), true},
    };
}

uint32_t PixelOffsetOf(const std::vector<uint8_t> &file)
{
    // Little-endian offset from the file header, so 36 04 00 00 gives 0x436 = 1078. The file must
    // have at least 14 bytes. The top byte is widened before the shift because as an int it could
    // reach the sign bit.
    return file[10] | file[11] << 8 | file[12] << 16 | static_cast<uint32_t>(file[13]) << 24;
}

// Opens and reads a frame through a host stream with the given faults.
struct FaultedRead {
    bool opened;
    bool read;
    std::vector<uint8_t> pixels;
};

FaultedRead ReadWithFaults(const std::vector<uint8_t> &file, const zeltest::StreamFaults &faults)
{
    zeltest::MemoryStream stream(file);
    // Set before the open, so that faults can already hit the signature and header reads.
    stream.faults = faults;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    FaultedRead result = {zelReadImageInfo(&record) == 1, false, {}};
    if (result.opened) {
        // The known fill lets tests tell bytes the decoder left alone from converted ones. When
        // the open fails, pixels stays empty and read stays false.
        result.pixels.assign(static_cast<size_t>(record.width) * 4 * record.height, 0x5A);
        zelImageFrame frame = {};
        frame.pixels = result.pixels.data();
        frame.stride = static_cast<int32_t>(record.width * 4);
        frame.bufferSize = static_cast<uint32_t>(result.pixels.size());
        result.read = zelReadImageFrame(&record, &frame) == 1;
    }
    zelDestroyDecoder(&record);
    return result;
}

} // namespace

TEST(BmpStreamFaults, ShortReadAtEachCall)
{
    // calls: 0 signature, 1 file header, 2 information header, then the
    // masks or colour table when there are any, then the pixel data
    for (const Fixture &f : Fixtures()) {
        FaultedRead clean = ReadWithFaults(f.file, {});
        ASSERT_TRUE(clean.read) << f.name;
        const int64_t firstPixelRead = f.needsTableOrMasks ? 4 : 3;
        // Five bytes are too few for any table or masks here: the smallest table, two entries,
        // takes 8 bytes and the masks take 12.
        for (uint64_t delivered : {0u, 5u}) {
            for (int64_t call = 0; call < 8; ++call) {
                SCOPED_TRACE(testing::Message() << f.name << ", read " << call << " delivers " << delivered);
                zeltest::StreamFaults faults;
                faults.shortReadAt = call;
                faults.shortReadBytes = delivered;
                FaultedRead r = ReadWithFaults(f.file, faults);
                if (call <= 2) {
                    EXPECT_FALSE(r.opened);
                } else if (call < firstPixelRead) {
                    // The table and masks are read with the frame and not on opening, so the open
                    // succeeds and only the frame fails.
                    ASSERT_TRUE(r.opened);
                    EXPECT_FALSE(r.read);
                } else {
                    ASSERT_TRUE(r.opened);
                    // damaged pixel data never fails the frame
                    EXPECT_TRUE(r.read);
                }
            }
        }
    }
}

TEST(BmpStreamFaults, ShortRowReadStopsTheConversionThere)
{
    // top-down 32 bits: read 3 + k is row k
    const Fixture f = Fixtures()[1];
    FaultedRead clean = ReadWithFaults(f.file, {});
    for (int64_t row = 0; row < 3; ++row) {
        zeltest::StreamFaults faults;
        faults.shortReadAt = 3 + row;
        // One byte less than the 12 of a row, so an almost complete row must be dropped whole.
        // With row = 1, bytes 0 to 11 match the clean read and bytes 12 to 35 keep 0x5A, although
        // the fault hits only that one call.
        faults.shortReadBytes = 11;
        FaultedRead r = ReadWithFaults(f.file, faults);
        ASSERT_TRUE(r.read);
        for (size_t i = 0; i < r.pixels.size(); ++i) {
            bool converted = i / 12 < static_cast<size_t>(row);
            EXPECT_EQ(r.pixels[i], converted ? clean.pixels[i] : 0x5A) << "row " << row << ", byte " << i;
        }
    }
    // a read error from the first row on leaves the whole buffer
    zeltest::StreamFaults error;
    error.readErrorFrom = 3;
    FaultedRead r = ReadWithFaults(f.file, error);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.pixels, std::vector<uint8_t>(r.pixels.size(), 0x5A));
}

TEST(BmpStreamFaults, ShortRunLengthChunkEndsOnlyWhenNothingCame)
{
    const Fixture f = Fixtures()[7]; // RLE8: read 4 is the first chunk
    FaultedRead clean = ReadWithFaults(f.file, {});
    zeltest::StreamFaults some;
    some.shortReadAt = 4;
    // The first chunk then holds 03 01 00 00 00 and ends between an escape byte and its run length
    // 03, so the decoder has to carry its state into the next chunk.
    some.shortReadBytes = 5;
    EXPECT_EQ(ReadWithFaults(f.file, some).pixels, clean.pixels) << "a short chunk is followed by the next";
    zeltest::StreamFaults none;
    none.shortReadAt = 4;
    none.shortReadBytes = 0;
    FaultedRead r = ReadWithFaults(f.file, none);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.pixels, std::vector<uint8_t>(r.pixels.size(), 0x5A));
}

TEST(BmpStreamFaults, WrongPositionAtFrameStartLeavesNoRoomForTables)
{
    for (const Fixture &f : Fixtures()) {
        zeltest::StreamFaults faults;
        faults.tellWrongAt = 0; // the first tell is the frame's start
        FaultedRead r = ReadWithFaults(f.file, faults);
        ASSERT_TRUE(r.opened) << f.name;
        // Files without masks or a table must read in spite of the wrong position; the others must
        // fail.
        EXPECT_EQ(r.read, !f.needsTableOrMasks) << f.name;
    }
}

TEST(BmpStreamFaults, SeekResultsAreNotInterpreted)
{
    for (const Fixture &f : Fixtures()) {
        // seek 0 is the signature's; 1 returns to the frame start, 2 goes to the pixels
        for (int64_t call = 1; call < 4; ++call) {
            zeltest::StreamFaults faults;
            faults.seekFailAt = call;
            FaultedRead r = ReadWithFaults(f.file, faults);
            ASSERT_TRUE(r.opened) << f.name;
            // the read goes on from wherever the stream stands
            EXPECT_TRUE(r.read) << f.name << ", seek " << call;
        }
    }
}

TEST(BmpRobustness, TruncatedAtEveryOffset)
{
    for (const Fixture &f : Fixtures()) {
        const uint32_t pixelOffset = PixelOffsetOf(f.file);
        // Runs up to and including the full size, so the uncut file is checked too. The offset
        // above comes from the whole file, as short cuts lack those bytes.
        for (size_t size = 0; size <= f.file.size(); ++size) {
            SCOPED_TRACE(testing::Message() << f.name << " cut at " << size);
            std::vector<uint8_t> cut(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(size));
            BmpRead r = ReadBmp(cut);
            // 54 is the 14-byte file header plus 40 bytes of information header. This holds for
            // the 124-byte header too: its first 40 bytes are enough to open, though not to read
            // the frame.
            EXPECT_EQ(r.opened, size >= 54);
            if (!r.opened)
                continue;
            EXPECT_TRUE(r.guardIntact);
            // everything before the pixel data present: the frame reads
            if (size >= pixelOffset)
                EXPECT_TRUE(r.read);
            if (f.needsTableOrMasks && size < pixelOffset)
                EXPECT_FALSE(r.read);
        }
    }
}

TEST(BmpRobustness, CorruptedBytesNeverWriteOutsideTheBuffer)
{
    for (const Fixture &f : Fixtures()) {
        for (size_t at = 0; at < f.file.size(); ++at) {
            // Flips the lowest bit, the highest bit or all bits, then sets the byte to 0x00 or
            // 0xFF. Some changes coincide: a 0x00 byte becomes 0xFF twice and once stays as it
            // was.
            for (int change = 0; change < 5; ++change) {
                std::vector<uint8_t> file = f.file;
                static const uint8_t kXor[] = {0x01, 0x80, 0xFF};
                if (change < 3)
                    file[at] ^= kXor[change];
                else
                    file[at] = change == 3 ? 0x00 : 0xFF;
                // Opens without reading a frame, just to learn the size. The product is taken in
                // 64 bits so that huge sizes cannot wrap below the limit of 1M pixels, which is 4
                // MiB of output.
                zeltest::OpenImage probe(file);
                // keep the buffers small: a corrupted size can ask for a gigabyte
                if (probe.ok() && static_cast<uint64_t>(probe.record.width) * probe.record.height > (1u << 20))
                    continue;
                BmpRead r = ReadBmp(file);
                // Whether the file opens or reads is left open, since a changed byte may be
                // harmless or fatal.
                EXPECT_TRUE(r.guardIntact) << f.name << ", byte " << at << ", change " << change;
            }
        }
    }
}

TEST(BmpRobustness, RandomRunLengthDataStaysInsideTheBufferSize)
{
    // The fixed seed repeats the same rounds on each run with one standard library; the
    // distributions may give other values with another. An added draw shifts all later ones.
    std::mt19937 random(20261222);
    for (int round = 0; round < 400; ++round) {
        const bool rle4 = round % 2 == 1;
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 40)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 12)(random);
        std::vector<uint8_t> codes(std::uniform_int_distribution<size_t>(0, 3000)(random));
        for (uint8_t &b : codes) {
            // small values make escapes, deltas and short runs frequent
            int v = std::uniform_int_distribution<int>(0, 9)(random);
            b = static_cast<uint8_t>(v < 6 ? v : std::uniform_int_distribution<int>(0, 255)(random));
        }
        std::vector<uint8_t> file = BmpBuilder()
                                        .Size(width, -height)
                                        .Bits(rle4 ? 4 : 8)
                                        .Compression(rle4 ? 2 : 1)
                                        .ColorsUsed(3)
                                        .Palette(Greys(3))
                                        .Pixels(codes)
                                        .Build();
        BmpReadOptions options;
        options.stride = width * 4 + 4 * std::uniform_int_distribution<int32_t>(0, 3)(random);
        const int64_t size = static_cast<int64_t>(options.stride) * height;
        // Anything from 0 to the full size, so the bound can fall inside a row or even inside a
        // pixel.
        options.bufferSize = std::uniform_int_distribution<int64_t>(0, size)(random);
        BmpRead r = ReadBmp(file, options);
        ASSERT_TRUE(r.read) << round;
        EXPECT_TRUE(r.guardIntact) << round;
        // The bytes between the stated size and the real end of the rows must keep their fill. The
        // comparison takes the low byte of kFill at every offset, so it relies on all four bytes
        // of kFill being equal.
        for (int64_t i = options.bufferSize; i < size; ++i)
            ASSERT_EQ(r.pixels[static_cast<size_t>(i)], static_cast<uint8_t>(kFill)) << round << ", byte " << i;
    }
}
