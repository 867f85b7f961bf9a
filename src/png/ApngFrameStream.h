#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

#include "PngIo.h"
#include "zelImage.h"

namespace zel {

// Reads the acTL and the fcTL before the first IDAT with their CRCs checked,
// from the position right after the signature, and leaves the stream after
// the first IDAT's chunk header, where libpng's header read stops. False
// when the chunks cannot be walked or the first fcTL is out of sequence.
bool ReadAnimationChunks(zelStream *stream, PngAnimationChunks *chunks);

// For a header read that stopped after the chunk header of the first IDAT:
// whether an fcTL follows that IDAT before IEND (false also when the chunks
// cannot be walked to either). The stream is put back after the chunk
// header; false when it cannot be.
bool FindLaterFrameControl(zelStream *stream, bool *found);

// The animation layer on stock libpng. It walks the chunks of an animated PNG
// on the host stream, lazily and in order, and serves each frame to a libpng
// read structure of its own as a single-image PNG: the file's IHDR with the
// frame's size, its PLTE and tRNS, the frame's data as IDAT chunks, IEND.
// Frame 0 is the default image when an fcTL precedes it; otherwise the
// default image is passed over unread and frame 0 is the first fcTL after it.
// Frame n is the next fcTL in sequence with its fdAT chunks. Sequence
// numbers and the CRCs of the chunks used are checked.
class ApngFrameStream {
public:
    enum class Step {
        Ready,     // the frame's control is known and its bytes can be served
        NoControl, // frame 0 has no usable fcTL
        Broken,    // the stream ended or its chunks are damaged or out of order
    };

    // Takes the header facts from `png`, which has just read the header of
    // `stream` up to the chunk header of the first IDAT.
    void Start(zelStream *stream, png_structp png, png_infop info,
               const PngAnimationChunks &chunks);

    // Moves to frame `index`: 0 right after Start, then each next one in turn.
    Step BeginFrame(uint32_t index, ApngFrameControl *control);

    // The libpng read callback over the frame begun last; the I/O pointer is
    // this object.
    static void ReadFunction(png_structp png, png_bytep data, png_size_t length);

    // Reads on through IEND once the last frame has been decoded.
    bool FinishFile();

private:
    // Prefix: signature, IHDR, PLTE, tRNS. NextChunk: a data chunk was served
    // whole and the next chunk header of the file is read when asked for.
    enum class Phase { Prefix, ChunkHeader, ChunkBody, ChunkCrc, NextChunk, End, Over };

    Step BeginFirstFrame(ApngFrameControl *control);
    Step BeginNextFrame(ApngFrameControl *control);
    bool Serve(png_bytep data, size_t length);
    bool ServePending();
    bool EnterCrc();
    bool ReadPending();
    bool SkipPending();
    bool SkipRestOfFrame();
    bool PendingIs(const char *type) const;
    void BuildPrefix(uint32_t width, uint32_t height);
    void AddChunk(const char *type, const uint8_t *data, uint32_t length);

    zelStream *stream_ = nullptr;
    uint32_t firstIdatPosition_ = 0;
    uint8_t bitDepth_ = 0;
    uint8_t colorType_ = 0;
    uint8_t filterMethod_ = 0;
    uint8_t interlaceMethod_ = 0;
    uint8_t palette_[256 * 3] = {};
    uint32_t paletteBytes_ = 0;
    uint8_t transparency_[256] = {};
    uint32_t transparencyBytes_ = 0;
    // How frame 0 is found: the default image under its fcTL, the first fcTL
    // after the default image, or not at all.
    enum class FirstFrame { DefaultImage, AfterDefaultImage, Unusable };
    FirstFrame firstFrame_ = FirstFrame::Unusable;
    ApngFrameControl firstControl_ = {};

    uint32_t sequence_ = 0; // the next fcTL or fdAT must carry this number
    bool frameData_ = false; // false: the frame's data is IDAT, true: fdAT

    // The chunk header read last and not yet dealt with.
    bool havePending_ = false;
    uint32_t pendingLength_ = 0;
    uint8_t pendingType_[4] = {};

    // What the frame's libpng structure is being served.
    Phase phase_ = Phase::Over;
    uint8_t prefix_[8 + 25 + 12 + sizeof(palette_) + 12 + sizeof(transparency_)] = {};
    size_t prefixSize_ = 0;
    uint8_t segment_[12] = {};
    size_t segmentSize_ = 0;
    size_t served_ = 0;
    uint32_t bodyLeft_ = 0;
    // The chunk's data is read once: the CRCs of the chunk as the file has it
    // and of the IDAT served in its place both follow from the data's own.
    uint32_t bodyLength_ = 0;
    uint32_t headCrc_ = 0; // of the file's type and sequence number
    uint32_t dataCrc_ = 0;
};

} // namespace zel
