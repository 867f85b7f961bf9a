#pragma once

#include <png.h>

#include <cstdint>

namespace zel {

// A palette as the PLTE and tRNS chunks hold it.
struct PngPalette {
    png_color entries[256];
    png_byte alphas[256];
    int count;
    int transparentCount; // up to the last entry that is not opaque; 0 when all are
};

// The smallest bit depth whose indices reach every one of `count` entries.
inline int PaletteBitDepth(uint32_t count)
{
    if (count <= 2)
        return 1;
    if (count <= 4)
        return 2;
    if (count <= 16)
        return 4;
    return 8;
}

// `bgra` holds `count` (at most 256) entries of four bytes: blue, green, red, alpha.
inline void BuildPngPalette(const uint8_t *bgra, int count, PngPalette *out)
{
    out->count = count;
    out->transparentCount = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t *entry = bgra + 4 * i;
        out->entries[i].red = entry[2];
        out->entries[i].green = entry[1];
        out->entries[i].blue = entry[0];
        out->alphas[i] = entry[3];
        if (entry[3] != 255)
            out->transparentCount = i + 1;
    }
}

} // namespace zel
