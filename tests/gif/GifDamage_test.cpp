/*
 * Feeds the decoder broken GIF data and failing streams, and checks which requests may fail and
 * which must still succeed. Animation builds one small file with many features; tests cut it, flip
 * its bytes or replace its trailer, and Exercise then runs the entry points over the result. Other
 * tests build extreme files of their own. The last two leave the bytes intact and set faults on
 * the memory stream instead, using its call counters to choose the read or seek that goes wrong.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "GifFixtures.h"

using namespace giftest;
using zeltest::OpenImage;

namespace {

const Colors kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

std::vector<uint8_t> Animation()
{
    // The four images use disposal values 1 to 4, and between them bring in transparency, a local
    // colour map, interlacing and an extension between frames, so that damage can hit each of
    // these.
    GifBuilder gif(9, 7, kFour);
    gif.Loop("NETSCAPE2.0", 0);
    gif.Control(1, 3, 4).Add(Solid(0, 0, 9, 7, 1));
    Image local = LocalMapImage();
    local.interlace = true;
    gif.Control(2, 0, 4).Add(local);
    gif.Control(3, 3).Add(Solid(2, 2, 6, 5, 0));
    gif.Extension(0xFE, {{'h', 'i'}});
    gif.Control(4).Add(Solid(0, 3, 9, 4, 3));
    return gif.Finish();
}

// Drives every entry point over a damaged file; each call answers 0 or 1.
void Exercise(const std::vector<uint8_t> &file)
{
    for (uint32_t bits : {32u, 24u, 8u}) {
        OpenImage image(file, bits == 32);
        if (!image.ok())
            continue;
        std::vector<uint8_t> buffer;
        // Goes forward, skips a frame, steps back, asks past the end and returns to the start. On
        // the undamaged animation index 7 would be frame 7 % 4 = 3.
        for (uint32_t index : {0u, 1u, 3u, 2u, 7u, 0u}) {
            Frame f = ReadFrameAt(image, index, buffer, bits);
            if (!f.ok)
                break;
        }
        uint32_t counted = zelReadAnimatedImageInfo(&image.record);
        EXPECT_LE(counted, 1u);
        // This request carries a stride but no pixel buffer. Either answer is accepted; it only
        // has to return.
        zelImageFrame query{};
        query.stride = 8;
        EXPECT_LE(zelReadImageFrame(&image.record, &query), 1u);
    }
}

} // namespace

TEST(GifDamage, TruncatedAtEveryOffset)
{
    std::vector<uint8_t> file = Animation();
    for (size_t length = 0; length < file.size(); ++length)
        Exercise(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(length)));
}

TEST(GifDamage, FlippedBytes)
{
    std::vector<uint8_t> file = Animation();
    // The fixed seed gives the same damage in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t i = 0; i < file.size(); ++i) {
        std::vector<uint8_t> damaged = file;
        // Flipping one bit always changes the byte: a draw of 3 gives the mask 0x08. The second
        // variant below replaces the whole byte and may by chance restore the old value.
        damaged[i] ^= static_cast<uint8_t>(1u << (random() % 8));
        Exercise(damaged);
        damaged[i] = static_cast<uint8_t>(random());
        Exercise(damaged);
    }
}

TEST(GifDamage, TruncatedInLastFrameCountsIt)
{
    std::vector<uint8_t> file = Animation();
    file.resize(file.size() - 6); // inside the last image's data
    OpenImage image(file);
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(ReadFrameAt(image, i, buffer).ok) << i;
    EXPECT_EQ(image.record.frameCount, 4u);
    // A second image counts without any frame request before it, so both ways of learning the
    // count must include the cut frame.
    OpenImage counted(file);
    ASSERT_EQ(zelReadAnimatedImageInfo(&counted.record), 1u);
    EXPECT_EQ(counted.record.frameCount, 4u);
}

TEST(GifDamage, GarbageInsteadOfTrailer)
{
    std::vector<uint8_t> file = Animation();
    file.back() = 'x';
    file.insert(file.end(), {'j', 'u', 'n', 'k'});
    std::vector<uint8_t> clean = Animation();
    OpenImage image(file), reference(clean);
    std::vector<uint8_t> a, b;
    for (uint32_t i = 0; i < 4; ++i) {
        Frame f = ReadFrameAt(image, i, a);
        Frame g = ReadFrameAt(reference, i, b);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.pixels, g.pixels) << i;
    }
    EXPECT_EQ(image.record.frameCount, 4u);
}

TEST(GifDamage, LzwGarbage)
{
    // An image whose data sub-block holds random bytes.
    GifBuilder gif(16, 16, kFour);
    gif.Add(Solid(0, 0, 16, 16, 1));
    std::mt19937 random(3);
    std::vector<uint8_t> noise(200);
    for (auto &v : noise)
        v = static_cast<uint8_t>(random());
    zeltest::Bytes garbage;
    garbage.u8(',').le16(0).le16(0).le16(16).le16(16).u8(0).u8(2);
    // Only the compressed codes are noise. The length byte matches the 200 bytes and the zero ends
    // the data, so the next image can still be found.
    garbage.u8(200).raw(noise).u8(0);
    gif.Raw(garbage);
    gif.Add(Solid(0, 0, 4, 4, 2));
    OpenImage image(gif.Finish());
    std::vector<uint8_t> buffer;
    for (uint32_t bits : {32u, 8u}) {
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_TRUE(ReadFrameAt(image, i, buffer, bits).ok) << bits << " " << i;
    }
    EXPECT_NE(image.record.frameCount, 0u);
}

TEST(GifDamage, AbsurdLogicalScreens)
{
    // The large sides strain size arithmetic: 32768 * 32768 * 4 is exactly 2^32, which becomes 0
    // in 32 bits and would then seem to fit the 64-byte buffer.
    for (int side : {0, 32768, 65535}) {
        std::vector<uint8_t> file = GifBuilder(side, side == 0 ? 1 : side, kFour).Add(Solid(0, 0, 0, 0, 0)).Finish();
        OpenImage image(file);
        ASSERT_TRUE(image.ok()) << side; // the screen is checked by frame requests
        std::vector<uint8_t> buffer(64);
        zelImageFrame frame{};
        frame.pixels = buffer.data();
        frame.stride = 4;
        frame.bufferSize = 64;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << side;
    }
    OpenImage counted(GifBuilder(65535, 65535, kFour).Add(Solid(0, 0, 1, 1, 0)).Finish());
    ASSERT_EQ(zelReadAnimatedImageInfo(&counted.record), 1u);
    EXPECT_EQ(counted.record.frameCount, 1u);
}

TEST(GifDamage, ThousandsOfFramesAndExtensions)
{
    GifBuilder gif(3, 3, kFour);
    for (int i = 0; i < 20000; ++i)
        gif.Extension(0xFE, {{'x'}});
    const uint32_t frames = 5000;
    for (uint32_t i = 0; i < frames; ++i) {
        // Position, colour, local map and disposal all vary with i: frame 5 is a pixel in column 2
        // with index 1, disposal 1 and no map of its own.
        Image local = Solid(static_cast<int>(i % 3), 0, 1, 1, static_cast<uint8_t>(i % 4));
        if (i % 2 == 0)
            local.local = kFour;
        gif.Control(static_cast<int>(i % 4)).Add(local);
    }
    std::vector<uint8_t> file = gif.Finish();
    auto start = std::chrono::steady_clock::now();
    OpenImage image(file);
    ASSERT_EQ(zelReadAnimatedImageInfo(&image.record), 1u);
    EXPECT_EQ(image.record.frameCount, frames);
    std::vector<uint8_t> buffer;
    Frame last = ReadFrameAt(image, frames - 1, buffer);
    ASSERT_TRUE(last.ok);
    Frame back = ReadFrameAt(image, frames / 2, buffer);
    ASSERT_TRUE(back.ok);
    // The time covers the count, the walk to frame 4999 and the rewind to frame 2500, but not the
    // building of the file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A short read at each read call: inside the header the open fails; at the
// first record the first frame request fails; anywhere later the animation
// ends early and every request still succeeds.
TEST(GifDamage, ShortReadAtEveryCall)
{
    std::vector<uint8_t> file = Animation();
    OpenImage probe(file);
    // Call numbers start at 0, so this count is also the number of the first read made after the
    // open.
    int64_t openReads = probe.file.readCalls;
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(ReadFrameAt(probe, i, buffer).ok);
    int64_t totalReads = probe.file.readCalls;
    ASSERT_GT(openReads, 3);

    for (int64_t call = 0; call < totalReads + 2; ++call) {
        for (uint64_t delivered : {0u, 1u}) {
            OpenImage image(file, true);
            // The constructor has already opened the file. The decoder is made anew, with position
            // and read counter back at 0, so that the fault also reaches the reads of the open.
            zelDestroyDecoder(&image.record);
            image.file.faults.shortReadAt = call;
            image.file.faults.shortReadBytes = delivered;
            image.file.position = 0;
            image.file.readCalls = 0;
            zelCreateDecoder(&image.record);
            image.record.stream = image.file.stream();
            bool opened = zelReadImageInfo(&image.record) == 1;
            if (call < openReads) {
                // A one-byte read of a one-byte request is no fault at all.
                if (!opened)
                    continue;
            }
            ASSERT_TRUE(opened) << call;
            bool allOk = true;
            for (uint32_t i = 0; i < 4 && allOk; ++i)
                allOk = ReadFrameAt(image, i, buffer).ok;
            // That read asks for the single byte of a record type, so delivering one byte
            // satisfies it and only an empty read is a fault.
            if (call == openReads && delivered == 0)
                EXPECT_FALSE(allOk) << call;
            else
                EXPECT_TRUE(allOk) << call << " " << delivered;
        }
    }
}

TEST(GifDamage, ReadErrorsAndSeekFailure)
{
    std::vector<uint8_t> file = Animation();
    {
        // Everything after the header fails: the first record cannot be read.
        OpenImage image(file);
        // The counter is the number of the next read, so every read from here on fails.
        image.file.faults.readErrorFrom = image.file.readCalls;
        std::vector<uint8_t> buffer;
        EXPECT_FALSE(ReadFrameAt(image, 0, buffer).ok);
    }
    {
        // The reopen of a rewind fails: that request fails.
        OpenImage image(file);
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(ReadFrameAt(image, 2, buffer).ok);
        image.file.faults.readErrorFrom = image.file.readCalls;
        EXPECT_FALSE(ReadFrameAt(image, 0, buffer).ok);
    }
    {
        // The seek of a rewind fails, leaving the position at the end: the
        // reopen reads nothing and the request fails.
        OpenImage image(file);
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(ReadFrameAt(image, 3, buffer).ok);
        image.file.faults.seekFailAt = image.file.seekCalls;
        EXPECT_FALSE(ReadFrameAt(image, 1, buffer).ok);
    }
    {
        // Reads in pieces are short reads to giflib: the header cannot be read.
        zeltest::MemoryStream stream(file);
        stream.faults.readChunk = 1;
        // Set up by hand, because OpenImage reads the header in its constructor, before a fault
        // could be set.
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        EXPECT_EQ(zelReadImageInfo(&record), 0u);
        zelDestroyDecoder(&record);
    }
}
