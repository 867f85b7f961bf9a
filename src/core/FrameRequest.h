#pragma once

#include "ImageDecoder.h"

namespace zel {

// Whether a frame read may write into the host's buffer as `facts` says it
// will: pixels present (but for a screen's format query), a stride that
// holds a row, and every byte inside a stated bufferSize.
bool RequestFits(const ImageFacts &facts, const zelImageFrame &frame);

} // namespace zel
