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

// The fcTL before the first IDAT: none (the default image is outside the
// animation), one whose length or CRC is wrong, or an intact one.
enum class FirstControl : uint8_t { Absent, Damaged, Intact };

// Animation chunks before the first IDAT. Stock libpng does not know them:
// it only notes that an acTL is there, and ReadAnimationChunks then reads
// them with their CRCs checked.
struct PngAnimationChunks {
    bool actlSeen;   // libpng met an acTL chunk
    bool headerRead; // chunks after the first IDAT are not noted
    bool haveActl;   // an intact acTL with a frame count from 1 to 2^31 - 1
    uint32_t frameCount;
    FirstControl firstControlState;
    ApngFrameControl firstControl; // when intact
};

// The one way the type probe and the decoder read a PNG's header, from the
// signature at `start` on: a read structure, libpng's header read, and, when
// libpng met an acTL, the acTL and first fcTL read again with their CRCs. On
// success the structures are the caller's, the stream is after the chunk
// header of the first IDAT, where libpng's header read stops, and the
// callback of `*png` keeps noting chunks in `chunks`. On failure nothing is
// left to release.
bool OpenPngHeader(zelStream *stream, uint32_t start, png_structp *png, png_infop *info,
                   PngAnimationChunks *chunks);

} // namespace zel
