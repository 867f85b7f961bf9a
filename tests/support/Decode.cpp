/*
 * Opens an image held in memory and reads its active frame into buffers sized from the decoder
 * record, so ok() has to be checked before ReadFrame is called.
 */
#include "Decode.h"

namespace zeltest {

OpenImage::OpenImage(std::vector<uint8_t> bytes, bool outputBgra32) : file(std::move(bytes))
{
    zelCreateDecoder(&record);
    record.outputBgra32 = outputBgra32 ? 1 : 0;
    record.stream = file.stream();
    opened = zelReadImageInfo(&record) == 1;
    frame = {};
}

bool OpenImage::ReadFrame(uint32_t bytesPerPixel)
{
    frame = {};
    frame.stride = static_cast<int32_t>(record.width * bytesPerPixel);
    // Rows have no padding: 10 x 4 pixels at 4 bytes make a stride of 40 and 160 bytes.
    pixels.assign(static_cast<size_t>(frame.stride) * record.height, 0);
    palette.assign(256, 0);
    frame.pixels = pixels.data();
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    frame.palette = palette.data();
    frame.paletteCapacity = 256;
    return zelReadImageFrame(&record, &frame) == 1;
}

} // namespace zeltest
