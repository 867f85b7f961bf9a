#pragma once

#include <cstdint>

#include "zelImage.h"

namespace zel {

// Image writers behind zelWriteImageFrame: 1 on success, 0 on failure.
uint32_t WriteBmp(const zelEncoder *record);
uint32_t WritePng(const zelEncoder *record);
uint32_t WriteJpeg(const zelEncoder *record);

// Writes a KVB header and chunks, then patches the image offset into the
// header and leaves the stream there, at `imageOffset`. False when the
// record carries no skin data, when its chunks exceed the chunk area readers
// take (nothing is written then), or when a write, seek or tell failed on
// the way.
bool WriteKvbPrologue(const zelEncoder *record, uint32_t *imageOffset);

} // namespace zel
