#include "PngRowConversion.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

uint32_t BgraWord(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha)
{
    const uint8_t bytes[4] = {blue, green, red, alpha};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Palette entries past PLTE are black, as libpng's expansion reads them from
// its zero-filled 256-entry copy; entries past tRNS are opaque.
void FillPaletteTable(png_structp png, png_infop info, uint32_t *table)
{
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) == 0)
        entries = 0;
    png_bytep alpha = nullptr;
    int alphaEntries = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alphaEntries, &key) == 0 || alpha == nullptr)
        alphaEntries = 0;
    std::fill(table, table + 256, BgraWord(0, 0, 0, 255));
    const int used = std::min(std::max(entries, alphaEntries), 256);
    for (int i = 0; i < used; ++i) {
        const png_color c = i < entries ? palette[i] : png_color{0, 0, 0};
        table[i] = BgraWord(c.blue, c.green, c.red, i < alphaEntries ? alpha[i] : 255);
    }
}

// Grey values as libpng's expansion gives them at 8 bits; the colour key is
// compared after the same scaling, on the bits the depth keeps.
void FillGrayTable(png_structp png, png_infop info, int bitDepth, uint32_t *table)
{
    png_bytep alpha = nullptr;
    int alphaEntries = 0;
    png_color_16p key = nullptr;
    const bool keyed = png_get_tRNS(png, info, &alpha, &alphaEntries, &key) != 0 && key != nullptr;
    uint32_t keyValue = 256;
    if (keyed) {
        switch (bitDepth) {
        case 1: keyValue = (key->gray & 0x01u) * 0xFFu; break;
        case 2: keyValue = (key->gray & 0x03u) * 0x55u; break;
        case 4: keyValue = (key->gray & 0x0Fu) * 0x11u; break;
        default: keyValue = key->gray & 0xFFu; break;
        }
    }
    for (uint32_t g = 0; g < 256; ++g) {
        const auto v = static_cast<uint8_t>(g);
        table[g] = BgraWord(v, v, v, g == keyValue ? 0 : 255);
    }
}

} // namespace

bool ChoosePngRowConversion(png_structp png, png_infop info, PngRowConversion *conversion)
{
    conversion->layout = PngRowLayout::None;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        return false;
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        FillPaletteTable(png, info, conversion->table);
        if (bitDepth < 8)
            png_set_packing(png);
        conversion->layout = PngRowLayout::Indexed;
        break;
    case PNG_COLOR_TYPE_GRAY:
        // A 16-bit colour key is compared on all 16 bits: left to libpng.
        if (bitDepth == 16 && hasTrns)
            return false;
        FillGrayTable(png, info, bitDepth, conversion->table);
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        conversion->layout = PngRowLayout::Indexed;
        break;
    default:
        return false;
    }
    if (bitDepth == 16)
        png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

void ConvertPngRow(const PngRowConversion &conversion, uint8_t *row, uint32_t width)
{
    // Backwards, so that each pixel's byte is read before its four bytes
    // overwrite it or the byte of a pixel still to come.
    switch (conversion.layout) {
    case PngRowLayout::Indexed: {
        const uint32_t *table = conversion.table;
        size_t x = width;
        // Four pixels a step: their indices are read before their sixteen
        // bytes are written, and those start past every index still to come
        // (4 (x - 4) > x - 5 for x >= 4).
        for (; x >= 4; x -= 4) {
            const uint32_t words[4] = {table[row[x - 4]], table[row[x - 3]], table[row[x - 2]], table[row[x - 1]]};
            std::memcpy(row + 4 * (x - 4), words, 16);
        }
        while (x-- > 0)
            std::memcpy(row + 4 * x, &table[row[x]], 4);
        break;
    }
    case PngRowLayout::None:
        break;
    }
}

} // namespace zel
