#include "core/Stream.h"
#include "core/Writers.h"

namespace zel {

namespace {

constexpr uint32_t kBmpHeadersBytes = 54;
constexpr uint32_t kMaxWriteCount = INT32_MAX;

// Refuses records that would make the writer read outside the host's
// buffers or that the header fields cannot describe.
bool IsWritableRecord(const zelEncoder *record)
{
    if (record->stream == nullptr)
        return false;
    if (record->width > INT32_MAX || record->height > INT32_MAX)
        return false;
    if (record->paletteSize != 0 &&
        (record->palette == nullptr || uint64_t{record->paletteSize} * 4 > kMaxWriteCount))
        return false;
    uint64_t fileSize = kBmpHeadersBytes + uint64_t{record->paletteSize} * 4;
    if (record->height != 0) {
        uint64_t rowBytes = (uint64_t{record->width} * record->bitsPerPixel + 7) / 8;
        if (record->pixels == nullptr || record->stride <= 0 || static_cast<uint64_t>(record->stride) < rowBytes)
            return false;
        fileSize += uint64_t{record->height} * static_cast<uint32_t>(record->stride);
    }
    return fileSize <= UINT32_MAX;
}

} // namespace

// An uncompressed top-down bitmap of the host's rows, palette and depth,
// written as they are; 0 once a write is not taken whole.
uint32_t WriteBmp(const zelEncoder *record)
{
    if (!IsWritableRecord(record))
        return 0;
    const zelStream *stream = record->stream;
    const uint32_t paletteBytes = record->paletteSize * 4;
    const uint32_t pixelOffset = kBmpHeadersBytes + paletteBytes;
    const uint32_t pixelBytes = record->height * static_cast<uint32_t>(record->stride);

    uint8_t file[14] = {'B', 'M'};
    StoreLe32(file + 2, pixelOffset + pixelBytes);
    StoreLe32(file + 10, pixelOffset);

    uint8_t info[40] = {};
    StoreLe32(info, sizeof info);
    StoreLe32(info + 4, record->width);
    StoreLe32(info + 8, 0u - record->height);
    StoreLe16(info + 12, 1);
    StoreLe16(info + 14, record->bitsPerPixel);
    StoreLe32(info + 32, record->paletteSize);

    // A write not taken whole leaves a file that does not read back.
    if (!WriteAll(stream, file, sizeof file) || !WriteAll(stream, info, sizeof info))
        return 0;
    if (record->paletteSize != 0 && !WriteAll(stream, record->palette, paletteBytes))
        return 0;
    for (uint32_t i = 0; i < record->height; ++i) {
        if (!WriteAll(stream, record->pixels + static_cast<int64_t>(i) * record->stride,
                      static_cast<uint32_t>(record->stride)))
            return 0;
    }
    return 1;
}

} // namespace zel
