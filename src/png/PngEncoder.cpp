#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "PngIo.h"
#include "PngPalette.h"
#include "core/Dimensions.h"
#include "core/Stream.h"
#include "core/Writers.h"

namespace zel {

namespace {

// Everything the libpng calls need, worked out before the first of them.
struct PngImageLayout {
    int bitDepth;
    int colorType;
    PngPalette palette;
};

void PngWriteFunction(png_structp png, png_bytep data, png_size_t length)
{
    if (png == nullptr)
        return;
    auto *stream = static_cast<const zelStream *>(png_get_io_ptr(png));
    if (length > UINT32_MAX || !WriteAll(stream, data, static_cast<uint32_t>(length)))
        png_error(png, "Write Error");
}

// Checks that the record describes buffers the encoder can read and settles
// the PNG's layout; false means nothing may be written.
bool PlanLayout(const zelEncoder *record, PngImageLayout *layout)
{
    if (IsBadDimension(static_cast<int32_t>(record->width), static_cast<int32_t>(record->height)))
        return false;
    if (record->stream == nullptr || record->pixels == nullptr)
        return false;
    switch (record->bitsPerPixel) {
    case 32: layout->colorType = PNG_COLOR_TYPE_RGB_ALPHA; layout->bitDepth = 8; break;
    case 24: layout->colorType = PNG_COLOR_TYPE_RGB; layout->bitDepth = 8; break;
    case 8:
        layout->colorType = PNG_COLOR_TYPE_PALETTE;
        layout->bitDepth = PaletteBitDepth(record->paletteSize);
        break;
    default: return false;
    }
    // The PLTE and tRNS chunks hold 256 entries at most.
    if (record->paletteSize > 256 || (record->paletteSize != 0 && record->palette == nullptr))
        return false;
    if (!StrideSpansRow(record->stride, record->width, record->bitsPerPixel))
        return false;
    BuildPngPalette(reinterpret_cast<const uint8_t *>(record->palette),
                    static_cast<int>(record->paletteSize), &layout->palette);
    return true;
}

// The error return is armed here and nothing with a destructor lives in this
// frame, so a jump out of libpng skips nothing.
bool EncodeRows(png_structp png, png_infop info, const zelEncoder *record,
                const PngImageLayout *layout)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, record->stream, PngWriteFunction, PngFlushNothing);
    png_set_compression_level(png, record->compressionLevel);
    png_set_compression_strategy(png, 0);
    png_set_bgr(png);
    png_set_IHDR(png, info, record->width, record->height, layout->bitDepth, layout->colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    const PngPalette &palette = layout->palette;
    if (palette.count != 0) {
        png_set_PLTE(png, info, palette.entries, palette.count);
        // A truecolour tRNS is a colour key, not palette alphas: it would make
        // black transparent.
        if (palette.transparentCount != 0 && layout->colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, palette.alphas, palette.transparentCount, nullptr);
    }
    png_write_info(png, info);
    png_set_packing(png);
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < record->height; ++y)
            png_write_row(png, record->pixels + static_cast<ptrdiff_t>(y) * record->stride);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

uint32_t WritePng(const zelEncoder *record)
{
    PngImageLayout layout;
    if (record == nullptr || !PlanLayout(record, &layout))
        return 0;
    png_structp png = CreatePngWriteStruct();
    if (png == nullptr)
        return 0;
    png_infop info = png_create_info_struct(png);
    bool written = info != nullptr && EncodeRows(png, info, record, &layout);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return written ? 1 : 0;
}

} // namespace zel
