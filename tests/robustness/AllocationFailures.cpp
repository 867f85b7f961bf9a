// Every export survives a heap that refuses: each scenario runs again and
// again with the n-th allocation inside its export calls failing, for
// n = 1, 2, ... until a run meets no failure. Every call answers 0 or 1 and
// leaves the record consistent, nothing leaks, the record can be destroyed
// and prepared again, an image that opens tells what it tells when nothing
// fails, and where a failure fails the call (JPEG, the encoders) a call that
// answers 1 delivers what it delivers when nothing fails. The C libraries'
// own allocations fail too: libpng must meet none before its error return is
// armed, or it ends the process.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../jpeg/JpegFixtures.h"
#include "../png/ApngBuilder.h"
#include "../png/PngTestImages.h"
#include "CountingAllocator.h"
#include "DecodeEverything.h"
#include "SmallImages.h"

namespace {

using zeltest::AllocationFailed;
using zeltest::AllocationsCounted;
using zeltest::Counted;
using zeltest::FailAllocation;
using zeltest::HeapInUse;
using zeltest::MemoryStream;

constexpr uint64_t kEmptyHash = 14695981039346656037u;

uint64_t Hash(uint64_t hash, const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211u;
    return hash;
}

// What an open record tells of its image beyond the type and frame count
// (an animated PNG whose probe meets a failure opens as a still image) and
// a GIF's palette size (which comes from its first frame, read as frames are).
uint64_t HeaderFacts(const zelDecoder &record)
{
    uint64_t h = kEmptyHash;
    const uint32_t paletteSize = record.imageType == zelImageTypeGif ? 0 : record.paletteSize;
    for (uint32_t field : {record.width, record.height, record.bitsPerPixel, paletteSize})
        h = Hash(h, &field, sizeof field);
    if (const zelKvbDetails *kvb = record.kvbDetails) {
        for (int64_t field : {int64_t{kvb->headerWord1}, int64_t{kvb->headerWord2}, int64_t{kvb->insetLeft},
                              int64_t{kvb->insetTop}, int64_t{kvb->insetRight}, int64_t{kvb->insetBottom},
                              int64_t{kvb->colorKey}, int64_t{kvb->uvCount}, int64_t{kvb->extraChunksSize},
                              int64_t{kvb->animationValue}, int64_t{kvb->clrz}})
            h = Hash(h, &field, sizeof field);
        if (kvb->uvRects != nullptr)
            h = Hash(h, kvb->uvRects, sizeof(zelKvbRect) * kvb->uvCount);
        if (kvb->extraChunks != nullptr && kvb->extraChunksSize > 0)
            h = Hash(h, kvb->extraChunks, static_cast<size_t>(kvb->extraChunksSize));
    }
    if (const zelJpegDetails *jpeg = record.jpegDetails)
        h = Hash(h, jpeg, sizeof *jpeg);
    if (const zelPngDetails *png = record.pngDetails) {
        for (uint32_t field : {png->hasAlphaChannel, png->hasTransparency, png->hasPalette})
            h = Hash(h, &field, sizeof field);
        h = Hash(h, &png->gamma, sizeof png->gamma);
    }
    return h;
}

// What one run of a scenario saw.
struct Outcome {
    std::string broken; // the first broken promise, empty when none
    bool allSucceeded = true;
    int64_t leaked = 0;  // heap bytes in use after the run beyond those before
    uint64_t output = kEmptyHash; // everything delivered
    bool opened = false;          // the header was read, and it told:
    uint64_t facts = kEmptyHash;  // size, depth and details records

    void Mix(const void *data, size_t size) { output = Hash(output, data, size); }
    void Mix(uint64_t value) { Mix(&value, sizeof value); }

    void Break(const std::string &what)
    {
        if (broken.empty())
            broken = what;
    }
    // An answer of 0 or 1; 0 ends the run's claim to full success.
    void Answer(const char *call, uint32_t answer)
    {
        if (answer > 1)
            Break(std::string(call) + " answered " + std::to_string(answer));
        allSucceeded = allSucceeded && answer == 1;
        Mix(answer);
    }
};

// Room the host stream's records get up front, so that its callbacks never
// allocate during a counted call.
constexpr size_t kStreamRoom = 1 << 16;

void MakeRoom(MemoryStream &stream)
{
    stream.bytes.reserve(kStreamRoom);
    stream.seeks.reserve(kStreamRoom);
    stream.writeSizes.reserve(kStreamRoom);
}

void CheckRoom(const MemoryStream &stream, Outcome &out)
{
    if (stream.bytes.capacity() != kStreamRoom || stream.seeks.capacity() != kStreamRoom ||
        stream.writeSizes.capacity() != kStreamRoom)
        out.Break("the host stream allocated during a call");
}

// Runs `scenario` with no failure, then with each allocation in turn failing;
// returns the number of allocations a run makes. When `degrades`, a run that
// meets a failure may answer 1 and deliver less, as the format does for
// damage: a BMP row converter stops, a GIF animation ends, a PNG keeps the
// rows it read.
uint64_t Sweep(const std::string &name, const std::function<void(Outcome &)> &scenario,
               bool degrades = false)
{
    // The first runs let the C libraries make their once-per-process allocations.
    for (int warm = 0; warm < 2; ++warm) {
        Outcome discard;
        FailAllocation(0);
        scenario(discard);
    }
    FailAllocation(0);
    Outcome reference;
    scenario(reference);
    const uint64_t total = AllocationsCounted();
    EXPECT_TRUE(reference.broken.empty()) << name << ": " << reference.broken;
    EXPECT_EQ(reference.leaked, 0) << name << " leaks with a willing heap";
    EXPECT_TRUE(reference.allSucceeded) << name << " fails with a willing heap";
    for (uint64_t n = 1;; ++n) {
        Outcome run;
        FailAllocation(n);
        scenario(run);
        const bool failed = AllocationFailed();
        FailAllocation(0);
        if (run.broken.empty() && run.leaked != 0)
            run.broken = "leaked " + std::to_string(run.leaked) + " bytes";
        if (!run.broken.empty()) {
            ADD_FAILURE() << name << " with allocation " << n << " of " << total
                          << " failing: " << run.broken;
            return total;
        }
        if (!failed) {
            EXPECT_EQ(n - 1, total) << name << " allocates differently from run to run";
            break;
        }
        // Whatever else a failure costs, an image that opens opens alike.
        if (run.opened && run.facts != reference.facts)
            ADD_FAILURE() << name << " with allocation " << n << " of " << total
                          << " failing opened with other header facts";
        if (!degrades && run.allSucceeded && run.output != reference.output)
            ADD_FAILURE() << name << " with allocation " << n << " of " << total
                          << " failing answered 1 throughout but delivered something else";
    }
    std::printf("  %-40s %4llu allocations swept\n", name.c_str(), static_cast<unsigned long long>(total));
    return total;
}

// What a host asks of a decoder, and how.
struct DecodeCase {
    std::string name;
    std::vector<uint8_t> file;
    bool outputBgra32 = true;
    uint32_t scaleDenom = 0;      // when not 0, scaled by 1 / scaleDenom
    uint32_t gifDepth = 0;        // GIF drawings at this depth (8, 24 or 32); 0: the reported one
    std::vector<uint32_t> frames = {0};
    // Every format but JPEG answers some allocation failures as it answers
    // damage, delivering less.
    bool degrades = true;
};

std::ostream &operator<<(std::ostream &out, const DecodeCase &c)
{
    return out << c.name;
}

// Opens the record, reads each frame in the case's order and destroys it,
// every export counted; then prepares the same record again and reads its
// first frame with nothing failing.
void DecodeScenario(const DecodeCase &c, Outcome &out)
{
    MemoryStream stream(c.file);
    MakeRoom(stream);
    const size_t heapBefore = HeapInUse();
    zelDecoder record;
    {
        std::vector<std::unique_ptr<uint8_t[]>> buffers; // a GIF looks back at its last one
        uint32_t palette[256] = {};
        const zelImageType type = Counted([&] { return zelGetImageType(stream.stream()); });
        out.Mix(type);
        if (type > zelImageTypeIco)
            out.Break("zelGetImageType answered " + std::to_string(type));
        zelCreateDecoder(&record);
        record.outputBgra32 = c.outputBgra32 ? 1 : 0;
        record.scaleEnabled = c.scaleDenom != 0 ? 1 : 0;
        record.scaleNum = 1;
        record.scaleDenom = c.scaleDenom;
        record.stream = stream.stream();
        uint32_t opened = Counted([&] { return zelReadImageInfo(&record); });
        out.Answer("zelReadImageInfo", opened);
        if (record.state != (opened == 1 ? zelDecoderStateReady : zelDecoderStateFailed))
            out.Break("zelReadImageInfo left state " + std::to_string(record.state));
        for (uint32_t field : {record.imageType, record.width, record.height, record.bitsPerPixel,
                               record.frameCount, record.paletteSize})
            out.Mix(field);
        if (opened == 1) {
            out.opened = true;
            out.facts = HeaderFacts(record);
        }
        uint32_t alpha = Counted([&] { return zelHasAlphaChannel(&record); });
        out.Mix(alpha);
        if (alpha > 1)
            out.Break("zelHasAlphaChannel answered " + std::to_string(alpha));
        out.Answer("zelReadAnimatedImageInfo", Counted([&] { return zelReadAnimatedImageInfo(&record); }));
        const bool gif = record.imageType == zelImageTypeGif;
        if (gif) {
            zelImageFrame query = {};
            query.stride = 8;
            query.palette = palette;
            query.paletteCapacity = 256;
            out.Answer("zelReadImageFrame (format query)",
                       Counted([&] { return zelReadImageFrame(&record, &query); }));
            for (uint32_t field : {query.width, query.height, static_cast<uint32_t>(query.stride),
                                   query.paletteCapacity})
                out.Mix(field);
        }
        for (uint32_t index : c.frames) {
            out.Answer("zelSetActiveFrame", Counted([&] { return zelSetActiveFrame(&record, index); }));
            const uint32_t depth = gif && c.gifDepth != 0 ? c.gifDepth : record.bitsPerPixel;
            const uint64_t stride = gif ? uint64_t{record.width} * depth / 8
                                        : (uint64_t{record.width} * depth + 7) / 8;
            const uint64_t rowBytes = gif ? zeltest::GifRowBytes(record.width, depth) : stride;
            const uint64_t size = rowBytes * record.height;
            if (record.state != zelDecoderStateReady || size == 0 || size > (1u << 20)) {
                out.Answer("zelReadImageFrame", 0);
                continue;
            }
            buffers.emplace_back(new uint8_t[size]());
            zelImageFrame frame = {};
            frame.pixels = buffers.back().get();
            frame.stride = static_cast<int32_t>(stride);
            frame.bufferSize = static_cast<uint32_t>(size);
            frame.palette = palette;
            frame.paletteCapacity = 256;
            uint32_t read = Counted([&] { return zelReadImageFrame(&record, &frame); });
            out.Answer("zelReadImageFrame", read);
            if (record.state != (read == 1 ? zelDecoderStateReady : zelDecoderStateFailed))
                out.Break("zelReadImageFrame left state " + std::to_string(record.state));
            if (read == 1) {
                out.Mix(frame.pixels, size);
                out.Mix(palette, sizeof palette);
                for (uint32_t field : {static_cast<uint32_t>(frame.x), static_cast<uint32_t>(frame.y),
                                       frame.width, frame.height, frame.delay, frame.alphaKind,
                                       frame.transparentColor})
                    out.Mix(field);
            }
        }
        Counted([&] { zelDestroyDecoder(&record); });
        if (record.decoder != nullptr || record.state != zelDecoderStateFailed)
            out.Break("zelDestroyDecoder left the record set");
    }
    out.leaked = static_cast<int64_t>(HeapInUse() - heapBefore);
    CheckRoom(stream, out);

    // The same record, prepared again, decodes.
    stream.position = 0;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    bool again = zelReadImageInfo(&record) == 1;
    if (again) {
        std::vector<uint8_t> pixels(size_t{record.width} * record.height * 4);
        zelImageFrame frame = {};
        frame.pixels = pixels.data();
        frame.stride = static_cast<int32_t>(record.width * 4);
        frame.bufferSize = static_cast<uint32_t>(pixels.size());
        again = zelReadImageFrame(&record, &frame) == 1;
    }
    zelDestroyDecoder(&record);
    if (!again)
        out.Break("the record prepared again does not decode");
}

std::vector<uint8_t> SmallImage(const std::string &name)
{
    for (const zeltest::NamedImage &image : zeltest::AllSmallImages())
        if (image.name == name)
            return image.bytes;
    ADD_FAILURE() << "no small image " << name;
    return {};
}

std::vector<uint8_t> SmallJpeg(J_COLOR_SPACE input, int components, J_COLOR_SPACE stored,
                               bool progressive)
{
    jpegtest::Fixture fixture;
    fixture.width = 12;
    fixture.height = 10;
    fixture.input = input;
    fixture.components = components;
    fixture.stored = stored;
    fixture.progressive = progressive;
    return jpegtest::Compress(fixture);
}

std::vector<DecodeCase> DecodeCases()
{
    std::vector<DecodeCase> cases;
    for (const char *bmp : {"bmp-24.bmp", "bmp-rle8.bmp", "bmp-bitfields16.bmp", "bmp-4bit.bmp", "bmp-1bit.bmp"})
        cases.push_back({bmp, SmallImage(bmp)});

    const std::vector<uint32_t> gifOrder = {0, 1, 2, 3, 1, 0, 3};
    for (uint32_t depth : {8u, 24u, 32u})
        cases.push_back({"gif-animated.gif at " + std::to_string(depth) + " bits",
                         SmallImage("gif-animated.gif"), depth == 32, 0, depth, gifOrder});
    cases.push_back({"gif-loop.gif", SmallImage("gif-loop.gif"), true, 0, 32, {0, 1, 0}});
    cases.push_back({"gif-still.gif", SmallImage("gif-still.gif"), true, 0, 32, {0, 0}});

    for (const char *png : {"png-rgba.png", "png-gray16.png", "png-gray-alpha.png", "png-rgb-trns.png",
                            "png-palette2.png", "png-interlaced.png"})
        for (bool bgra : {true, false})
            cases.push_back({std::string(png) + (bgra ? " as BGRA" : " native"), SmallImage(png), bgra});
    // Adam7 passes of every size, and a frame asked of a still image.
    cases.push_back({"png interlaced 24 x 16, frames 0 and 1",
                     zeltest::RandomImage(24, 16, 6, 8, true, 5).File(), true, 0, 0, {0, 1}});
    cases.push_back({"png palette 4 bits native", zeltest::RandomImage(24, 16, 3, 4, false, 6).File(), false});
    for (const char *apng : {"apng-two-frames.png", "apng-hidden-default.png"})
        cases.push_back({apng, SmallImage(apng), true, 0, 0, {0, 1, 0, 1}});
    // Disposal to the background and to the previous canvas, read forward and back.
    zeltest::ApngBuilder disposals(4, 4);
    disposals.Actl(3).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(zeltest::Solid(4, 4, 0xFFFF0000));
    disposals.Frame({2, 2, 1, 1, 1, 10, 1, 0}, zeltest::Solid(2, 2, 0xFF00FF00));
    disposals.Frame({2, 2, 2, 2, 1, 10, 2, 1}, zeltest::Solid(2, 2, 0x800000FF));
    cases.push_back({"apng disposals, frames 0 2 1 1", disposals.Iend(), true, 0, 0, {0, 2, 1, 1}});

    const size_t firstJpeg = cases.size();
    const std::vector<uint8_t> color = SmallJpeg(JCS_RGB, 3, JCS_YCbCr, false);
    for (bool bgra : {true, false})
        cases.push_back({std::string("jpeg colour") + (bgra ? " as BGRA" : " as BGR"), color, bgra});
    cases.push_back({"jpeg colour scaled by 1/2", color, true, 2});
    cases.push_back({"jpeg progressive", SmallJpeg(JCS_RGB, 3, JCS_YCbCr, true), true});
    cases.push_back({"jpeg turned by its exif data", jpegtest::WithOrientation(color, false, 6), true});
    cases.push_back({"jpeg grey", SmallJpeg(JCS_GRAYSCALE, 1, JCS_GRAYSCALE, false), false});
    const std::vector<uint8_t> cmyk = SmallJpeg(JCS_CMYK, 4, JCS_CMYK, false);
    for (bool bgra : {true, false})
        cases.push_back({std::string("jpeg cmyk") + (bgra ? " as BGRA" : " as BGR"), cmyk, bgra});
    // An allocation failure fails a JPEG call.
    for (size_t i = firstJpeg; i < cases.size(); ++i)
        cases[i].degrades = false;

    for (const char *kvb : {"kvb-bmp.kvb", "kvb-nested.kvb"})
        cases.push_back({kvb, SmallImage(kvb)});
    for (bool bgra : {true, false})
        cases.push_back({std::string("kvb-png.kvb") + (bgra ? " as BGRA" : " native"), SmallImage("kvb-png.kvb"), bgra});
    return cases;
}

// An image to write: its format and depth, and whether it goes in a KVB
// container.
struct EncodeCase {
    std::string name;
    zelEncodeFormat format;
    uint32_t bitsPerPixel;
    bool kvb;
};

std::ostream &operator<<(std::ostream &out, const EncodeCase &c)
{
    return out << c.name;
}

// Writes 5 x 3 pixels whose rows are padded beyond their stride's rounding,
// every export counted.
void EncodeScenario(const EncodeCase &c, Outcome &out)
{
    const uint32_t width = 5, height = 3;
    const int32_t stride = static_cast<int32_t>((width * c.bitsPerPixel / 8 + 3) & ~3u) + 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint32_t> palette(16);
    for (uint32_t i = 0; i < palette.size(); ++i)
        palette[i] = 0xFF000000u | i * 0x0F0D0B;
    zelKvbRect rect = {0, 0, 2, 1};
    uint8_t extra[12] = {'N', 'O', 'T', 'E', 12, 0, 0, 0, 'a', 'b', 'c', 'd'};
    zelKvbDetails details = {};
    details.headerWord1 = 3;
    details.insetLeft = 1;
    details.colorKey = 0xFF00FF00u;
    details.uvCount = 1;
    details.uvRects = &rect;
    details.extraChunks = extra;
    details.extraChunksSize = sizeof extra;
    details.animationValue = 40;
    details.clrz = 7;

    MemoryStream stream;
    MakeRoom(stream);
    const size_t heapBefore = HeapInUse();
    zelEncoder record;
    out.Answer("zelCreateEncoder", Counted([&] { return zelCreateEncoder(&record); }));
    record.stream = stream.stream();
    record.format = c.format;
    record.width = width;
    record.height = height;
    record.bitsPerPixel = c.bitsPerPixel;
    record.pixels = pixels.data();
    record.stride = stride;
    if (c.bitsPerPixel == 8) {
        record.palette = palette.data();
        record.paletteSize = static_cast<uint32_t>(palette.size());
    }
    record.data = pixels.data();
    record.dataSize = c.format == zelEncodeRaw ? 1 : 0; // raw answers the count written
    record.kvbDetails = c.kvb ? &details : nullptr;
    out.Answer("zelWriteImageFrame", Counted([&] { return zelWriteImageFrame(&record); }));
    Counted([&] { zelDestroyEncoder(&record); });
    out.leaked = static_cast<int64_t>(HeapInUse() - heapBefore);
    CheckRoom(stream, out);
    out.Mix(stream.bytes.data(), stream.bytes.size());
}

std::vector<EncodeCase> EncodeCases()
{
    std::vector<EncodeCase> cases;
    for (bool kvb : {false, true}) {
        const std::string wrap = kvb ? " in KVB" : "";
        cases.push_back({"raw" + wrap, zelEncodeRaw, 32, kvb});
        for (uint32_t depth : {8u, 24u, 32u})
            cases.push_back({"bmp " + std::to_string(depth) + " bits" + wrap, zelEncodeBmp, depth, kvb});
        for (uint32_t depth : {8u, 24u, 32u})
            cases.push_back({"png " + std::to_string(depth) + " bits" + wrap, zelEncodePng, depth, kvb});
        for (uint32_t depth : {24u, 32u})
            cases.push_back({"jpeg " + std::to_string(depth) + " bits" + wrap, zelEncodeJpeg, depth, kvb});
    }
    return cases;
}

// Quantizes a PNG from a record the quantizer opens itself or one the host
// opened; then the same decoder record is prepared again and decodes.
void QuantizeScenario(const std::vector<uint8_t> &file, bool hostOpens, Outcome &out)
{
    MemoryStream input(file);
    MemoryStream output;
    MakeRoom(input);
    MakeRoom(output);
    const size_t heapBefore = HeapInUse();
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = input.stream();
    if (hostOpens)
        out.Answer("zelReadImageInfo", Counted([&] { return zelReadImageInfo(&decoder); }));
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = output.stream();
    out.Answer("zelQuantizeImage", Counted([&] { return zelQuantizeImage(&decoder, &encoder); }));
    Counted([&] { zelDestroyDecoder(&decoder); });
    Counted([&] { zelDestroyEncoder(&encoder); });
    out.leaked = static_cast<int64_t>(HeapInUse() - heapBefore);
    CheckRoom(input, out);
    CheckRoom(output, out);
    out.Mix(output.bytes.data(), output.bytes.size());

    input.position = 0;
    zelCreateDecoder(&decoder);
    decoder.stream = input.stream();
    std::vector<uint8_t> pixels(4 * 3 * 4);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = 16;
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    if (zelReadImageInfo(&decoder) != 1 || zelReadImageFrame(&decoder, &frame) != 1)
        out.Break("the decoder record prepared again does not decode");
    zelDestroyDecoder(&decoder);
}

// A test name made of the case's name.
std::string Identifier(const std::string &name)
{
    std::string id;
    for (char ch : name)
        id += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return id;
}

class DecoderAllocationFailures : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderAllocationFailures, EveryCall)
{
    const DecodeCase &c = GetParam();
    EXPECT_GT(Sweep(c.name, [&](Outcome &out) { DecodeScenario(c, out); }, c.degrades), 0u)
        << "nothing swept";
}

INSTANTIATE_TEST_SUITE_P(AllocationFailures, DecoderAllocationFailures, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase> &info) {
                             return Identifier(info.param.name);
                         });

class EncoderAllocationFailures : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderAllocationFailures, Write)
{
    const EncodeCase &c = GetParam();
    const uint64_t swept = Sweep(c.name, [&](Outcome &out) { EncodeScenario(c, out); });
    // The writers through libpng and libjpeg allocate.
    if (c.format == zelEncodePng || c.format == zelEncodeJpeg)
        EXPECT_GT(swept, 0u) << "nothing swept";
}

INSTANTIATE_TEST_SUITE_P(AllocationFailures, EncoderAllocationFailures, testing::ValuesIn(EncodeCases()),
                         [](const testing::TestParamInfo<EncodeCase> &info) {
                             return Identifier(info.param.name);
                         });

TEST(AllocationFailures, Quantizing)
{
    const std::vector<uint8_t> png = SmallImage("png-rgba.png");
    // The PNG read keeps the rows it read, so the palette may come from fewer.
    for (bool hostOpens : {false, true})
        Sweep(hostOpens ? "quantize an open record" : "quantize a new record",
              [&](Outcome &out) { QuantizeScenario(png, hostOpens, out); }, true);
}

} // namespace
