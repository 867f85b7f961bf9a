/*
 * Writes one PNG through libpng, row by row, from a job that was filled in beforehand.
 * WritePngImage creates and destroys the libpng structures, while WriteWithLibpng makes the calls
 * that may jump back on an error. That split means the cleanup runs the same way after a jump as
 * after a normal return.
 */
#include "PngWrite.h"

#include <csetjmp>

#include "PngIo.h"

namespace zel {

namespace {

// The error return is armed here and nothing with a destructor lives in this
// frame, so a jump out of libpng skips nothing.
bool WriteWithLibpng(png_structp png, png_infop info, const PngWriteJob *job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, job->io, job->write, PngFlushNothing);
    png_set_compression_level(png, job->compressionLevel);
    png_set_compression_strategy(png, 0);
    if (job->unfiltered)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (job->srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (job->bgr)
        png_set_bgr(png);
    png_set_IHDR(png, info, job->width, job->height, job->bitDepth, job->colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    const PngPalette *palette = job->palette;
    if (palette != nullptr && palette->count != 0) {
        png_set_PLTE(png, info, palette->entries, palette->count);
        if (palette->transparentCount != 0 && job->colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, palette->alphas, palette->transparentCount, nullptr);
    }
    png_write_info(png, info);
    // Palette indices arrive one byte each, so libpng has to pack them when the bit depth is below
    // 8: at depth 1, eight index bytes become one stored byte.
    png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        // The signed product lets a negative stride walk upwards in memory: with a stride of -8,
        // row 2 starts 16 bytes before `pixels`.
        for (png_uint_32 y = 0; y < job->height; ++y)
            png_write_row(png, job->pixels + static_cast<ptrdiff_t>(y) * job->stride);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool WritePngImage(const PngWriteJob *job)
{
    png_structp png = CreatePngWriteStruct();
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    const bool written = info != nullptr && WriteWithLibpng(png, info, job);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return written;
}

} // namespace zel
