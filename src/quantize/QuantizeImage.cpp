#include <omp.h>

#include "Quantizer.h"
#include "core/Stream.h"
#include "zelImage.h"

namespace {

uint32_t QuantizeAndWrite(zelDecoder *decoder, zelEncoder *encoder)
{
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

} // namespace

extern "C" uint32_t zelQuantizeImage(zelDecoder *decoder, zelEncoder *encoder)
{
    if (decoder == nullptr || encoder == nullptr ||
        !zel::CanEncodeTo(encoder->stream, false))
        return 0;
    // libimagequant runs its loops on OpenMP, whose team threads outlive the
    // call. A team of one keeps the call on the caller's thread; the caller's
    // own setting comes back afterwards.
    const int callerThreads = omp_get_max_threads();
    omp_set_num_threads(1);
    uint32_t result = QuantizeAndWrite(decoder, encoder);
    omp_set_num_threads(callerThreads);
    return result;
}
