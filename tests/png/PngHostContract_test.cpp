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
            lying.faults.endOfDataAnswer = answer;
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
            lying.faults.writeAnswer = answer;
            EXPECT_EQ(c.write(lying), 0u) << c.name << ", answer " << answer;
            EXPECT_TRUE(lying.bytes.empty()) << c.name;
        }
    }
}
