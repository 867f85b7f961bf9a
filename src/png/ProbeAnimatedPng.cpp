/*
 * Looks for an intact acTL in two passes: libpng's header read tells whether one occurs at all,
 * and only then does ReadAnimationChunks reread the chunks to confirm it.
 */
#include "ProbeAnimatedPng.h"

#include "ApngFrameStream.h"
#include "PngIo.h"
#include "core/Stream.h"

namespace zel {

namespace {

bool HasActl(zelStream *stream, uint32_t start)
{
    png_byte signature[8];
    if (!ReadExactly(stream, signature, 8) || png_sig_cmp(signature, 0, 8) != 0)
        return false;
    png_structp png = CreatePngReadStruct();
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    PngAnimationChunks chunks = {};
    bool header = info != nullptr && ReadPngHeader(png, info, stream, &chunks);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!header || !chunks.actlSeen)
        return false;
    // The header read has moved the stream past these chunks; the offset counts from start, which
    // need not be 0.
    SeekTo(stream, start + 8);
    return ReadAnimationChunks(stream, &chunks) && chunks.haveActl;
}

} // namespace

bool ProbeAnimatedPng(zelStream *stream)
{
    uint32_t start = Tell(stream);
    bool animated = HasActl(stream, start);
    // HasActl returns from several points with the stream moved, so the position is restored here
    // for every outcome.
    SeekTo(stream, start);
    return animated;
}

} // namespace zel
