#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

#include "zelImage.h"

namespace zel {

// Output gathered into large blocks so the host sees few writes.
constexpr size_t kPngWriteBlockSize = 524288;

struct PngWriteBuffer {
    const zelStream *stream;
    uint8_t *block; // kPngWriteBlockSize bytes
    size_t held;
};

// libpng write callback over a PngWriteBuffer held as the I/O pointer: every
// full block goes to the stream in one write; a short write raises an error.
void BufferedWriteFunction(png_structp png, png_bytep data, png_size_t length);

// Hands the bytes held to the stream in one write; false when it takes fewer.
bool FlushPngWriteBuffer(PngWriteBuffer *buffer);

} // namespace zel
