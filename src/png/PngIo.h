#pragma once

#include <png.h>

#include <cstdint>

#include "zelImage.h"

namespace zel {

// libpng read callback over a zelStream held as the I/O pointer; a short read
// raises "Read Error".
void PngReadFunction(png_structp png, png_bytep data, png_size_t length);

// libpng structures whose errors jump to png_jmpbuf without printing and whose
// warnings are dropped: nothing reaches the host's stderr.
png_structp CreatePngReadStruct();
png_structp CreatePngWriteStruct();

// Animation chunks seen while libpng reads a header. Stock libpng does not
// know them, so they arrive through the user chunk callback.
struct PngAnimationChunks {
    bool haveActl;
    uint32_t frameCount;
    uint32_t playCount;
};

// Routes acTL to `chunks` while libpng reads the header of `png`.
void CaptureAnimationChunks(png_structp png, PngAnimationChunks *chunks);

} // namespace zel
