#include "Quantizer.h"
#include "zelImage.h"

extern "C" uint32_t zelQuantizeImage(zelDecoder *decoder, zelEncoder *encoder)
{
    if (decoder == nullptr || encoder == nullptr)
        return 0;
    zel::Quantizer *quantizer = zel::Quantizer::Create();
    if (quantizer == nullptr)
        return 0;
    // libimagequant keeps its own value for a setting it rejects.
    quantizer->SetMaxColors(decoder->maxColors);
    quantizer->SetSpeed(decoder->quantizeSpeed);
    quantizer->SetQuality(decoder->minQuality, decoder->maxQuality);
    zel::QuantizedImage *image = quantizer->Quantize(decoder);
    bool written = false;
    if (image != nullptr) {
        image->SetDitheringLevel(decoder->ditheringLevel);
        written = image->WritePng(encoder);
        delete image;
    }
    delete quantizer;
    return written ? 1 : 0;
}
