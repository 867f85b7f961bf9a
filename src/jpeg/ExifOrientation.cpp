#include "ExifOrientation.h"

#include <cstring>

namespace zel {

namespace {

constexpr uint64_t kTiffStart = 6; // after "Exif", 0, 0
constexpr uint16_t kOrientationTag = 0x0112;

// A TIFF block in either byte order. Offsets are relative to the TIFF header
// and are checked by the caller against the saved length.
struct TiffReader {
    const uint8_t *tiff;
    bool bigEndian;

    uint16_t U16(uint64_t offset) const
    {
        const uint8_t *p = tiff + offset;
        return static_cast<uint16_t>(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }

    uint32_t U32(uint64_t offset) const
    {
        uint32_t first = U16(offset), second = U16(offset + 2);
        return bigEndian ? first << 16 | second : second << 16 | first;
    }
};

} // namespace

uint32_t FindExifOrientation(const uint8_t *data, uint32_t length)
{
    // Every bound is formed in 64 bits, so no offset or count from the file
    // can wrap around it.
    const uint64_t saved = length;
    if (data == nullptr || saved < 15 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 0;
    TiffReader reader = {data + kTiffStart, false};
    if (std::memcmp(reader.tiff, "MM", 2) == 0)
        reader.bigEndian = true;
    else if (std::memcmp(reader.tiff, "II", 2) != 0)
        return 0;
    if (reader.U16(2) != 42)
        return 0;

    const uint64_t ifd = reader.U32(4);
    if (ifd < 8 || kTiffStart + ifd + 2 > saved)
        return 0;
    const uint64_t entries = reader.U16(ifd);
    for (uint64_t j = 0; j < entries; ++j) {
        const uint64_t entry = ifd + 2 + 12 * j;
        // Tag, type and the first half of the count must be saved.
        if (kTiffStart + entry + 6 > saved)
            return 0;
        if (reader.U16(entry) != kOrientationTag)
            continue;
        // The value is the first 16-bit number of the value field.
        if (kTiffStart + entry + 10 > saved)
            return 0;
        const uint32_t orientation = reader.U16(entry + 8);
        return orientation >= 1 && orientation <= 8 ? orientation : 0;
    }
    return 0;
}

} // namespace zel
