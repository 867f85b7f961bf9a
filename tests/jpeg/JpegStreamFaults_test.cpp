#include <gtest/gtest.h>

#include "JpegFixtures.h"

using namespace jpegtest;

namespace {

std::vector<uint8_t> SeveralBuffersLong()
{
    Fixture f;
    f.width = 160;
    f.height = 120;
    return Compress(f);
}

// Read call 0 is the front end's signature read; the decoder's own reads
// follow. Any read that delivers nothing ends the operation with 0.
TEST(JpegStreamFaults, AnEmptyReadAtEachCallFails)
{
    const std::vector<uint8_t> file = SeveralBuffersLong();
    ASSERT_GT(file.size(), 3u * 4096u);
    const Decoded clean = Decode(file);
    ASSERT_TRUE(clean.frame);
    ASSERT_GE(clean.readCalls, 5);
    for (int64_t call = 0; call < clean.readCalls; ++call) {
        SCOPED_TRACE(call);
        DecodeOptions options;
        options.faults.shortReadAt = call;
        options.faults.shortReadBytes = 0;
        Decoded got = Decode(file, options);
        EXPECT_FALSE(got.info && got.frame);
        options.faults = {};
        options.faults.readErrorFrom = call;
        got = Decode(file, options);
        EXPECT_FALSE(got.info && got.frame);
    }
}

// A short read that still delivers something is simply more input.
TEST(JpegStreamFaults, ShortButNonEmptyReadsStillDecode)
{
    const std::vector<uint8_t> file = SeveralBuffersLong();
    const Decoded clean = Decode(file);
    for (int64_t call = 1; call < clean.readCalls; ++call) {
        DecodeOptions options;
        options.faults.shortReadAt = call;
        options.faults.shortReadBytes = 1;
        Decoded got = Decode(file, options);
        EXPECT_TRUE(got.frame) << call;
        EXPECT_TRUE(got.pixels == clean.pixels) << call;
    }
    // Eight bytes at a time: just enough for the signature read.
    DecodeOptions trickle;
    trickle.faults.readChunk = 8;
    Decoded got = Decode(file, trickle);
    EXPECT_TRUE(got.frame);
    EXPECT_TRUE(got.pixels == clean.pixels);
}

} // namespace

namespace {

// Answers a full read with more bytes than were asked for.
uint64_t OverclaimingRead(void *user, void *buffer, uint64_t count)
{
    auto *inner = static_cast<zeltest::MemoryStream *>(user)->stream();
    uint64_t got = inner->read(inner->user, buffer, count);
    return got == count ? got + 100 : got;
}

} // namespace

TEST(JpegStreamFaults, AHostClaimingMoreThanAskedCannotMakeTheDecoderReadPastItsBuffer)
{
    const std::vector<uint8_t> bytes = SeveralBuffersLong();
    const Decoded clean = Decode(bytes);
    ASSERT_TRUE(clean.frame);

    zeltest::MemoryStream file(bytes);
    zelStream stream = *file.stream();
    stream.read = OverclaimingRead;
    stream.user = &file;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &stream;
    ASSERT_EQ(zelReadImageInfo(&record), 1u);
    std::vector<uint8_t> pixels(size_t{record.width} * record.height * 4);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = static_cast<int32_t>(record.width * 4);
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    EXPECT_EQ(zelReadImageFrame(&record, &frame), 1u);
    EXPECT_EQ(pixels, clean.pixels);
    zelDestroyDecoder(&record);
}
