// A careless host, not a damaged file: callbacks that claim more than they
// were asked, record fields edited after the header, buffer sizes that do not
// hold the image, a stream that serves another file when read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../gif/GifFixtures.h"
#include "ApngBuilder.h"
#include "Decode.h"
#include "MemoryStream.h"
#include "PngTestImages.h"
#include "zelImage.h"

using zeltest::ApngBuilder;
using zeltest::MemoryStream;
using zeltest::Solid;

namespace {

constexpr uint8_t kFill = 0x5A;
constexpr uint64_t kOverReports[] = {UINT64_MAX, 0x7FFFFFFF};

std::vector<uint8_t> StillPng(uint32_t width, uint32_t height, uint8_t colorType = 6)
{
    return zeltest::RandomImage(width, height, colorType, 8, false, width * 31 + height).File();
}

// 4x4: a red default image, then two 2x2 frames.
std::vector<uint8_t> ThreeFrameApng()
{
    ApngBuilder b(4, 4);
    b.Actl(3).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(Solid(4, 4, 0xFFFF0000));
    b.Frame({2, 2, 1, 1, 1, 10, 1, 0}, Solid(2, 2, 0xFF00FF00));
    b.Frame({2, 2, 2, 2, 1, 10, 0, 1}, Solid(2, 2, 0x800000FF));
    return b.Iend();
}

std::vector<uint8_t> Gif(int width, int height)
{
    giftest::GifBuilder b(width, height, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    giftest::Image image = giftest::Solid(0, 0, width, height, 1);
    for (size_t i = 0; i < image.indices.size(); ++i)
        image.indices[i] = static_cast<uint8_t>(i * 7 % 4);
    return b.Add(image).Finish();
}

std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t keep)
{
    file.resize(std::min(keep, file.size()));
    return file;
}

std::vector<uint8_t> EncodeOpaquePng(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 13 / 7);
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = width;
    record.height = height;
    record.pixels = pixels.data();
    record.stride = static_cast<int32_t>(width * 4);
    EXPECT_EQ(zelWriteImageFrame(&record), 1u);
    return out.bytes;
}

// What a host saw of one call: its answer, the bytes it got, how often the
// library read from it.
struct Outcome {
    uint32_t result = 0;
    std::vector<uint8_t> bytes;
    int64_t reads = 0;
    bool operator==(const Outcome &o) const
    {
        return result == o.result && bytes == o.bytes && reads == o.reads;
    }
};

// Opens the stream and reads frame `index` at 32 bits into a fresh buffer.
Outcome DecodeFrame(MemoryStream &in, uint32_t index)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = in.stream();
    Outcome o;
    o.result = zelReadImageInfo(&record);
    if (o.result == 1) {
        o.bytes.assign(size_t(record.width) * record.height * 4, kFill);
        zelImageFrame frame = {};
        frame.pixels = o.bytes.data();
        frame.stride = static_cast<int32_t>(record.width * 4);
        frame.bufferSize = static_cast<uint32_t>(o.bytes.size());
        zelSetActiveFrame(&record, index);
        o.result = zelReadImageFrame(&record, &frame);
    }
    zelDestroyDecoder(&record);
    o.reads = in.readCalls;
    return o;
}

Outcome Quantize(MemoryStream &in)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = in.stream();
    MemoryStream out;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = out.stream();
    Outcome o;
    o.result = zelQuantizeImage(&record, &encoder);
    o.bytes = out.bytes;
    zelDestroyDecoder(&record);
    o.reads = in.readCalls;
    return o;
}

bool Untouched(const std::vector<uint8_t> &bytes, size_t from = 0)
{
    return std::all_of(bytes.begin() + static_cast<long>(from), bytes.end(),
                       [](uint8_t v) { return v == kFill; });
}

} // namespace

// A read that answers more than it was asked, (uint64_t)-1 at the end of the
// data above all, is a short read: the host sees the same calls and gets the
// same answer as a host that honestly reports the bytes it had.
TEST(PngHostContract, AReadAnsweringMoreThanAskedIsAShortRead)
{
    const std::vector<uint8_t> png = StillPng(24, 16);
    const std::vector<uint8_t> apng = ThreeFrameApng();
    const std::vector<uint8_t> gif = Gif(24, 16);
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::function<Outcome(MemoryStream &)> call;
    } cases[] = {
        {"png signature and header", Cut(png, 20),
         [](MemoryStream &in) { return DecodeFrame(in, 0); }},
        {"png probe", Cut(png, 40),
         [](MemoryStream &in) { return Outcome{zelGetImageType(in.stream()), {}, in.readCalls}; }},
        {"png rows", Cut(png, png.size() * 2 / 3),
         [](MemoryStream &in) { return DecodeFrame(in, 0); }},
        {"apng frame", Cut(apng, apng.size() - 30),
         [](MemoryStream &in) { return DecodeFrame(in, 2); }},
        {"gif", Cut(gif, gif.size() - 8), [](MemoryStream &in) { return DecodeFrame(in, 0); }},
        {"quantizer source", Cut(png, png.size() * 2 / 3),
         [](MemoryStream &in) { return Quantize(in); }},
    };
    for (const Case &c : cases) {
        MemoryStream honest(c.file);
        const Outcome expected = c.call(honest);
        for (uint64_t answer : kOverReports) {
            MemoryStream lying(c.file);
            lying.faults.overReadAtEnd = true;
            lying.faults.overReadAnswer = answer;
            EXPECT_TRUE(c.call(lying) == expected) << c.name << ", answer " << answer;
        }
    }
}

// A write that claims more than it was given stored nothing the library can
// count on: the file is not written.
TEST(PngHostContract, AWriteAnsweringMoreThanGivenIsAShortWrite)
{
    const std::vector<uint8_t> source = EncodeOpaquePng(32, 32);
    std::vector<uint8_t> pixels(32 * 32 * 4, 0x40);
    struct Case {
        const char *name;
        std::function<uint32_t(MemoryStream &)> write;
    } cases[] = {
        {"png encoder",
         [&](MemoryStream &out) {
             zelEncoder record;
             zelCreateEncoder(&record);
             record.stream = out.stream();
             record.format = zelEncodePng;
             record.width = 32;
             record.height = 32;
             record.pixels = pixels.data();
             record.stride = 32 * 4;
             return zelWriteImageFrame(&record);
         }},
        {"quantizer",
         [&](MemoryStream &out) {
             MemoryStream in(source);
             zelDecoder record;
             zelCreateDecoder(&record);
             record.stream = in.stream();
             zelEncoder encoder;
             zelCreateEncoder(&encoder);
             encoder.stream = out.stream();
             uint32_t result = zelQuantizeImage(&record, &encoder);
             zelDestroyDecoder(&record);
             return result;
         }},
    };
    for (const Case &c : cases) {
        MemoryStream honest;
        ASSERT_EQ(c.write(honest), 1u) << c.name;
        for (uint64_t answer : kOverReports) {
            MemoryStream lying;
            lying.faults.overWriteFrom = 0;
            lying.faults.overWriteAnswer = answer;
            EXPECT_EQ(c.write(lying), 0u) << c.name << ", answer " << answer;
            EXPECT_TRUE(lying.bytes.empty()) << c.name;
        }
    }
}

// The decoder sizes every write from the layout it fixed at the header; a
// host that edits its record afterwards and sizes its buffer from the edited
// fields gets a refusal, not rows beyond its buffer.
TEST(PngHostContract, FrameReadsKeepToTheLayoutOfTheHeader)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        bool bgra32;
        std::function<void(zelDecoder &)> edit;
        uint32_t bytesPerPixel; // the host's, from the edited record
        bool bufferSizeGiven;
        uint32_t expected;
    } cases[] = {
        {"width lowered", StillPng(64, 8), true, [](zelDecoder &r) { r.width = 1; }, 4, false, 0},
        {"width lowered, size given", StillPng(64, 8), true, [](zelDecoder &r) { r.width = 1; }, 4,
         true, 0},
        {"height lowered, size given", StillPng(64, 8), true, [](zelDecoder &r) { r.height = 1; }, 4,
         true, 0},
        {"animation width lowered, size given", ThreeFrameApng(), true,
         [](zelDecoder &r) { r.width = 1; }, 4, true, 0},
        // Native BGR stays native: the rows the host sized for are written.
        {"option switched to 32 bits", StillPng(16, 8, 2), false,
         [](zelDecoder &r) { r.outputBgra32 = 1; }, 3, true, 1},
    };
    for (const Case &c : cases) {
        zeltest::OpenImage image(c.file, c.bgra32);
        ASSERT_TRUE(image.ok()) << c.name;
        const uint32_t fullRow = image.record.width * image.record.bitsPerPixel / 8;
        const uint32_t fullSize = fullRow * image.record.height;
        c.edit(image.record);
        const uint32_t stride = image.record.width * c.bytesPerPixel;
        const uint32_t hostSize = stride * image.record.height;
        // Room for the whole image behind the host's buffer, so that a write
        // past it shows without corrupting the heap.
        std::vector<uint8_t> buffer(std::max(hostSize, fullSize) + 64, kFill);
        zelImageFrame frame = {};
        frame.pixels = buffer.data();
        frame.stride = static_cast<int32_t>(stride);
        frame.bufferSize = c.bufferSizeGiven ? hostSize : 0;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), c.expected) << c.name;
        EXPECT_TRUE(Untouched(buffer, c.expected == 1 ? hostSize : 0)) << c.name;
    }
}

// A nonzero bufferSize must hold every byte a frame read writes:
// (rows - 1) x stride + one row for a still image, the whole canvas for an
// animation. Short by one byte is refused untouched; 0 leaves the sizing to
// the host.
TEST(PngHostContract, ANonzeroBufferSizeHoldsEveryByteWritten)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        bool bgra32;
        uint32_t stride;
        uint32_t needed;
    } cases[] = {
        {"rgba", StillPng(5, 3), true, 24, 2 * 24 + 5 * 4},
        {"native bgr", StillPng(5, 3, 2), false, 16, 2 * 16 + 5 * 3},
        {"native palette", zeltest::RandomImage(5, 3, 3, 4, false, 3).File(), false, 8, 2 * 8 + 5},
        {"animation", ThreeFrameApng(), true, 1000, 4 * 4 * 4},
    };
    for (const Case &c : cases) {
        for (uint32_t size : {c.needed - 1, c.needed, 0u}) {
            zeltest::OpenImage image(c.file, c.bgra32);
            ASSERT_TRUE(image.ok()) << c.name;
            std::vector<uint8_t> buffer(size_t(c.stride) * 3 + 4 * 4 * 4, kFill);
            std::vector<uint32_t> palette(256);
            zelImageFrame frame = {};
            frame.pixels = buffer.data();
            frame.stride = static_cast<int32_t>(c.stride);
            frame.bufferSize = size;
            frame.palette = palette.data();
            frame.paletteCapacity = 256;
            const uint32_t expected = size == c.needed - 1 ? 0 : 1;
            EXPECT_EQ(zelReadImageFrame(&image.record, &frame), expected) << c.name << " " << size;
            if (expected == 0)
                EXPECT_TRUE(Untouched(buffer)) << c.name;
            else
                EXPECT_TRUE(Untouched(buffer, c.needed)) << c.name;
        }
    }
}

// Going back decodes the file again from the stream. A stream that then
// serves a larger image (the host broke its promise to keep it unchanged)
// makes the read fail instead of writing the larger image.
TEST(PngHostContract, AReopenedStreamMustServeTheImageOfTheHeader)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        uint32_t firstIndex;
        uint32_t secondIndex;
    } cases[] = {
        {"still", StillPng(8, 8), StillPng(32, 32), 0, 1},
        {"animation", ThreeFrameApng(), ApngBuilder(16, 16)
                                            .Actl(3)
                                            .Fctl({16, 16, 0, 0, 1, 10, 0, 0})
                                            .Idat(Solid(16, 16, 0xFF00FF00))
                                            .Frame({2, 2, 0, 0, 1, 10, 0, 0}, Solid(2, 2, ~0u))
                                            .Frame({2, 2, 0, 0, 1, 10, 0, 0}, Solid(2, 2, ~0u))
                                            .Iend(),
         2, 0},
    };
    for (Case &c : cases) {
        zeltest::OpenImage image(c.first);
        ASSERT_TRUE(image.ok()) << c.name;
        const size_t hostSize = size_t(image.record.width) * image.record.height * 4;
        std::vector<uint8_t> buffer(32 * 32 * 4 + 64, kFill);
        zelImageFrame frame = {};
        frame.pixels = buffer.data();
        frame.stride = static_cast<int32_t>(image.record.width * 4);
        zelSetActiveFrame(&image.record, c.firstIndex);
        ASSERT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << c.name;
        std::fill(buffer.begin(), buffer.end(), kFill);
        image.file.bytes = c.second;
        zelSetActiveFrame(&image.record, c.secondIndex);
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u) << c.name;
        EXPECT_TRUE(Untouched(buffer, hostSize)) << c.name;
    }
}

// The quantizer sizes its pixels from the decoder, not from the record the
// host may have edited: the written file is the source's, whatever the edit.
// A record that claims to be a still PNG while its decoder is not one gets
// nothing written.
TEST(PngHostContract, TheQuantizerTakesItsSizeFromTheDecoder)
{
    const std::vector<uint8_t> source = EncodeOpaquePng(64, 48);
    MemoryStream plain(source);
    const Outcome reference = Quantize(plain);
    ASSERT_EQ(reference.result, 1u);

    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::function<void(zelDecoder &)> edit;
        bool written;
    } cases[] = {
        {"width lowered", source, [](zelDecoder &r) { r.width = 1; }, true},
        {"width raised", source, [](zelDecoder &r) { r.width = 65; }, true},
        {"height lowered", source, [](zelDecoder &r) { r.height = 1; }, true},
        {"animation called still", ThreeFrameApng(),
         [](zelDecoder &r) { r.imageType = zelImageTypePng; }, false},
        {"gif called png", Gif(8, 8),
         [](zelDecoder &r) { r.imageType = zelImageTypePng; }, false},
    };
    for (const Case &c : cases) {
        zeltest::OpenImage image(c.file);
        ASSERT_TRUE(image.ok()) << c.name;
        c.edit(image.record);
        MemoryStream out;
        zelEncoder encoder;
        zelCreateEncoder(&encoder);
        encoder.stream = out.stream();
        if (c.written) {
            EXPECT_EQ(zelQuantizeImage(&image.record, &encoder), 1u) << c.name;
            EXPECT_EQ(out.bytes, reference.bytes) << c.name;
        } else {
            EXPECT_EQ(zelQuantizeImage(&image.record, &encoder), 0u) << c.name;
            EXPECT_TRUE(out.bytes.empty()) << c.name;
        }
    }
}
