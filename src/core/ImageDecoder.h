#pragma once

#include <cstdint>

#include "zelImage.h"

namespace zel {

// One decoder object per opened record. The front end creates it, calls it
// only in the states its record allows, and deletes it in zelDestroyDecoder.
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

} // namespace zel
