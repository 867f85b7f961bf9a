#include "PngIo.h"

#include <csetjmp>
#include <cstring>

#include "core/Stream.h"

namespace zel {

namespace {

void SilentError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void SilentWarning(png_structp, png_const_charp) {}

// A negative answer makes libpng raise an error, as it does for a 31-bit
// field out of range or a sequence number out of order.
int ReadAnimationChunk(png_structp png, png_unknown_chunkp chunk)
{
    auto *chunks = static_cast<PngAnimationChunks *>(png_get_user_chunk_ptr(png));
    if (chunks->headerRead)
        return 1;
    if (std::memcmp(chunk->name, "acTL", 4) == 0 && chunk->size == 8 && !chunks->haveActl) {
        uint32_t frames = png_get_uint_32(chunk->data);
        uint32_t plays = png_get_uint_32(chunk->data + 4);
        if (frames > PNG_UINT_31_MAX || plays > PNG_UINT_31_MAX)
            return -1;
        // An animation of no frames is no animation.
        if (frames != 0) {
            chunks->haveActl = true;
            chunks->frameCount = frames;
            chunks->playCount = plays;
        }
    } else if (std::memcmp(chunk->name, "fcTL", 4) == 0 && chunk->size == 26 &&
               !chunks->haveFirstControl) {
        if (ParseFrameControl(chunk->data, &chunks->firstControl) != 0)
            return -1;
        chunks->haveFirstControl = true;
    }
    return 1;
}

} // namespace

uint32_t ParseFrameControl(const png_byte *data, ApngFrameControl *control)
{
    control->width = png_get_uint_32(data + 4);
    control->height = png_get_uint_32(data + 8);
    control->xOffset = png_get_uint_32(data + 12);
    control->yOffset = png_get_uint_32(data + 16);
    control->delayNum = png_get_uint_16(data + 20);
    control->delayDen = png_get_uint_16(data + 22);
    control->disposeOp = data[24];
    control->blendOp = data[25];
    return png_get_uint_32(data);
}

void PngReadFunction(png_structp png, png_bytep data, png_size_t length)
{
    if (png == nullptr)
        return;
    auto *stream = static_cast<zelStream *>(png_get_io_ptr(png));
    // libpng asks for at most one chunk's length, below 2^31.
    if (length > UINT32_MAX || !ReadExactly(stream, data, static_cast<uint32_t>(length)))
        png_error(png, "Read Error");
}

png_structp CreatePngReadStruct()
{
    return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

void PngFlushNothing(png_structp) {}

png_structp CreatePngWriteStruct()
{
    return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

void CaptureAnimationChunks(png_structp png, PngAnimationChunks *chunks)
{
    static const png_byte kNames[] = "acTL\0fcTL\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kNames, 2);
    png_set_read_user_chunk_fn(png, chunks, ReadAnimationChunk);
}

// The error return is armed here and nothing with a destructor lives in this
// frame, so a jump out of libpng skips nothing.
bool ReadPngHeader(png_structp png, png_infop info, zelStream *stream,
                   PngAnimationChunks *chunks)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng reads these chunks whole into memory at the length they claim
    // (its size limit only warns), so a few bytes could ask for 2 GiB. The
    // library uses none of them: they are skipped unread. Setting the list
    // allocates, so it waits for the error return.
    static const png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0pCAL\0sCAL\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, 7);
    CaptureAnimationChunks(png, chunks);
    png_set_read_fn(png, stream, PngReadFunction);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    chunks->headerRead = true;
    return true;
}

} // namespace zel
