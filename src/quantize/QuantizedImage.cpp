#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PngWriteBuffer.h"
#include "Quantizer.h"
#include "png/PngIo.h"
#include "png/PngPalette.h"

namespace zel {

namespace {

// What the palette PNG is written from; plain data, so it outlives a jump
// out of libpng.
struct PalettePng {
    png_uint_32 width;
    png_uint_32 height;
    png_bytepp rows; // into one buffer of palette indices
    PngPalette palette;
    PngWriteBuffer output;
};

// The error return is armed here and nothing with a destructor lives in this
// frame, so a jump out of libpng skips nothing.
bool EncodePalettePng(png_structp png, png_infop info, PalettePng *job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &job->output, BufferedWriteFunction, PngFlushNothing);
    png_set_compression_level(png, 9);
    png_set_compression_strategy(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_IHDR(png, info, job->width, job->height,
                 PaletteBitDepth(static_cast<uint32_t>(job->palette.count)),
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, job->palette.entries, job->palette.count);
    if (job->palette.transparentCount != 0)
        png_set_tRNS(png, info, job->palette.alphas, job->palette.transparentCount, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    png_write_image(png, job->rows);
    png_write_end(png, nullptr);
    return true;
}

bool WritePalettePng(PalettePng *job)
{
    png_structp png = CreatePngWriteStruct();
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    bool written = info != nullptr && EncodePalettePng(png, info, job);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return written && FlushPngWriteBuffer(&job->output);
}

} // namespace

QuantizedImage::~QuantizedImage()
{
    liq_result_destroy(result_);
    liq_image_destroy(image_);
    std::free(pixels_);
}

void QuantizedImage::SetDitheringLevel(float level)
{
    liq_set_dithering_level(result_, level);
}

bool QuantizedImage::WritePng(const zelEncoder *record)
{
    if (record->stream == nullptr)
        return false;
    PalettePng job;
    job.width = static_cast<png_uint_32>(liq_image_get_width(image_));
    job.height = static_cast<png_uint_32>(liq_image_get_height(image_));
    job.output = {record->stream, static_cast<uint8_t *>(std::malloc(kPngWriteBlockSize)), 0};
    auto *indices = static_cast<png_bytep>(
        std::malloc(static_cast<size_t>(static_cast<uint64_t>(job.width) * job.height)));
    job.rows = static_cast<png_bytepp>(std::malloc(job.height * sizeof(png_bytep)));
    // Nothing is written unless every index is in place.
    bool written = false;
    if (job.output.block != nullptr && indices != nullptr && job.rows != nullptr) {
        for (png_uint_32 y = 0; y < job.height; ++y)
            job.rows[y] = indices + static_cast<size_t>(y) * job.width;
        if (liq_write_remapped_image_rows(result_, image_, job.rows) == LIQ_OK) {
            // The entries keep the pixels' byte order: B, G, R, A.
            const liq_palette *palette = liq_get_palette(result_);
            static_assert(sizeof palette->entries[0] == 4, "four bytes per entry");
            BuildPngPalette(reinterpret_cast<const uint8_t *>(palette->entries),
                            static_cast<int>(palette->count), &job.palette);
            written = WritePalettePng(&job);
        }
    }
    std::free(job.rows);
    std::free(indices);
    std::free(job.output.block);
    return written;
}

} // namespace zel
