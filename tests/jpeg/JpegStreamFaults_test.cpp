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

// A host that answers a read with more than it was asked for has delivered
// nothing the decoder can trust: the operation ends there, without reading
// past the input buffer or going on with what the buffer held before.
TEST(JpegStreamFaults, AHostClaimingMoreThanAskedEndsTheOperation)
{
    const std::vector<uint8_t> file = SeveralBuffersLong();
    const Decoded clean = Decode(file);
    ASSERT_TRUE(clean.frame);
    for (int64_t call = 1; call < clean.readCalls; ++call) {
        SCOPED_TRACE(call);
        DecodeOptions options;
        options.faults.overReadFrom = call;
        options.faults.overReadAnswer = 4096 + 100;
        const Decoded got = Decode(file, options);
        EXPECT_EQ(got.info, call > 1); // the header lies in the first buffer
        EXPECT_FALSE(got.frame);
    }
}
