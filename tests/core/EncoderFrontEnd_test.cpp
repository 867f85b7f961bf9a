/*
 * Checks how encoder records pass raw data to the host stream and how offset streams shift
 * positions. A raw write returns the byte count the host accepted, and invalid records are refused
 * before the stream is written. An offset stream maps its position 0 to a base in the inner stream
 * and never lets a seek, read or write land before that base. Stacked adapters add their bases
 * together.
 */
#include <gtest/gtest.h>

#include "MemoryStream.h"
#include "core/OffsetStream.h"
#include "zelImage.h"

using zeltest::MemoryStream;

TEST(WriteImageFrame, RawOnAFreshRecordWritesOnceWithNothing)
{
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
    // No data with a size of 0 is valid and still produces one write call, of zero bytes.
    ASSERT_EQ(out.writeCalls, 1);
    EXPECT_EQ(out.writeSizes[0], 0u);
    EXPECT_EQ(record.stream, out.stream());
}

TEST(WriteImageFrame, RawReportsTheHostsCount)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    MemoryStream out;
    // The first write accepts only 3 of the 5 bytes, and that short count must come back unchanged
    // rather than as a plain success flag.
    out.faults.shortWriteAt = 0;
    out.faults.shortWriteBytes = 3;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.data = data;
    record.dataSize = 5;
    EXPECT_EQ(zelWriteImageFrame(&record), 3u);
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(WriteImageFrame, RefusesNegativeOrMissingRawDataAndUnknownFormats)
{
    const uint8_t data[1] = {7};
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.data = data;
    record.dataSize = -1;
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
    // A null pointer is refused here because the size is 16; with size 0 it is accepted.
    record.data = nullptr;
    record.dataSize = 16;
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
    record.data = data;
    record.dataSize = 1;
    // The data is valid again, so only the format can cause the refusal.
    record.format = 7;
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
    EXPECT_EQ(out.writeCalls, 0);
    record.stream = nullptr;
    EXPECT_EQ(zelWriteImageFrame(&record), 0u);
}

TEST(OffsetStream, PositionsAreRelativeToTheBase)
{
    MemoryStream inner(std::vector<uint8_t>(200, 0));
    zel::OffsetStreamContext context = {inner.stream(), 100};
    zelStream adapter = {};
    zel::MakeOffsetStream(&adapter, &context);

    inner.position = 130;
    EXPECT_EQ(adapter.tell(adapter.user), 30u);
    // From 130, going back 50 would reach 80, which lies before the base, so the seek stops at
    // 100.
    adapter.seek(adapter.user, -50, zelSeekCur);
    EXPECT_EQ(inner.position, 100u);
    adapter.seek(adapter.user, 10, zelSeekSet);
    EXPECT_EQ(inner.position, 110u);

    // Reading and writing first bring an inner position before the base up to it.
    inner.bytes[100] = 42;
    inner.position = 5;
    uint8_t byte = 0;
    EXPECT_EQ(adapter.read(adapter.user, &byte, 1), 1u);
    EXPECT_EQ(byte, 42);
    inner.position = 0;
    EXPECT_EQ(adapter.write(adapter.user, "x", 1), 1u);
    EXPECT_EQ(inner.bytes[100], 'x');
    EXPECT_EQ(adapter.reserved1, nullptr);
}

// An adapter over an adapter behaves as one adapter with the bases added, and
// each of its calls reaches the host stream directly.
TEST(OffsetStream, AnAdapterOverAnAdapterUsesTheCombinedBase)
{
    MemoryStream inner(std::vector<uint8_t>(200, 0));
    zel::OffsetStreamContext outerContext = {inner.stream(), 100};
    zelStream outer = {};
    zel::MakeOffsetStream(&outer, &outerContext);
    // The combined base is 100 + 20 = 120, so host position 150 reads as 30.
    zel::OffsetStreamContext context = {&outer, 20};
    zelStream adapter = {};
    zel::MakeOffsetStream(&adapter, &context);

    inner.position = 150;
    EXPECT_EQ(adapter.tell(adapter.user), 30u);
    // The target 150 - 50 = 100 would satisfy the outer base but not the combined one, so it is
    // raised to 120.
    adapter.seek(adapter.user, -50, zelSeekCur);
    EXPECT_EQ(inner.position, 120u);
    adapter.seek(adapter.user, 10, zelSeekSet);
    EXPECT_EQ(inner.position, 130u);

    inner.bytes[120] = 42;
    // Position 110 lies between the two bases, so only a check against the combined base moves it.
    inner.position = 110;
    inner.readCalls = inner.tellCalls = inner.seekCalls = 0;
    uint8_t byte = 0;
    EXPECT_EQ(adapter.read(adapter.user, &byte, 1), 1u);
    EXPECT_EQ(byte, 42);
    EXPECT_EQ(inner.readCalls, 1);
    // One tell and one seek show that the calls are not passed through the outer adapter, which
    // would add its own.
    EXPECT_EQ(inner.tellCalls, 1);
    EXPECT_EQ(inner.seekCalls, 1);
    // The stream now stands at 121, past the base, so the next read still asks for the position
    // but needs no seek.
    inner.tellCalls = inner.seekCalls = 0;
    EXPECT_EQ(adapter.read(adapter.user, &byte, 1), 1u);
    EXPECT_EQ(inner.tellCalls, 1);
    EXPECT_EQ(inner.seekCalls, 0);

    // A host stream left before the outer base is brought up to the inner
    // image's start, not to the outer one's.
    inner.position = 5;
    EXPECT_EQ(adapter.read(adapter.user, &byte, 1), 1u);
    EXPECT_EQ(byte, 42);
    // The read started at 120 and consumed one byte.
    EXPECT_EQ(inner.position, 121u);
}
