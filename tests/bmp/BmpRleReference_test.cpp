// The run-length decoder against a second decoder written here: the RLE state
// machine stepped one unit at a time over the whole pixel data, without
// chunks, on random streams, intact and damaged, over several kilobytes.
// Chunks only change the outcome when a read brings a single byte (a padding
// step can then overshoot it); the reads here bring four bytes or more, and
// the one-byte read has its own test at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "BmpBuilder.h"
#include "Decode.h"

namespace {

struct RleTarget {
    bool rle4 = false;
    int64_t width = 0;
    int64_t height = 0;
    int64_t stride = 0;
    uint32_t bufferSize = 0;
    uint32_t table[256] = {}; // delivered B, G, R, A per index
};

// Reads unit positions as the decoder does: bytes for RLE8, nibbles for RLE4,
// high nibble first. A step starts only while its unit lies in the data.
void ReferenceDecode(const std::vector<uint8_t> &data, const RleTarget &t, std::vector<uint8_t> *buffer)
{
    enum class Step { Count, Escape, Run, DeltaX, DeltaY, Absolute, Padding };
    const uint32_t shift = t.rle4 ? 1 : 0;
    const uint32_t align = t.rle4 ? 4 : 2;
    uint32_t position = 0;
    int64_t x = 0;
    int64_t y = 0;
    uint32_t count = 0;
    uint32_t runLength = 0;
    uint32_t pixelCounter = 0;
    uint32_t dx = 0;
    auto byteHere = [&] { return data[position >> shift]; };
    auto unitHere = [&]() -> uint32_t {
        uint8_t byte = byteHere();
        return !t.rle4 ? byte : (position & 1) == 0 ? byte >> 4 : byte & 0x0F;
    };
    auto take = [&] {
        uint8_t byte = byteHere();
        position += 1u << shift;
        return byte;
    };
    auto put = [&](uint32_t index) {
        int64_t at = y * t.stride + x * 4;
        if (at + 4 > static_cast<int64_t>(t.bufferSize))
            return false;
        std::memcpy(buffer->data() + at, &t.table[index], 4);
        return true;
    };

    Step step = Step::Count;
    while ((position >> shift) < data.size()) {
        switch (step) {
        case Step::Count:
            count = take();
            step = count > 0 ? Step::Run : Step::Escape;
            break;
        case Step::Escape: {
            uint32_t e = take();
            if (e == 0) {
                y += 1;
                x = 0;
                if (y >= t.height)
                    return;
                step = Step::Count;
            } else if (e == 1) {
                return;
            } else if (e == 2) {
                step = Step::DeltaX;
            } else {
                runLength = e;
                step = Step::Absolute;
            }
            break;
        }
        case Step::Run: {
            int64_t cut = x + count <= t.width ? count : t.width - x;
            uint32_t n = static_cast<uint32_t>(cut & 0xFF);
            uint8_t colour = byteHere();
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t index = !t.rle4 ? colour : i % 2 == 0 ? colour >> 4 : colour & 0x0F;
                if (!put(index))
                    break;
                x += 1;
            }
            take();
            step = Step::Count;
            break;
        }
        case Step::DeltaX:
            dx = take();
            step = Step::DeltaY;
            break;
        case Step::DeltaY: {
            uint32_t dy = take();
            x += dx;
            if (x >= t.width) {
                x = 0;
                y += 1;
            }
            y += dy;
            if (y >= t.height)
                return;
            step = Step::Count;
            break;
        }
        case Step::Absolute: {
            if (!put(unitHere()))
                return;
            int64_t n = x + runLength <= t.width ? runLength : t.width - x;
            x += 1;
            pixelCounter += 1;
            runLength = static_cast<uint32_t>((n - 1) & 0xFF);
            position += 1;
            step = runLength == 0 ? Step::Padding : Step::Absolute;
            break;
        }
        case Step::Padding:
            if (pixelCounter % align != 0)
                position += align - pixelCounter % align;
            pixelCounter = 0;
            step = Step::Count;
            break;
        }
    }
}

// Random codes: runs, absolute runs, line ends and deltas, with runs and
// deltas past the right edge and deltas below the last row. Out of step
// codes add what damaged files hold: absolute runs past the right edge (also
// from beyond it, which writes on into the next row) or without their
// padding, and stray bytes.
std::vector<uint8_t> RandomCodes(std::mt19937 &random, bool rle4, int width, int colours, size_t size, bool outOfStep)
{
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Indices in the table or one past it (black) half the time; the other
    // half over the whole range, so that a short table still leaves codes
    // other than 0 and 1 for the decoder to stumble on.
    const int last = rle4 ? 15 : 255;
    const int highest = std::min(colours, last);
    auto index = [&] { return pick(0, 1) == 0 ? pick(0, highest) : pick(0, last); };
    auto value = [&] { return rle4 ? index() << 4 | index() : index(); };
    std::vector<uint8_t> codes;
    auto push = [&](int byte) { codes.push_back(static_cast<uint8_t>(byte)); };
    int x = 0; // where the stream stands if it decodes as meant
    while (codes.size() < size) {
        const int left = std::max(width - x, 0);
        int kind = pick(0, 999);
        if (!outOfStep && kind >= 750 && kind < 780)
            kind = pick(520, 749);
        if (kind >= 900 && (!outOfStep || kind < 960))
            kind = pick(0, 519);
        if (kind < 520) {
            int n = kind < 480 && left > 0 ? pick(1, std::min(left, 255)) : pick(1, 255);
            push(n);
            push(value());
            x = std::min(x + n, width);
        } else if (kind < 750 && left < 3) {
            push(0);
            push(0);
            x = 0;
        } else if (kind < 780) {
            int n = kind < 750 ? pick(3, std::min(left, 255)) : pick(3, 255);
            push(0);
            push(n);
            size_t bytes = rle4 ? (n + 1) / 2 : n;
            for (size_t i = 0; i < bytes; ++i)
                push(value());
            if (bytes % 2 != 0 && (!outOfStep || pick(0, 7) != 0))
                push(0);
            x = std::min(x + n, width);
        } else if (kind < 820) {
            push(0);
            push(0);
            x = 0;
        } else if (kind < 900) {
            int dx = pick(0, 5) == 0 ? pick(0, 255) : pick(0, std::max(left, 1));
            int dy = pick(0, 199) == 0 ? pick(0, 255) : pick(0, 1);
            push(0);
            push(2);
            push(dx);
            push(dy);
            x = x + dx >= width ? 0 : x + dx;
        } else {
            push(pick(1, 255)); // a stray byte: the codes after it are read out of step
        }
    }
    if (pick(0, 1) == 0) {
        push(0);
        push(1);
        push(1); // never read
        push(1);
    }
    return codes;
}

struct RleCase {
    RleTarget target;
    int colours = 0;
    uint64_t readChunk = 0; // 0: every read delivers what it asks for
    std::vector<uint8_t> codes;
};

RleCase MakeCase(uint32_t seed, bool rle4, uint64_t readChunk)
{
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    RleCase c;
    c.readChunk = readChunk;
    RleTarget &t = c.target;
    t.rle4 = rle4;
    t.width = pick(0, 3) == 0 ? pick(1, 16) : pick(17, 400);
    t.height = pick(0, 3) == 0 ? pick(1, 8) : pick(100, 400);
    t.stride = t.width * 4 + (pick(0, 2) == 0 ? pick(1, 40) : 0);
    const uint32_t full = static_cast<uint32_t>(t.stride * t.height);
    switch (pick(0, 3)) {
    case 0:
    case 1: t.bufferSize = full; break;
    case 2: t.bufferSize = full - static_cast<uint32_t>(pick(0, static_cast<int>(std::min<uint32_t>(full, 9)))); break;
    default: t.bufferSize = static_cast<uint32_t>(pick(0, static_cast<int>(full))); break;
    }
    // The whole colour table comes in one read, so small reads get a short table.
    c.colours = rle4 ? 16 : 256;
    if (readChunk != 0)
        c.colours = std::min<int>(c.colours, static_cast<int>(readChunk / 4));
    for (int i = 0; i < c.colours; ++i)
        t.table[i] = bmptest::kOpaque | (static_cast<uint32_t>(i + 1) * 0x9E3779u & 0xFFFFFF);
    for (int i = c.colours; i < 256; ++i)
        t.table[i] = bmptest::kOpaque;

    c.codes = RandomCodes(random, rle4, static_cast<int>(t.width), c.colours, static_cast<size_t>(pick(1100, 6000)),
                          pick(0, 1) == 0);
    switch (pick(0, 3)) {
    case 0: c.codes.resize(static_cast<size_t>(pick(0, static_cast<int>(c.codes.size())))); break;
    case 1:
        for (int flips = pick(1, 8); flips > 0; --flips)
            c.codes[static_cast<size_t>(pick(0, static_cast<int>(c.codes.size()) - 1))] ^= static_cast<uint8_t>(pick(1, 255));
        break;
    default: break; // ends with the data, as a file without an end of bitmap
    }
    return c;
}

std::vector<uint8_t> FileOf(const RleCase &c)
{
    std::vector<uint32_t> palette;
    for (int i = 0; i < c.colours; ++i)
        palette.push_back(c.target.table[i] & 0xFFFFFF);
    return bmptest::BmpBuilder()
        .Size(static_cast<int32_t>(c.target.width), static_cast<int32_t>(-c.target.height))
        .Bits(c.target.rle4 ? 4 : 8)
        .Compression(c.target.rle4 ? 2 : 1)
        .ColorsUsed(c.colours == (c.target.rle4 ? 16 : 256) ? 0 : static_cast<uint32_t>(c.colours))
        .Palette(palette)
        .Pixels(c.codes)
        .Build();
}

std::vector<uint8_t> FilledBuffer(const RleCase &c)
{
    // Room for every row and then some, whatever the buffer size says.
    std::vector<uint8_t> buffer(static_cast<size_t>(c.target.stride * c.target.height) + 64);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(bmptest::kFill >> (8 * (i % 4)));
    return buffer;
}

} // namespace

TEST(BmpRle, MatchesAStepByStepDecodeOfRandomAndDamagedStreams)
{
    // Read sizes that put chunk ends at odd places within the sequences.
    const uint64_t readChunks[] = {0, 0, 1023, 1000, 333, 64, 7, 4};
    for (bool rle4 : {false, true}) {
        for (uint32_t seed = 1; seed <= 160; ++seed) {
            const uint64_t readChunk = readChunks[seed % 8];
            RleCase c = MakeCase(seed * 2 + (rle4 ? 1 : 0), rle4, readChunk);
            SCOPED_TRACE(testing::Message() << (rle4 ? "RLE4" : "RLE8") << " seed " << seed << ", " << c.target.width
                                            << " x " << c.target.height << ", stride " << c.target.stride
                                            << ", buffer size " << c.target.bufferSize << ", reads of "
                                            << readChunk << ", " << c.codes.size() << " code bytes");
            std::vector<uint8_t> expected = FilledBuffer(c);
            ReferenceDecode(c.codes, c.target, &expected);

            zeltest::OpenImage image(FileOf(c));
            ASSERT_TRUE(image.ok());
            image.file.faults.readChunk = readChunk;
            std::vector<uint8_t> actual = FilledBuffer(c);
            zelImageFrame frame = {};
            frame.pixels = actual.data();
            frame.stride = static_cast<int32_t>(c.target.stride);
            frame.bufferSize = c.target.bufferSize;
            ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1);

            auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
            if (mismatch.first != expected.end()) {
                size_t at = static_cast<size_t>(mismatch.first - expected.begin());
                ADD_FAILURE() << "first difference at pixel " << at % c.target.stride / 4 << ", row "
                              << at / c.target.stride;
            }
        }
    }
}

// Reads of 9 bytes, and a read of one byte that brings only the padding byte
// of an absolute run whose last pixel ends the chunk before. The padding step
// refills first, so the padding is skipped inside that one-byte chunk and
// decoding goes on with the next one.
TEST(BmpRle, PaddingAloneInAOneByteReadIsSkipped)
{
    struct Case {
        bool rle4;
        std::vector<uint8_t> codes;
        std::vector<int> row; // palette indices, -1: untouched
    };
    const Case cases[] = {
        {false,
         {0x01, 0x01, 0x01, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01, /* read 2: */ 0x00, /* read 3: */ 0x02, 0x01, 0x00, 0x01},
         {1, 0, 1, 0, 1, 1, 1, -1}},
        {true,
         {0x01, 0x10, 0x01, 0x00, 0x00, 0x06, 0x10, 0x10, 0x10, /* read 2: */ 0x00, /* read 3: */ 0x02, 0x11, 0x00, 0x01},
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 1, -1, -1}},
    };
    const uint32_t colours[2] = {bmptest::kOpaque | 0x102030, bmptest::kOpaque | 0x405060};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rle4 ? "RLE4" : "RLE8");
        zeltest::OpenImage image(bmptest::BmpBuilder()
                                     .Size(static_cast<int32_t>(c.row.size()), -1)
                                     .Bits(c.rle4 ? 4 : 8)
                                     .Compression(c.rle4 ? 2 : 1)
                                     .ColorsUsed(2)
                                     .Palette({colours[0] & 0xFFFFFF, colours[1] & 0xFFFFFF})
                                     .Pixels(c.codes)
                                     .Build());
        ASSERT_TRUE(image.ok());
        image.file.faults.readChunk = 9;
        // the colour table, the first 9 bytes of codes, then the padding byte
        image.file.faults.shortReadAt = image.file.readCalls + 2;
        image.file.faults.shortReadBytes = 1;
        std::vector<uint8_t> pixels(c.row.size() * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(bmptest::kFill >> (8 * (i % 4)));
        zelImageFrame frame = {};
        frame.pixels = pixels.data();
        frame.stride = static_cast<int32_t>(pixels.size());
        frame.bufferSize = static_cast<uint32_t>(pixels.size());
        ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1);
        for (size_t x = 0; x < c.row.size(); ++x) {
            uint32_t expected = c.row[x] < 0 ? bmptest::kFill : colours[c.row[x]];
            EXPECT_EQ(zeltest::PixelAt(pixels, frame.stride, static_cast<uint32_t>(x), 0), expected) << "pixel " << x;
        }
    }
}
