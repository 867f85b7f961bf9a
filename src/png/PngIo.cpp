#include "PngIo.h"

#include <cstring>

namespace zel {

namespace {

void SilentError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void SilentWarning(png_structp, png_const_charp) {}

uint32_t LoadBe32(const png_byte *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int ReadAnimationChunk(png_structp png, png_unknown_chunkp chunk)
{
    auto *chunks = static_cast<PngAnimationChunks *>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, "acTL", 4) == 0 && chunk->size == 8 && !chunks->haveActl) {
        chunks->haveActl = true;
        chunks->frameCount = LoadBe32(chunk->data);
        chunks->playCount = LoadBe32(chunk->data + 4);
    }
    return 1;
}

} // namespace

void PngReadFunction(png_structp png, png_bytep data, png_size_t length)
{
    if (png == nullptr)
        return;
    auto *stream = static_cast<zelStream *>(png_get_io_ptr(png));
    auto got = static_cast<uint32_t>(stream->read(stream->user, data, length));
    if (got < length)
        png_error(png, "Read Error");
}

png_structp CreatePngReadStruct()
{
    return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

png_structp CreatePngWriteStruct()
{
    return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

void CaptureAnimationChunks(png_structp png, PngAnimationChunks *chunks)
{
    static const png_byte kNames[] = "acTL\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kNames, 1);
    png_set_read_user_chunk_fn(png, chunks, ReadAnimationChunk);
}

} // namespace zel
