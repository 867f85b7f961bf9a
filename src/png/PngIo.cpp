#include "PngIo.h"

#include <csetjmp>
#include <cstring>

#include "ApngFrameStream.h"
#include "core/Stream.h"

namespace zel {

namespace {

void SilentError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void SilentWarning(png_structp, png_const_charp) {}

// Chunks libpng would handle itself, and refuse before IHDR, but which are
// passed to the callback here: the library uses none of them.
const png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0pCAL\0sCAL\0";
constexpr int kUnusedCount = 7;

bool IsKnownBeforeHeader(const png_byte *name)
{
    if (std::memcmp(name, "acTL", 4) == 0 || std::memcmp(name, "fcTL", 4) == 0)
        return true;
    for (int i = 0; i < kUnusedCount; ++i)
        if (std::memcmp(name, kUnused + i * 5, 4) == 0)
            return true;
    return false;
}

// libpng passes an unknown chunk's data before it has looked at the CRC, so
// nothing of it is used here: the chunks are read again with their CRCs.
// The callback claims every chunk it is given, so it refuses what libpng
// itself would: an unknown critical chunk (the image cannot be decoded
// without it), and a chunk libpng or the animation layer knows before IHDR.
int NoteAnimationChunk(png_structp png, png_unknown_chunkp chunk)
{
    // The case bit of the first letter: upper case is critical.
    if ((chunk->name[0] & 0x20) == 0)
        return -1;
    if ((chunk->location & PNG_HAVE_IHDR) == 0 && IsKnownBeforeHeader(chunk->name))
        return -1;
    auto *chunks = static_cast<PngAnimationChunks *>(png_get_user_chunk_ptr(png));
    if (!chunks->headerRead && std::memcmp(chunk->name, "acTL", 4) == 0)
        chunks->actlSeen = true;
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
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    // Some writers use a wider window than their zlib header declares: inflate
    // with the largest window whatever the header says.
    if (png != nullptr)
        png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    return png;
}

void PngFlushNothing(png_structp) {}

png_structp CreatePngWriteStruct()
{
    return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

namespace {

// Reads the header chunks after the 8 signature bytes, skipping the chunks
// the library never uses and noting an acTL among them. False when libpng
// raised an error. The error return is armed here and nothing with a
// destructor lives in this frame, so a jump out of libpng skips nothing.
bool ReadPngHeader(png_structp png, png_infop info, zelStream *stream,
                   PngAnimationChunks *chunks)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng reads these chunks whole into memory at the length they claim
    // (its size limit only warns), so a few bytes could ask for 2 GiB. The
    // library uses none of them: as unknown chunks they go to the callback,
    // which libpng holds to its memory limit for unknown chunks (8 MB) and
    // skips unread beyond it. Setting the list allocates, so it waits for
    // the error return.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, kUnusedCount);
    // libpng hands every chunk it does not know to the callback, which
    // claims them, so no keep list is needed for acTL.
    png_set_read_user_chunk_fn(png, chunks, NoteAnimationChunk);
    png_set_read_fn(png, stream, PngReadFunction);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    chunks->headerRead = true;
    return true;
}

} // namespace

bool OpenPngHeader(zelStream *stream, uint32_t start, png_structp *png, png_infop *info,
                   PngAnimationChunks *chunks)
{
    *chunks = {};
    png_byte signature[8];
    if (!ReadExactly(stream, signature, 8) || png_sig_cmp(signature, 0, 8) != 0)
        return false;
    png_structp read = CreatePngReadStruct();
    if (read == nullptr)
        return false;
    png_infop readInfo = png_create_info_struct(read);
    bool header = readInfo != nullptr && ReadPngHeader(read, readInfo, stream, chunks);
    // libpng passed the animation chunks over before checking their CRCs.
    if (header && chunks->actlSeen)
        header = SeekToAndConfirm(stream, start + 8) && ReadAnimationChunks(stream, chunks);
    if (!header) {
        png_destroy_read_struct(&read, readInfo != nullptr ? &readInfo : nullptr, nullptr);
        return false;
    }
    *png = read;
    *info = readInfo;
    return true;
}

} // namespace zel
