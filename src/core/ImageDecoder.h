#pragma once

#include <cstdint>

#include "zelImage.h"

namespace zel {

// What a frame read writes into the host's buffer.
enum class FrameWrites : uint8_t {
    // `height` rows at the stride, held to bufferSize when it is not 0.
    Rows,
    // Rows at the stride that must fit a stated bufferSize: they are moved
    // about after decoding (a bottom-up run-length bitmap is flipped).
    RowsWithinBuffer,
    // Rows at the stride whose every pixel the decoder itself holds to
    // bufferSize (a top-down run-length bitmap).
    RowsBoundedPerPixel,
    // One block of width x height x 4 bytes at pixels; the stride is not
    // consulted (an animation composed on its canvas).
    CanvasBlock,
    // The logical screen, its depth chosen by the stride; null pixels ask
    // for the frame's format.
    Screen,
};

// What a decoder fixed at its header. The front end publishes it to the
// host's record and checks every request against it; the record's copies
// are the host's to change and are never read back.
struct ImageFacts {
    zelImageType type = zelImageTypeUnknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 32;
    uint32_t paletteSize = 0;
    uint32_t frameCount = 1;
    uint32_t loopCount = 0;
    FrameWrites writes = FrameWrites::Rows;
    // Rows are written in whole groups of this many pixels, as far as the
    // stride has room (a 1-bit bitmap delivers every pixel of its last byte).
    uint32_t rowPixelGroup = 1;
};

// Whether a reopened header describes the image the host sized its buffer for.
bool SameLayout(const ImageFacts &a, const ImageFacts &b);

// One decoder object per opened record. The front end creates it, calls it
// only while it has not failed, and deletes it in zelDestroyDecoder.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    virtual bool SetActiveFrame(zelDecoder *record, uint32_t index);
    virtual bool Close(zelDecoder *record);
    virtual bool HasAlphaChannel(zelDecoder *record);
    virtual bool ReadImageInfo(zelDecoder *record) = 0;
    virtual bool ReadImageFrame(zelDecoder *record, zelImageFrame *frame) = 0;
    virtual bool ReadAnimatedImageInfo(zelDecoder *record);
    virtual bool ReadEmbeddedImageInfo(zelDecoder *record, int32_t depth);

    const ImageFacts &Facts() const { return facts; }

    // The front end's own record of the decoder's state and of the stream
    // it was opened on; the host's `state` and `stream` are not consulted.
    bool Ready() const { return opened_ && !failed_; }
    void MarkOpened(const zelStream *stream)
    {
        opened_ = true;
        openedStream_ = stream;
    }
    void MarkFailed() { failed_ = true; }
    const zelStream *OpenedStream() const { return openedStream_; }

protected:
    ImageFacts facts;

private:
    const zelStream *openedStream_ = nullptr;
    bool opened_ = false;
    bool failed_ = false;
};

// Each format supplies its factory; null means the object could not be made.
ImageDecoder *CreateBmpDecoder();
ImageDecoder *CreateGifDecoder();
ImageDecoder *CreatePngDecoder();
ImageDecoder *CreateJpegDecoder();
ImageDecoder *CreateKvbDecoder();

// Sniffs the stream of a fresh record, creates its decoder and reads the
// header. Containers call it again one level deeper; depth 200 is refused.
bool SelectDecoder(zelDecoder *record, int32_t depth);

inline ImageDecoder *DecoderOf(const zelDecoder *record)
{
    return static_cast<ImageDecoder *>(record->decoder);
}

// The record's decoder when it was opened and has not failed, else null.
inline ImageDecoder *ReadyDecoderOf(const zelDecoder *record)
{
    ImageDecoder *decoder = record != nullptr ? DecoderOf(record) : nullptr;
    return decoder != nullptr && decoder->Ready() ? decoder : nullptr;
}

} // namespace zel
