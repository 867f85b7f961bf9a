#pragma once

#include <cstdint>

namespace zel {

// The Orientation value (1 to 8) that IFD0 of an APP1 "Exif" segment carries,
// or 0 when the segment has none, is malformed, or the value is out of range.
// `data` holds `length` bytes, the saved segment without its marker and size.
uint32_t FindExifOrientation(const uint8_t *data, uint32_t length);

} // namespace zel
