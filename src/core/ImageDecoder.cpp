/*
 * Default answers for the optional decoder calls: true with the record untouched, so a format
 * overrides only what it handles.
 */
#include "ImageDecoder.h"

namespace zel {

bool ImageDecoder::SetActiveFrame(zelDecoder *, uint32_t) { return true; }
bool ImageDecoder::Close(zelDecoder *) { return true; }
bool ImageDecoder::HasAlphaChannel(zelDecoder *) { return true; }
bool ImageDecoder::ReadAnimatedImageInfo(zelDecoder *) { return true; }
bool ImageDecoder::ReadEmbeddedImageInfo(zelDecoder *, int32_t) { return true; }

} // namespace zel
