/*
 * Drives the container decoder through the public calls, and once directly, over containers
 * assembled in memory around small bitmaps. Opening goes through the signature, the header, the
 * chunk area and then the embedded image, and the tests fix what a failure at each stage leaves
 * behind. A bad header or image offset leaves no details record, while a failure in the embedded
 * image keeps the one already filled until the decoder is destroyed. Damaged chunks don't stop the
 * image from opening.
 */
#include <gtest/gtest.h>

#include "Decode.h"
#include "KvbFiles.h"
#include "MemoryStream.h"
#include "core/ImageDecoder.h"
#include "zelImage.h"

using kvbtest::Bmp24;
using kvbtest::Chunk;
using kvbtest::ChunkClaiming;
using kvbtest::Container;
using kvbtest::Join;
using kvbtest::Key;
using kvbtest::Nest;
using kvbtest::Nine;
using kvbtest::TestPixels;
using kvbtest::Uv;
using zeltest::MemoryStream;
using zeltest::OpenImage;

namespace {

// Wraps an image and a chunk area in a container whose two header words have known, different
// values, so a test can tell that they were read and not swapped. The image offset is left as
// Container sets it; tests that need another one overwrite it before calling Bytes().
Container Around(std::vector<uint8_t> image, std::vector<uint8_t> area = {})
{
    Container c;
    c.headerWord1 = 0x1234;
    c.headerWord2 = 0xBEEF;
    c.area = std::move(area);
    c.image = std::move(image);
    return c;
}

// For containers whose chunk area is absent or too small: the header words must be reported and
// nothing else taken. The ASSERT leaves only this helper, not the calling test, so callers check
// that the image opened first.
void ExpectOnlyHeaderWords(const zelKvbDetails *d)
{
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->headerWord1, 0x1234u);
    EXPECT_EQ(d->headerWord2, 0xBEEFu);
    kvbtest::ExpectNothingTaken(d);
}

} // namespace

TEST(KvbDecoder, ReportsTheEmbeddedImageAndTheChunks)
{
    const std::vector<uint8_t> extra = Chunk("MISC", {1, 2, 3, 4});
    // The values are chosen to survive normalising unchanged: in a 6 by 5 image the insets add up
    // to 1 + 3 = 4 across and 2 + 1 = 3 down, and the rectangle covers exactly the whole image.
    OpenImage image(Around(Bmp24(6, 5), Join({Nine(1, 2, 3, 1), Key(0xFF00FF), Uv({{0, 0, 6, 5}}), extra})).Bytes());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypeKvb);
    EXPECT_EQ(image.record.state, zelDecoderStateReady);
    EXPECT_EQ(image.record.width, 6u);
    EXPECT_EQ(image.record.height, 5u);
    EXPECT_EQ(image.record.bitsPerPixel, 32u);
    EXPECT_EQ(image.record.paletteSize, 0u);
    EXPECT_EQ(image.record.frameCount, 1u);
    EXPECT_EQ(image.record.jpegDetails, nullptr);
    EXPECT_EQ(image.record.pngDetails, nullptr);
    EXPECT_EQ(zelHasAlphaChannel(&image.record), 1u);
    // Frame index 3 is accepted although one frame is reported, and the read below still delivers
    // the embedded image.
    EXPECT_EQ(zelSetActiveFrame(&image.record, 3), 1u);

    const zelKvbDetails *d = image.record.kvbDetails;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->headerWord1, 0x1234u);
    EXPECT_EQ(d->headerWord2, 0xBEEFu);
    EXPECT_EQ(d->insetLeft, 1);
    EXPECT_EQ(d->insetTop, 2);
    EXPECT_EQ(d->insetRight, 3);
    EXPECT_EQ(d->insetBottom, 1);
    EXPECT_EQ(d->colorKey, 0xFF00FFu);
    ASSERT_EQ(d->uvCount, 1u);
    EXPECT_EQ(d->uvRects[0].x2, 6);
    EXPECT_EQ(d->uvRects[0].y2, 5);
    ASSERT_EQ(d->extraChunksSize, static_cast<int32_t>(extra.size()));
    EXPECT_EQ(std::vector<uint8_t>(d->extraChunks, d->extraChunks + d->extraChunksSize), extra);

    ASSERT_TRUE(image.ReadFrame());
    EXPECT_EQ(image.pixels, TestPixels(6, 5));
    // The OR is zero only if both coordinates are.
    EXPECT_EQ(image.frame.x | image.frame.y, 0);
    EXPECT_EQ(image.frame.width, 6u);
    EXPECT_EQ(image.frame.delay, 0u);
}

// The skin record belongs to the decoder: a host that clears its pointer
// before destroying the record leaks nothing (the sanitized run checks).
TEST(KvbDecoder, DestroyReleasesTheSkinRecordWhateverThePointerSays)
{
    // The UV and MISC chunks give the record two arrays behind pointers, so a release that
    // depended on the host's pointer would show up as a leak.
    OpenImage image(Around(Bmp24(6, 5), Join({Uv({{0, 0, 6, 5}}), Chunk("MISC", {1, 2, 3, 4})})).Bytes());
    ASSERT_TRUE(image.ok());
    ASSERT_NE(image.record.kvbDetails, nullptr);
    image.record.kvbDetails = nullptr;
    zelDestroyDecoder(&image.record);
    EXPECT_EQ(image.record.kvbDetails, nullptr);
}

TEST(KvbDecoder, NormalisesAgainstTheEmbeddedSize)
{
    // For 60 by 50 pixels, the bottom inset 70 exceeds the height and becomes 0; then left 30 plus
    // right 40 is more than 60, so right shrinks to 30. In the first rectangle x1 = 120 falls back
    // to 0, while x2 = 500 and y2 = 60 are cut to 60 and 50. The second is in range and stays as
    // it is.
    OpenImage image(Around(Bmp24(60, 50), Join({Nine(30, 5, 40, 70), Uv({{120, 10, 500, 60}, {10, 20, 30, 40}})}))
                        .Bytes());
    ASSERT_TRUE(image.ok());
    const zelKvbDetails *d = image.record.kvbDetails;
    EXPECT_EQ(d->insetLeft, 30);
    EXPECT_EQ(d->insetTop, 5);
    EXPECT_EQ(d->insetRight, 30);
    EXPECT_EQ(d->insetBottom, 0);
    ASSERT_EQ(d->uvCount, 2u);
    EXPECT_EQ(d->uvRects[0].x1, 0);
    EXPECT_EQ(d->uvRects[0].y1, 10);
    EXPECT_EQ(d->uvRects[0].x2, 60);
    EXPECT_EQ(d->uvRects[0].y2, 50);
    EXPECT_EQ(d->uvRects[1].x2, 30);
    EXPECT_EQ(d->uvRects[1].y2, 40);
}

// Offsets 20 and 0 both put the image right behind the header; with 0 the
// image still sees itself at position 0, so a bitmap's absolute pixel offset
// lands on its rows.
TEST(KvbDecoder, ImageRightBehindTheHeader)
{
    for (int64_t imageOffset : {20LL, 0LL}) {
        Container c = Around(Bmp24(3, 4));
        c.imageOffset = imageOffset;
        OpenImage image(c.Bytes());
        ASSERT_TRUE(image.ok()) << imageOffset;
        ExpectOnlyHeaderWords(image.record.kvbDetails);
        EXPECT_EQ(image.record.width, 3u);
        ASSERT_TRUE(image.ReadFrame()) << imageOffset;
        EXPECT_EQ(image.pixels, TestPixels(3, 4)) << imageOffset;
    }
}

TEST(KvbDecoder, ChunkAreasTooSmallForAChunkAreIgnored)
{
    const std::vector<uint8_t> key = Key(9);
    // A chunk head takes 8 bytes, so none of these sizes holds one. The leftover bytes still count
    // towards the image offset, which is why the pixels are compared too.
    for (size_t size = 1; size < 8; ++size) {
        OpenImage image(Around(Bmp24(2, 2), std::vector<uint8_t>(key.begin(), key.begin() + static_cast<long>(size)))
                            .Bytes());
        ASSERT_TRUE(image.ok()) << size;
        ExpectOnlyHeaderWords(image.record.kvbDetails);
        ASSERT_TRUE(image.ReadFrame());
        EXPECT_EQ(image.pixels, TestPixels(2, 2));
    }
}

TEST(KvbDecoder, MalformedChunksStillOpenTheImage)
{
    // Each area starts with a valid key of 1 followed by damage. Lengths below 8 or beyond the
    // area end the walk, so the key of 2 behind them must not replace the first. A UV chunk needs
    // 12 + 8 * count bytes: 36 bytes don't fit a count of 1, nor 12 bytes a count of 5. The last
    // area has a NINE chunk of 20 bytes instead of 16, which is passed over.
    const std::vector<std::vector<uint8_t>> areas = {
        Join({Key(1), ChunkClaiming("ZZZZ", 0)}),
        Join({Key(1), ChunkClaiming("ZZZZ", 4), Key(2)}),
        Join({Key(1), ChunkClaiming("ZZZZ", 7), Key(2)}),
        Join({Key(1), ChunkClaiming("ZZZZ", 0xFFFFFFFFu), Key(2)}),
        Join({Key(1), ChunkClaiming("UV", 12 + 8 * 3, zeltest::Bytes().le16(1).le16(0).fill(24))}),
        Join({Key(1), ChunkClaiming("UV", 12, zeltest::Bytes().le16(5).le16(0))}),
        Join({Key(1), Chunk("NINE", std::vector<uint8_t>(12, 0xFF))}),
    };
    for (size_t i = 0; i < areas.size(); ++i) {
        OpenImage image(Around(Bmp24(4, 4), areas[i]).Bytes());
        ASSERT_TRUE(image.ok()) << i;
        EXPECT_EQ(image.record.kvbDetails->colorKey, 1u) << i;
        EXPECT_EQ(image.record.kvbDetails->uvCount, 0u) << i;
        EXPECT_EQ(image.record.kvbDetails->insetLeft, 0) << i;
        ASSERT_TRUE(image.ReadFrame()) << i;
        EXPECT_EQ(image.pixels, TestPixels(4, 4)) << i;
    }
}

TEST(KvbDecoder, TheLargestChunkAreaIsRead)
{
    // 16,383 bytes: one extra chunk filling all but 3 bytes, then a key chunk cut short.
    const std::vector<uint8_t> big = Chunk("BIGC", std::vector<uint8_t>(16383 - 8 - 3, 0xAB));
    // The big chunk is 16,380 bytes, head included, and the three stray bytes bring the area to
    // exactly 16,383. They are too few for a chunk head and are ignored.
    OpenImage largest(Around(Bmp24(2, 1), Join({big, {1, 2, 3}})).Bytes());
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(largest.record.kvbDetails->extraChunksSize, 16383 - 3);

    // One more byte makes 16,384. The limit belongs to the header check, so the open fails
    // outright and there is no details record, unlike with a damaged chunk.
    OpenImage over(Around(Bmp24(2, 1), Join({big, {1, 2, 3, 4}})).Bytes());
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(over.record.state, zelDecoderStateFailed);
    EXPECT_EQ(over.record.kvbDetails, nullptr);
}

TEST(KvbDecoder, RefusesBrokenHeadersAndOffsets)
{
    const std::vector<uint8_t> good = Around(Bmp24(2, 2), Key(3)).Bytes();
    // Headers cut short (from 8 bytes on the signature is seen).
    for (size_t size = 8; size < 20; ++size) {
        // The signature alone settles the image type and creates the decoder; the rest of the
        // header is what is missing.
        OpenImage image(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)));
        EXPECT_FALSE(image.ok()) << size;
        EXPECT_EQ(image.record.imageType, zelImageTypeKvb);
        EXPECT_NE(image.record.decoder, nullptr);
        EXPECT_EQ(image.record.kvbDetails, nullptr);
    }
    // Image offsets before the end of the header or past the stream.
    for (int64_t imageOffset : {1LL, 8LL, 19LL, 200LL, 100000LL, 0x7FFFFFFFLL, 0xFFFFFFFFLL}) {
        Container c = Around(Bmp24(2, 2), Key(3));
        // Offset 200 asks for a chunk area of 180 bytes, within the size limit, so it fails only
        // because the stream is shorter. From 100000 on, the area would exceed the limit.
        // 0xFFFFFFFF would be -1 in a signed 32-bit field and must not pass as a small offset.
        c.imageOffset = imageOffset;
        OpenImage image(c.Bytes());
        EXPECT_FALSE(image.ok()) << imageOffset;
        EXPECT_EQ(image.record.state, zelDecoderStateFailed);
        EXPECT_EQ(image.record.kvbDetails, nullptr);
    }
}

TEST(KvbDecoder, FailsWithoutAnOpenableImage)
{
    // The header alone, a chunk area and nothing behind it, and bytes that are no image.
    Container headerOnly = Around({});
    // Confirms the header size that the offsets in these tests are based on.
    EXPECT_EQ(headerOnly.Bytes().size(), 20u);
    Container chunksOnly = Around({}, Key(5));
    Container notAnImage = Around(std::vector<uint8_t>(64, 'x'), Key(5));
    // Stored little-endian, this value is the bytes 00 00 01 00 that an ICO file starts with;
    // inside a container it is refused like the plain garbage above.
    Container icon = Around(zeltest::Bytes().le32(0x00010000).fill(60), Key(5));
    for (const Container *c : {&headerOnly, &chunksOnly, &notAnImage, &icon}) {
        OpenImage image(c->Bytes());
        EXPECT_FALSE(image.ok());
        EXPECT_EQ(image.record.state, zelDecoderStateFailed);
        EXPECT_EQ(image.record.width, 0u);
        // Header and chunks were accepted before the image was tried, so the details stay readable
        // on the failed record.
        ASSERT_NE(image.record.kvbDetails, nullptr);
        EXPECT_EQ(image.record.kvbDetails->headerWord2, 0xBEEFu);
        EXPECT_FALSE(image.ReadFrame());
    }
}

TEST(KvbDecoder, ImageCutAfterItsSignatureKeepsTheDetailsUntilDestroy)
{
    const std::vector<uint8_t> bmp = Bmp24(4, 4);
    // Ten bytes are enough for the bitmap to be recognised but not for its headers, so the failure
    // comes from the embedded decoder and not from the signature check.
    OpenImage image(Around(std::vector<uint8_t>(bmp.begin(), bmp.begin() + 10), Key(77)).Bytes());
    EXPECT_FALSE(image.ok());
    EXPECT_EQ(image.record.imageType, zelImageTypeKvb);
    ASSERT_NE(image.record.kvbDetails, nullptr);
    EXPECT_EQ(image.record.kvbDetails->colorKey, 77u);
    zelDestroyDecoder(&image.record);
    EXPECT_EQ(image.record.kvbDetails, nullptr);
    EXPECT_EQ(image.record.decoder, nullptr);
    EXPECT_EQ(image.record.state, zelDecoderStateFailed);
}

TEST(KvbDecoder, ContainerAtANonZeroStreamPosition)
{
    // 100 bytes of something else, then a container whose image offset is a
    // position of the whole stream.
    const std::vector<uint8_t> area = Join({Nine(1, 1, 1, 1), Chunk("OTHR", {5})});
    Container c = Around(Bmp24(5, 3), area);
    // The area is 16 + 9 = 25 bytes, so the image lies at stream position 145. Counting from the
    // container's own start would give 45, which is wrong here.
    c.imageOffset = 100 + 20 + static_cast<int64_t>(area.size());
    MemoryStream file(Join({std::vector<uint8_t>(100, 0xEE), c.Bytes()}));
    // The record is set up by hand because the stream has to stand at the container before the
    // first read.
    file.position = 100;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = file.stream();
    ASSERT_EQ(zelReadImageInfo(&record), 1u);
    EXPECT_EQ(record.width, 5u);
    EXPECT_EQ(record.kvbDetails->insetLeft, 1);
    // The 8-byte head plus one byte of payload.
    EXPECT_EQ(record.kvbDetails->extraChunksSize, 9);
    std::vector<uint8_t> pixels(5 * 3 * 4);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = 20;
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    ASSERT_EQ(zelReadImageFrame(&record, &frame), 1u);
    EXPECT_EQ(pixels, TestPixels(5, 3));
    zelDestroyDecoder(&record);
}

TEST(KvbDecoder, ContainersInsideContainers)
{
    // One extra level around a container that already holds a key: two containers in all, with the
    // key only in the inner one.
    OpenImage two(Nest(Around(Bmp24(3, 2), Key(42)).Bytes(), 1));
    ASSERT_TRUE(two.ok());
    // The host sees the outer container's chunks only.
    EXPECT_EQ(two.record.kvbDetails->colorKey, 0u);
    EXPECT_EQ(two.record.width, 3u);
    ASSERT_TRUE(two.ReadFrame());
    EXPECT_EQ(two.pixels, TestPixels(3, 2));
}

TEST(KvbDecoder, NestingStopsAtTheDepthLimit)
{
    // Opened through the public call, the outermost container uses up one level itself, so 199
    // containers are the most that still open and the 200th is refused.
    OpenImage deepest(Nest(Bmp24(3, 2), 199));
    ASSERT_TRUE(deepest.ok());
    EXPECT_EQ(deepest.record.width, 3u);
    ASSERT_TRUE(deepest.ReadFrame());
    EXPECT_EQ(deepest.pixels, TestPixels(3, 2));

    OpenImage tooDeep(Nest(Bmp24(3, 2), 200));
    EXPECT_FALSE(tooDeep.ok());
    EXPECT_EQ(tooDeep.record.state, zelDecoderStateFailed);
    // The refusal happens at the innermost level, long after the outer container has filled its
    // own details.
    ASSERT_NE(tooDeep.record.kvbDetails, nullptr);
}

TEST(KvbDecoder, StreamFaultsGiveACleanResult)
{
    const std::vector<uint8_t> file = Around(Bmp24(4, 3), Join({Nine(1, 1, 1, 1), Chunk("OTHR", {1})})).Bytes();
    // Reads: 0 signature, 1 header, 2 chunk area, 3 the image's signature.
    for (int64_t call : {1, 2, 3}) {
        MemoryStream stream(file);
        // Three bytes are too few for any of these reads, and a short one must fail the open
        // instead of being parsed with whatever the buffer held.
        stream.faults.shortReadAt = call;
        stream.faults.shortReadBytes = 3;
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        EXPECT_EQ(zelReadImageInfo(&record), 0u) << call;
        EXPECT_EQ(record.state, zelDecoderStateFailed);
        zelDestroyDecoder(&record);
    }
    // Every read, seek and tell failing in turn: 0 or 1, never a crash or leak.
    for (int64_t call = 0; call < 40; ++call) {
        // For the first three faults `call` says which stream call goes wrong; for the last it
        // sets how many bytes a read may deliver, from 1 to 40. Indexes beyond the calls actually
        // made trigger nothing, so successful decodes are expected among these runs.
        for (int fault = 0; fault < 4; ++fault) {
            MemoryStream stream(file);
            if (fault == 0)
                stream.faults.readErrorFrom = call;
            else if (fault == 1)
                stream.faults.seekFailAt = call;
            else if (fault == 2)
                stream.faults.tellWrongAt = call;
            else
                stream.faults.readChunk = 1 + static_cast<uint64_t>(call);
            zelDecoder record;
            zelCreateDecoder(&record);
            record.stream = stream.stream();
            if (zelReadImageInfo(&record) == 1) {
                std::vector<uint8_t> pixels(4 * 3 * 4);
                zelImageFrame frame = {};
                frame.pixels = pixels.data();
                frame.stride = 16;
                frame.bufferSize = static_cast<uint32_t>(pixels.size());
                const uint32_t read = zelReadImageFrame(&record, &frame);
                // The fault may strike during the frame read as well, so either result is accepted
                // and the pixels aren't compared.
                EXPECT_LE(read, 1u);
            }
            // Runs after success and failure alike, since a failed open can still have created a
            // decoder and a details record.
            zelDestroyDecoder(&record);
        }
    }
}

TEST(KvbDecoder, TruncatedAndFlippedFilesGiveACleanResult)
{
    // Holds all five known chunk kinds and an extra one, so that cuts and flips reach each branch
    // of the chunk walk.
    const std::vector<uint8_t> file =
        Around(Bmp24(5, 4), Join({Nine(1, 2, 1, 2), Key(3), Uv({{0, 0, 5, 4}, {1, 1, 2, 2}}), kvbtest::Ac(40),
                                  kvbtest::Clrz(1), Chunk("OTHR", {1, 2})}))
            .Bytes();
    // Success isn't required or ruled out, because damage to pixel data or to a skipped chunk can
    // leave a file that opens. What must hold is that an opened container has its details and that
    // the frame read returns.
    auto exercise = [](const std::vector<uint8_t> &bytes) {
        OpenImage image(bytes);
        if (image.ok()) {
            EXPECT_NE(image.record.kvbDetails, nullptr);
            image.ReadFrame();
        }
    };
    for (size_t size = 0; size < file.size(); ++size)
        exercise(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(size)));
    // The masks change the lowest bit, the highest bit and all bits of one byte. On the last byte
    // of a little-endian length or offset, 0x80 turns a small value into one above two billion.
    for (size_t at = 0; at < file.size(); ++at)
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> damaged = file;
            damaged[at] ^= flip;
            exercise(damaged);
        }
}

// Called directly, as a host's own record would open, the embedded image is
// opened at depth 0: one container more fits below the limit.
TEST(KvbDecoder, ReadImageInfoOpensTheImageAtDepthZero)
{
    // The outermost container uses no level here, so with 200 of them the bitmap sits at depth 199
    // and opens; with 201 it would sit at depth 200 and is refused.
    for (int levels : {200, 201}) {
        MemoryStream file(Nest(Bmp24(2, 3), levels));
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = file.stream();
        zel::ImageDecoder *decoder = zel::CreateKvbDecoder();
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->ReadImageInfo(&record), levels == 200) << levels;
        // Holds for both counts: the outer container's details are filled before the nested image
        // is refused.
        EXPECT_NE(record.kvbDetails, nullptr);
        if (levels == 200) {
            // The size is asked of the decoder itself, as this direct call bypasses the public
            // function that reports it in the record.
            EXPECT_EQ(decoder->Facts().width, 2u);
            EXPECT_EQ(decoder->Facts().height, 3u);
        }
        // The test owns this decoder, so it closes it against the record, which clears the details
        // pointer, and only then deletes it.
        EXPECT_TRUE(decoder->Close(&record));
        EXPECT_EQ(record.kvbDetails, nullptr);
        delete decoder;
    }
}
