// Small hostile files that ask for a lot: huge sizes in a header, a zlib
// bomb, thousands of tiny GIF frames, deep KVB nesting, an animation that
// claims billions of frames. The library may use the heap for the image's
// own size (and a few canvases of it) plus a small constant, and time in
// proportion to the input. This runner counts every heap allocation of the
// process, so it is a separate executable.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "CountingAllocator.h"
#include "DecodeEverything.h"
#include "SmallImages.h"

namespace {

using zeltest::Bytes;
using zeltest::HeapPeak;
using zeltest::MemoryStream;
using zeltest::PngChunks;

// 2 MiB, the slack in every heap limit below. It stands alone where opening a file or decoding a
// tiny image should need no large buffer.
constexpr size_t kSmallConstant = 2u << 20;

struct Measured {
    size_t peakBytes;
    double seconds;
};

// Runs the work once between creating the heap counter and reading its peak. Whatever the work
// itself allocates is inside that window, including buffers a test's lambda makes for the host
// side, so a test that wants to leave those out has to allocate them before the call.
template <typename Work>
Measured Measure(Work work)
{
    auto start = std::chrono::steady_clock::now();
    HeapPeak peak;
    work();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {peak.Bytes(), elapsed.count()};
}

// Time allowed for an input of `bytes`: a fixed start plus a little per byte,
// generous enough for a sanitizer build.
double TimeAllowed(size_t bytes)
{
    // 100 microseconds per byte on top of five seconds: a 10,000-byte file gets 5 + 1 = 6 seconds.
    return 5.0 + 100e-6 * static_cast<double>(bytes);
}

// Opens the file and asks for what a host would ask cheaply: the header,
// the animation info and, for a GIF, the format query.
void OpenOnly(MemoryStream &stream)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    // The later calls need a header that was accepted. Their answers are ignored because either
    // outcome is fine here; the caller looks at the cost alone.
    if (zelReadImageInfo(&record) == 1) {
        zelReadAnimatedImageInfo(&record);
        // The pixel pointer stays null and the buffer size zero, so this call offers no room for
        // pixels.
        zelImageFrame query = {};
        query.stride = 8;
        zelReadImageFrame(&record, &query);
    }
    zelDestroyDecoder(&record);
}

// A case that leaves out the last member gets zero from aggregate initialization and is held to
// kSmallConstant alone.
struct HugeHeader {
    const char *name;
    std::vector<uint8_t> file;
    size_t rowAllowance; // libpng keeps two rows of the declared width once the header is read
};

// Builds a one-component, 8-bit JPEG that has valid tables but almost no image data and no end
// marker. Both sizes are written as 16-bit fields, so they must not exceed 65535.
std::vector<uint8_t> JpegHeader(uint32_t width, uint32_t height, bool progressive)
{
    Bytes j;
    j.u8(0xFF).u8(0xD8);
    j.u8(0xFF).u8(0xDB).be16(67).u8(0).fill(64, 1);
    j.u8(0xFF).u8(progressive ? 0xC2 : 0xC0).be16(11).u8(8).be16(height).be16(width).u8(1)
        .u8(1).u8(0x11).u8(0);
    // Table 0x00 is DC table 0 and 0x10 is AC table 0. Each has a single one-bit code for symbol
    // 0, so a zero bit means "no DC change" or "end of block".
    for (uint32_t table : {0x00u, 0x10u})
        j.u8(0xFF).u8(0xC4).be16(20).u8(table).u8(1).fill(15).u8(0);
    // A progressive scan can't mix DC and AC coefficients, so its spectral range ends at 0; the
    // baseline scan covers 0 to 63.
    j.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(progressive ? 0 : 63).u8(0);
    // These 128 zero bits cover 64 baseline blocks at two bits each, or 128 blocks of the DC-only
    // progressive scan, far fewer than the declared sizes need.
    return j.fill(16, 0);
}

// Width and height must not be zero when there are frames, since both are used as divisors. The
// frame's corner moves along a row, then down, and wraps: on a 64 x 64 screen frame 65 lands at
// (1, 1) and frame 4096 is back at (0, 0).
std::vector<uint8_t> GifWithFrames(uint32_t width, uint32_t height, uint32_t frames,
                                   uint32_t frameWidth, uint32_t frameHeight)
{
    Bytes gif = zeltest::GifScreen(width, height, 2);
    // The looping extension, with a count of 0 for endless repetition.
    gif.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).le16(0).u8(0);
    for (uint32_t i = 0; i < frames; ++i)
        zeltest::GifFrame(gif, i % width, (i / width) % height, frameWidth, frameHeight, i % 4, -1,
                          1, false, false);
    return gif.u8(0x3B);
}

// One image descriptor of 65535 x 65535 whose data holds four pixels.
std::vector<uint8_t> GifHugeFrame()
{
    Bytes gif = zeltest::GifScreen(8, 8, 2);
    // 65535 x 65535 is about 4.29 billion pixels on an 8 x 8 screen, so a buffer sized from this
    // descriptor instead of the screen would break the heap limit.
    gif.u8(0x2C).le16(0).le16(0).le16(65535).le16(65535).u8(0);
    return gif.raw(zeltest::GifImageData(2, {0, 1, 2, 3})).u8(0x3B);
}

} // namespace

TEST(RobustResource, HugeHeadersOpenCheaply)
{
    // The 26-byte frame control body: sequence number, width, height, two offsets, the delay as a
    // fraction, then the dispose and blend bytes.
    std::vector<uint8_t> fctl = Bytes().be32(0).be32(16000).be32(16000).be32(0).be32(0)
                                    .be16(1).be16(1).u8(0).u8(0).data;
    // Each header declares an image far larger than its file. The first, at 32 bits per pixel,
    // would take 16383 x 16383 x 4 bytes, about 1 GiB. The 16-bit RGBA PNG has rows of 1000000 x 8
    // + 1 bytes, the extra one being the filter byte, so its allowance for two rows is 16,000,002
    // bytes.
    const HugeHeader cases[] = {
        {"bmp 16383 x 16383", Bytes().text("BM").le32(54).le32(0).le32(54).le32(40).le32(16383)
                                  .le32(16383).le16(1).le16(32).fill(24)},
        {"bmp 32767 x -8191 rle", Bytes().text("BM").le32(60).le32(0).le32(54).le32(40).le32(32767)
                                      .le32(static_cast<uint32_t>(-8191)).le16(1).le16(8).le32(1)
                                      .fill(20).fill(6, 0)},
        {"png 1000000 x 1000000", PngChunks().Ihdr(1000000, 1000000, 16, 6).Idat({0, 0, 0}),
         2 * (1000000 * 8 + 1)},
        {"png 16383 x 16383 palette", PngChunks().Ihdr(16383, 16383, 8, 3).Chunk("PLTE", {1, 2, 3})
                                          .Idat({0, 0})},
        {"apng of 16000 x 16000 frames", PngChunks().Ihdr(16000, 16000, 8, 6)
                                             .Chunk("acTL", Bytes().be32(0x7FFFFFFF).be32(0))
                                             .Chunk("fcTL", fctl).Idat({0})},
        {"gif screen 65535 x 65535", GifWithFrames(65535, 65535, 3, 1, 1)},
        {"gif frame 65535 x 65535", GifHugeFrame()},
        {"jpeg 65500 x 65500", JpegHeader(65500, 65500, false)},
        {"jpeg progressive 16000 x 16000", JpegHeader(16000, 16000, true)},
        {"kvb around bmp 16383 x 16383", zeltest::Kvb({}, Bytes().text("BM").le32(54).le32(0).le32(54)
                                                     .le32(40).le32(16383).le32(16383).le16(1)
                                                     .le16(24).fill(24))},
    };
    for (const HugeHeader &c : cases) {
        // Built before the measurement, so setting up the stream is not part of the measured work.
        MemoryStream stream(c.file);
        Measured m = Measure([&] { OpenOnly(stream); });
        EXPECT_LT(m.peakBytes, kSmallConstant + c.rowAllowance) << c.name;
        EXPECT_LT(m.seconds, TimeAllowed(c.file.size())) << c.name;
        std::printf("  %-32s %8zu bytes of heap, %.3f s\n", c.name, m.peakBytes, m.seconds);
    }
}

// Frames whose data asks for far more than the file holds: the library may
// use about the image's own size, once the host has given a buffer for it.
TEST(RobustResource, BombsStayWithinTheImageSize)
{
    struct Bomb {
        const char *name;
        std::vector<uint8_t> file;
    };
    const uint32_t side = 3000;
    // One filter byte and 3000 gray pixels per row, 9,003,000 zero bytes in all, which is what
    // makes the data compress so well.
    std::vector<uint8_t> zeros(size_t{side} * (side + 1), 0);
    Bytes rle;
    // The pixel offset skips 54 bytes of headers and a palette of 256 four-byte entries.
    rle.text("BM").le32(0).le32(0).le32(54 + 1024).le32(40).le32(side).le32(side).le16(1).le16(8)
        .le32(1).fill(20).fill(1024);
    // Each pair paints a run of 255 pixels and no end-of-line code ever appears. The 80,000 bytes
    // ask for 10,200,000 pixels, more than the 9,000,000 of the image.
    for (int i = 0; i < 40000; ++i)
        rle.u8(255).u8(static_cast<uint32_t>(i)); // long runs
    const Bomb bombs[] = {
        {"png zlib bomb", PngChunks().Ihdr(side, side, 8, 0).Idat(zeros).Iend()},
        {"png zlib bomb, interlaced", PngChunks().Ihdr(side, side, 8, 0, 1).Idat(zeros).Iend()},
        {"apng zlib bomb", PngChunks().Ihdr(side, side, 8, 0)
                               .Chunk("acTL", Bytes().be32(1).be32(0))
                               .Chunk("fcTL", Bytes().be32(0).be32(side).be32(side).be32(0)
                                                  .be32(0).be16(1).be16(1).u8(0).u8(0))
                               .Idat(zeros).Iend()},
        {"bmp rle runs", rle},
        {"jpeg progressive, truncated", JpegHeader(side, side, true)},
        {"gif one big frame", GifWithFrames(side, 200, 1, side, 200)},
    };
    for (const Bomb &b : bombs) {
        MemoryStream stream(b.file);
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        // A refused file passes without further checks. The size test also bounds the buffer at
        // 3000 x 3000 x 4 = 36,000,000 bytes, which fits the 32-bit bufferSize field.
        if (zelReadImageInfo(&record) != 1 || record.width > side || record.height > side) {
            zelDestroyDecoder(&record);
            continue;
        }
        size_t imageBytes = size_t{record.width} * record.height * 4;
        // Allocated outside the measured work, because the limit below is meant for what the
        // library uses itself.
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[imageBytes]);
        zelImageFrame frame = {};
        frame.pixels = pixels.get();
        frame.stride = static_cast<int32_t>(record.width * 4);
        frame.bufferSize = static_cast<uint32_t>(imageBytes);
        uint32_t answer = 0;
        Measured m = Measure([&] {
            answer = zelReadImageFrame(&record, &frame);
            // Destroying the record inside the lambda puts the cost of cleaning up into the
            // measured time.
            zelDestroyDecoder(&record);
        });
        // Damaged or truncated data may be refused or decoded in part, so both 0 and 1 are
        // accepted.
        EXPECT_LE(answer, 1u) << b.name;
        // A canvas and a copy of it, as animations keep, plus the constant.
        EXPECT_LT(m.peakBytes, 2 * imageBytes + kSmallConstant) << b.name;
        EXPECT_LT(m.seconds, TimeAllowed(b.file.size())) << b.name;
        std::printf("  %-32s %8zu bytes of heap for a %zu-byte image, %.3f s\n", b.name,
                    m.peakBytes, imageBytes, m.seconds);
    }
}

// Ancillary chunks that claim nearly 2 GiB in a file of a few dozen bytes.
TEST(RobustResource, OversizedAncillaryChunksCostNothing)
{
    for (const char *type : {"tEXt", "zTXt", "iTXt", "sPLT", "eXIf", "pCAL", "sCAL", "iCCP", "fdAT", "abCd"}) {
        Bytes file;
        // The length field claims 2,130,706,424 bytes but 43 follow. The key is followed by ones,
        // so a reader looking for the zero byte that ends a keyword finds none.
        file.raw(PngChunks().Ihdr(4, 4, 8, 6)).be32(0x7EFFFFF8).text(type).text("key").fill(40, 1);
        MemoryStream stream(file);
        Measured m = Measure([&] { OpenOnly(stream); });
        EXPECT_LT(m.peakBytes, kSmallConstant) << type;
        EXPECT_LT(m.seconds, TimeAllowed(file.size())) << type;
    }
}

// A progressive JPEG of a few kilobytes whose scans each walk the whole image.
TEST(RobustResource, ManyJpegScansCostTimeInProportion)
{
    const uint32_t side = 2000;
    // Either answer is accepted for each count; what must hold is that time and heap stay within
    // the limits.
    for (uint32_t scans : {100u, 499u, 501u, 2000u}) {
        Bytes j;
        j.u8(0xFF).u8(0xD8);
        j.u8(0xFF).u8(0xDB).be16(67).u8(0).fill(64, 1);
        j.u8(0xFF).u8(0xC2).be16(11).u8(8).be16(side).be16(side).u8(1).u8(1).u8(0x11).u8(0);
        j.u8(0xFF).u8(0xC4).be16(20).u8(0x00).u8(1).fill(15).u8(0);
        // A scan costs 11 bytes of input, one of them data, yet covers 250 x 250 = 62,500 blocks.
        // With 2000 scans the file is 22,108 bytes long and is allowed about 7.2 seconds, while
        // full walks would visit 125 million blocks.
        for (uint32_t i = 0; i < scans; ++i)
            j.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0x00);
        j.u8(0xFF).u8(0xD9);
        MemoryStream stream(j);
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        std::vector<uint8_t> pixels(size_t{side} * side * 4);
        uint32_t answer = 0;
        Measured m = Measure([&] {
            // Leaving early keeps the answer at 0, and the record is still destroyed after the
            // measurement.
            if (zelReadImageInfo(&record) != 1)
                return;
            zelImageFrame frame = {};
            frame.pixels = pixels.data();
            frame.stride = static_cast<int32_t>(side * 4);
            frame.bufferSize = static_cast<uint32_t>(pixels.size());
            answer = zelReadImageFrame(&record, &frame);
        });
        zelDestroyDecoder(&record);
        EXPECT_LE(answer, 1u);
        // The host's buffer was allocated before measuring, so this leaves the library one more
        // image of 16,000,000 bytes plus the constant.
        EXPECT_LT(m.peakBytes, pixels.size() + kSmallConstant) << scans << " scans";
        EXPECT_LT(m.seconds, TimeAllowed(j.size())) << scans << " scans";
        std::printf("  %u scans: %zu bytes of input, %zu bytes of heap, %.3f s, answer %u\n", scans,
                    j.size(), m.peakBytes, m.seconds, answer);
    }
}

TEST(RobustResource, ThousandsOfTinyGifFramesCostTimeInProportion)
{
    const uint32_t frames = 5000;
    std::vector<uint8_t> file = GifWithFrames(64, 64, frames, 1, 1);
    size_t canvas = 64 * 64 * 4;
    MemoryStream stream(file);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    // Declared outside the lambda, so the frame buffers outlive the record, which is destroyed
    // first.
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    Measured m = Measure([&] {
        if (zelReadImageInfo(&record) != 1)
            return;
        zelReadAnimatedImageInfo(&record);
        // Asking for frame 4999 first forces a walk through the whole file, 0 then goes back to
        // the start, 2500 lies in the middle and 5010 is past the end. The first refusal ends the
        // loop.
        for (uint32_t index : {frames - 1, 0u, frames / 2, frames + 10}) {
            if (zelSetActiveFrame(&record, index) != 1)
                break;
            buffers.emplace_back(new uint8_t[canvas]);
            zelImageFrame frame = {};
            frame.pixels = buffers.back().get();
            frame.stride = 64 * 4;
            frame.bufferSize = static_cast<uint32_t>(canvas);
            if (zelReadImageFrame(&record, &frame) != 1)
                break;
        }
    });
    zelDestroyDecoder(&record);
    // The frame index may keep a few bytes per frame; canvases are of the screen's size.
    EXPECT_LT(m.peakBytes, 4 * canvas + 64 * size_t{frames} + kSmallConstant);
    // Twice the usual time, as going back from the last frame to the first may mean decoding
    // frames again.
    EXPECT_LT(m.seconds, 2 * TimeAllowed(file.size()));
    std::printf("  %u frames: %zu bytes of heap, %.3f s for %zu bytes of input\n", frames,
                m.peakBytes, m.seconds, file.size());
}

TEST(RobustResource, DeepKvbNestingIsRefusedCheaply)
{
    // Each level carries a full chunk area of rectangles.
    Bytes uv;
    // As many 8-byte rectangles as fit in 16383 bytes after the 12-byte chunk header: 16371 / 8
    // gives 2046, for a chunk of 16,380 bytes.
    const uint32_t rects = (16383 - 12) / 8;
    uv.text("UV").u8(0).u8(0).le32(12 + 8 * rects).le16(rects).le16(0);
    for (uint32_t i = 0; i < rects; ++i)
        uv.le16(i).le16(i).le16(i + 1).le16(i + 1);
    for (uint32_t levels : {150u, 199u, 200u, 260u}) {
        for (bool withChunks : {false, true}) {
            // Every level sees its own container at position 0, so the headers are alike.
            std::vector<uint8_t> level = zeltest::Kvb(withChunks ? uv.data : std::vector<uint8_t>{}, {});
            // Putting the containers one after another is what nests them: the image inside each
            // is simply the rest of the file. With chunks, 260 levels come to more than 4 MB.
            std::vector<uint8_t> file;
            for (uint32_t i = 0; i < levels; ++i)
                file.insert(file.end(), level.begin(), level.end());
            std::vector<uint8_t> bmp = zeltest::MakeBmp24(3, 2);
            file.insert(file.end(), bmp.begin(), bmp.end());
            MemoryStream stream(file);
            uint32_t opened = 0;
            Measured m = Measure([&] {
                zelDecoder record;
                zelCreateDecoder(&record);
                record.stream = stream.stream();
                opened = zelReadImageInfo(&record);
                // Below depth 200 the file may be opened or refused, but once opened it must
                // decode the 3 x 2 image at its core.
                if (opened == 1) {
                    std::vector<uint8_t> pixels(3 * 2 * 4);
                    zelImageFrame frame = {};
                    frame.pixels = pixels.data();
                    frame.stride = 12;
                    frame.bufferSize = static_cast<uint32_t>(pixels.size());
                    EXPECT_EQ(zelReadImageFrame(&record, &frame), 1u) << levels << " levels";
                }
                zelDestroyDecoder(&record);
            });
            EXPECT_LE(opened, 1u);
            // Depth 200 is refused: 200 containers put the image at depth 200.
            if (levels >= 200)
                EXPECT_EQ(opened, 0u) << levels << " levels";
            EXPECT_LT(m.peakBytes, 4 * file.size() + kSmallConstant) << levels << " levels";
            EXPECT_LT(m.seconds, TimeAllowed(file.size())) << levels << " levels";
            std::printf("  %u levels%s: %zu bytes of heap for %zu bytes of input, %.3f s\n", levels,
                        withChunks ? " with chunks" : "", m.peakBytes, file.size(), m.seconds);
        }
    }
}

TEST(RobustResource, AnimationClaimingBillionsOfFramesEndsQuickly)
{
    std::vector<uint8_t> fctl = Bytes().be32(0).be32(8).be32(8).be32(0).be32(0).be16(1).be16(1)
                                    .u8(0).u8(0).data;
    // Eight complete rows of 8 x 4 + 1 = 33 bytes, so the one frame that is present decodes in
    // full while the header claims 2,147,483,647.
    std::vector<uint8_t> scanlines(8 * (8 * 4 + 1), 0);
    std::vector<uint8_t> apng = PngChunks().Ihdr(8, 8, 8, 6)
                                    .Chunk("acTL", Bytes().be32(0x7FFFFFFF).be32(0))
                                    .Chunk("fcTL", fctl).Idat(scanlines).Iend();
    std::vector<uint8_t> gif = GifWithFrames(8, 8, 2, 2, 2);
    for (const std::vector<uint8_t> *file : {&apng, &gif}) {
        MemoryStream stream(*file);
        Measured m = Measure([&] {
            zelDecoder record;
            zelCreateDecoder(&record);
            record.stream = stream.stream();
            if (zelReadImageInfo(&record) == 1) {
                std::vector<uint8_t> pixels(8 * 8 * 4);
                // 0x7FFFFFFE is the last index the claimed count would allow, and 0xFFFFFFFF is
                // the largest the type holds. A later index is tried only if the one before it was
                // accepted and decoded.
                for (uint32_t index : {0x7FFFFFFEu, 0xFFFFFFFFu, 1000000u}) {
                    zelImageFrame frame = {};
                    frame.pixels = pixels.data();
                    frame.stride = 32;
                    frame.bufferSize = static_cast<uint32_t>(pixels.size());
                    if (zelSetActiveFrame(&record, index) != 1 ||
                        zelReadImageFrame(&record, &frame) != 1)
                        break;
                }
            }
            zelDestroyDecoder(&record);
        });
        EXPECT_LT(m.peakBytes, kSmallConstant);
        EXPECT_LT(m.seconds, TimeAllowed(file->size()));
    }
}
