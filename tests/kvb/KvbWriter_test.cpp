/*
 * Checks what the KVB writer puts on a stream, byte by byte and call by call, and that the reader
 * takes it back. WriteRaw and WriteBmpContainer fill an encoder record and call zelWriteImageFrame
 * over a MemoryStream, which records bytes, write sizes and seeks and can be told to fail at a
 * chosen call. Expected files come from Header and the kvbtest chunk helpers, so lengths and
 * offsets are worked out apart from the writer. Reading back goes through OpenImage or, for a
 * container away from position 0, through the decoder calls themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Decode.h"
#include "KvbFiles.h"
#include "MemoryStream.h"
#include "core/OffsetStream.h"
#include "core/Writers.h"
#include "zelImage.h"

using kvbtest::Ac;
using kvbtest::Bmp24;
using kvbtest::Chunk;
using kvbtest::Clrz;
using kvbtest::Join;
using kvbtest::Key;
using kvbtest::Nine;
using kvbtest::TestPixels;
using kvbtest::Uv;
using zeltest::Bytes;
using zeltest::MemoryStream;
using zeltest::OpenImage;

namespace {

// Builds the expected 20 bytes: three of tag, a zero, eight filled, two 16-bit words and the
// 32-bit image offset. The caller works out the offset, which is 20 plus the chunk bytes when the
// container starts at position 0.
std::vector<uint8_t> Header(uint16_t word1, uint16_t word2, uint32_t imageOffset)
{
    return Bytes().text("KVB").u8(0).fill(8).le16(word1).le16(word2).le32(imageOffset);
}

// Writes `data` as the raw image of a container carrying `details`.
uint32_t WriteRaw(MemoryStream &out, const zelKvbDetails &details, const std::vector<uint8_t> &data,
                  zelEncodeFormat format = zelEncodeRaw)
{
    zelEncoder record;
    // Setup comes before the assignments, so nothing it stores can overwrite them.
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = format;
    record.data = data.data();
    record.dataSize = static_cast<int32_t>(data.size());
    record.kvbDetails = &details;
    // For a raw image the answer counts the image bytes alone, without the prologue: 3 for "IMG".
    // With empty data a count cannot tell success from failure, so those tests look at the bytes
    // instead.
    const uint32_t result = zelWriteImageFrame(&record);
    // The record must come back with the host's own stream pointer. Refused and failed writes pass
    // through here too, so this holds for them as well.
    EXPECT_EQ(record.stream, out.stream());
    return result;
}

// Writes a 32-bit BMP of `pixels` inside a container carrying `details`.
std::vector<uint8_t> WriteBmpContainer(const zelKvbDetails &details, const std::vector<uint8_t> &pixels,
                                       uint32_t width, uint32_t height)
{
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodeBmp;
    record.width = width;
    record.height = height;
    record.bitsPerPixel = 32;
    record.pixels = pixels.data();
    // Rows are packed, four bytes a pixel, top row first as TestPixels builds them.
    record.stride = static_cast<int32_t>(width * 4);
    record.kvbDetails = &details;
    // A pixel format answers 1 for the frame written, where the raw format answers a byte count.
    EXPECT_EQ(zelWriteImageFrame(&record), 1u);
    return out.bytes;
}

} // namespace

TEST(KvbWriter, HeaderWordsAloneGiveATwentyBytePrologue)
{
    zelKvbDetails details = {};
    details.headerWord1 = 1;
    details.headerWord2 = 2;
    MemoryStream out;
    EXPECT_EQ(WriteRaw(out, details, {'I', 'M', 'G'}), 3u);
    EXPECT_EQ(out.bytes, Join({Header(1, 2, 20), {'I', 'M', 'G'}}));
    // The header goes out twice, the second time with the image offset, then
    // the stream is back where the image begins.
    EXPECT_EQ(out.writeSizes, (std::vector<uint64_t>{20, 20, 3}));
    // Exactly two seeks: back to the start to rewrite the header, then forward past the chunks.
    // Without the second one the image would overwrite whatever follows the header.
    ASSERT_EQ(out.seeks.size(), 2u);
    EXPECT_EQ(out.seeks[0].offset, 0);
    EXPECT_EQ(out.seeks[0].whence, zelSeekSet);
    EXPECT_EQ(out.seeks[1].offset, 20);
    EXPECT_EQ(out.seeks[1].whence, zelSeekSet);
}

// The offset is 20 of header, 16 of NINE (8 head, 8 payload) and 20 of UV (8 head, 4 for the count
// and its padding, 8 for the rectangle), which makes 56.
TEST(KvbWriter, InsetsAndOneRectangle)
{
    zelKvbRect rect = {0, 0, 16, 16};
    zelKvbDetails details = {};
    details.insetLeft = details.insetTop = details.insetRight = details.insetBottom = 4;
    details.uvCount = 1;
    details.uvRects = &rect;
    MemoryStream out;
    WriteRaw(out, details, {});
    EXPECT_EQ(out.bytes, Join({Header(0, 0, 56), Nine(4, 4, 4, 4), Uv({{0, 0, 16, 16}})}));
}

TEST(KvbWriter, ChunksInTheirOrderEachInOneWrite)
{
    zelKvbRect rects[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const std::vector<uint8_t> extra = Join({Chunk("XTRA", {1, 2}), Chunk("ABCD", {3, 4, 5, 6})});
    zelKvbDetails details = {};
    details.headerWord1 = 0xA1A2;
    details.headerWord2 = 0xB1B2;
    // One inset that is not zero is enough for a NINE chunk, and the other three go out as zeros.
    details.insetLeft = 1;
    details.colorKey = 255;
    details.uvCount = 2;
    details.uvRects = rects;
    // The field is a plain pointer, hence the cast. The vector must outlive the write, since the
    // record holds only its address.
    details.extraChunks = const_cast<uint8_t *>(extra.data());
    details.extraChunksSize = static_cast<int32_t>(extra.size());
    details.animationValue = 40; // written as held
    details.clrz = 0x7F;
    MemoryStream out;
    WriteRaw(out, details, {9});
    // The order is fixed: NINE, KEY, UV, AC, CLRZ, then the extra chunks copied as they are. Their
    // sizes are 16, 12, 28, 14, 12 and 22, so the image begins at 20 + 104 = 124.
    const std::vector<uint8_t> chunks =
        Join({Nine(1, 0, 0, 0), Key(255), Uv({{1, 2, 3, 4}, {5, 6, 7, 8}}), Ac(40), Clrz(0x7F), extra});
    EXPECT_EQ(out.bytes, Join({Header(0xA1A2, 0xB1B2, static_cast<uint32_t>(20 + chunks.size())), chunks, {9}}));
    // The colour key's payload.
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 44, out.bytes.begin() + 48),
              (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    // In order: header, NINE, KEY, the UV head with its count, one write for each rectangle, AC,
    // CLRZ, both extra chunks together, the header again and the image byte. The cases that inject
    // stream faults by call number depend on this pattern.
    EXPECT_EQ(out.writeSizes, (std::vector<uint64_t>{20, 16, 12, 12, 8, 8, 14, 12, 22, 20, 1}));
}

TEST(KvbWriter, AbsentFieldsWriteNoChunk)
{
    zelKvbRect rect = {1, 1, 1, 1};
    // A complete chunk with an empty payload, so when it is left out the reason is its size of 0
    // or -8, not its content.
    uint8_t extra[8] = {'X', 'T', 'R', 'A', 8, 0, 0, 0};
    const struct {
        uint16_t uvCount;
        zelKvbRect *uvRects;
        uint8_t *extraChunks;
        int32_t extraChunksSize;
    } cases[] = {
        {1, nullptr, nullptr, 0}, // a count without rectangles
        {0, &rect, nullptr, 0},   // rectangles without a count
        {0, nullptr, extra, 0},
        {0, nullptr, extra, -8},
        {0, nullptr, nullptr, 8},
    };
    for (const auto &c : cases) {
        zelKvbDetails details = {};
        details.uvCount = c.uvCount;
        details.uvRects = c.uvRects;
        details.extraChunks = c.extraChunks;
        details.extraChunksSize = c.extraChunksSize;
        MemoryStream out;
        WriteRaw(out, details, {});
        // The offset of 20 matters as much as the missing chunk: a field left out must not be
        // counted in the area size either.
        EXPECT_EQ(out.bytes, Header(0, 0, 20));
    }
}

TEST(KvbWriter, ResultAndUnknownFormats)
{
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    uint32_t imageOffset = 0;
    // Without details there is no container: the call answers false and writes nothing, and a
    // plain image would start at the current position.
    EXPECT_FALSE(zel::WriteKvbPrologue(&record, &imageOffset));
    EXPECT_EQ(out.writeCalls, 0);
    zelKvbDetails details = {};
    record.kvbDetails = &details;
    // Details that are all zero still ask for a container. The pointer decides this, not the
    // values, and the image then begins right behind the header.
    EXPECT_TRUE(zel::WriteKvbPrologue(&record, &imageOffset));
    EXPECT_EQ(imageOffset, 20u);
    EXPECT_EQ(out.bytes, Header(0, 0, 20));

    // An unknown format still leaves the prologue on the stream.
    MemoryStream other;
    details.colorKey = 3;
    // The answer 0 therefore does not mean an untouched stream. Here 20 + 12 = 32 bytes have gone
    // out before the format is turned down, unlike an oversized chunk area, which is refused
    // before any write.
    EXPECT_EQ(WriteRaw(other, details, {1, 2}, 7), 0u);
    EXPECT_EQ(other.bytes, Join({Header(0, 0, 32), Key(3)}));
}

TEST(KvbWriter, FieldsAreCutTo16BitsAndReadBackInRange)
{
    // Only the low 16 bits are stored: -1 becomes 65535, 0x10005 becomes 5 and 70000 becomes 70000
    // - 65536 = 4464.
    zelKvbRect rect = {-1, 0x10005, 6, 70000};
    zelKvbDetails details = {};
    details.insetLeft = -1;
    details.insetTop = 1;
    details.insetRight = 0x10002;
    details.uvCount = 1;
    details.uvRects = &rect;
    details.animationValue = 40;
    MemoryStream out;
    WriteRaw(out, details, Bmp24(8, 6));
    const std::vector<uint8_t> chunks = Join({Nine(65535, 1, 2, 0), Uv({{65535, 5, 6, 70000 & 0xFFFF}}), Ac(40)});
    ASSERT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 20 + static_cast<long>(chunks.size())),
              Join({Header(0, 0, static_cast<uint32_t>(20 + chunks.size())), chunks}));

    // The reader then fits the stored values to the 8 x 6 image. An inset or left edge of 65535
    // comes back as 0, while a bottom edge of 4464 comes back as 6.
    OpenImage image(out.bytes);
    ASSERT_TRUE(image.ok());
    const zelKvbDetails *d = image.record.kvbDetails;
    EXPECT_EQ(d->insetLeft, 0); // 65,535 is outside the 8-pixel width
    EXPECT_EQ(d->insetTop, 1);
    EXPECT_EQ(d->insetRight, 2);
    ASSERT_EQ(d->uvCount, 1u);
    EXPECT_EQ(d->uvRects[0].x1, 0);
    EXPECT_EQ(d->uvRects[0].y1, 5);
    EXPECT_EQ(d->uvRects[0].x2, 6);
    EXPECT_EQ(d->uvRects[0].y2, 6); // 4,464 is below the 6-pixel height
    // The file holds 40, as the bytes above show. It is the reader that raises the value, so
    // writer and reader differ here on purpose.
    EXPECT_EQ(d->animationValue, 100u);
}

// The writer takes the chunk area its readers take, up to 16,383 bytes, and
// refuses a larger one before the first byte.
TEST(KvbWriter, AChunkAreaReadersRefuseIsRefusedBeforeTheFirstByte)
{
    const struct {
        const char *what;
        bool fixedChunks; // NINE, KEY, AC and CLRZ: 54 bytes
        uint16_t rects;
        uint32_t extraBytes; // one extra chunk of this length
        bool written;
    } cases[] = {
        {"2,046 rectangles: 16,380 bytes", false, 2046, 0, true},
        {"2,047 rectangles: 16,388 bytes", false, 2047, 0, false},
        {"fixed chunks and 2,039 rectangles: 16,378 bytes", true, 2039, 0, true},
        {"fixed chunks and 2,040 rectangles: 16,386 bytes", true, 2040, 0, false},
        {"an extra chunk of 16,383 bytes", false, 0, 16383, true},
        {"an extra chunk of 16,384 bytes", false, 0, 16384, false},
        {"fixed chunks and 16,329 extra bytes: 16,383", true, 0, 16329, true},
        {"fixed chunks and 16,330 extra bytes: 16,384", true, 0, 16330, false},
        {"the largest rectangle count", false, 65535, 0, false},
    };
    // The limit applies to the whole area, heads included. Rectangles cost 12 + 8n bytes, so 2046
    // of them give 16380 and one more gives 16388, past 16383. The pairs of cases sit on either
    // side of that edge, with and without the 54 fixed bytes.
    for (const auto &c : cases) {
        std::vector<zelKvbRect> rects(c.rects, zelKvbRect{0, 0, 1, 1});
        std::vector<uint8_t> extra;
        // Chunk adds its own eight head bytes, so the payload is that much shorter than the wanted
        // total. The zero case is skipped, because the subtraction would wrap.
        if (c.extraBytes != 0)
            extra = Chunk("BIGC", std::vector<uint8_t>(c.extraBytes - 8, 0xAB));
        zelKvbDetails details = {};
        if (c.fixedChunks) {
            details.insetLeft = 1;
            details.colorKey = 2;
            details.animationValue = 300;
            details.clrz = 4;
        }
        details.uvCount = c.rects;
        details.uvRects = rects.data();
        details.extraChunks = extra.data();
        details.extraChunksSize = static_cast<int32_t>(extra.size());
        MemoryStream out;
        const std::vector<uint8_t> bmp = Bmp24(2, 2);
        // The 2 x 2 bitmap has 70 bytes (54 of headers and two rows of 8), so success cannot be
        // mistaken for the 0 of a refusal.
        EXPECT_EQ(WriteRaw(out, details, bmp), c.written ? bmp.size() : 0u) << c.what;
        if (!c.written) {
            EXPECT_EQ(out.writeCalls, 0) << c.what;
            EXPECT_EQ(out.seekCalls, 0) << c.what;
            continue;
        }
        // Reading back ties both limits together: if the reader's were lower than the writer's,
        // the largest written cases would fail here.
        OpenImage image(out.bytes);
        ASSERT_TRUE(image.ok()) << c.what;
        EXPECT_EQ(image.record.kvbDetails->uvCount, c.rects) << c.what;
        EXPECT_EQ(image.record.kvbDetails->extraChunksSize, static_cast<int32_t>(extra.size())) << c.what;
    }

    // A size far beyond the host's bytes is refused without reading them.
    uint8_t small[16] = {'X', 'T', 'R', 'A', 16};
    zelKvbDetails details = {};
    details.extraChunks = small;
    details.extraChunksSize = INT32_MAX;
    MemoryStream out;
    EXPECT_EQ(WriteRaw(out, details, Bmp24(2, 2)), 0u);
    EXPECT_EQ(out.writeCalls, 0);
}

// Every container the writer answers for reads back, with the fields the
// reader keeps as written; every other one leaves the stream untouched.
TEST(KvbWriter, EveryContainerWrittenReadsBack)
{
    // A fixed seed makes a failing record come up again under the same standard library, and the
    // trace names its index.
    std::mt19937 random(22);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // The limit must be at least 1, since 0 - 1 would wrap to the largest unsigned value.
    auto below = [&](uint32_t limit) { return std::uniform_int_distribution<uint32_t>(0, limit - 1)(random); };
    const std::vector<uint8_t> bmp = Bmp24(2, 2);
    int written = 0;
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        zelKvbDetails details = {};
        details.headerWord1 = static_cast<uint16_t>(below(65536));
        details.headerWord2 = static_cast<uint16_t>(below(65536));
        int32_t *insets[] = {&details.insetLeft, &details.insetTop, &details.insetRight, &details.insetBottom};
        // Insets run from -70000 to 69999, beyond 16 bits on both sides. They are not compared
        // after reading, because the reader changes values outside the 2 x 2 image, and the same
        // goes for the rectangles' coordinates and low animation values.
        for (int32_t *inset : insets)
            *inset = chance(30) ? static_cast<int32_t>(below(140000)) - 70000 : 0;
        details.colorKey = chance(50) ? static_cast<uint32_t>(random()) : 0;
        details.animationValue = chance(50) ? static_cast<uint16_t>(below(65536)) : 0;
        details.clrz = chance(50) ? static_cast<uint8_t>(below(256)) : 0;

        // Counts and sizes cluster around the limit, where the answer turns.
        const uint32_t countKind = below(4);
        // The third kind gives 2030 to 2049 rectangles, around the last count that fits alone,
        // 2046. The other chunks move that turning point down, so one count can be written in one
        // record and refused in another.
        const auto count = static_cast<uint16_t>(countKind == 0   ? 0
                                                 : countKind == 1 ? 1 + below(40)
                                                 : countKind == 2 ? 2030 + below(20)
                                                                  : below(65536));
        std::vector<zelKvbRect> rects(count);
        for (zelKvbRect &r : rects)
            r = {static_cast<int32_t>(below(70000)), static_cast<int32_t>(below(70000)),
                 static_cast<int32_t>(below(70000)), static_cast<int32_t>(below(70000))};
        details.uvCount = count;
        // One record in ten or so keeps its count but loses the pointer. Such a record writes no
        // UV chunk, and its count does not weigh on the area size.
        details.uvRects = chance(90) ? rects.data() : nullptr;

        const uint32_t extraKind = below(4);
        // The third kind gives 16250 to 16449 bytes, around the limit of 16383. Sizes other than 0
        // start at 8, the smallest whole chunk.
        const uint32_t extraBytes = extraKind == 0   ? 0
                                    : extraKind == 1 ? 8 + below(200)
                                    : extraKind == 2 ? 16250 + below(200)
                                                     : 8 + below(40000);
        std::vector<uint8_t> extra;
        if (extraBytes != 0)
            extra = Chunk("XTRA", std::vector<uint8_t>(extraBytes - 8, static_cast<uint8_t>(i)));
        details.extraChunks = extra.data();
        details.extraChunksSize = static_cast<int32_t>(extra.size());

        MemoryStream out;
        const uint32_t result = WriteRaw(out, details, bmp);
        // The image is not empty, so 0 can only mean a refusal, and a refusal must come before the
        // first write.
        if (result == 0) {
            ++refused;
            EXPECT_EQ(out.writeCalls, 0);
            continue;
        }
        ++written;
        EXPECT_EQ(result, bmp.size());
        OpenImage image(out.bytes);
        ASSERT_TRUE(image.ok());
        const zelKvbDetails *d = image.record.kvbDetails;
        EXPECT_EQ(d->headerWord1, details.headerWord1);
        EXPECT_EQ(d->headerWord2, details.headerWord2);
        EXPECT_EQ(d->colorKey, details.colorKey);
        EXPECT_EQ(d->clrz, details.clrz);
        // A count without rectangles reads back as 0, since no UV chunk was written for it.
        EXPECT_EQ(d->uvCount, details.uvRects != nullptr ? count : 0u);
        EXPECT_EQ(d->extraChunksSize, static_cast<int32_t>(extra.size()));
        EXPECT_EQ(image.record.width, 2u);
    }
    // The records fall on both sides of the limit.
    EXPECT_GT(written, 100);
    EXPECT_GT(refused, 100);
}

// Offsets in the header are stream positions, not distances from the container's start. With the
// container at 100, a NINE and a CLRZ chunk, the image lies at 100 + 20 + 16 + 12 = 148.
TEST(KvbWriter, ContainerAtANonZeroStreamPosition)
{
    zelKvbDetails details = {};
    details.headerWord1 = 7;
    details.insetTop = 2;
    details.clrz = 9;
    const std::vector<uint8_t> before(100, 0xEE);
    MemoryStream out(before);
    out.position = 100;
    WriteRaw(out, details, Bmp24(3, 3));

    // The header is rewritten where the container began; the image offset is
    // the stream position of the image.
    const uint32_t imageOffset = 100 + 20 + 16 + 12;
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 100), before);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 100, out.bytes.begin() + 120), Header(7, 0, imageOffset));
    ASSERT_EQ(out.seeks.size(), 2u);
    EXPECT_EQ(out.seeks[0].offset, 100);
    EXPECT_EQ(out.seeks[1].offset, static_cast<int32_t>(imageOffset));

    // The write left the stream at its end, so it has to go back to the container's first byte
    // before the decoder starts. The test uses the decoder directly to choose that position.
    out.position = 100;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = out.stream();
    ASSERT_EQ(zelReadImageInfo(&record), 1u);
    EXPECT_EQ(record.kvbDetails->headerWord1, 7u);
    EXPECT_EQ(record.kvbDetails->insetTop, 2);
    EXPECT_EQ(record.kvbDetails->clrz, 9u);
    std::vector<uint8_t> pixels(3 * 3 * 4);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    // Three pixels of four bytes make a row of 12, and three rows fill the 36-byte buffer exactly.
    frame.stride = 12;
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    ASSERT_EQ(zelReadImageFrame(&record, &frame), 1u);
    EXPECT_EQ(pixels, TestPixels(3, 3));
    // The details are the decoder's, so they are checked before this call.
    zelDestroyDecoder(&record);
}

TEST(KvbWriter, PositionsAreThoseOfTheStreamItIsGiven)
{
    // Written through an adapter based at 100, the container sees itself at
    // position 0: the header lands at 100 and the offset counts from there.
    MemoryStream inner(std::vector<uint8_t>(100, 0xEE));
    inner.position = 100;
    zel::OffsetStreamContext context = {inner.stream(), 100};
    zelStream adapter = {};
    zel::MakeOffsetStream(&adapter, &context);

    zelKvbDetails details = {};
    details.colorKey = 1;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = &adapter;
    const std::vector<uint8_t> data = {'D', 'A', 'T', 'A'};
    // The format is left as zelCreateEncoder set it, and the expected bytes show that this writes
    // the data raw.
    record.data = data.data();
    record.dataSize = 4;
    record.kvbDetails = &details;
    EXPECT_EQ(zelWriteImageFrame(&record), 4u);
    EXPECT_EQ(record.stream, &adapter);
    EXPECT_EQ(std::vector<uint8_t>(inner.bytes.begin() + 100, inner.bytes.end()),
              Join({Header(0, 0, 32), Key(1), data}));
    // The inner stream sees the adapter's base added: 0 becomes 100 and 32 becomes 132, while the
    // header itself still says 32.
    ASSERT_EQ(inner.seeks.size(), 2u);
    EXPECT_EQ(inner.seeks[0].offset, 100);
    EXPECT_EQ(inner.seeks[1].offset, 132);
}

// Calls of a raw image in a container with NINE, KEY and one rectangle.
// Writes: 0 header, 1 NINE, 2 KEY, 3 UV head, 4 rectangle, 5 header again,
// 6 the image. Seeks: 0 back to the header, 1 on to the image. Tells: 0 the
// start, 1 the end of the chunks, 2 and 3 after each seek.
TEST(KvbWriter, AStreamFaultInThePrologueFailsTheCallAndWritesNoImage)
{
    zelKvbRect rect = {0, 0, 2, 2};
    zelKvbDetails details = {};
    details.insetLeft = 1;
    details.colorKey = 2;
    details.uvCount = 1;
    details.uvRects = &rect;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    // Header, NINE, KEY and UV with one rectangle: 68 bytes.
    const size_t prologueSize = 20 + 16 + 12 + 20;
    enum Fault { WritesStoreNothing, WritesClaimTooMuch, OneWriteShort, SeekFails, TellWrong };
    const struct {
        Fault fault;
        int64_t prologueCalls; // faults at these first calls fail the call
        int64_t imageCall;     // the raw image's write, or -1 when it makes none
        uint32_t imageAnswer;  // the result when the fault hits the image's write
    } cases[] = {
        {WritesStoreNothing, 6, 6, 0}, {WritesClaimTooMuch, 6, 6, 0}, {OneWriteShort, 6, 6, 1},
        {SeekFails, 2, -1, 0},         {TellWrong, 4, -1, 0},
    };
    for (const auto &c : cases) {
        // Calls run to 7, one past the image's write at 6, so each kind of fault also gets calls
        // where it hits nothing and all 5 image bytes must be answered.
        for (int64_t call = 0; call < 8; ++call) {
            SCOPED_TRACE(testing::Message() << "fault " << c.fault << " at " << call);
            MemoryStream out;
            switch (c.fault) {
            case WritesStoreNothing: out.faults.writeZeroFrom = call; break;
            case WritesClaimTooMuch: out.faults.overWriteFrom = call; break;
            case OneWriteShort:
                out.faults.shortWriteAt = call;
                out.faults.shortWriteBytes = 1;
                break;
            case SeekFails: out.faults.seekFailAt = call; break;
            case TellWrong: out.faults.tellWrongAt = call; break;
            }
            const uint32_t result = WriteRaw(out, details, data);
            if (call < c.prologueCalls) {
                // The size bound catches stray writes: if a failed first seek were ignored, the
                // second header would land behind the chunks and make 68 + 20 = 88 bytes.
                EXPECT_EQ(result, 0u);
                // Nothing follows the prologue: never the image, never a second header.
                EXPECT_LE(out.bytes.size(), prologueSize);
            } else {
                // Once the prologue is out, a fault belongs to the image. A short write of one
                // byte answers 1, and writes that store nothing or claim too much answer 0.
                EXPECT_EQ(result, call == c.imageCall ? c.imageAnswer : 5u);
            }
        }
    }
}

// A container written by the library, read back, and written again from the
// record the reader filled and the pixels it delivered is the same file.
TEST(KvbWriter, RoundTripIsByteForByte)
{
    const uint32_t width = 7, height = 5;
    // The second rectangle runs from right to left and the third is empty. Both must survive
    // unchanged, because the reader limits edges to the image without sorting or dropping
    // rectangles. The other values also fit 7 x 5, so nothing is altered on the way.
    zelKvbRect rects[3] = {{0, 0, 7, 5}, {6, 1, 2, 4}, {3, 3, 3, 3}};
    const std::vector<uint8_t> extra = Join({Chunk("XTRA", {1, 2}), Chunk("ABCD", {3, 4, 5, 6})});
    zelKvbDetails details = {};
    details.headerWord1 = 0x0102;
    details.headerWord2 = 0x0304;
    details.insetLeft = 2;
    details.insetTop = 1;
    details.insetRight = 5;
    details.insetBottom = 4;
    details.colorKey = 0xFF00FF00;
    details.uvCount = 3;
    details.uvRects = rects;
    details.extraChunks = const_cast<uint8_t *>(extra.data());
    details.extraChunksSize = static_cast<int32_t>(extra.size());
    details.animationValue = 120;
    details.clrz = 1;
    const std::vector<uint8_t> first = WriteBmpContainer(details, TestPixels(width, height), width, height);

    OpenImage image(first);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.width, width);
    ASSERT_TRUE(image.ReadFrame());
    EXPECT_EQ(image.pixels, TestPixels(width, height));
    // These details belong to the opened image, which must stay alive until the write is done.
    const std::vector<uint8_t> second = WriteBmpContainer(*image.record.kvbDetails, image.pixels, width, height);
    EXPECT_EQ(second, first);

    // Where the reader changed a value, the second file carries its value.
    details.animationValue = 40;
    OpenImage raised(WriteBmpContainer(details, TestPixels(width, height), width, height));
    ASSERT_TRUE(raised.ok());
    ASSERT_TRUE(raised.ReadFrame());
    // The reader turned 40 into 100, so the second file must equal one written from 100.
    details.animationValue = 100;
    EXPECT_EQ(WriteBmpContainer(*raised.record.kvbDetails, raised.pixels, width, height),
              WriteBmpContainer(details, TestPixels(width, height), width, height));
}

// A JPEG written inside a container is the JPEG written alone, behind the
// prologue, and reads back with the host's options passed on.
TEST(KvbWriter, JpegInsideAContainer)
{
    const uint32_t width = 16, height = 8;
    const std::vector<uint8_t> pixels = TestPixels(width, height);
    zelKvbDetails details = {};
    details.colorKey = 0x123456;
    auto write = [&](const zelKvbDetails *kvb) {
        MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.format = zelEncodeJpeg;
        record.width = width;
        record.height = height;
        record.pixels = pixels.data();
        record.stride = static_cast<int32_t>(width * 4);
        record.kvbDetails = kvb;
        EXPECT_EQ(zelWriteImageFrame(&record), 1u);
        return out.bytes;
    };
    const std::vector<uint8_t> alone = write(nullptr);
    const std::vector<uint8_t> wrapped = write(&details);
    // 32 is the header and one KEY chunk, 20 + 12.
    ASSERT_EQ(wrapped.size(), 32 + alone.size());
    EXPECT_EQ(std::vector<uint8_t>(wrapped.begin() + 32, wrapped.end()), alone);

    // JPEG loses detail, so the pixels are compared with those of the bare file and not with the
    // source. Both output layouts are tried to show that the option reaches the inner decoder.
    for (bool bgra : {true, false}) {
        OpenImage bare(alone, bgra);
        OpenImage inside(wrapped, bgra);
        ASSERT_TRUE(bare.ok());
        ASSERT_TRUE(inside.ok());
        EXPECT_EQ(inside.record.bitsPerPixel, bgra ? 32u : 24u);
        EXPECT_EQ(inside.record.width, width);
        EXPECT_EQ(inside.record.height, height);
        EXPECT_EQ(inside.record.jpegDetails, nullptr);
        EXPECT_EQ(inside.record.kvbDetails->colorKey, 0x123456u);
        ASSERT_TRUE(bare.ReadFrame(bgra ? 4 : 3));
        ASSERT_TRUE(inside.ReadFrame(bgra ? 4 : 3));
        EXPECT_EQ(inside.pixels, bare.pixels);
        // A frame is read once; the container passes the refusal on.
        EXPECT_FALSE(inside.ReadFrame(bgra ? 4 : 3));
    }
}

// A palette PNG of 32 x 16 inside a container reports the PNG's size, depth
// and palette size, and its frames are the PNG's.
TEST(KvbWriter, PalettePngInsideAContainer)
{
    // Palette entry 19, the last, has channels of 190, 209 and 228. None passes 255, so no channel
    // carries into the next and all 20 colours differ.
    const uint32_t width = 32, height = 16;
    std::vector<uint32_t> palette(20);
    for (uint32_t i = 0; i < palette.size(); ++i)
        palette[i] = 0xFF000000u | i * 0x0A0B0Cu;
    std::vector<uint8_t> indices(width * height);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>(i % palette.size());
    zelKvbDetails details = {};
    details.insetLeft = details.insetRight = 8;
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = width;
    record.height = height;
    record.bitsPerPixel = 8;
    record.paletteSize = static_cast<uint32_t>(palette.size());
    record.palette = palette.data();
    record.pixels = indices.data();
    // Pixels are palette indices of one byte, so a row is as long as the image is wide.
    record.stride = static_cast<int32_t>(width);
    record.kvbDetails = &details;
    ASSERT_EQ(zelWriteImageFrame(&record), 1u);
    // Insets alone add one NINE chunk, so the PNG starts at 20 + 16 = 36.
    const std::vector<uint8_t> alone(out.bytes.begin() + 36, out.bytes.end());

    for (bool bgra : {true, false}) {
        OpenImage bare(alone, bgra);
        OpenImage inside(out.bytes, bgra);
        ASSERT_TRUE(bare.ok());
        ASSERT_TRUE(inside.ok());
        EXPECT_EQ(inside.record.imageType, zelImageTypeKvb);
        EXPECT_EQ(inside.record.width, 32u);
        EXPECT_EQ(inside.record.height, 16u);
        EXPECT_EQ(inside.record.bitsPerPixel, bare.record.bitsPerPixel);
        EXPECT_EQ(inside.record.paletteSize, bare.record.paletteSize);
        EXPECT_EQ(inside.record.frameCount, 1u);
        EXPECT_EQ(inside.record.pngDetails, nullptr);
        EXPECT_EQ(inside.record.kvbDetails->insetRight, 8);
        const uint32_t bytesPerPixel = bare.record.bitsPerPixel / 8;
        ASSERT_TRUE(bare.ReadFrame(bytesPerPixel));
        ASSERT_TRUE(inside.ReadFrame(bytesPerPixel));
        EXPECT_EQ(inside.pixels, bare.pixels);
        EXPECT_EQ(inside.palette, bare.palette);
    }
    // The loop only compares the container with the bare PNG, which would pass if both were wrong
    // alike. This pins the native depth and palette size to the numbers that were written.
    OpenImage native(out.bytes, false);
    EXPECT_EQ(native.record.bitsPerPixel, 8u);
    EXPECT_EQ(native.record.paletteSize, 20u);
}
