// A careless host rather than a damaged file: callbacks that claim more than
// they were asked for, record fields changed between the header and the
// frame, buffers smaller than the rows. Each call must end at once with 0 or
// 1 and stay inside the host's buffers (a guard behind each buffer and the
// sanitized run check the last).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../bmp/BmpBuilder.h"
#include "../gif/GifFixtures.h"
#include "../jpeg/JpegFixtures.h"
#include "../kvb/KvbFiles.h"
#include "../png/ApngBuilder.h"
#include "../png/PngTestImages.h"
#include "Decode.h"
#include "MemoryStream.h"

using zeltest::MemoryStream;
using zeltest::StreamFaults;

namespace {

std::vector<uint8_t> Bmp8(int32_t height)
{
    return bmptest::BmpBuilder().Size(3, height).Bits(8).ColorsUsed(4)
        .Palette({0x102030, 0x405060, 0x708090, 0xA0B0C0})
        .Pixels(bmptest::PaddedRows({{0, 1, 2}, {3, 2, 1}, {1, 1, 0}}))
        .Build();
}

// Run-length codes without an end-of-bitmap escape, so that decoding asks
// for more data once these are used up.
std::vector<uint8_t> Rle8(int32_t height)
{
    return bmptest::BmpBuilder().Size(4, height).Bits(8).Compression(1).ColorsUsed(4)
        .Palette({0x102030, 0x405060, 0x708090, 0xA0B0C0})
        .Pixels({0x04, 0x01, 0x00, 0x00, 0x02, 0x02, 0x02, 0x03, 0x00, 0x00, 0x04, 0x01})
        .Build();
}

// Over a thousand bytes of two-pixel runs that never leave the first row:
// decoding them again and again would never end.
std::vector<uint8_t> EndlessRow(uint16_t bits, int32_t height)
{
    std::vector<uint8_t> codes;
    for (int i = 0; i < 600; ++i)
        codes.insert(codes.end(), {0x02, static_cast<uint8_t>(bits == 4 ? 0x12 : 0x01)});
    return bmptest::BmpBuilder().Size(4, height).Bits(bits).Compression(bits == 4 ? 2 : 1).ColorsUsed(4)
        .Palette({0x102030, 0x405060, 0x708090, 0xA0B0C0})
        .Pixels(codes)
        .Build();
}

std::vector<uint8_t> Jpeg(uint32_t width = 24, uint32_t height = 20, J_COLOR_SPACE stored = JCS_YCbCr)
{
    jpegtest::Fixture f;
    f.width = width;
    f.height = height;
    if (stored == JCS_CMYK) {
        f.input = JCS_CMYK;
        f.components = 4;
        f.stored = JCS_CMYK;
        f.adobe = true;
    }
    return jpegtest::Compress(f);
}

std::vector<uint8_t> StillPng(uint32_t width, uint32_t height, uint8_t colorType = 6)
{
    return zeltest::RandomImage(width, height, colorType, 8, false, width * 31 + height).File();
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

std::vector<uint8_t> Kvb(const std::vector<uint8_t> &area, const std::vector<uint8_t> &image)
{
    kvbtest::Container c;
    c.area = area;
    c.image = image;
    return c.Bytes();
}

constexpr uint8_t kFill = 0x5A;

bool Untouched(const std::vector<uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == kFill; });
}

// What a host saw of its calls: whether the header read answered 1, the
// answer of the frame read (or of the probe or the quantizer), the bytes it
// got back, how often the library read from it.
struct Outcome {
    bool opened = false;
    uint32_t result = 0;
    std::vector<uint8_t> bytes;
    int64_t reads = 0;
    bool read() const { return result == 1; }
    bool operator==(const Outcome &o) const
    {
        return opened == o.opened && result == o.result && bytes == o.bytes && reads == o.reads;
    }
};

struct FrameRequest {
    int32_t stride = 0;        // 0: width x bytes per pixel
    int64_t bufferSize = -1;   // -1: height x stride
    bool statesSize = true;    // false: the buffer as above, but bufferSize 0
    bool outputBgra32 = true;
    uint32_t scaleDenom = 0;   // not 0: scaled decoding at 1 / scaleDenom
    uint32_t frame = 0;
    // Changes the host makes to the record between the header and the frame.
    std::function<void(zelDecoder &)> edit;
};

// Opens the image over `stream` and reads the requested frame into a buffer
// of bufferSize bytes (height x stride unless given). Behind the buffer lies
// a guard of the whole image at 32 bits that must stay untouched.
Outcome ReadFrame(MemoryStream &stream, const FrameRequest &request = {})
{
    Outcome out;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = request.outputBgra32 ? 1 : 0;
    if (request.scaleDenom != 0) {
        record.scaleEnabled = 1;
        record.scaleNum = 1;
        record.scaleDenom = request.scaleDenom;
    }
    record.stream = stream.stream();
    out.opened = zelReadImageInfo(&record) == 1;
    if (out.opened) {
        const int32_t stride = request.stride != 0 ? request.stride
                                                   : static_cast<int32_t>(record.width * (record.bitsPerPixel / 8));
        const uint64_t size = request.bufferSize >= 0 ? static_cast<uint64_t>(request.bufferSize)
                                                      : uint64_t{record.height} * static_cast<uint32_t>(stride);
        const size_t guard = size_t{record.width} * record.height * 4 + 64;
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + guard, kFill);
        std::vector<uint32_t> palette(256);
        if (request.edit)
            request.edit(record);
        zelImageFrame frame = {};
        frame.pixels = buffer.data();
        frame.stride = stride;
        frame.bufferSize = request.statesSize ? static_cast<uint32_t>(size) : 0;
        frame.palette = palette.data();
        frame.paletteCapacity = 256;
        zelSetActiveFrame(&record, request.frame);
        out.result = zelReadImageFrame(&record, &frame);
        out.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(size));
        EXPECT_TRUE(Untouched({buffer.begin() + static_cast<long>(size), buffer.end()}))
            << "a frame read wrote past the buffer";
    }
    zelDestroyDecoder(&record);
    out.reads = stream.readCalls;
    return out;
}

Outcome ReadFrame(const std::vector<uint8_t> &file, const FrameRequest &request = {})
{
    MemoryStream stream(file);
    return ReadFrame(stream, request);
}

Outcome Probe(MemoryStream &stream)
{
    Outcome out;
    out.result = zelGetImageType(stream.stream());
    out.reads = stream.readCalls;
    return out;
}

// Quantizes the image over `stream` into a fresh output; the bytes are the
// file written.
Outcome Quantize(MemoryStream &stream)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    MemoryStream output;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = output.stream();
    Outcome out;
    out.result = zelQuantizeImage(&record, &encoder);
    out.bytes = output.bytes;
    zelDestroyDecoder(&record);
    out.reads = stream.readCalls;
    return out;
}

std::function<Outcome(MemoryStream &)> FrameOf(uint32_t index)
{
    return [index](MemoryStream &stream) {
        FrameRequest request;
        request.frame = index;
        return ReadFrame(stream, request);
    };
}

} // namespace

// Answers above the count asked for or given, like a host passing its error
// value on as a count.
constexpr uint64_t kOverReports[] = {UINT64_MAX, 0xFFFFFFFF, 0x7FFFFFFF, uint64_t{1} << 31};

// Every read site takes an answer above the count it asked for as a read
// that delivered nothing: the header read fails, a chunk or source read ends
// the decode, a row read stops the conversion. The first such answer ends the
// pass over the data, and at the end of the data the host sees the same calls
// and answers as a host that honestly reports the bytes it had.
TEST(HostContract, ReadsThatClaimMoreThanAskedEndLikeShortReads)
{
    // Source reads take 4096 bytes: cut there, the last one is a full buffer.
    const std::vector<uint8_t> jpeg = Jpeg(160, 120);
    EXPECT_GT(jpeg.size(), 3u * 4096);
    const std::vector<uint8_t> png = StillPng(24, 16);
    const std::vector<uint8_t> apng = zeltest::ThreeFrameApng();
    const std::vector<uint8_t> gif = Gif(24, 16);
    enum Unlike {
        Alike,
        ReadsOn,    // run-length chunks: after an honest short read the next one is asked
        SecondPass, // a second pass over the data (a probe, a rewind) meets its end again
    };
    // Reads: 0 the signature, 1 and 2 the BMP headers, 3 the colour table,
    // then for a bottom-up file 4 the check for its last row, then the rows.
    const struct Case {
        const char *what;
        std::vector<uint8_t> file;
        int64_t from; // the first read that claims too much; -1: each read at the end of the data
        bool opens;   // the header read of a frame read answers 1
        uint32_t answer; // of the frame read, the probe or the quantizer
        std::function<Outcome(MemoryStream &)> call = FrameOf(0);
        Unlike unlike = Alike;
    } cases[] = {
        {"signature of 7 bytes", {'B', 'M', '1', '2', '3', '4', '5'}, 0, false, 0},
        {"signature of a whole file", Bmp8(3), 0, false, 0},
        {"BMP file header", Bmp8(3), 1, false, 0},
        {"BMP information header", Bmp8(3), 2, false, 0},
        {"BMP colour table", Bmp8(3), 3, true, 0},
        {"BMP top-down rows", Bmp8(-3), 4, true, 1},
        {"BMP bottom-up rows", Bmp8(3), 5, true, 1},
        {"RLE8 chunk at the end of the data", EndlessRow(8, -3), -1, true, 1, FrameOf(0), ReadsOn},
        {"RLE8 bottom-up, at the end of the data", EndlessRow(8, 3), -1, true, 1, FrameOf(0), ReadsOn},
        {"RLE4 chunk at the end of the data", EndlessRow(4, -3), -1, true, 1, FrameOf(0), ReadsOn},
        {"RLE8 first chunk", Rle8(-3), 4, true, 1},
        {"JPEG header", jpeg, 1, false, 0},
        {"truncated JPEG at the end of the data", Cut(jpeg, 2 * 4096), -1, true, 0},
        {"KVB header", Kvb(kvbtest::Key(7), Bmp8(3)), 1, false, 0},
        {"KVB chunk area", Kvb(kvbtest::Key(7), Bmp8(3)), 2, false, 0},
        {"image inside KVB", Kvb({}, jpeg), 2, false, 0},
        {"PNG signature and header at the end of the data", Cut(png, 20), -1, false, 0, FrameOf(0), SecondPass},
        {"PNG probe at the end of the data", Cut(png, 40), -1, false, zelImageTypePng, Probe},
        {"PNG rows at the end of the data", Cut(png, png.size() * 2 / 3), -1, true, 1},
        {"APNG frame at the end of the data", Cut(apng, apng.size() - 30), -1, true, 1, FrameOf(2)},
        {"GIF at the end of the data", Cut(gif, gif.size() - 8), -1, true, 1, FrameOf(0), SecondPass},
        {"quantizer source at the end of the data", Cut(png, png.size() * 2 / 3), -1, false, 1, Quantize},
    };
    for (const Case &c : cases) {
        MemoryStream honestStream(c.file);
        const Outcome honest = c.call(honestStream);
        for (uint64_t answer : kOverReports) {
            SCOPED_TRACE(testing::Message() << c.what << ", answering " << answer);
            MemoryStream stream(c.file);
            stream.faults.overReadFrom = c.from;
            stream.faults.overReadAtEnd = c.from < 0;
            stream.faults.overReadAnswer = answer;
            const Outcome r = c.call(stream);
            EXPECT_EQ(r.opened, c.opens);
            EXPECT_EQ(r.result, c.answer);
            if (c.unlike != SecondPass)
                EXPECT_EQ(stream.overReads, 1) << "the library went on after an answer it cannot trust";
            if (c.from < 0 && c.unlike != ReadsOn)
                EXPECT_TRUE(r == honest) << "not the outcome of an honest short read";
        }
    }
}

TEST(HostContract, ASignaturePeekThatClaimsTooMuchGivesNoType)
{
    for (const std::vector<uint8_t> &file : {std::vector<uint8_t>{'B', 'M', '1', '2', '3', '4', '5'}, Bmp8(3)}) {
        MemoryStream stream(file);
        stream.faults.overReadFrom = 0;
        EXPECT_EQ(zelGetImageType(stream.stream()), zelImageTypeUnknown);
        // Nothing came that the stream could be moved back over.
        for (const zeltest::SeekCall &seek : stream.seeks)
            EXPECT_EQ(seek.offset, 0);
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        EXPECT_EQ(zelReadImageInfo(&record), 0u);
        EXPECT_EQ(record.state, zelDecoderStateFailed);
        EXPECT_EQ(record.decoder, nullptr);
        zelDestroyDecoder(&record);
    }
}

// Every write site takes an answer above the count it gave as a write that
// stored nothing: the image writers, the quantizer and a container's
// prologue fail, raw output answers 0.
TEST(HostContract, WritesThatClaimMoreThanGivenFail)
{
    std::vector<uint8_t> pixels(40 * 30 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 97);
    const std::vector<uint8_t> source = zeltest::RandomImage(40, 30, 2, 8, false, 7).File();
    zelKvbDetails details = {};
    details.insetLeft = 1;
    details.colorKey = 5;
    const struct Case {
        const char *what;
        zelEncodeFormat format;
        uint32_t bitsPerPixel;
        bool quantizes = false; // `source` quantized; written as a PNG of its own
    } cases[] = {{"BMP", zelEncodeBmp, 32}, {"JPEG", zelEncodeJpeg, 32}, {"JPEG 24", zelEncodeJpeg, 24},
                 {"raw", zelEncodeRaw, 32}, {"PNG", zelEncodePng, 32},
                 {"quantizer", zelEncodePng, 32, true}};
    for (const Case &c : cases) {
        for (bool wrapped : {false, true}) {
            if (wrapped && c.quantizes)
                continue;
            auto encode = [&](MemoryStream &out) {
                if (c.quantizes) {
                    MemoryStream in(source);
                    zelDecoder decoder;
                    zelCreateDecoder(&decoder);
                    decoder.stream = in.stream();
                    zelEncoder encoder;
                    zelCreateEncoder(&encoder);
                    encoder.stream = out.stream();
                    const uint32_t result = zelQuantizeImage(&decoder, &encoder);
                    zelDestroyDecoder(&decoder);
                    return result;
                }
                zelEncoder record;
                zelCreateEncoder(&record);
                record.stream = out.stream();
                record.format = c.format;
                record.width = 40;
                record.height = 30;
                record.bitsPerPixel = c.bitsPerPixel;
                record.pixels = pixels.data();
                record.stride = 40 * 4;
                record.data = pixels.data();
                record.dataSize = static_cast<int32_t>(pixels.size());
                record.kvbDetails = wrapped ? &details : nullptr;
                return zelWriteImageFrame(&record);
            };
            MemoryStream clean;
            const uint32_t cleanResult = encode(clean);
            ASSERT_EQ(cleanResult, c.format == zelEncodeRaw ? pixels.size() : 1u) << c.what;
            for (int64_t call = 0; call < clean.writeCalls; ++call) {
                for (uint64_t answer : kOverReports) {
                    MemoryStream out;
                    out.faults.overWriteFrom = call;
                    out.faults.overWriteAnswer = answer;
                    EXPECT_EQ(encode(out), 0u) << c.what << (wrapped ? " in KVB" : "") << ", write " << call;
                    if (call == 0)
                        EXPECT_TRUE(out.bytes.empty()) << c.what;
                }
            }
        }
    }
}

// The decoder keeps the layout it reported with the header: a host that
// changes the record's options or size afterwards, and sizes its buffer from
// the changed fields, gets either that layout or a refusal, never rows
// written past its buffer.
TEST(HostContract, RecordChangedAfterTheHeaderNeverMovesTheWrites)
{
    const std::vector<uint8_t> cmyk = Jpeg(20, 10, JCS_CMYK);
    const std::vector<uint8_t> ycc = Jpeg(20, 10);
    const std::vector<uint8_t> bmp = kvbtest::Bmp24(20, 10);
    const std::vector<uint8_t> png = StillPng(64, 8);
    const auto narrow = [](zelDecoder &r) { r.width = 1; };
    const auto shallow = [](zelDecoder &r) { r.bitsPerPixel = 8; };
    const auto flipToBgra = [](zelDecoder &r) { r.outputBgra32 = 1; };
    const auto flipToBgr = [](zelDecoder &r) { r.outputBgra32 = 0; };
    const auto rescale = [](zelDecoder &r) {
        r.scaleEnabled = 1;
        r.scaleNum = 1;
        r.scaleDenom = 8;
    };
    const struct Case {
        const char *what;
        const std::vector<uint8_t> &file;
        bool bgra;
        std::function<void(zelDecoder &)> edit;
        int32_t stride;     // 0: as reported
        int64_t bufferSize; // -1: reported height x stride; 0: that buffer, its size not stated
        bool delivered;     // false: refused
    } cases[] = {
        {"CMYK JPEG read as 24 bits, option turned on", cmyk, false, flipToBgra, 0, -1, true},
        {"CMYK JPEG read as 32 bits, option turned off", cmyk, true, flipToBgr, 0, -1, true},
        {"YCbCr JPEG read as 24 bits, option turned on", ycc, false, flipToBgra, 0, -1, true},
        {"JPEG scaled after the header", ycc, true, rescale, 0, -1, true},
        {"JPEG width lowered, stride 4", ycc, true, narrow, 4, -1, false},
        {"CMYK JPEG width lowered, stride 4", cmyk, true, narrow, 4, -1, false},
        {"JPEG depth lowered, stride of 8 bits", ycc, true, shallow, 20, -1, false},
        {"BMP width lowered, stride 4", bmp, true, narrow, 4, -1, false},
        {"BMP height lowered", bmp, true, [](zelDecoder &r) { r.height = 1; }, 0, -1, true},
        {"KVB width lowered, stride 4", kvbtest::Nest(bmp, 1), true, narrow, 4, -1, false},
        {"PNG width lowered, stride 4", png, true, narrow, 4, -1, false},
        {"PNG width lowered, stride 4, size not stated", png, true, narrow, 4, 0, false},
        {"PNG height lowered, one row's size", png, true, [](zelDecoder &r) { r.height = 1; }, 0, 64 * 4,
         false},
        {"APNG width lowered, stride 4", zeltest::ThreeFrameApng(), true, narrow, 4, -1, false},
        // The depth follows the stride against the screen of the header.
        {"GIF width lowered, the screen's stride", Gif(20, 10), true, narrow, 0, -1, true},
        // Native BGR stays native: the rows the host sized for are written.
        {"PNG read as 24 bits, option turned on", StillPng(16, 8, 2), false, flipToBgra, 0, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameRequest plain;
        plain.outputBgra32 = c.bgra;
        const Outcome expected = ReadFrame(c.file, plain);
        ASSERT_TRUE(expected.read());
        FrameRequest edited = plain;
        edited.edit = c.edit;
        edited.stride = c.stride;
        if (c.bufferSize > 0)
            edited.bufferSize = c.bufferSize;
        edited.statesSize = c.bufferSize != 0;
        const Outcome got = ReadFrame(c.file, edited);
        EXPECT_EQ(got.read(), c.delivered);
        if (c.delivered)
            EXPECT_EQ(got.bytes, expected.bytes);
        else
            EXPECT_TRUE(Untouched(got.bytes)) << "a refused read wrote";
    }
}

// The quantizer sizes its pixels from the decoder, not from the record the
// host may have edited: the written file is the source's, whatever the edit.
// A record that claims to be a still PNG while its decoder is not one gets
// nothing written.
TEST(HostContract, TheQuantizerTakesItsSizeFromTheDecoder)
{
    const std::vector<uint8_t> source = zeltest::RandomImage(64, 48, 2, 8, false, 11).File();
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
        {"gamma written into the details", source, [](zelDecoder &r) { r.pngDetails->gamma = 0.9; }, true},
        {"animation called still", zeltest::ThreeFrameApng(),
         [](zelDecoder &r) { r.imageType = zelImageTypePng; }, false},
        {"gif called png", Gif(8, 8), [](zelDecoder &r) { r.imageType = zelImageTypePng; }, false},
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

// A stated bufferSize that cannot hold (rows - 1) x stride + the row's bytes
// (an animation: its whole canvas) refuses the frame before anything is
// written. Top-down run-length files decode what fits; bufferSize 0 is not
// consulted except by run-length files, and the writes still stay within
// what would fit.
TEST(HostContract, BufferSizeIsHonoured)
{
    const std::vector<uint8_t> jpeg = Jpeg(40, 30);
    const std::vector<uint8_t> oneBit = bmptest::BmpBuilder().Size(10, 3).Bits(1).Palette({0, 0xFFFFFF})
                                            .Pixels(std::vector<uint8_t>(12, 0xA5)).Build();
    enum Short { Refused, Partly };
    const struct Case {
        const char *what;
        std::vector<uint8_t> file;
        uint32_t width, height, bytesPerPixel;
        int32_t stride;         // 0: width x bytes per pixel
        uint64_t rowBytes;      // what the last row needs; 0: width x bytes per pixel
        uint32_t scaleDenom;
        Short whenShort;
        bool zeroReads;         // the result with bufferSize 0
        bool canvas = false;    // an animation: width x height x 4 bytes whatever the stride
    } cases[] = {
        {"BMP 24-bit bottom-up", kvbtest::Bmp24(5, 4), 5, 4, 4, 0, 0, 0, Refused, true},
        {"BMP 24-bit bottom-up, wide stride", kvbtest::Bmp24(5, 4), 5, 4, 4, 28, 0, 0, Refused, true},
        {"BMP 8-bit top-down", Bmp8(-3), 3, 3, 4, 0, 0, 0, Refused, true},
        {"BMP 1-bit, padding pixels in a wide stride", oneBit, 10, 3, 4, 64, 64, 0, Refused, true},
        {"RLE8 bottom-up", Rle8(3), 4, 3, 4, 0, 0, 0, Refused, false},
        {"RLE8 bottom-up, wide stride", Rle8(3), 4, 3, 4, 24, 0, 0, Refused, false},
        {"RLE8 top-down", Rle8(-3), 4, 3, 4, 0, 0, 0, Partly, true},
        {"JPEG 32 bits", jpeg, 40, 30, 4, 0, 0, 0, Refused, true},
        {"JPEG 24 bits", jpeg, 40, 30, 3, 0, 0, 0, Refused, true},
        {"JPEG 32 bits, wide stride", jpeg, 40, 30, 4, 200, 0, 0, Refused, true},
        {"JPEG at half size", jpeg, 20, 15, 4, 0, 0, 2, Refused, true},
        {"KVB around a BMP", kvbtest::Nest(kvbtest::Bmp24(5, 4), 1), 5, 4, 4, 0, 0, 0, Refused, true},
        {"KVB around a JPEG", kvbtest::Nest(jpeg, 1), 40, 30, 4, 0, 0, 0, Refused, true},
        {"PNG 32 bits, wide stride", StillPng(5, 3), 5, 3, 4, 24, 0, 0, Refused, true},
        {"PNG native BGR, wide stride", StillPng(5, 3, 2), 5, 3, 3, 16, 0, 0, Refused, true},
        {"PNG native palette, wide stride", zeltest::RandomImage(5, 3, 3, 4, false, 3).File(), 5, 3, 1, 8, 0,
         0, Refused, true},
        {"APNG, stride not consulted", zeltest::ThreeFrameApng(), 4, 4, 4, 1000, 0, 0, Refused, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t stride = c.stride != 0 ? c.stride : static_cast<int32_t>(c.width * c.bytesPerPixel);
        const uint64_t rowBytes = c.rowBytes != 0 ? c.rowBytes : uint64_t{c.width} * c.bytesPerPixel;
        const uint64_t fits = c.canvas ? uint64_t{c.width} * c.height * 4
                                       : uint64_t{c.height - 1} * static_cast<uint32_t>(stride) + rowBytes;
        FrameRequest request;
        request.outputBgra32 = c.bytesPerPixel == 4;
        request.scaleDenom = c.scaleDenom;
        request.stride = stride;
        request.bufferSize = static_cast<int64_t>(fits);
        const Outcome exact = ReadFrame(c.file, request);
        ASSERT_TRUE(exact.opened);
        EXPECT_TRUE(exact.read());

        request.bufferSize = static_cast<int64_t>(fits - 1);
        const Outcome tight = ReadFrame(c.file, request);
        if (c.whenShort == Refused) {
            EXPECT_FALSE(tight.read());
            EXPECT_TRUE(Untouched(tight.bytes)) << "a refused read wrote";
        } else {
            EXPECT_TRUE(tight.read());
            EXPECT_TRUE(std::equal(tight.bytes.begin(), tight.bytes.end() - 4, exact.bytes.begin()));
        }

        request.bufferSize = static_cast<int64_t>(fits);
        request.statesSize = false;
        EXPECT_EQ(ReadFrame(c.file, request).read(), c.zeroReads);
    }
}

// What the library decided at the header lives in the library: a host that
// rewrites the type, the state or the details pointers of its record changes
// nothing the library does with it.
TEST(HostContract, FieldsTheLibraryFilledAreNotReadBack)
{
    const std::vector<uint8_t> oriented = jpegtest::WithOrientation(Jpeg(24, 16), false, 6);
    const struct File {
        const char *what;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"PNG", StillPng(8, 8)},
        {"APNG", zeltest::ThreeFrameApng()},
        {"BMP", kvbtest::Bmp24(8, 8)},
        {"JPEG with EXIF", oriented},
        {"KVB", kvbtest::Nest(StillPng(8, 8), 1)},
        {"KVB with rectangles and other chunks",
         Kvb(kvbtest::Join({kvbtest::Uv({{0, 0, 4, 4}}), kvbtest::Chunk("NOTE", {1, 2, 3})}), StillPng(8, 8))},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.what);
        // Called a GIF, a record still takes no null pixels.
        {
            zeltest::OpenImage image(f.bytes);
            ASSERT_TRUE(image.ok());
            image.record.imageType = zelImageTypeGif;
            zelImageFrame frame = {};
            frame.stride = static_cast<int32_t>(image.record.width * 4);
            EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u);
        }
        // A failed record stays failed whatever its state field says.
        {
            zeltest::OpenImage image(f.bytes);
            ASSERT_TRUE(image.ok());
            std::vector<uint8_t> small(4, kFill);
            zelImageFrame frame = {};
            frame.pixels = small.data();
            frame.stride = static_cast<int32_t>(image.record.width * 4);
            frame.bufferSize = 4;
            EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 0u);
            EXPECT_EQ(image.record.state, zelDecoderStateFailed);
            image.record.state = zelDecoderStateReady;
            EXPECT_EQ(image.ReadFrame(), false);
            EXPECT_EQ(zelSetActiveFrame(&image.record, 1), 0u);
            EXPECT_EQ(zelReadAnimatedImageInfo(&image.record), 0u);
            EXPECT_EQ(zelHasAlphaChannel(&image.record), 0u);
            // Nor does an opened record open again over its decoder.
            image.record.state = zelDecoderStateInitial;
            EXPECT_EQ(zelReadImageInfo(&image.record), 0u);
        }
        // The details records are freed from the library's own pointers:
        // a host copy is not freed, a cleared pointer leaks nothing, and
        // arrays the host put into the library's skin record are not freed.
        zelKvbRect hostRects[1] = {};
        uint8_t hostChunks[4] = {};
        for (bool cleared : {false, true}) {
            zeltest::OpenImage image(f.bytes);
            ASSERT_TRUE(image.ok());
            if (zelKvbDetails *shown = image.record.kvbDetails) {
                shown->uvRects = cleared ? nullptr : hostRects;
                shown->extraChunks = cleared ? nullptr : hostChunks;
            }
            zelPngDetails png = {};
            zelJpegDetails jpeg = {};
            zelKvbDetails kvb = {};
            image.record.pngDetails = cleared ? nullptr : &png;
            image.record.jpegDetails = cleared ? nullptr : &jpeg;
            image.record.kvbDetails = cleared ? nullptr : &kvb;
            EXPECT_TRUE(image.ReadFrame());
        }
    }
}

// The format query with null pixels is a GIF's own: a container around a
// GIF refuses it like every other record, and stays as it was.
TEST(HostContract, OnlyAGifsOwnRecordTakesNullPixels)
{
    for (bool wrapped : {false, true}) {
        zeltest::OpenImage image(wrapped ? kvbtest::Nest(Gif(8, 8), 1) : Gif(8, 8));
        ASSERT_TRUE(image.ok());
        zelImageFrame frame = {};
        frame.stride = 8;
        EXPECT_EQ(zelReadImageFrame(&image.record, &frame), wrapped ? 0u : 1u) << wrapped;
        EXPECT_EQ(image.record.state, zelDecoderStateReady) << wrapped;
    }
}

// Callbacks the host left null are never called: every function that would
// call one answers 0 (no type for the probe) before its first call.
TEST(HostContract, NullCallbacksAreRefusedBeforeAnyCall)
{
    const std::vector<uint8_t> png = StillPng(8, 8);
    const struct Callback {
        const char *name;
        void (*clear)(zelStream &);
    } callbacks[] = {
        {"read", [](zelStream &s) { s.read = nullptr; }},
        {"tell", [](zelStream &s) { s.tell = nullptr; }},
        {"seek", [](zelStream &s) { s.seek = nullptr; }},
        {"write", [](zelStream &s) { s.write = nullptr; }},
    };
    for (const Callback &c : callbacks) {
        SCOPED_TRACE(c.name);
        const bool decodingCalls = std::string(c.name) != "write";
        {
            MemoryStream file(png);
            c.clear(*file.stream());
            EXPECT_EQ(zelGetImageType(file.stream()), decodingCalls ? zelImageTypeUnknown : zelImageTypePng);
            zelDecoder record;
            zelCreateDecoder(&record);
            record.stream = file.stream();
            EXPECT_EQ(zelReadImageInfo(&record), decodingCalls ? 0u : 1u);
            zelDestroyDecoder(&record);
        }
        // Cleared after the header: the record is refused and stays as it was.
        {
            zeltest::OpenImage image(png);
            ASSERT_TRUE(image.ok());
            const zelStream kept = *image.file.stream();
            c.clear(*image.file.stream());
            EXPECT_EQ(image.ReadFrame(), !decodingCalls);
            EXPECT_EQ(image.record.state, zelDecoderStateReady);
            *image.file.stream() = kept;
            EXPECT_TRUE(image.ReadFrame());
        }
        for (zelEncodeFormat format : {zelEncodeRaw, zelEncodeBmp, zelEncodePng, zelEncodeJpeg}) {
            for (bool wrapped : {false, true}) {
                SCOPED_TRACE(testing::Message() << "format " << format << (wrapped ? " in KVB" : ""));
                const std::vector<uint8_t> pixels(8 * 8 * 4, 0x80);
                MemoryStream out;
                c.clear(*out.stream());
                zelKvbDetails details = {};
                zelEncoder encoder;
                zelCreateEncoder(&encoder);
                encoder.stream = out.stream();
                encoder.format = format;
                encoder.width = 8;
                encoder.height = 8;
                encoder.pixels = pixels.data();
                encoder.stride = 32;
                encoder.data = pixels.data();
                encoder.dataSize = 16;
                encoder.kvbDetails = wrapped ? &details : nullptr;
                const bool callsIt = std::string(c.name) == "write" || (wrapped && std::string(c.name) != "read");
                const uint32_t written = zelWriteImageFrame(&encoder);
                if (callsIt)
                    EXPECT_EQ(written, 0u);
                else
                    EXPECT_NE(written, 0u);
            }
        }
        {
            MemoryStream source(png);
            MemoryStream out;
            c.clear(*out.stream());
            zelDecoder record;
            zelCreateDecoder(&record);
            record.stream = source.stream();
            zelEncoder encoder;
            zelCreateEncoder(&encoder);
            encoder.stream = out.stream();
            EXPECT_EQ(zelQuantizeImage(&record, &encoder), decodingCalls ? 1u : 0u);
            zelDestroyDecoder(&record);
        }
    }
}
