/*
 * Reads a PNG's header only to learn whether an animation chunk was met, and restores the stream
 * position whether or not the header could be opened.
 */
#include "ProbeAnimatedPng.h"

#include "PngIo.h"
#include "core/Stream.h"

namespace zel {

bool ProbeAnimatedPng(zelStream *stream)
{
    const uint32_t start = Tell(stream);
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngAnimationChunks chunks;
    bool animated = false;
    if (OpenPngHeader(stream, start, &png, &info, &chunks)) {
        animated = chunks.haveActl;
        png_destroy_read_struct(&png, &info, nullptr);
    }
    SeekTo(stream, start);
    return animated;
}

} // namespace zel
