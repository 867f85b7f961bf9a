#pragma once

#include <cstdint>

#include "zelImage.h"

namespace zel {

// Size of the chunk area of a container whose header ended at stream
// position `headerEnd`; false when the container is to be refused (image
// offset before the header end, or an area above the readers' limit).
// An image offset of 0 means no chunk area: the image follows the header.
bool KvbChunkAreaSize(uint32_t imageOffset, uint32_t headerEnd, uint32_t *size);

// Walks a chunk area into `details`. A malformed chunk is passed over or ends
// the walk; false only when storage for rectangles or extra chunks could not
// be obtained, leaving what was stored in `details` for its owner to release.
bool ReadKvbChunks(const uint8_t *area, uint32_t size, zelKvbDetails *details);

// Brings insets and rectangles into the range of a width x height image.
void NormaliseKvbDetails(zelKvbDetails *details, int32_t width, int32_t height);

// Releases the rectangles and extra chunks of a details record the reader
// filled; the record itself belongs to its holder.
void ReleaseKvbChunkData(zelKvbDetails *details);

} // namespace zel
