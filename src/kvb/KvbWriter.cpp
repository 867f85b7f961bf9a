#include <cstring>

#include "KvbFormat.h"
#include "core/Stream.h"
#include "core/Writers.h"

namespace zel {

namespace {

// Tag and length of a chunk at the start of `chunk`.
void StoreChunkHead(uint8_t *chunk, const uint8_t (&tag)[4], uint32_t length)
{
    std::memcpy(chunk, tag, sizeof tag);
    StoreLe32(chunk + 4, length);
}

void StoreHeader(uint8_t *header, const zelKvbDetails *details, uint32_t imageOffset)
{
    std::memset(header, 0, kKvbHeaderSize);
    std::memcpy(header, "KVB", 4);
    StoreLe16(header + kKvbHeaderWord1At, details->headerWord1);
    StoreLe16(header + kKvbHeaderWord2At, details->headerWord2);
    StoreLe32(header + kKvbImageOffsetAt, imageOffset);
}

// Insets and corners go to the file as their low 16 bits, uncorrected.
uint32_t Low16(int32_t value)
{
    return static_cast<uint32_t>(value) & 0xFFFFu;
}

void WriteChunks(const zelStream *stream, const zelKvbDetails *d)
{
    if (d->insetLeft != 0 || d->insetTop != 0 || d->insetRight != 0 || d->insetBottom != 0) {
        uint8_t chunk[kKvbNineSize];
        StoreChunkHead(chunk, kKvbTagNine, kKvbNineSize);
        StoreLe16(chunk + 8, Low16(d->insetLeft));
        StoreLe16(chunk + 10, Low16(d->insetTop));
        StoreLe16(chunk + 12, Low16(d->insetRight));
        StoreLe16(chunk + 14, Low16(d->insetBottom));
        WriteSome(stream, chunk, sizeof chunk);
    }
    if (d->colorKey != 0) {
        uint8_t chunk[kKvbKeySize];
        StoreChunkHead(chunk, kKvbTagKey, kKvbKeySize);
        StoreLe32(chunk + 8, d->colorKey);
        WriteSome(stream, chunk, sizeof chunk);
    }
    if (d->uvCount != 0 && d->uvRects != nullptr) {
        uint8_t head[kKvbUvHeadSize];
        StoreChunkHead(head, kKvbTagUv, kKvbUvHeadSize + kKvbUvRectSize * d->uvCount);
        StoreLe16(head + 8, d->uvCount);
        StoreLe16(head + 10, 0);
        WriteSome(stream, head, sizeof head);
        for (uint32_t i = 0; i < d->uvCount; ++i) {
            const zelKvbRect &rect = d->uvRects[i];
            uint8_t entry[kKvbUvRectSize];
            StoreLe16(entry, Low16(rect.x1));
            StoreLe16(entry + 2, Low16(rect.y1));
            StoreLe16(entry + 4, Low16(rect.x2));
            StoreLe16(entry + 6, Low16(rect.y2));
            WriteSome(stream, entry, sizeof entry);
        }
    }
    if (d->animationValue != 0) {
        // Written as held; readers raise small values.
        uint8_t chunk[kKvbAcSize] = {};
        StoreChunkHead(chunk, kKvbTagAc, kKvbAcSize);
        StoreLe16(chunk + 8, d->animationValue);
        WriteSome(stream, chunk, sizeof chunk);
    }
    if (d->clrz != 0) {
        uint8_t chunk[kKvbClrzSize];
        StoreChunkHead(chunk, kKvbTagClrz, kKvbClrzSize);
        StoreLe32(chunk + 8, d->clrz);
        WriteSome(stream, chunk, sizeof chunk);
    }
    // Carried as the host holds them, well-formed or not.
    if (d->extraChunks != nullptr && d->extraChunksSize > 0)
        WriteSome(stream, d->extraChunks, static_cast<uint32_t>(d->extraChunksSize));
}

} // namespace

// Stream results are not examined: a failing stream shows through the image
// writer that follows.
uint32_t WriteKvbPrologue(const zelEncoder *record)
{
    const zelKvbDetails *details = record->kvbDetails;
    if (details == nullptr)
        return 0;
    const zelStream *stream = record->stream;

    // A container may start anywhere on the stream; its header is rewritten
    // where it began, while the image offset stays a stream position.
    const uint32_t start = Tell(stream);
    uint8_t header[kKvbHeaderSize];
    StoreHeader(header, details, 0);
    WriteSome(stream, header, sizeof header);
    WriteChunks(stream, details);

    const uint32_t imageOffset = Tell(stream);
    StoreHeader(header, details, imageOffset);
    SeekTo(stream, start);
    WriteSome(stream, header, sizeof header);
    SeekTo(stream, imageOffset);
    return 1;
}

} // namespace zel
