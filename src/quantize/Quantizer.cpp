#include "Quantizer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/ImageDecoder.h"
#include "png/PngDecoder.h"

namespace zel {

namespace {

// The gamma of sRGB, used when the file names none of its own.
constexpr double kDefaultGamma = 0.45455;

double InputGamma(double fileGamma)
{
    return fileGamma > 0.0 && fileGamma <= 1.0 ? fileGamma : kDefaultGamma;
}

// Reads the record's frame, width x height pixels of B, G, R, A, into a new
// heap buffer, or null.
uint8_t *DecodePixels(zelDecoder *record, uint32_t width, uint32_t height)
{
    // The frame record counts the stride in 31 bits and the buffer in 32.
    uint64_t stride = static_cast<uint64_t>(width) * 4;
    if (stride > INT32_MAX)
        return nullptr;
    uint64_t size = stride * height;
    if (size == 0 || size > UINT32_MAX)
        return nullptr;
    // Zeroed: a still image whose frame was read already comes back with no
    // rows written, and heap bytes must not reach the output file.
    auto *pixels = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(size), 1));
    if (pixels == nullptr)
        return nullptr;
    zelImageFrame frame = {};
    frame.pixels = pixels;
    frame.stride = static_cast<int32_t>(stride);
    frame.bufferSize = static_cast<uint32_t>(size);
    if (zelReadImageFrame(record, &frame) != 1) {
        std::free(pixels);
        return nullptr;
    }
    return pixels;
}

} // namespace

Quantizer *Quantizer::Create()
{
    liq_attr *attributes = liq_attr_create_with_allocator(std::malloc, std::free);
    if (attributes == nullptr)
        return nullptr;
    auto *quantizer = new (std::nothrow) Quantizer(attributes);
    if (quantizer == nullptr)
        liq_attr_destroy(attributes);
    return quantizer;
}

Quantizer::~Quantizer()
{
    liq_attr_destroy(attributes_);
}

bool Quantizer::SetMaxColors(int32_t count)
{
    return liq_set_max_colors(attributes_, count) == LIQ_OK;
}

bool Quantizer::SetSpeed(int32_t speed)
{
    return liq_set_speed(attributes_, speed) == LIQ_OK;
}

bool Quantizer::SetQuality(int32_t minimum, int32_t maximum)
{
    return liq_set_quality(attributes_, minimum, maximum) == LIQ_OK;
}

QuantizedImage *Quantizer::Quantize(zelDecoder *record)
{
    if (DecoderOf(record) == nullptr && zelReadImageInfo(record) != 1)
        return nullptr;
    const ImageDecoder *decoder = ReadyDecoderOf(record);
    if (decoder == nullptr)
        return nullptr;
    // Still PNGs only, delivered four bytes per pixel. The size is the
    // decoder's: the host may have changed the record's fields since the
    // header was read.
    const ImageFacts &facts = decoder->Facts();
    if (facts.type != zelImageTypePng || facts.writes != FrameWrites::Rows || facts.bitsPerPixel != 32)
        return nullptr;
    const uint32_t width = facts.width;
    const uint32_t height = facts.height;
    uint8_t *pixels = DecodePixels(record, width, height);
    if (pixels == nullptr)
        return nullptr;
    // libimagequant reads the bytes as R, G, B, A, so its red carries our blue
    // and its blue our red; the palette is swapped back when it is written.
    liq_image *image = liq_image_create_rgba(attributes_, pixels, static_cast<int>(width),
                                             static_cast<int>(height),
                                             // Only the PNG decoder reports the PNG type.
                                             InputGamma(static_cast<const PngDecoder *>(decoder)->FileGamma()));
    if (image == nullptr) {
        std::free(pixels);
        return nullptr;
    }
    liq_result *result = nullptr;
    if (liq_image_quantize(image, attributes_, &result) != LIQ_OK) {
        liq_image_destroy(image);
        std::free(pixels);
        return nullptr;
    }
    auto *quantized = new (std::nothrow) QuantizedImage(result, image, pixels);
    if (quantized == nullptr) {
        liq_result_destroy(result);
        liq_image_destroy(image);
        std::free(pixels);
        return nullptr;
    }
    liq_set_output_gamma(result, kDefaultGamma);
    liq_set_dithering_level(result, 1.0f);
    return quantized;
}

} // namespace zel
