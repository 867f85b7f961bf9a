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
