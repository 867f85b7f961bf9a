#pragma once

#include <png.h>

#include <cstdint>

#include "zelImage.h"

namespace zel {

// libpng read callback over a zelStream held as the I/O pointer; a short read
// raises "Read Error".
void PngReadFunction(png_structp png, png_bytep data, png_size_t length);

// libpng structures whose errors jump to png_jmpbuf without printing and whose
// warnings are dropped: nothing reaches the host's stderr. Every libpng call
// on them that may raise an error waits until the error return is armed.
png_structp CreatePngReadStruct();
png_structp CreatePngWriteStruct();

// Flush callback for writers whose stream has nothing to flush.
void PngFlushNothing(png_structp png);

// One fcTL chunk: where and how an animation frame is drawn.
struct ApngFrameControl {
    uint32_t width;
    uint32_t height;
    uint32_t xOffset;
    uint32_t yOffset;
    uint16_t delayNum;
    uint16_t delayDen;
    uint8_t disposeOp; // 0 none, 1 background, 2 previous
    uint8_t blendOp;   // 0 source, anything else over
};

// Reads the 26 data bytes of an fcTL chunk; returns its sequence number.
uint32_t ParseFrameControl(const png_byte *data, ApngFrameControl *control);

// Animation chunks seen while libpng reads a header. Stock libpng does not
// know them, so they arrive through the user chunk callback.
struct PngAnimationChunks {
    bool haveActl;
    uint32_t frameCount;
    uint32_t playCount;
    bool haveFirstControl; // an fcTL before the first IDAT
    ApngFrameControl firstControl;
    bool headerRead; // chunks after the first IDAT are not captured
};

// Routes acTL and the fcTL before the first IDAT to `chunks` while libpng
// reads the header of `png`.
void CaptureAnimationChunks(png_structp png, PngAnimationChunks *chunks);

// Reads the header chunks after the 8 signature bytes, skipping the chunks
// the library never uses and capturing the animation chunks. False when
// libpng raised an error.
bool ReadPngHeader(png_structp png, png_infop info, zelStream *stream,
                   PngAnimationChunks *chunks);

} // namespace zel
