/*
 * Turns a host's encoder record into a PNG on the record's stream: the record is checked and
 * translated into a write job and a palette first, and only a complete job is handed to
 * WritePngImage, whose output comes back through the write callback.
 */
#include <cstddef>
#include <cstdint>

#include "PngPalette.h"
#include "PngWrite.h"
#include "core/Dimensions.h"
#include "core/Stream.h"
#include "core/Writers.h"

namespace zel {

namespace {

void PngWriteFunction(png_structp png, png_bytep data, png_size_t length)
{
    if (png == nullptr)
        return;
    auto *stream = static_cast<const zelStream *>(png_get_io_ptr(png));
    // The length is checked before the cast: 2^32 + 5 would otherwise shrink to 5 and pass as a
    // full write. png_error does not return.
    if (length > UINT32_MAX || !WriteAll(stream, data, static_cast<uint32_t>(length)))
        png_error(png, "Write Error");
}

// Checks that the record describes buffers the encoder can read and settles
// the PNG's layout; false means nothing may be written.
bool PlanLayout(const zelEncoder *record, PngWriteJob *job, PngPalette *palette)
{
    if (IsBadDimension(static_cast<int32_t>(record->width), static_cast<int32_t>(record->height)))
        return false;
    if (record->stream == nullptr || record->pixels == nullptr)
        return false;
    switch (record->bitsPerPixel) {
    case 32: job->colorType = PNG_COLOR_TYPE_RGB_ALPHA; job->bitDepth = 8; break;
    case 24: job->colorType = PNG_COLOR_TYPE_RGB; job->bitDepth = 8; break;
    case 8:
        job->colorType = PNG_COLOR_TYPE_PALETTE;
        // 5 entries give 4 bits, 17 give 8.
        job->bitDepth = PaletteBitDepth(record->paletteSize);
        break;
    default: return false;
    }
    // The PLTE and tRNS chunks hold 256 entries at most.
    if (record->paletteSize > 256 || (record->paletteSize != 0 && record->palette == nullptr))
        return false;
    if (!StrideSpansRow(record->stride, record->width, record->bitsPerPixel))
        return false;
    // Fills fixed arrays of 256, so the size check must come first; a null palette passes only
    // with size 0, where nothing is read.
    BuildPngPalette(reinterpret_cast<const uint8_t *>(record->palette),
                    static_cast<int>(record->paletteSize), palette);
    job->write = PngWriteFunction;
    job->io = record->stream;
    job->width = record->width;
    job->height = record->height;
    job->compressionLevel = record->compressionLevel;
    job->bgr = true;
    job->unfiltered = false;
    job->srgb = false;
    // The job borrows palette, pixels and stream: all must outlive the write.
    job->palette = palette;
    job->pixels = record->pixels;
    job->stride = record->stride;
    return true;
}

} // namespace

uint32_t WritePng(const zelEncoder *record)
{
    // Left unset or half filled when PlanLayout refuses, so not usable then.
    PngWriteJob job;
    PngPalette palette;
    if (record == nullptr || !PlanLayout(record, &job, &palette))
        return 0;
    return WritePngImage(&job) ? 1 : 0;
}

} // namespace zel
