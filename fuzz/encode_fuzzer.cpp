// Random encoder records: encode, then decode the result. BMP, PNG and KVB
// must come back pixel for pixel, JPEG must decode at its size; records the
// writers refuse must be refused before anything reaches the stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>

#include "FuzzDecode.h"
#include "KvbReference.h"
#include "MemoryStream.h"

namespace {

// The values double as indexes: they select entries in kFormats, in the Available arrays and in
// the depth table of MakeImage, and the fuzzer casts its choice of 0 to 2 straight to a Writer. A
// new writer must go before WriterCount and be added to each of those tables in the same position.
enum Writer { Bmp, Png, Jpeg, WriterCount };

// Which writers and decoders exist in this build; a format whose code has
// not landed yet is skipped instead of reported.
struct Available {
    bool write[WriterCount] = {};
    bool roundTrip[WriterCount] = {};
    bool kvb = false;
};

const zelEncodeFormat kFormats[WriterCount] = {zelEncodeBmp, zelEncodePng, zelEncodeJpeg};

// One source picture as a host would hold it. The stride is negative for bottom-up pixels, so the
// same row arithmetic serves both orders.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 32;
    int32_t stride = 0;
    std::vector<uint8_t> pixels; // rows in memory order, top row first unless bottomUp
    bool bottomUp = false;
    std::vector<uint32_t> palette;
    int32_t compressionLevel = -1;

    // Gives the address of the picture's top row, which is the last row in memory when bottomUp is
    // set. The height must be at least 1, because height - 1 would wrap at zero.
    const uint8_t *TopRow() const
    {
        size_t rowStep = static_cast<size_t>(std::abs(stride));
        return bottomUp ? pixels.data() + rowStep * (height - 1) : pixels.data();
    }
    // The cast keeps the product signed. With a stride of -8 and 3 rows, the top row is at byte 16
    // and row 1 at 16 - 8 = 8; an unsigned product would wrap instead of stepping back.
    const uint8_t *Row(uint32_t y) const { return TopRow() + static_cast<ptrdiff_t>(y) * stride; }
};

// What is left after Decode returns. The record has been destroyed by then, so callers use the
// copied size, flags and pixels, and anything else must be taken in the inspect callback.
struct Decoded {
    bool opened = false;
    bool read = false;
    uint32_t width = 0;
    uint32_t height = 0;
    zelDecoder record;
    std::vector<uint8_t> pixels;
};

// Opens the bytes, reads one frame if the output is 32-bit, and reports failures through the flags
// in out rather than by a check. The caller decides whether a failure matters, which lets Probe
// use it on formats that may not decode.
void Decode(const std::vector<uint8_t> &bytes, Decoded &out,
            void (*inspect)(const zelDecoder &, void *), void *context)
{
    zeltest::MemoryStream file(bytes);
    zelCreateDecoder(&out.record);
    out.record.stream = file.stream();
    out.opened = zelReadImageInfo(&out.record) == 1;
    out.width = out.record.width;
    out.height = out.record.height;
    // The size comes from the file, so it is capped before allocating: 4096 x 4096 x 4 bytes is 64
    // MiB, which also fits the 32-bit bufferSize. Outside these limits read stays false.
    if (out.opened && out.record.bitsPerPixel == 32 && out.record.width <= 4096 &&
        out.record.height <= 4096) {
        out.pixels.assign(size_t{out.record.width} * out.record.height * 4, 0);
        zelImageFrame frame = {};
        frame.pixels = out.pixels.data();
        frame.stride = static_cast<int32_t>(out.record.width * 4);
        frame.bufferSize = static_cast<uint32_t>(out.pixels.size());
        out.read = zelReadImageFrame(&out.record, &frame) == 1;
    }
    // The callback must run before zelDestroyDecoder, while the record is still live.
    if (inspect != nullptr && out.opened)
        inspect(out.record, context);
    zelDestroyDecoder(&out.record);
}

// Writes the image once, wrapped in a skin when kvb is not null. The palette, pixels and skin are
// passed as pointers, so they must outlive the call.
uint32_t Encode(Writer writer, const Image &image, const zelKvbDetails *kvb,
                zeltest::MemoryStream &out)
{
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = kFormats[writer];
    record.width = image.width;
    record.height = image.height;
    record.bitsPerPixel = image.bitsPerPixel;
    record.paletteSize = static_cast<uint32_t>(image.palette.size());
    record.palette = image.palette.empty() ? nullptr : image.palette.data();
    // The pointer is to the top row, not to the start of the buffer; together with the negative
    // stride this describes a bottom-up image.
    record.pixels = image.TopRow();
    record.stride = image.stride;
    record.compressionLevel = image.compressionLevel;
    record.kvbDetails = kvb;
    uint32_t result = zelWriteImageFrame(&record);
    // These two hold for refused records as well: the result is strictly 0 or 1, and the host's
    // stream pointer is left unchanged.
    ZEL_FUZZ_CHECK(result == 0 || result == 1);
    ZEL_FUZZ_CHECK(record.stream == out.stream());
    return result;
}

// A row is 2 x 3 = 6 bytes, padded to 8 as the BMP writer needs, so two rows fill 16 bytes.
// MakeImage lists 24 bits for all three writers, so one image can probe them all.
Image TinyImage()
{
    Image image;
    image.width = 2;
    image.height = 2;
    image.bitsPerPixel = 24;
    image.stride = 8;
    image.pixels.assign(16, 0x80);
    return image;
}

// The static local makes the probe run once per process, on fixed images, so its answer does not
// depend on the fuzz input.
const Available &Probe()
{
    static const Available available = [] {
        Available a;
        for (int w = 0; w < WriterCount; ++w) {
            zeltest::MemoryStream out;
            a.write[w] = Encode(static_cast<Writer>(w), TinyImage(), nullptr, out) == 1;
            Decoded decoded;
            Decode(out.bytes, decoded, nullptr, nullptr);
            // A format can be writable without being readable. The main function then still checks
            // that encoding succeeds, but skips the comparison.
            a.roundTrip[w] = a.write[w] && decoded.read;
        }
        zelKvbDetails details = {};
        details.colorKey = 1;
        const uint8_t raw[1] = {0};
        zeltest::MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.data = raw;
        record.dataSize = 1;
        record.kvbDetails = &details;
        zelWriteImageFrame(&record);
        // Judged by the output, not by the return value. The size test comes first so that memcmp
        // has its 4 bytes, the last being the zero that ends the literal; more than 20 bytes means
        // something follows the header.
        a.kvb = out.bytes.size() > 20 && std::memcmp(out.bytes.data(), "KVB", 4) == 0;
        return a;
    }();
    return available;
}

// Computes the 32-bit value a decoder should give for one source pixel. BMP loses the source alpha
// and comes back opaque, while PNG keeps it: 0x80112233 is expected as 0xFF112233 from BMP and
// unchanged from PNG.
uint32_t Expected(Writer writer, const Image &image, uint32_t x, uint32_t y)
{
    const uint8_t *row = image.Row(y);
    uint32_t alpha = 0xFF000000u;
    uint32_t pixel;
    switch (image.bitsPerPixel) {
    case 8:
        pixel = image.palette[row[x]];
        return writer == Bmp ? (pixel & 0xFFFFFFu) | alpha : pixel;
    case 24:
        // Source bytes are blue, green, red, so 10 20 30 in hex gives 0xFF302010.
        return alpha | uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
    default:
        // Copied with memcpy because row padding of any length can leave the pixel unaligned.
        std::memcpy(&pixel, row + 4 * x, 4);
        return writer == Bmp ? (pixel & 0xFFFFFFu) | alpha : pixel;
    }
}

Image MakeImage(FuzzedDataProvider &in, Writer writer)
{
    // JPEG has just two depths here; 24 is repeated to fill the third column, so the same 0 to 2
    // draw works for each writer.
    static const uint32_t kDepths[WriterCount][3] = {{8, 24, 32}, {8, 24, 32}, {24, 32, 24}};
    Image image;
    image.width = in.ConsumeIntegralInRange<uint32_t>(1, 48);
    image.height = in.ConsumeIntegralInRange<uint32_t>(1, 48);
    image.bitsPerPixel = kDepths[writer][in.ConsumeIntegralInRange(0, 2)];
    uint32_t rowBytes = image.width * image.bitsPerPixel / 8;
    uint32_t padding = in.ConsumeIntegralInRange<uint32_t>(0, 9);
    // A bitmap's rows are exactly its padded row size: the BMP writer copies
    // the host's stride as it is.
    uint32_t stride = writer == Bmp ? (rowBytes + 3) & ~3u : rowBytes + padding;
    image.bottomUp = writer != Bmp && in.ConsumeBool();
    image.stride = image.bottomUp ? -static_cast<int32_t>(stride) : static_cast<int32_t>(stride);
    if (writer == Png) {
        image.compressionLevel = in.ConsumeIntegralInRange(-1, 9);
        // About one draw in 16 takes any signed byte as the level, so levels outside -1 to 9 are
        // tried too. The main function allows a refusal for those.
        if (in.ConsumeIntegralInRange(0, 15) == 0)
            image.compressionLevel = in.ConsumeIntegral<int8_t>();
    }

    uint32_t paletteSize = 0;
    // An indexed image needs at least one entry, since the indexes are later reduced modulo
    // paletteSize. A PNG of another depth may also carry a palette, which must not change its
    // pixels.
    if (image.bitsPerPixel == 8)
        paletteSize = in.ConsumeIntegralInRange<uint32_t>(1, 256);
    else if (writer == Png && in.ConsumeBool())
        paletteSize = in.ConsumeIntegralInRange<uint32_t>(0, 256);
    for (uint32_t i = 0; i < paletteSize; ++i)
        image.palette.push_back(in.ConsumeIntegral<uint32_t>());

    // The provider returns fewer bytes than asked when the input runs out, possibly none, and the
    // modulo below needs a non-empty source.
    std::vector<uint8_t> source = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(1, 4096));
    if (source.empty())
        source.push_back(0x42);
    image.pixels.resize(size_t{stride} * image.height);
    // Repeats the source over the buffer, adding 1 on each pass so that rows differ: {10, 20}
    // becomes 10, 20, 11, 21, 12, 22.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(source[i % source.size()] + i / source.size());
    if (image.bitsPerPixel == 8)
        for (uint8_t &index : image.pixels)
            index = static_cast<uint8_t>(index % paletteSize);
    return image;
}

// The details point into the two vectors beside them. Changing a vector after MakeSkin, or copying
// the struct, can leave those pointers aimed at the wrong storage.
struct SkinInput {
    zelKvbDetails details = {};
    std::vector<zelKvbRect> rects;
    std::vector<uint8_t> extra;
};

void MakeSkin(FuzzedDataProvider &in, SkinInput &skin)
{
    zelKvbDetails &d = skin.details;
    d.headerWord1 = in.ConsumeIntegral<uint16_t>();
    d.headerWord2 = in.ConsumeIntegral<uint16_t>();
    if (in.ConsumeBool()) {
        // The ranges reach below zero and past the largest image side of 48, so insets that do not
        // fit the picture are covered.
        d.insetLeft = in.ConsumeIntegralInRange(-4, 60);
        d.insetTop = in.ConsumeIntegralInRange(-4, 60);
        d.insetRight = in.ConsumeIntegralInRange(-4, 60);
        d.insetBottom = in.ConsumeIntegralInRange(-4, 60);
    }
    d.colorKey = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 0;
    uint32_t rects = in.ConsumeIntegralInRange(0, 6);
    for (uint32_t i = 0; i < rects; ++i)
        skin.rects.push_back({in.ConsumeIntegralInRange(-2, 70), in.ConsumeIntegralInRange(-2, 70),
                              in.ConsumeIntegralInRange(-2, 70), in.ConsumeIntegralInRange(-2, 70)});
    // Taken after the loop, because push_back may move the vector's storage.
    d.uvCount = static_cast<uint16_t>(skin.rects.size());
    d.uvRects = skin.rects.empty() ? nullptr : skin.rects.data();
    d.animationValue = in.ConsumeBool() ? in.ConsumeIntegral<uint16_t>() : 0;
    d.clrz = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() : 0;
    uint32_t chunks = in.ConsumeIntegralInRange(0, 3);
    for (uint32_t i = 0; i < chunks; ++i) {
        // Any tag but the five with a meaning; a first letter in common is fine.
        uint8_t tag[4] = {static_cast<uint8_t>("NKUACx"[in.ConsumeIntegralInRange(0, 5)]),
                          in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                          in.ConsumeIntegral<uint8_t>()};
        static const char kKnown[5][5] = {"NINE", "KEY", "UV\0", "AC\0", "CLRZ"};
        for (const char *known : kKnown)
            if (std::memcmp(tag, known, 4) == 0)
                tag[3] ^= 0x80;
        uint32_t payload = in.ConsumeIntegralInRange(0, 24);
        // The length counts the 8 bytes of tag and length too: a payload of 5 is stored as 13, low
        // byte first.
        uint32_t length = 8 + payload;
        skin.extra.insert(skin.extra.end(), tag, tag + 4);
        for (int shift = 0; shift < 32; shift += 8)
            skin.extra.push_back(static_cast<uint8_t>(length >> shift));
        for (uint32_t b = 0; b < payload; ++b)
            skin.extra.push_back(in.ConsumeIntegral<uint8_t>());
    }
    d.extraChunks = skin.extra.empty() ? nullptr : skin.extra.data();
    d.extraChunksSize = static_cast<int32_t>(skin.extra.size());
}

// Builds the skin record the decoder should report, from the details given to the encoder.
// Normalise gets the image size and runs last, when the fields are filled in.
zelfuzz::KvbExpectation ExpectSkin(const zelKvbDetails &d, uint32_t width, uint32_t height)
{
    zelfuzz::KvbExpectation e;
    e.headerWord1 = d.headerWord1;
    e.headerWord2 = d.headerWord2;
    // The file keeps the low 16 bits of insets and corners.
    int32_t insets[4] = {d.insetLeft, d.insetTop, d.insetRight, d.insetBottom};
    // An inset of -4 becomes 65532 here.
    for (int i = 0; i < 4; ++i)
        e.insets[i] = static_cast<uint16_t>(insets[i]);
    e.colorKey = d.colorKey;
    for (uint32_t i = 0; i < d.uvCount; ++i) {
        const zelKvbRect &r = d.uvRects[i];
        e.rects.push_back({static_cast<uint16_t>(r.x1), static_cast<uint16_t>(r.y1),
                           static_cast<uint16_t>(r.x2), static_cast<uint16_t>(r.y2)});
    }
    // Zero stays zero, and other values are raised to at least 100: 40 becomes 100, 250 stays 250.
    e.animationValue = d.animationValue == 0 ? 0 : std::max<uint16_t>(d.animationValue, 100);
    e.clrz = d.clrz;
    e.extraChunks.assign(d.extraChunks, d.extraChunks + d.extraChunksSize);
    zelfuzz::Normalise(e, static_cast<int32_t>(width), static_cast<int32_t>(height));
    return e;
}

// Carries the expectation into the callback and the verdict out. matched starts false, so a file
// that never opens counts as a mismatch.
struct SkinCheck {
    const zelfuzz::KvbExpectation *expected;
    bool matched = false;
};

void InspectSkin(const zelDecoder &record, void *context)
{
    auto *check = static_cast<SkinCheck *>(context);
    check->matched = record.imageType == zelImageTypeKvb && record.kvbDetails != nullptr &&
                     zelfuzz::Matches(*record.kvbDetails, *check->expected);
}

// Records every writer must refuse: a size the guard refuses, no pixels, or a
// depth it cannot write.
void CheckRefusal(FuzzedDataProvider &in)
{
    Writer writer = in.ConsumeBool() ? Png : Jpeg;
    uint8_t pixels[64] = {};
    zeltest::MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = kFormats[writer];
    record.pixels = pixels;
    record.stride = 4;
    record.width = 1;
    record.height = 1;
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        static const uint32_t kBad[] = {0, 32768, 16384, 0xFFFFFFFFu, 0x80000000u};
        record.width = in.PickValueInArray(kBad);
        // Half the time the height is 16383, which is not in the list, leaving the width as the
        // value to refuse.
        record.height = in.ConsumeBool() ? in.PickValueInArray(kBad) : 16383;
        break;
    }
    case 1: record.pixels = nullptr; break;
    default: {
        static const uint32_t kDepths[] = {0, 1, 4, 16, 31, 33, 48, 64};
        record.bitsPerPixel = in.PickValueInArray(kDepths);
        // Depth 8 is missing from the table because PNG can write it, so it is tried for JPEG
        // alone.
        if (writer == Jpeg && in.ConsumeBool())
            record.bitsPerPixel = 8;
        break;
    }
    }
    ZEL_FUZZ_CHECK(zelWriteImageFrame(&record) == 0);
    ZEL_FUZZ_CHECK(out.bytes.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const Available &available = Probe();
    uint32_t choice = in.ConsumeIntegralInRange(0, 3);
    if (choice == 3) {
        CheckRefusal(in);
        return 0;
    }
    Writer writer = static_cast<Writer>(choice);
    bool wrap = in.ConsumeBool();
    Image image = MakeImage(in, writer);
    SkinInput skin;
    if (wrap)
        MakeSkin(in, skin);
    // Tested only after the image and skin are drawn, so an input is read the same way whatever
    // the build supports.
    if (!available.write[writer] || (wrap && !available.kvb))
        return 0;

    zeltest::MemoryStream out;
    uint32_t written = Encode(writer, image, wrap ? &skin.details : nullptr, out);
    bool validLevel = image.compressionLevel >= -1 && image.compressionLevel <= 9;
    // A level in range must be written; one outside it may be accepted or refused. BMP and JPEG
    // keep the default of -1, so they must always succeed here.
    ZEL_FUZZ_CHECK(written == 1 || !validLevel);
    if (written == 0 || !available.roundTrip[writer])
        return 0;

    zelfuzz::KvbExpectation expected;
    // Holds the address of expected, so the value assigned below is the one InspectSkin sees.
    SkinCheck check = {&expected};
    if (wrap)
        expected = ExpectSkin(skin.details, image.width, image.height);
    Decoded decoded;
    Decode(out.bytes, decoded, wrap ? InspectSkin : nullptr, &check);
    ZEL_FUZZ_CHECK(decoded.opened && decoded.read);
    ZEL_FUZZ_CHECK(decoded.width == image.width && decoded.height == image.height);
    ZEL_FUZZ_CHECK(!wrap || check.matched);
    if (writer == Jpeg)
        return 0; // lossy: decoding at the right size is the property
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            uint32_t got;
            // Decoded rows are packed without padding, top row first: at width 3, pixel (2, 1)
            // starts at byte (3 + 2) x 4 = 20. The size check above must come first, since this
            // index uses the source width.
            std::memcpy(&got, &decoded.pixels[(size_t{y} * image.width + x) * 4], 4);
            ZEL_FUZZ_CHECK(got == Expected(writer, image, x, y));
        }
    return 0;
}
