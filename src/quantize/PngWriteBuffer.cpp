/*
 * Collects libpng's writes in one block; a remainder shorter than a block reaches the stream only
 * through FlushPngWriteBuffer, so that call must follow the last libpng write.
 */
#include "PngWriteBuffer.h"

#include <algorithm>
#include <cstring>

#include "core/Stream.h"

namespace zel {

void BufferedWriteFunction(png_structp png, png_bytep data, png_size_t length)
{
    if (png == nullptr || length == 0)
        return;
    auto *buffer = static_cast<PngWriteBuffer *>(png_get_io_ptr(png));
    if (data == nullptr || buffer->block == nullptr)
        png_error(png, "Write Error");
    // One libpng write may be longer than a block: it fills as many as it needs.
    while (length != 0) {
        // With 524280 bytes held and 20 arriving, the first round copies 8 and empties the block,
        // and the second holds the other 12.
        size_t n = std::min(kPngWriteBlockSize - buffer->held, length);
        std::memcpy(buffer->block + buffer->held, data, n);
        buffer->held += n;
        data += n;
        length -= n;
        if (buffer->held == kPngWriteBlockSize) {
            // Reset before the write because png_error does not return; held thus stays below the
            // block size between rounds and n is never 0.
            buffer->held = 0;
            if (!WriteAll(buffer->stream, buffer->block, kPngWriteBlockSize))
                png_error(png, "Write Error");
        }
    }
}

bool FlushPngWriteBuffer(PngWriteBuffer *buffer)
{
    if (buffer->held == 0)
        return true;
    auto count = static_cast<uint32_t>(buffer->held);
    buffer->held = 0;
    return WriteAll(buffer->stream, buffer->block, count);
}

} // namespace zel
