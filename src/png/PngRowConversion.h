#pragma once

#include <png.h>

#include <cstdint>

namespace zel {

// How rows that libpng delivers in the file's own sample layout (8 bits per
// sample) become 32-bit BGRA in one pass of the library's own, instead of
// libpng's expand, tRNS, grey-to-RGB and filler steps one after another.
// Only palette and grey rows: for grey-alpha and RGB rows libpng's own steps
// were measured as fast as a pass of the library's.
enum class PngRowLayout : uint8_t {
    None,    // libpng's transforms deliver BGRA themselves
    Indexed, // one byte per pixel, a palette index or a grey value: `table`
};

struct PngRowConversion {
    PngRowLayout layout = PngRowLayout::None;
    // The BGRA bytes of each byte value, as one word in memory order.
    uint32_t table[256];
};

// For a structure that has read its header and has no transforms yet: when
// the file's layout is one the library widens itself (not interlaced), sets
// libpng up to deliver it (8-bit samples), switches on interlace handling,
// updates the info structure and fills `conversion`; true then. Otherwise
// leaves libpng untouched, sets the layout to None and answers false. A
// delivered row holds one byte per pixel.
bool ChoosePngRowConversion(png_structp png, png_infop info, PngRowConversion *conversion);

// Widens one row in place: `row` holds the delivered samples at its start and
// has room for width x 4 bytes.
void ConvertPngRow(const PngRowConversion &conversion, uint8_t *row, uint32_t width);

} // namespace zel
