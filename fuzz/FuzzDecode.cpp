/*
 * Drives the decoder through one whole life on arbitrary bytes and checks its promises after each
 * step. TakeOptions cuts the settings off the end of the input, and DecodeAll opens the rest,
 * reads frames in the chosen layouts, may quantize a small PNG, and destroys the record. The
 * common thread is the record's state: an answer of 1 must leave it ready, an answer of 0 failed,
 * and a failed record must refuse everything until it is destroyed.
 */
#include "FuzzDecode.h"

#include <cstring>
#include <memory>

#include "MemoryStream.h"

namespace zelfuzz {

namespace {

// Three bytes of settings and five frame modes.
constexpr size_t kOptionBytes = 8;
// Frames larger than this are not read: the fuzzer would spend its time
// clearing buffers. Headers that ask for more are still opened.
constexpr uint64_t kMaxFrameBytes = 1u << 20;

// The order matters: the low three bits of a frame mode are cast straight to this type, so its
// eight values must stay 0 to 7.
enum class Layout { Natural, Gif8, Gif24, Gif32, Query, Skip, OddStride, Padded };

// Bytes per row, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, and (120 + 31) /
// 32 * 4 = 16.
uint64_t GifStride(uint64_t width, uint32_t depth)
{
    return (width * depth + 31) / 32 * 4;
}

// For a GIF the output option decides the depth, not the record's bitsPerPixel.
uint32_t NaturalDepth(const zelDecoder &record)
{
    if (record.imageType == zelImageTypeGif)
        return record.outputBgra32 ? 32 : 8;
    return record.bitsPerPixel;
}

// The stride a host would pass for the layout; negative or zero only where
// the GIF decoder gives them a meaning (skip the frame).
int64_t StrideFor(const zelDecoder &record, Layout layout)
{
    uint64_t width = record.width;
    bool gif = record.imageType == zelImageTypeGif;
    uint32_t depth = NaturalDepth(record);
    uint64_t natural = gif ? GifStride(width, depth) : (width * depth + 7) / 8;
    switch (layout) {
    case Layout::Natural: return static_cast<int64_t>(natural);
    case Layout::Gif8: return static_cast<int64_t>(gif ? GifStride(width, 8) : natural);
    case Layout::Gif24: return static_cast<int64_t>(gif ? GifStride(width, 24) : natural);
    case Layout::Gif32: return static_cast<int64_t>(gif ? GifStride(width, 32) : natural);
    case Layout::Query: return 8;
    case Layout::Skip: return gif ? 0 : static_cast<int64_t>(natural);
    case Layout::OddStride: return static_cast<int64_t>(gif ? 2 * width + 1 : natural + 1);
    case Layout::Padded: return static_cast<int64_t>(natural + 16);
    }
    return static_cast<int64_t>(natural);
}

// Keeps every buffer handed to the decoder alive until it is destroyed: the
// GIF decoder may read the previous frame's buffer during the next read.
struct FrameBuffers {
    // Growing the vectors moves the pointers, not the arrays, so addresses given to the decoder
    // earlier stay valid.
    std::vector<std::unique_ptr<uint8_t[]>> pixels;
    std::vector<std::unique_ptr<uint32_t[]>> palettes;
};

// Makes one read request from a mode byte. 0x4D has low bits 5, Skip, then 1, which adds 1 byte of
// slack; its top three bits, 2, are the frame index DecodeAll uses when jumping around.
void ReadOneFrame(zelDecoder &record, const DecodeOptions &options, uint8_t mode,
                  FrameBuffers &buffers)
{
    Layout layout = static_cast<Layout>(mode & 7);
    static const uint32_t kSlack[4] = {0, 1, 64, 4096};
    uint64_t slack = kSlack[(mode >> 3) & 3];

    zelImageFrame frame;
    std::memset(&frame, 0x5A, sizeof frame); // the front end must preset what it reports
    frame.pixels = nullptr;
    frame.palette = nullptr;
    frame.paletteCapacity = options.paletteCapacity;
    // A capacity of 0 still gives a non-null pointer, so the capacity alone says that there is no
    // room.
    buffers.palettes.emplace_back(new uint32_t[options.paletteCapacity]);
    frame.palette = buffers.palettes.back().get();

    int64_t stride = StrideFor(record, layout);
    frame.stride = static_cast<int32_t>(stride);
    if (layout == Layout::Query) {
        frame.bufferSize = 0;
    } else {
        // Skip has a GIF stride of 0, so the buffer is sized for 32-bit rows, the widest of the
        // GIF depths used here.
        uint64_t rowBytes = stride > 0 ? static_cast<uint64_t>(stride)
                                       : GifStride(record.width, 32);
        uint64_t size = rowBytes * record.height + slack;
        // A product that wrapped implies a row above INT32_MAX, so this rejects it too. Returning
        // here also means the stride narrowed above is not used.
        if (rowBytes == 0 || rowBytes > INT32_MAX || size > kMaxFrameBytes)
            return;
        buffers.pixels.emplace_back(new uint8_t[size]);
        frame.pixels = buffers.pixels.back().get();
        // Pixels and slack the decoder leaves alone then hold a fixed value, which keeps runs
        // repeatable.
        std::memset(frame.pixels, 0xA5, size);
        frame.bufferSize = static_cast<uint32_t>(size);
    }

    uint32_t answer = zelReadImageFrame(&record, &frame);
    if (frame.pixels == nullptr && record.imageType != zelImageTypeGif) {
        // Refused by the front end before any decoder sees it.
        ZEL_FUZZ_CHECK(answer == 0 && record.state == zelDecoderStateReady);
        return;
    }
    CheckAnswer(record, answer);
    if (answer == 1)
        CheckFrameRect(record, frame);
}

// The quantizer decodes the whole image itself, so only small ones go there.
void Quantize(const std::vector<uint8_t> &bytes, const zelDecoder &opened)
{
    // `opened` serves only for this test, and 4096 pixels are 64 x 64. The quantizer gets fresh
    // records and streams, so the caller's record is not disturbed.
    if (opened.imageType != zelImageTypePng || uint64_t{opened.width} * opened.height > 4096)
        return;
    zeltest::MemoryStream source(bytes);
    zeltest::MemoryStream destination;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = source.stream();
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = destination.stream();
    uint32_t answer = zelQuantizeImage(&record, &encoder);
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    ZEL_FUZZ_CHECK(answer == 0 || record.state == zelDecoderStateReady);
    zelDestroyDecoder(&record);
}

} // namespace

// Holds for calls whose failure is final; a request refused before decoding leaves the record
// ready and is checked separately.
void CheckAnswer(const zelDecoder &record, uint32_t answer)
{
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    ZEL_FUZZ_CHECK(record.state == (answer == 1 ? zelDecoderStateReady : zelDecoderStateFailed));
}

void CheckDetails(const zelDecoder &record)
{
    if (const zelKvbDetails *kvb = record.kvbDetails) {
        // In 64 bits the sum of two large insets cannot overflow and slip past the comparison.
        int64_t w = record.width, h = record.height;
        ZEL_FUZZ_CHECK(kvb->insetLeft >= 0 && kvb->insetRight >= 0 &&
                       int64_t{kvb->insetLeft} + kvb->insetRight <= w);
        ZEL_FUZZ_CHECK(kvb->insetTop >= 0 && kvb->insetBottom >= 0 &&
                       int64_t{kvb->insetTop} + kvb->insetBottom <= h);
        ZEL_FUZZ_CHECK(kvb->uvCount == 0 || kvb->uvRects != nullptr);
        for (uint32_t i = 0; i < kvb->uvCount; ++i) {
            const zelKvbRect &r = kvb->uvRects[i];
            ZEL_FUZZ_CHECK(r.x1 >= 0 && r.x1 <= w && r.x2 >= 0 && r.x2 <= w);
            ZEL_FUZZ_CHECK(r.y1 >= 0 && r.y1 <= h && r.y2 >= 0 && r.y2 <= h);
        }
        ZEL_FUZZ_CHECK(kvb->extraChunksSize >= 0 && kvb->extraChunksSize <= 16383);
        ZEL_FUZZ_CHECK(kvb->extraChunksSize == 0 || kvb->extraChunks != nullptr);
        ZEL_FUZZ_CHECK(kvb->animationValue == 0 || kvb->animationValue >= 100);
    }
    if (const zelJpegDetails *jpeg = record.jpegDetails)
        ZEL_FUZZ_CHECK(jpeg->orientation >= 1 && jpeg->orientation <= 8);
}

void CheckFrameRect(const zelDecoder &record, const zelImageFrame &frame)
{
    if (record.imageType != zelImageTypeApng)
        return;
    // The signs come first: an x of -1 would become a huge unsigned number, and adding a width of
    // 1 would wrap it to 0 and pass.
    ZEL_FUZZ_CHECK(frame.x >= 0 && frame.y >= 0);
    ZEL_FUZZ_CHECK(uint64_t(frame.x) + frame.width <= record.width);
    ZEL_FUZZ_CHECK(uint64_t(frame.y) + frame.height <= record.height);
}

void CheckDestroyed(const zelDecoder &record)
{
    zelDecoder expected;
    // memset clears padding as well, which the byte-by-byte comparison below includes. Apart from
    // the state, a destroyed record must be all zero.
    std::memset(&expected, 0, sizeof expected);
    expected.state = zelDecoderStateFailed;
    ZEL_FUZZ_CHECK(std::memcmp(&record, &expected, sizeof record) == 0);
}

// Shortens `size` by the eight option bytes and leaves `data` where it is, so an ordinary image
// with eight bytes appended is a useful input. With fewer than eight bytes, the defaults apply and
// the input is untouched.
DecodeOptions TakeOptions(const uint8_t *&data, size_t &size)
{
    DecodeOptions options;
    if (size < kOptionBytes)
        return options;
    const uint8_t *o = data + size - kOptionBytes;
    size -= kOptionBytes;

    // For example, 0x95 sets outputBgra32 and animatedInfo, picks palette capacity 0 from entry 1
    // and a read chunk of 1 from entry 2.
    options.outputBgra32 = o[0] & 1;
    options.scaleEnabled = (o[0] >> 1) & 1;
    options.animatedInfo = (o[0] >> 2) & 1;
    options.jumpAround = (o[0] >> 3) & 1;
    static const uint32_t kCapacities[4] = {256, 0, 16, 300};
    options.paletteCapacity = kCapacities[(o[0] >> 4) & 3];
    static const uint64_t kChunks[4] = {0, 0, 1, 7};
    options.readChunk = kChunks[(o[0] >> 6) & 3];
    // One nibble each, so 0x81 asks for 1/8; zero is possible in either place.
    options.scaleNum = o[1] & 0x0F;
    options.scaleDenom = o[1] >> 4;
    // At most 8 reads, one for each frame mode.
    options.frameReads = o[2] % 9;
    options.quantize = o[2] >= 0xF0;
    for (int i = 0; i < 5; ++i)
        options.frameModes[i] = o[3 + i];
    // Five bytes have to serve eight modes, so the last three reuse the first three, mixed with
    // o[2].
    for (int i = 5; i < 8; ++i)
        options.frameModes[i] = static_cast<uint8_t>(o[3 + i - 5] ^ o[2]);
    return options;
}

void DecodeAll(const std::vector<uint8_t> &bytes, const DecodeOptions &options)
{
    zeltest::MemoryStream file(bytes);
    file.faults.readChunk = options.readChunk;
    zelStream *stream = file.stream();

    zelImageType type = zelGetImageType(stream);
    ZEL_FUZZ_CHECK(type <= zelImageTypeIco);
    // Asking for the type must leave the stream at the start, where zelReadImageInfo reads next.
    ZEL_FUZZ_CHECK(file.position == 0);

    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = options.outputBgra32;
    record.scaleEnabled = options.scaleEnabled;
    record.scaleNum = options.scaleNum;
    record.scaleDenom = options.scaleDenom;
    record.stream = stream;

    uint32_t opened = zelReadImageInfo(&record);
    CheckAnswer(record, opened);
    if (opened)
        CheckDetails(record);
    // Asked even when opening failed, in which case the answer must be 0.
    uint32_t hasAlpha = zelHasAlphaChannel(&record);
    ZEL_FUZZ_CHECK(hasAlpha == 0 || hasAlpha == 1);
    ZEL_FUZZ_CHECK(opened || hasAlpha == 0);

    FrameBuffers buffers;
    if (opened && options.animatedInfo)
        CheckAnswer(record, zelReadAnimatedImageInfo(&record));
    for (uint32_t i = 0; i < options.frameReads && record.state == zelDecoderStateReady; ++i) {
        uint8_t mode = options.frameModes[i];
        // Jumping gives indexes 0 to 7, which may repeat, go backwards or lie past the last frame;
        // a refused index ends the loop through the state.
        uint32_t index = options.jumpAround ? static_cast<uint32_t>(mode >> 5) : i;
        CheckAnswer(record, zelSetActiveFrame(&record, index));
        if (record.state == zelDecoderStateReady)
            ReadOneFrame(record, options, mode, buffers);
    }
    // Asked again after the frame reads, to test the call with the decoder in the middle of its
    // work.
    if (record.state == zelDecoderStateReady && options.animatedInfo)
        CheckAnswer(record, zelReadAnimatedImageInfo(&record));

    if (opened && options.quantize)
        Quantize(bytes, record);
    if (record.state == zelDecoderStateFailed) {
        // Failed is final: nothing answers but destroy.
        zelImageFrame frame = {};
        // A real buffer, so the read is not refused merely for lacking one.
        uint8_t pixel[4];
        frame.pixels = pixel;
        frame.stride = 4;
        frame.bufferSize = 4;
        ZEL_FUZZ_CHECK(zelReadImageFrame(&record, &frame) == 0);
        ZEL_FUZZ_CHECK(zelSetActiveFrame(&record, 0) == 0);
        ZEL_FUZZ_CHECK(zelReadAnimatedImageInfo(&record) == 0);
        ZEL_FUZZ_CHECK(zelHasAlphaChannel(&record) == 0);
        ZEL_FUZZ_CHECK(zelReadImageInfo(&record) == 0);
        ZEL_FUZZ_CHECK(record.state == zelDecoderStateFailed);
    }
    zelDestroyDecoder(&record);
    CheckDestroyed(record);
}

// Puts the signature in front unless the data already begins with it, so the input gets past a
// format's first check. Data that is too short, or holds just part of the signature, receives the
// whole of it: 3 bytes behind an 8-byte signature make 11.
std::vector<uint8_t> WithSignature(const uint8_t *data, size_t size,
                                   const std::vector<uint8_t> &signature)
{
    std::vector<uint8_t> file;
    // The length is tested first, which keeps memcmp inside the data.
    bool present = size >= signature.size() &&
                   std::memcmp(data, signature.data(), signature.size()) == 0;
    if (!present)
        file = signature;
    file.insert(file.end(), data, data + size);
    return file;
}

} // namespace zelfuzz
