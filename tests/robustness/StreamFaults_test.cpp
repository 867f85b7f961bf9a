// Every host callback failing or coming up short at each of its calls in
// turn, while decoding and while encoding each format: no crash or leak, and
// the answers those the library promises (a short write fails a PNG, never a BMP).
#include <gtest/gtest.h>

#include <functional>

#include "Corpus.h"
#include "DecodeEverything.h"
#include "SmallImages.h"

namespace {

using zeltest::MemoryStream;
using zeltest::NamedImage;
using zeltest::StreamFaults;

// Collects the decoding inputs by copying the images whose names are listed out of AllSmallImages.
// A listed name that no image carries adds nothing to the result.
std::vector<NamedImage> DecodingFixtures()
{
    std::vector<NamedImage> files;
    for (NamedImage &image : zeltest::AllSmallImages())
        for (const char *name : {"gif-animated.gif", "png-rgba.png", "png-palette2.png",
                                 "apng-two-frames.png", "bmp-24.bmp", "bmp-rle8.bmp",
                                 "kvb-png.kvb", "kvb-nested.kvb"})
            if (image.name == name)
                files.push_back(image);
    // A JPEG as the library writes it, when its encoder is there.
    std::vector<uint8_t> pixels(8 * 6 * 3, 0x60);
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodeJpeg;
    record.width = 8;
    record.height = 6;
    record.bitsPerPixel = 24;
    record.pixels = pixels.data();
    // A row is 8 pixels of 3 bytes, so 6 rows of 24 bytes use exactly the 144 bytes of pixels.
    record.stride = 24;
    // Any other answer leaves the JPEG out of the list, and the tests still run on the remaining
    // files.
    if (zelWriteImageFrame(&record) == 1)
        files.push_back({"jpeg-encoded.jpg", out.bytes});
    return files;
}

// Calls made by a decode without faults. They bound the loops that move a fault from one call to
// the next.
struct Counts {
    int64_t reads, seeks, tells;
};

// Takes the counts from a run with the second argument true, and also checks that the file decodes
// without complaint before any fault is tried on it.
Counts CleanDecode(const NamedImage &file)
{
    MemoryStream stream(file.bytes);
    zeltest::DecodeRun run = zeltest::DecodeEverything(stream, true);
    EXPECT_TRUE(run.broken.empty()) << file.name << ": " << run.broken;
    return {stream.readCalls, stream.seekCalls, stream.tellCalls};
}

// Decodes the file once per output setting. Each run gets its own stream, so call numbers start
// over and a fault index means the same position every time.
void DecodeWithFaults(const NamedImage &file, const StreamFaults &faults, const std::string &what)
{
    for (bool bgra : {true, false}) {
        MemoryStream stream(file.bytes);
        // The faults must be in place before decoding starts, or the very first call could not be
        // made to fail.
        stream.faults = faults;
        zeltest::DecodeRun run = zeltest::DecodeEverything(stream, bgra);
        EXPECT_TRUE(run.broken.empty()) << file.name << " " << what << ": " << run.broken;
    }
}

} // namespace

TEST(RobustStreamFaults, DecodingSurvivesEveryFailingCall)
{
    for (const NamedImage &file : DecodingFixtures()) {
        Counts clean = CleanDecode(file);
        // The bound is inclusive: with 5 clean reads, numbered 0 to 4, the last pass aims at read
        // 5, which the clean run never made.
        for (int64_t i = 0; i <= clean.reads; ++i) {
            std::string at = " at read " + std::to_string(i);
            // The read delivers nothing, a single byte or a few bytes, so both an empty and a
            // partial answer are met at each position.
            for (uint64_t bytes : {0, 1, 7}) {
                StreamFaults f;
                f.shortReadAt = i;
                f.shortReadBytes = bytes;
                DecodeWithFaults(file, f, "short read of " + std::to_string(bytes) + at);
            }
            StreamFaults f;
            f.readErrorFrom = i;
            DecodeWithFaults(file, f, "read error" + at);
        }
        for (int64_t i = 0; i <= clean.seeks; ++i) {
            StreamFaults f;
            f.seekFailAt = i;
            DecodeWithFaults(file, f, "seek failing at " + std::to_string(i));
        }
        for (int64_t i = 0; i <= clean.tells; ++i) {
            StreamFaults f;
            f.tellWrongAt = i;
            DecodeWithFaults(file, f, "tell wrong at " + std::to_string(i));
        }
        // Here every read is capped instead of one being singled out. With 4095, a request for
        // 4096 bytes comes back one byte short.
        for (uint64_t chunk : {1, 3, 4095}) {
            StreamFaults f;
            f.readChunk = chunk;
            DecodeWithFaults(file, f, "reads of at most " + std::to_string(chunk));
        }
    }
}

TEST(RobustStreamFaults, NothingOpensWithoutItsSignature)
{
    for (const NamedImage &file : DecodingFixtures()) {
        MemoryStream stream(file.bytes);
        // The first read already fails, so no byte of the file can identify its format.
        stream.faults.readErrorFrom = 0;
        zelDecoder record;
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        EXPECT_EQ(zelReadImageInfo(&record), 0u) << file.name;
        EXPECT_EQ(record.state, zelDecoderStateFailed) << file.name;
        EXPECT_EQ(record.decoder, nullptr) << file.name;
        // Destroying must also work on a record whose opening failed and whose decoder is null.
        zelDestroyDecoder(&record);
    }
}

namespace {

struct EncodeCase {
    const char *name;
    zelEncodeFormat format;
    uint32_t bitsPerPixel;
};

// What one encoding run answered and how it used the stream. The write sizes of a clean run tell
// whether a faulty write was short.
struct Encoded {
    uint32_t result;
    std::vector<uint64_t> writeSizes;
    int64_t seeks, tells;
};

// Encodes the same picture with the same details on every call, so write number i of a faulty run
// can be compared with write i of the clean one.
Encoded Encode(const EncodeCase &c, bool wrapped, const StreamFaults &faults)
{
    static const uint32_t kPalette[4] = {0xFF0000FFu, 0x8000FF00u, 0xFFFF0000u, 0x00000000u};
    std::vector<uint8_t> pixels(12 * 40 * 4);
    // For 8 bits the values are palette indices, and i % 4 keeps them within the four entries of
    // kPalette.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(c.bitsPerPixel == 8 ? i % 4 : i * 7);
    static const uint8_t kPayload[] = {'N', 'O', 'T', 'E', 9, 0, 0, 0, 1};
    static const zelKvbRect kRect = {1, 2, 3, 4};
    zelKvbDetails details = {};
    details.insetLeft = 2;
    details.colorKey = 0x00FF00FFu;
    details.uvCount = 1;
    details.uvRects = const_cast<zelKvbRect *>(&kRect);
    details.animationValue = 5;
    details.clrz = 1;
    details.extraChunks = const_cast<uint8_t *>(kPayload);
    details.extraChunksSize = sizeof kPayload;

    MemoryStream out;
    out.faults = faults;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = c.format;
    record.width = 12;
    record.height = 40;
    record.bitsPerPixel = c.bitsPerPixel;
    record.pixels = pixels.data();
    // The stride is 12 pixels of 4 bytes at every depth. Rows of 24 or 8 bits fill only the first
    // 36 or 12 bytes and leave the rest as padding.
    record.stride = 48;
    if (c.bitsPerPixel == 8) {
        record.palette = kPalette;
        record.paletteSize = 4;
    }
    record.data = pixels.data();
    // Raw output answers this count when all of it is taken, hence the 100 that the test below
    // compares with.
    record.dataSize = 100;
    record.kvbDetails = wrapped ? &details : nullptr;
    uint32_t result = zelWriteImageFrame(&record);
    // The record must still point at the host's stream after the call, whether it succeeded or
    // failed, with or without a container.
    EXPECT_EQ(record.stream, out.stream());
    return {result, out.writeSizes, out.seekCalls, out.tellCalls};
}

// The promised answer of a writer whose write number `at` (counted from its
// own first write) stores `stored` bytes: an image writer fails on any short
// write, raw output answers the host's count.
uint32_t ExpectedAnswer(const EncodeCase &c, const Encoded &clean, size_t at, uint64_t stored)
{
    // Short is measured against the clean size: storing 1 byte of a 100-byte write is short, but
    // storing 1 byte of a one-byte write is complete.
    bool shortWrite = stored < clean.writeSizes[at];
    if (c.format != zelEncodeRaw)
        return shortWrite ? 0 : 1;
    // The answer comes from this one write alone, which relies on raw output handing over its data
    // in a single write.
    return static_cast<uint32_t>(shortWrite ? stored : clean.writeSizes[at]);
}

} // namespace

TEST(RobustStreamFaults, EncodingAnswersAsPromisedForEveryFailingCall)
{
    const EncodeCase cases[] = {
        {"bmp", zelEncodeBmp, 32},  {"bmp8", zelEncodeBmp, 8}, {"png", zelEncodePng, 32},
        {"png8", zelEncodePng, 8},  {"jpeg", zelEncodeJpeg, 24}, {"raw", zelEncodeRaw, 32},
    };
    int exercised = 0;
    for (const EncodeCase &c : cases) {
        // The unwrapped run without faults shows whether the writer works, and its write sizes
        // serve as the reference for the wrapped runs too.
        Encoded plain = Encode(c, false, {});
        if (plain.result != (c.format == zelEncodeRaw ? 100u : 1u))
            continue; // that writer has not been built
        for (bool wrapped : {false, true}) {
            Encoded clean = Encode(c, wrapped, {});
            // A container has to add writes of its own. This check also keeps the subtraction
            // below from wrapping around.
            if (wrapped && clean.writeSizes.size() <= plain.writeSizes.size())
                continue; // no container writer yet
            ++exercised;
            // The container's own writes come first; one not taken whole fails the call.
            size_t prologue = clean.writeSizes.size() - plain.writeSizes.size();
            std::string what = std::string(c.name) + (wrapped ? " in KVB" : "");
            for (size_t i = 0; i < clean.writeSizes.size(); ++i) {
                for (uint64_t stored : {uint64_t{0}, uint64_t{1}}) {
                    StreamFaults f;
                    f.shortWriteAt = static_cast<int64_t>(i);
                    f.shortWriteBytes = stored;
                    // With 3 plain writes and 5 wrapped ones the prologue is 2, so wrapped write 3
                    // is judged as plain write 1, while writes 0 and 1 must give 0.
                    uint32_t expected = i < prologue ? 0 : ExpectedAnswer(c, plain, i - prologue, stored);
                    EXPECT_EQ(Encode(c, wrapped, f).result, expected)
                        << what << ": write " << i << " stores " << stored;
                }
                // All writes from i on store nothing, so the expected answer is that of a single
                // write storing 0 bytes at i.
                StreamFaults f;
                f.writeZeroFrom = static_cast<int64_t>(i);
                uint32_t expected = i < prologue ? 0 : ExpectedAnswer(c, plain, i - prologue, 0);
                EXPECT_EQ(Encode(c, wrapped, f).result, expected)
                    << what << ": writes fail from " << i;
            }
            // A failed seek may or may not spoil the result, so only the upper limit is checked.
            // The answer is unsigned, so a negative error code would exceed it.
            for (int64_t i = 0; i <= clean.seeks; ++i) {
                StreamFaults f;
                f.seekFailAt = i;
                EXPECT_LE(Encode(c, wrapped, f).result, c.format == zelEncodeRaw ? 100u : 1u)
                    << what << ": seek " << i << " fails";
            }
            for (int64_t i = 0; i <= clean.tells; ++i) {
                StreamFaults f;
                f.tellWrongAt = i;
                EXPECT_LE(Encode(c, wrapped, f).result, c.format == zelEncodeRaw ? 100u : 1u)
                    << what << ": tell " << i << " is wrong";
            }
        }
    }
    // Writers that were passed over do not fail the test; it is skipped only when not one of them
    // ran.
    if (exercised == 0)
        GTEST_SKIP() << "no writer built yet";
}

// The quantizer reads through one host stream and writes through another.
TEST(RobustStreamFaults, QuantizingSurvivesEveryFailingCall)
{
    std::vector<uint8_t> source;
    for (const NamedImage &image : zeltest::AllSmallImages())
        if (image.name == "png-rgba.png")
            source = image.bytes;
    // Runs one quantization with separate faults for input and output. When counts is given, it is
    // only a carrier for the call counters and its own stream is never used.
    auto quantize = [&](const StreamFaults &in, const StreamFaults &out, MemoryStream *counts) {
        MemoryStream input(source);
        input.faults = in;
        MemoryStream output;
        output.faults = out;
        zelDecoder decoder;
        zelCreateDecoder(&decoder);
        decoder.stream = input.stream();
        zelEncoder encoder;
        zelCreateEncoder(&encoder);
        encoder.stream = output.stream();
        uint32_t answer = zelQuantizeImage(&decoder, &encoder);
        EXPECT_LE(answer, 1u);
        // Whatever failed, the decoder must end in one of these two states and still accept being
        // destroyed.
        EXPECT_TRUE(decoder.state == zelDecoderStateReady || decoder.state == zelDecoderStateFailed);
        zelDestroyDecoder(&decoder);
        if (counts != nullptr) {
            counts->readCalls = input.readCalls;
            counts->seekCalls = input.seekCalls;
            counts->writeCalls = output.writeCalls;
        }
        return answer;
    };
    MemoryStream counts;
    // This clean run both shows that quantizing works and measures the calls for the loops below.
    if (quantize({}, {}, &counts) != 1)
        GTEST_SKIP() << "no quantizer built yet";
    for (int64_t i = 0; i <= counts.readCalls; ++i) {
        StreamFaults f;
        f.readErrorFrom = i;
        quantize(f, {}, nullptr);
        // Clearing the faults first removes the read error, so that the short read is tried alone.
        f = {};
        f.shortReadAt = i;
        f.shortReadBytes = 1;
        quantize(f, {}, nullptr);
    }
    for (int64_t i = 0; i <= counts.seekCalls; ++i) {
        StreamFaults f;
        f.seekFailAt = i;
        quantize(f, {}, nullptr);
    }
    // Now the input stays intact and only the output stops storing, from each write onwards.
    for (int64_t i = 0; i <= counts.writeCalls; ++i) {
        StreamFaults f;
        f.writeZeroFrom = i;
        quantize({}, f, nullptr);
    }
}
