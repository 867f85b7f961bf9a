#include "BenchStream.h"
#include "Cases.h"
#include "zelImage.h"

namespace bench {

bool ZelDecodeStill(const Bytes &file, HostBuffer *host, bool bgra32)
{
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.outputBgra32 = bgra32 ? 1 : 0;
    decoder.stream = source.stream();
    bool ok = zelReadImageInfo(&decoder) == 1 && decoder.width == host->width && decoder.height == host->height;
    if (ok) {
        zelImageFrame frame{};
        frame.pixels = host->pixels.data();
        frame.stride = host->stride;
        frame.bufferSize = host->size();
        ok = zelReadImageFrame(&decoder, &frame) == 1;
    }
    zelDestroyDecoder(&decoder);
    return ok;
}

void ZelImageSize(const Bytes &file, uint32_t *width, uint32_t *height)
{
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = source.stream();
    *width = *height = 0;
    if (zelReadImageInfo(&decoder) == 1) {
        *width = decoder.width;
        *height = decoder.height;
    }
    zelDestroyDecoder(&decoder);
}

} // namespace bench
