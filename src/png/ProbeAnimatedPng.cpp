#include "ProbeAnimatedPng.h"

#include "PngIo.h"
#include "core/Stream.h"

namespace zel {

namespace {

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
        animated = ReadPngHeader(png, info, stream, &chunks) && chunks.haveActl;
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
