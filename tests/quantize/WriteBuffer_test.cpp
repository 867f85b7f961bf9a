#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MemoryStream.h"
#include "png/PngIo.h"
#include "quantize/PngWriteBuffer.h"

using zeltest::MemoryStream;

namespace {

// Hands libpng writes of the given lengths to BufferedWriteFunction.
// Only plain data here: a failed write jumps out of libpng.
bool WritePieces(png_structp png, const uint64_t *lengths, size_t count, const uint8_t *data)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (size_t i = 0; i < count; ++i) {
        png_write_chunk_data(png, data, lengths[i]);
        data += lengths[i];
    }
    return true;
}

struct Outcome {
    bool piecesWritten;
    bool flushed;
};

Outcome Buffer(MemoryStream &out, const std::vector<uint64_t> &lengths, const std::vector<uint8_t> &data)
{
    zel::PngWriteBuffer buffer = {out.stream(),
                                  static_cast<uint8_t *>(std::malloc(zel::kPngWriteBlockSize)), 0};
    png_structp png = zel::CreatePngWriteStruct();
    png_set_write_fn(png, &buffer, zel::BufferedWriteFunction, nullptr);
    Outcome outcome = {WritePieces(png, lengths.data(), lengths.size(), data.data()), false};
    png_destroy_write_struct(&png, nullptr);
    if (outcome.piecesWritten)
        outcome.flushed = zel::FlushPngWriteBuffer(&buffer);
    std::free(buffer.block);
    return outcome;
}

std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + i / 4093);
    return data;
}

} // namespace

TEST(QuantizeWriteBuffer, WritesOfAnyLengthArriveInWholeBlocks)
{
    const uint64_t block = zel::kPngWriteBlockSize;
    struct Case {
        const char *name;
        std::vector<uint64_t> lengths;
        std::vector<uint64_t> writes;
    };
    const Case cases[] = {
        {"small pieces", {8, 8192, 4, 0, 100}, {8304}},
        {"exactly one block", {block - 10, 10}, {block}},
        {"one write of three blocks and a bit", {3 * block + 77}, {block, block, block, 77}},
        {"a write longer than the room left plus a block", {block - 5, 2 * block + 9},
         {block, block, block, 4}},
        {"pieces across the edge", {block - 1, 2, block - 1}, {block, block}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t total = 0;
        for (uint64_t n : c.lengths)
            total += n;
        std::vector<uint8_t> data = Counting(static_cast<size_t>(total));
        MemoryStream out;
        Outcome outcome = Buffer(out, c.lengths, data);
        EXPECT_TRUE(outcome.piecesWritten);
        EXPECT_TRUE(outcome.flushed);
        EXPECT_EQ(out.writeSizes, c.writes);
        EXPECT_EQ(out.bytes, data);
    }
}

TEST(QuantizeWriteBuffer, AShortBlockOrFinalWriteFails)
{
    const uint64_t block = zel::kPngWriteBlockSize;
    std::vector<uint8_t> data = Counting(static_cast<size_t>(2 * block + 50));
    {
        MemoryStream out;
        out.faults.shortWriteAt = 1;
        out.faults.shortWriteBytes = block - 1;
        Outcome outcome = Buffer(out, {2 * block + 50}, data);
        EXPECT_FALSE(outcome.piecesWritten);
        EXPECT_EQ(out.writeCalls, 2);
    }
    {
        MemoryStream out;
        out.faults.writeZeroFrom = 2;
        Outcome outcome = Buffer(out, {2 * block + 50}, data);
        EXPECT_TRUE(outcome.piecesWritten);
        EXPECT_FALSE(outcome.flushed);
        EXPECT_EQ(out.writeSizes, (std::vector<uint64_t>{block, block, 50}));
    }
}
