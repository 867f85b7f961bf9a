#pragma once

#include <libimagequant.h>

#include <cstdint>

#include "zelImage.h"

namespace zel {

class QuantizedImage;

// Owns libimagequant's attribute object: the settings of one quantization.
class Quantizer {
public:
    // Null when libimagequant or the heap refuses.
    static Quantizer *Create();
    ~Quantizer();
    Quantizer(const Quantizer &) = delete;
    Quantizer &operator=(const Quantizer &) = delete;

    bool SetMaxColors(int32_t count);
    bool SetSpeed(int32_t speed);
    bool SetQuality(int32_t minimum, int32_t maximum);

    // Decodes the still PNG of `record` (reading its header first when it is
    // not open yet) and chooses its palette; null when any step fails.
    QuantizedImage *Quantize(zelDecoder *record);

private:
    explicit Quantizer(liq_attr *attributes) : attributes_(attributes) {}

    liq_attr *attributes_;
};

// Owns a quantization result with the image and decoded pixels it came from.
class QuantizedImage {
public:
    QuantizedImage(liq_result *result, liq_image *image, uint8_t *pixels)
        : result_(result), image_(image), pixels_(pixels)
    {
    }
    ~QuantizedImage();
    QuantizedImage(const QuantizedImage &) = delete;
    QuantizedImage &operator=(const QuantizedImage &) = delete;

    void SetDitheringLevel(float level);

    // Remaps the pixels and writes an 8-bit palette PNG to the record's stream.
    bool WritePng(const zelEncoder *record);

private:
    liq_result *result_;
    liq_image *image_;
    uint8_t *pixels_; // malloc'd, B, G, R, A per pixel
};

} // namespace zel
