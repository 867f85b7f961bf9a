/*
 * Exercises the reading side of the C interface from size checks and record defaults through
 * signature probing to opening and destroying a decoder. Streams are built in memory, so the tests
 * can check the position left behind and the number of reads as well as the results. A record
 * starts in the initial state, and an open that cannot succeed moves it to the failed state, after
 * which calls return 0 without touching the stream. Zeroed records after destruction and null
 * arguments are covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Bytes.h"
#include "Corpus.h"
#include "MemoryStream.h"
#include "PngChunks.h"
#include "core/Dimensions.h"
#include "core/ImageDecoder.h"
#include "zelImage.h"

using zeltest::Bytes;
using zeltest::MemoryStream;
using zeltest::PngChunks;

namespace {

// The smallest useful PNG: one 8-bit grey pixel. Its image data is a row filter byte of 0 followed
// by the sample 0x80.
std::vector<uint8_t> StillPng()
{
    return PngChunks().Ihdr(1, 1, 8, 0).Idat({0, 0x80}).Iend();
}

// The same pixel with an acTL chunk announcing one frame. The tEXt chunk in front of it means that
// looking only at the chunk right after IHDR would miss the animation.
std::vector<uint8_t> AnimatedPng()
{
    return PngChunks()
        .Ihdr(1, 1, 8, 0)
        .Chunk("tEXt", Bytes().text("Comment").u8(0).text("before acTL"))
        .Chunk("acTL", Bytes().be32(1).be32(0))
        .Idat({0, 0x80})
        .Iend();
}

} // namespace

TEST(IsBadDimension, AcceptsAndRefusesTheDocumentedSizes)
{
    // Two limits apply, one to each side and one to the area. A side of 32767 passes and 32768
    // fails even when the other side is 1. For the area, 16383 x 16383 = 268402689 passes while
    // 16384 x 16383 = 268419072 fails. The INT32_MAX pair would overflow a 32-bit product, and
    // INT32_MIN has no positive counterpart.
    struct Case {
        int32_t width, height;
        bool bad;
    } cases[] = {
        {16383, 16383, false}, {32767, 1, false},  {32767, 8191, false}, {1, 1, false},
        {16384, 16383, true},  {32767, 8192, true}, {32768, 1, true},     {1, 32768, true},
        {1, 0, true},          {0, 1, true},        {-1, 5, true},        {5, INT32_MIN, true},
        {INT32_MAX, INT32_MAX, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zel::IsBadDimension(c.width, c.height), c.bad) << c.width << " x " << c.height;
}

TEST(ImageBytes, RefusesProductsThatDoNotFit)
{
    // A result of 0 stands both for an empty image and for a product beyond 64 bits, so callers
    // cannot tell the two apart. UINT32_MAX squared still fits in 64 bits; it is the factor 4 that
    // overflows.
    EXPECT_EQ(zel::ImageBytes(3, 5, 4), 60u);
    EXPECT_EQ(zel::ImageBytes(0, 5, 4), 0u);
    EXPECT_EQ(zel::ImageBytes(UINT64_MAX / 2, 3, 1), 0u);
    EXPECT_EQ(zel::ImageBytes(UINT32_MAX, UINT32_MAX, 4), 0u);
}

TEST(Records, CreateSetsTheDefaults)
{
    zelDecoder record;
    // The garbage fill exposes a field that creation forgets to set, which zeroed memory would
    // hide for the null and zero defaults.
    std::memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(zelCreateDecoder(&record), 1u);
    EXPECT_EQ(record.outputBgra32, 1);
    EXPECT_EQ(record.maxColors, 256);
    EXPECT_EQ(record.quantizeSpeed, 3);
    EXPECT_EQ(record.minQuality, 0);
    EXPECT_EQ(record.maxQuality, 100);
    EXPECT_EQ(record.ditheringLevel, 0.0f);
    EXPECT_EQ(record.stream, nullptr);
    EXPECT_EQ(record.decoder, nullptr);
    EXPECT_EQ(record.state, zelDecoderStateInitial);
    EXPECT_EQ(zelCreateDecoder(nullptr), 0u);

    zelEncoder encoder;
    std::memset(&encoder, 0xAB, sizeof encoder);
    ASSERT_EQ(zelCreateEncoder(&encoder), 1u);
    EXPECT_EQ(encoder.compressionLevel, -1);
    EXPECT_EQ(encoder.bitsPerPixel, 32u);
    EXPECT_EQ(encoder.stream, nullptr);
    EXPECT_EQ(encoder.format, zelEncodeRaw);
    EXPECT_EQ(zelCreateEncoder(nullptr), 0u);
    zelDestroyEncoder(&encoder);
    zelEncoder zero = {};
    // Unlike a destroyed decoder, which keeps a failed state, a destroyed encoder is zero in every
    // byte.
    EXPECT_EQ(std::memcmp(&encoder, &zero, sizeof zero), 0);
}

TEST(GetImageType, RecognisesEachSignatureAndRestoresThePosition)
{
    // The rows pin down how much of a signature counts. KVB needs a zero fourth byte, while BM and
    // GIF match whatever follows. At least eight bytes must be present: BM with six more is a
    // bitmap, with five more it is unknown. A PNG signature is enough for the PNG type even when
    // the IHDR behind it is invalid.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        zelImageType type;
    } cases[] = {
        {"kvb", Bytes().text("KVB").u8(0).le32(0), zelImageTypeKvb},
        {"kvb with a non-zero fourth byte", Bytes().text("KVBx").le32(0), zelImageTypeUnknown},
        {"bmp after kvb-like bytes", Bytes().text("BMV").u8(1).le32(0), zelImageTypeBmp},
        {"png", StillPng(), zelImageTypePng},
        {"apng with acTL after other chunks", AnimatedPng(), zelImageTypeApng},
        {"png whose header libpng refuses", Bytes().raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})
                                                .be32(13).text("IHDR").fill(13).be32(0),
         zelImageTypePng},
        {"jpeg", Bytes().raw({0xFF, 0xD8, 0xFF, 0xE0}).le32(0), zelImageTypeJpeg},
        {"bmp", Bytes().text("BM").fill(6), zelImageTypeBmp},
        {"gif with any version", Bytes().text("GIFxyz").fill(2), zelImageTypeGif},
        {"ico", Bytes().raw({0, 0, 1, 0}).le32(0), zelImageTypeIco},
        {"seven bytes of bmp", Bytes().text("BM").fill(5), zelImageTypeUnknown},
        {"unknown", Bytes().text("hello, world"), zelImageTypeUnknown},
    };
    for (Case &c : cases) {
        Bytes prefixed;
        // Three leading bytes put the image at offset 3, so a probe that read from the start of
        // the stream, or rewound to 0 afterwards, would fail.
        prefixed.text("xyz").raw(c.bytes);
        MemoryStream file(prefixed.data);
        file.position = 3;
        EXPECT_EQ(zelGetImageType(file.stream()), c.type) << c.name;
        EXPECT_EQ(file.position, 3u) << c.name;
    }
}

// Opening a PNG records the type zelGetImageType gives, whether the header
// read succeeds or not: acTL counts only in a header libpng reads whole.
TEST(DecoderStates, OpeningAPngRecordsTheTypeItsHeaderShows)
{
    // The last two files carry a valid acTL but break before the image data: one has a first fcTL
    // numbered 1 where the sequence starts at 0, the other repeats IHDR. The header read fails, so
    // both count as plain PNG and do not open.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        zelImageType type;
        bool opens;
    } cases[] = {
        {"png", StillPng(), zelImageTypePng, true},
        {"apng with acTL after other chunks", AnimatedPng(), zelImageTypeApng, true},
        {"acTL, then an fcTL out of sequence",
         PngChunks()
             .Ihdr(1, 1, 8, 0)
             .Chunk("acTL", Bytes().be32(1).be32(0))
             .Chunk("fcTL", Bytes().be32(1).be32(1).be32(1).be32(0).be32(0).be16(1).be16(10).u8(0).u8(0))
             .Idat({0, 0x80})
             .Iend(),
         zelImageTypePng, false},
        {"acTL, then a second IHDR",
         PngChunks().Ihdr(1, 1, 8, 0).Chunk("acTL", Bytes().be32(1).be32(0)).Ihdr(1, 1, 8, 0).Idat({0, 0x80}).Iend(),
         zelImageTypePng, false},
    };
    for (Case &c : cases) {
        MemoryStream probe(c.bytes);
        EXPECT_EQ(zelGetImageType(probe.stream()), c.type) << c.name;
        // A second stream keeps the open independent of anything the probe did to the first.
        MemoryStream file(c.bytes);
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = file.stream();
        EXPECT_EQ(zelReadImageInfo(&record), c.opens ? 1u : 0u) << c.name;
        // The type is checked for refused files too, since it must be recorded before the failure
        // is reported.
        EXPECT_EQ(record.imageType, c.type) << c.name;
        zelDestroyDecoder(&record);
    }
}

// The open takes the type from its own header read: for every PNG of the
// corpus it must say what a separate probe says.
TEST(DecoderStates, OpeningCorpusPngsRecordsTheProbedType)
{
    ZEL_REQUIRE_CORPUS();
    size_t checked = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(zeltest::CorpusDir())) {
        if (!entry.is_regular_file() || entry.path().extension() != ".png")
            continue;
        const std::vector<uint8_t> bytes = zeltest::ReadFile(entry.path().string());
        MemoryStream probe(bytes);
        const uint32_t probed = zelGetImageType(probe.stream());
        // A file may have the extension without being a PNG, so the probe decides what is
        // compared.
        if (probed != zelImageTypePng && probed != zelImageTypeApng)
            continue;
        MemoryStream file(bytes);
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = file.stream();
        // The result is ignored on purpose: a damaged file may fail to open, but its recorded type
        // must still agree with the probe.
        zelReadImageInfo(&record);
        EXPECT_EQ(record.imageType, probed) << entry.path();
        zelDestroyDecoder(&record);
        ++checked;
    }
    // Without this, a corpus holding no PNG would let the test pass with nothing compared.
    EXPECT_GT(checked, 0u);
}

TEST(GetImageType, RefusesANullStreamOrUser)
{
    EXPECT_EQ(zelGetImageType(nullptr), zelImageTypeUnknown);
    MemoryStream file(Bytes().text("BM").fill(20));
    // The copy keeps working callbacks and loses only its user pointer, so that pointer alone
    // explains the refusal.
    zelStream stream = *file.stream();
    stream.user = nullptr;
    EXPECT_EQ(zelGetImageType(&stream), zelImageTypeUnknown);
}

TEST(DecoderStates, UnrecognisedAndShortStreamsFailWithoutADecoder)
{
    // The icon is long enough and zelGetImageType does recognise it, but the record still reports
    // an unknown type because no decoder takes it.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"seven bytes", Bytes().text("BM").fill(5)},
        {"icon", Bytes().raw({0, 0, 1, 0}).fill(12)},
        {"garbage", Bytes().text("not an image")},
    };
    for (Case &c : cases) {
        MemoryStream file(c.bytes);
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = file.stream();
        EXPECT_EQ(zelReadImageInfo(&record), 0u) << c.name;
        EXPECT_EQ(record.state, zelDecoderStateFailed) << c.name;
        EXPECT_EQ(record.imageType, zelImageTypeUnknown) << c.name;
        EXPECT_EQ(record.decoder, nullptr) << c.name;
        // A failed probe puts the stream back, leaving the host free to try another reader.
        EXPECT_EQ(file.position, 0u) << c.name;
        zelDestroyDecoder(&record);
    }
}

TEST(DecoderStates, CallsOnInitialAndFailedRecordsDoNothing)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    // A missing stream is not a failure: the record stays initial, so the same record can be
    // opened once a stream is attached.
    EXPECT_EQ(zelReadImageInfo(&record), 0u); // no stream yet
    EXPECT_EQ(record.state, zelDecoderStateInitial);

    MemoryStream file(Bytes().text("garbage!"));
    record.stream = file.stream();
    uint8_t pixel[4];
    zelImageFrame frame = {};
    frame.pixels = pixel;
    frame.stride = 4;
    // None of these calls opens the image implicitly. Even with a stream attached they return 0,
    // read nothing and leave the state alone until zelReadImageInfo has run.
    EXPECT_EQ(zelReadImageFrame(&record, &frame), 0u);
    EXPECT_EQ(zelSetActiveFrame(&record, 1), 0u);
    EXPECT_EQ(zelReadAnimatedImageInfo(&record), 0u);
    EXPECT_EQ(zelHasAlphaChannel(&record), 0u);
    EXPECT_EQ(record.state, zelDecoderStateInitial);
    EXPECT_EQ(file.readCalls, 0);

    EXPECT_EQ(zelReadImageInfo(&record), 0u);
    ASSERT_EQ(record.state, zelDecoderStateFailed);
    // Failure is final for a record. The count taken here shows that a repeated open does not
    // probe the stream again.
    int64_t reads = file.readCalls;
    EXPECT_EQ(zelReadImageInfo(&record), 0u);
    EXPECT_EQ(zelReadImageFrame(&record, &frame), 0u);
    EXPECT_EQ(zelSetActiveFrame(&record, 0), 0u);
    EXPECT_EQ(file.readCalls, reads);
    EXPECT_EQ(record.state, zelDecoderStateFailed);
    zelDestroyDecoder(&record);
}

TEST(DecoderStates, NullPointersAreRefused)
{
    EXPECT_EQ(zelReadImageInfo(nullptr), 0u);
    EXPECT_EQ(zelReadImageFrame(nullptr, nullptr), 0u);
    EXPECT_EQ(zelSetActiveFrame(nullptr, 0), 0u);
    EXPECT_EQ(zelReadAnimatedImageInfo(nullptr), 0u);
    EXPECT_EQ(zelHasAlphaChannel(nullptr), 0u);
    zelDestroyDecoder(nullptr);
    zelDestroyEncoder(nullptr);
    EXPECT_EQ(zelWriteImageFrame(nullptr), 0u);
    EXPECT_EQ(zelQuantizeImage(nullptr, nullptr), 0u);
}

TEST(DecoderStates, DestroyClearsTheRecordAndMarksItFailed)
{
    MemoryStream file(Bytes().text("garbage!"));
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = file.stream();
    zelReadImageInfo(&record);
    zelDestroyDecoder(&record);
    // After destruction only the state is non-zero. Marking it failed rather than initial makes
    // later calls on the record refuse, and the stream pointer is gone as well.
    zelDecoder expected = {};
    expected.state = zelDecoderStateFailed;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST(SelectDecoder, RefusesDepthAboveTheLimitWithoutReading)
{
    MemoryStream file(Bytes().text("garbage!"));
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = file.stream();
    // The depth is checked before the stream is touched, so 200 leaves the record initial with no
    // reads. At 199 selection goes ahead, spends one read on the signature and fails because the
    // bytes match nothing.
    EXPECT_FALSE(zel::SelectDecoder(&record, 200));
    EXPECT_EQ(file.readCalls, 0);
    EXPECT_EQ(record.state, zelDecoderStateInitial);
    EXPECT_FALSE(zel::SelectDecoder(&record, 199));
    EXPECT_EQ(file.readCalls, 1);
    EXPECT_EQ(record.state, zelDecoderStateFailed);
}

TEST(SelectDecoder, PresetsTheDescriptionForEveryDecoderKvbIncluded)
{
    // A container holding nothing fails before its embedded image reports a size.
    MemoryStream file(Bytes().text("KVB").u8(0).fill(8).le16(0).le16(0).le32(20));
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = file.stream();
    EXPECT_EQ(zelReadImageInfo(&record), 0u);
    EXPECT_EQ(record.imageType, zelImageTypeKvb);
    // The open failed, so these values can only come from the preset made before the decoder ran.
    EXPECT_EQ(record.bitsPerPixel, 32u);
    EXPECT_EQ(record.frameCount, 1u);
    // The decoder stays attached after this failure, unlike with an unrecognised stream, so a
    // record must be destroyed even when its open returned 0.
    EXPECT_NE(record.decoder, nullptr);
    zelDestroyDecoder(&record);
}
