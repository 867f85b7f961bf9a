#pragma once

#include <png.h>

#include "Cases.h"
#include "zelImage.h"

namespace bench {

// libpng driven the way the library drives it for 32-bit output: the read
// callback over a zelStream, the same transforms, png_read_row per row and
// pass, straight into the host's rows.
bool LibpngDecode(zelStream *stream, uint8_t *pixels, uint32_t stride, uint32_t width, uint32_t height);

// The transforms of the library's 32-bit mode, for a read structure whose
// header has been read; false when the result is not 32 bits per pixel.
bool ChooseBgraTransforms(png_structp png, png_infop info);

void PngStreamRead(png_structp png, png_bytep data, png_size_t length);
png_structp CreateSilentReadStruct();
png_structp CreateSilentWriteStruct();

} // namespace bench
