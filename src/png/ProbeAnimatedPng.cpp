#include "ProbeAnimatedPng.h"

#include <csetjmp>

#include "PngIo.h"
#include "core/Stream.h"

namespace zel {

namespace {

// The error return is armed here and nothing with a destructor lives in this
// frame, so a jump out of libpng skips nothing.
bool ReadHeaderForActl(png_structp png, png_infop info, zelStream *stream,
                       PngAnimationChunks *chunks)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    CaptureAnimationChunks(png, chunks);
    png_set_read_fn(png, stream, PngReadFunction);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    return chunks->haveActl;
}

bool HasActl(zelStream *stream)
{
    png_byte signature[8];
    if (!ReadExactly(stream, signature, 8) || png_sig_cmp(signature, 0, 8) != 0)
        return false;
    png_structp png = CreatePngReadStruct();
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    bool animated = false;
    if (info != nullptr) {
        PngAnimationChunks chunks = {};
        animated = ReadHeaderForActl(png, info, stream, &chunks);
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return animated;
}

} // namespace

bool ProbeAnimatedPng(zelStream *stream)
{
    uint32_t start = Tell(stream);
    bool animated = HasActl(stream);
    SeekTo(stream, start);
    return animated;
}

} // namespace zel
