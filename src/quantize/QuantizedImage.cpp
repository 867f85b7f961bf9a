/*
 * Turns a finished libimagequant result into a palette PNG on the encoder's stream. WritePng has
 * libimagequant map the pixels to palette indices, converts the palette and hands both to
 * WritePalettePng, which describes them in a PngWriteJob. The encoded bytes collect in a
 * PngWriteBuffer, and the last of them reach the stream only through the final flush.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PngWriteBuffer.h"
#include "Quantizer.h"
#include "png/PngPalette.h"
#include "png/PngWrite.h"

namespace zel {

namespace {

// An 8-bit palette PNG of `indices` (width x height bytes), gathered into the
// buffer's blocks and handed to its stream.
bool WritePalettePng(png_uint_32 width, png_uint_32 height, const uint8_t *indices,
                     const PngPalette *palette, PngWriteBuffer *output)
{
    PngWriteJob job = {};
    job.write = BufferedWriteFunction;
    job.io = output;
    job.width = width;
    job.height = height;
    job.bitDepth = PaletteBitDepth(static_cast<uint32_t>(palette->count));
    job.colorType = PNG_COLOR_TYPE_PALETTE;
    job.compressionLevel = 9;
    job.unfiltered = true;
    job.srgb = true;
    job.palette = palette;
    job.pixels = indices;
    job.stride = static_cast<ptrdiff_t>(width);
    // The callback passes on full blocks only, so the tail of the file is still held when libpng
    // finishes. After a failed write the held bytes are dropped.
    return WritePngImage(&job) && FlushPngWriteBuffer(output);
}

} // namespace

QuantizedImage::~QuantizedImage()
{
    // The libimagequant image refers to the pixel buffer without owning it, so the buffer is freed
    // last.
    liq_result_destroy(result_);
    liq_image_destroy(image_);
    std::free(pixels_);
}

// Dithering takes place during the remapping in WritePng, so a level set after that call no longer
// affects the written file.
void QuantizedImage::SetDitheringLevel(float level)
{
    liq_set_dithering_level(result_, level);
}

bool QuantizedImage::WritePng(const zelEncoder *record)
{
    if (record->stream == nullptr)
        return false;
    const auto width = static_cast<png_uint_32>(liq_image_get_width(image_));
    const auto height = static_cast<png_uint_32>(liq_image_get_height(image_));
    PngWriteBuffer output = {record->stream, static_cast<uint8_t *>(std::malloc(kPngWriteBlockSize)), 0};
    auto *indices =
        static_cast<png_bytep>(std::malloc(static_cast<size_t>(static_cast<uint64_t>(width) * height)));
    auto *rows = static_cast<png_bytepp>(std::malloc(height * sizeof(png_bytep)));
    // Nothing is written unless every index is in place.
    bool written = false;
    if (output.block != nullptr && indices != nullptr && rows != nullptr) {
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = indices + static_cast<size_t>(y) * width;
        // Remapping can still refine the palette, so the palette is fetched only afterwards; an
        // earlier copy might not match the indices.
        if (liq_write_remapped_image_rows(result_, image_, rows) == LIQ_OK) {
            // The entries keep the pixels' byte order: B, G, R, A.
            const liq_palette *palette = liq_get_palette(result_);
            static_assert(sizeof palette->entries[0] == 4, "four bytes per entry");
            PngPalette entries;
            BuildPngPalette(reinterpret_cast<const uint8_t *>(palette->entries),
                            static_cast<int>(palette->count), &entries);
            written = WritePalettePng(width, height, indices, &entries, &output);
        }
    }
    std::free(rows);
    std::free(indices);
    std::free(output.block);
    return written;
}

} // namespace zel
