#pragma once

#include <cstdint>

#include "zelImage.h"

namespace zel {

// Image writers behind zelWriteImageFrame: 1 on success, 0 on failure.
uint32_t WriteBmp(const zelEncoder *record);
uint32_t WritePng(const zelEncoder *record);
uint32_t WriteJpeg(const zelEncoder *record);

// Writes a KVB header and chunks, then patches the image offset into the
// header; 0 when the record carries no skin data.
uint32_t WriteKvbPrologue(const zelEncoder *record);

} // namespace zel
