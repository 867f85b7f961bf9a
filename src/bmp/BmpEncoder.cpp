#include "BmpRows.h"
#include "core/Stream.h"
#include "core/Writers.h"

namespace zel {

namespace {

constexpr uint32_t kBmpHeadersBytes = 54;
constexpr uint32_t kMaxWriteCount = INT32_MAX;

// Stored rows end on a 32-bit word; the pad comes from here, never from the
// host's buffer, which need not extend past a row's last pixel.
constexpr uint8_t kRowPad[3] = {};

uint64_t RowBytes(const zelEncoder *record)
{
    return (uint64_t{record->width} * record->bitsPerPixel + 7) / 8;
}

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
        if (record->pixels == nullptr || record->stride <= 0 ||
            static_cast<uint64_t>(record->stride) < RowBytes(record))
            return false;
        fileSize += uint64_t{record->height} * PaddedRowBytes(record->width, record->bitsPerPixel);
    }
    return fileSize <= UINT32_MAX;
}

} // namespace

// An uncompressed top-down bitmap of the host's rows, palette and depth. Each
// row is its own bytes as the host holds them, padded with zeros to the
// stored row size whatever the host's stride; 0 once a write is not taken
// whole.
uint32_t WriteBmp(const zelEncoder *record)
{
    if (!IsWritableRecord(record))
        return 0;
    const zelStream *stream = record->stream;
    const uint32_t paletteBytes = record->paletteSize * 4;
    const uint32_t pixelOffset = kBmpHeadersBytes + paletteBytes;
    // Whenever there is a row to write, the file size check bounds both.
    const auto rowBytes = static_cast<uint32_t>(RowBytes(record));
    const auto storedRowBytes = static_cast<uint32_t>(PaddedRowBytes(record->width, record->bitsPerPixel));
    const uint32_t padBytes = storedRowBytes - rowBytes;
    const uint32_t pixelBytes = record->height * storedRowBytes;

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
        if (!WriteAll(stream, record->pixels + static_cast<int64_t>(i) * record->stride, rowBytes))
            return 0;
        if (padBytes != 0 && !WriteAll(stream, kRowPad, padBytes))
            return 0;
    }
    return 1;
}

} // namespace zel
