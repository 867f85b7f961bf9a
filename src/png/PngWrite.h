#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

#include "PngPalette.h"

namespace zel {

// What one PNG is written from, worked out before the first libpng call:
// plain data, so that it outlives a jump out of libpng.
struct PngWriteJob {
    png_rw_ptr write; // libpng's write callback
    void *io;         // its I/O pointer
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int compressionLevel;
    bool bgr;        // the rows hold blue, green, red (alpha)
    bool unfiltered; // every row with filter None instead of libpng's choice
    bool srgb;       // an sRGB chunk, perceptual intent
    // PLTE when it has entries, and tRNS with them for a palette image: a
    // truecolour tRNS is a colour key, not palette alphas.
    const PngPalette *palette;
    const uint8_t *pixels; // the first row; palette indices one byte each
    ptrdiff_t stride;      // from one row to the next, either way
};

// The one libpng write setup of the library: writes the job's PNG, not
// interlaced, with the base compression and filter methods and zlib's
// default strategy. False when libpng raised an error, a short write among
// them; the bytes written by then stay written.
bool WritePngImage(const PngWriteJob *job);

} // namespace zel
