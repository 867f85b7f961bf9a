// A careless host rather than a damaged file: callbacks that claim more than
// they were asked for, record fields changed between the header and the
// frame, buffers smaller than the rows. Each call must end at once with 0 or
// 1 and stay inside the host's buffers (the sanitized run checks the last).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../bmp/BmpBuilder.h"
#include "../jpeg/JpegFixtures.h"
#include "../kvb/KvbFiles.h"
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

std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t size)
{
    file.resize(size);
    return file;
}

std::vector<uint8_t> Kvb(const std::vector<uint8_t> &area, const std::vector<uint8_t> &image)
{
    kvbtest::Container c;
    c.area = area;
    c.image = image;
    return c.Bytes();
}

// Opens `file` over `stream` and reads its frame into a heap buffer of
// exactly bufferSize bytes (height x stride unless given), so that a byte
// written past it is caught.
struct FrameRead {
    bool opened = false;
    bool read = false;
    std::vector<uint8_t> pixels;
};

struct FrameRequest {
    int32_t stride = 0;        // 0: width x bytes per pixel
    int64_t bufferSize = -1;   // -1: height x stride
    bool statesSize = true;    // false: the buffer as above, but bufferSize 0
    uint8_t fill = 0x5A;
    bool outputBgra32 = true;
    uint32_t scaleDenom = 0;   // not 0: scaled decoding at 1 / scaleDenom
    // Changes the host makes to the record between the header and the frame.
    std::function<void(zelDecoder &)> edit;
};

FrameRead ReadFrame(MemoryStream &stream, const FrameRequest &request = {})
{
    FrameRead out;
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
        out.pixels.assign(static_cast<size_t>(size), request.fill);
        if (request.edit)
            request.edit(record);
        zelImageFrame frame = {};
        frame.pixels = out.pixels.data();
        frame.stride = stride;
        frame.bufferSize = request.statesSize ? static_cast<uint32_t>(size) : 0;
        out.read = zelReadImageFrame(&record, &frame) == 1;
    }
    zelDestroyDecoder(&record);
    return out;
}

FrameRead ReadFrame(const std::vector<uint8_t> &file, const FrameRequest &request = {})
{
    MemoryStream stream(file);
    return ReadFrame(stream, request);
}

} // namespace

// Every read site takes an answer above the count it asked for as a read
// that delivered nothing: the header read fails, a chunk or source read ends
// the decode, a row read stops the conversion. The first such answer ends it.
TEST(HostContract, ReadsThatClaimMoreThanAskedEndLikeShortReads)
{
    // Source reads take 4096 bytes: cut there, the last one is a full buffer.
    const std::vector<uint8_t> jpeg = Jpeg(160, 120);
    EXPECT_GT(jpeg.size(), 3u * 4096);
    // Reads: 0 the signature, 1 and 2 the BMP headers, 3 the colour table,
    // then for a bottom-up file 4 the check for its last row, then the rows.
    const struct Case {
        const char *what;
        std::vector<uint8_t> file;
        int64_t from; // the first read that claims too much; -1: each read at the end of the data
        bool opens;
        bool reads;
    } cases[] = {
        {"signature of 7 bytes", {'B', 'M', '1', '2', '3', '4', '5'}, 0, false, false},
        {"signature of a whole file", Bmp8(3), 0, false, false},
        {"BMP file header", Bmp8(3), 1, false, false},
        {"BMP information header", Bmp8(3), 2, false, false},
        {"BMP colour table", Bmp8(3), 3, true, false},
        {"BMP top-down rows", Bmp8(-3), 4, true, true},
        {"BMP bottom-up rows", Bmp8(3), 5, true, true},
        {"RLE8 chunk at the end of the data", EndlessRow(8, -3), -1, true, true},
        {"RLE8 bottom-up, at the end of the data", EndlessRow(8, 3), -1, true, true},
        {"RLE4 chunk at the end of the data", EndlessRow(4, -3), -1, true, true},
        {"RLE8 first chunk", Rle8(-3), 4, true, true},
        {"JPEG header", jpeg, 1, false, false},
        {"truncated JPEG at the end of the data", Cut(jpeg, 2 * 4096), -1, true, false},
        {"KVB header", Kvb(kvbtest::Key(7), Bmp8(3)), 1, false, false},
        {"KVB chunk area", Kvb(kvbtest::Key(7), Bmp8(3)), 2, false, false},
        {"image inside KVB", Kvb({}, jpeg), 2, false, false},
    };
    for (const Case &c : cases) {
        for (uint64_t answer : {UINT64_MAX, uint64_t{0xFFFFFFFF}, uint64_t{1} << 31}) {
            SCOPED_TRACE(testing::Message() << c.what << ", answering " << answer);
            MemoryStream stream(c.file);
            stream.faults.overReadFrom = c.from;
            stream.faults.overReadAtEnd = c.from < 0;
            stream.faults.overReadAnswer = answer;
            const FrameRead r = ReadFrame(stream);
            EXPECT_EQ(r.opened, c.opens);
            EXPECT_EQ(r.read, c.reads);
            EXPECT_EQ(stream.overReads, 1) << "the library went on after an answer it cannot trust";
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
// stored nothing: the image writers and a container's prologue fail, raw
// output answers 0.
TEST(HostContract, WritesThatClaimMoreThanGivenFail)
{
    std::vector<uint8_t> pixels(40 * 30 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 97);
    zelKvbDetails details = {};
    details.insetLeft = 1;
    details.colorKey = 5;
    const struct Case {
        const char *what;
        zelEncodeFormat format;
        uint32_t bitsPerPixel;
    } cases[] = {{"BMP", zelEncodeBmp, 32}, {"JPEG", zelEncodeJpeg, 32}, {"JPEG 24", zelEncodeJpeg, 24},
                 {"raw", zelEncodeRaw, 32}};
    for (const Case &c : cases) {
        for (bool wrapped : {false, true}) {
            auto encode = [&](MemoryStream &out) {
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
                for (uint64_t answer : {UINT64_MAX, uint64_t{1} << 31}) {
                    MemoryStream out;
                    out.faults.overWriteFrom = call;
                    out.faults.overWriteAnswer = answer;
                    EXPECT_EQ(encode(out), 0u) << c.what << (wrapped ? " in KVB" : "") << ", write " << call;
                }
            }
        }
    }
}

// The decoder keeps the layout it reported with the header: a host that
// changes the record's options or size afterwards gets either that layout or
// a refusal, never rows written past its buffer.
TEST(HostContract, RecordChangedAfterTheHeaderNeverMovesTheWrites)
{
    const std::vector<uint8_t> cmyk = Jpeg(20, 10, JCS_CMYK);
    const std::vector<uint8_t> ycc = Jpeg(20, 10);
    const std::vector<uint8_t> bmp = kvbtest::Bmp24(20, 10);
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
        int32_t stride;   // 0: as reported
        bool delivered;   // false: refused
    } cases[] = {
        {"CMYK JPEG read as 24 bits, option turned on", cmyk, false, flipToBgra, 0, true},
        {"CMYK JPEG read as 32 bits, option turned off", cmyk, true, flipToBgr, 0, true},
        {"YCbCr JPEG read as 24 bits, option turned on", ycc, false, flipToBgra, 0, true},
        {"JPEG scaled after the header", ycc, true, rescale, 0, true},
        {"JPEG width lowered, stride 4", ycc, true, narrow, 4, false},
        {"CMYK JPEG width lowered, stride 4", cmyk, true, narrow, 4, false},
        {"JPEG depth lowered, stride of 8 bits", ycc, true, shallow, 20, false},
        {"BMP width lowered, stride 4", bmp, true, narrow, 4, false},
        {"BMP height lowered", bmp, true, [](zelDecoder &r) { r.height = 1; }, 0, true},
        {"KVB width lowered, stride 4", kvbtest::Nest(bmp, 1), true, narrow, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameRequest plain;
        plain.outputBgra32 = c.bgra;
        const FrameRead expected = ReadFrame(c.file, plain);
        ASSERT_TRUE(expected.read);
        FrameRequest edited = plain;
        edited.edit = c.edit;
        edited.stride = c.stride;
        if (c.stride != 0)
            edited.bufferSize = int64_t{10} * c.stride;
        const FrameRead got = ReadFrame(c.file, edited);
        EXPECT_EQ(got.read, c.delivered);
        if (c.delivered)
            EXPECT_EQ(got.pixels, expected.pixels);
        else
            EXPECT_EQ(got.pixels, std::vector<uint8_t>(got.pixels.size(), 0x5A)) << "a refused read wrote";
    }
}

// A stated bufferSize that cannot hold (rows - 1) x stride + the row's bytes
// refuses the frame before anything is written. Top-down run-length files
// decode what fits; bufferSize 0 is not consulted except by run-length files.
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t stride = c.stride != 0 ? c.stride : static_cast<int32_t>(c.width * c.bytesPerPixel);
        const uint64_t rowBytes = c.rowBytes != 0 ? c.rowBytes : uint64_t{c.width} * c.bytesPerPixel;
        const uint64_t fits = uint64_t{c.height - 1} * static_cast<uint32_t>(stride) + rowBytes;
        FrameRequest request;
        request.outputBgra32 = c.bytesPerPixel == 4;
        request.scaleDenom = c.scaleDenom;
        request.stride = stride;
        request.bufferSize = static_cast<int64_t>(fits);
        const FrameRead exact = ReadFrame(c.file, request);
        ASSERT_TRUE(exact.opened);
        EXPECT_TRUE(exact.read);

        request.bufferSize = static_cast<int64_t>(fits - 1);
        const FrameRead tight = ReadFrame(c.file, request);
        if (c.whenShort == Refused) {
            EXPECT_FALSE(tight.read);
            EXPECT_EQ(tight.pixels, std::vector<uint8_t>(tight.pixels.size(), 0x5A)) << "a refused read wrote";
        } else {
            EXPECT_TRUE(tight.read);
            EXPECT_TRUE(std::equal(tight.pixels.begin(), tight.pixels.end() - 4, exact.pixels.begin()));
        }

        request.bufferSize = -1;
        request.statesSize = false;
        EXPECT_EQ(ReadFrame(c.file, request).read, c.zeroReads);
    }
}
