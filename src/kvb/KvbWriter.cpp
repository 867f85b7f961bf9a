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

// The prologue's writes, each of which must be taken whole, and how many
// bytes they have put on the stream. Without a stream nothing is written and
// only the bytes are counted, so that the chunks are measured by the code
// that writes them.
struct PrologueOutput {
    const zelStream *stream;
    uint64_t written;

    bool Put(const void *data, uint32_t count)
    {
        if (stream != nullptr && !WriteAll(stream, data, count))
            return false;
        written += count;
        return true;
    }
};

// Each chunk goes out in one write; false as soon as one is not taken whole.
bool WriteChunks(PrologueOutput *out, const zelKvbDetails *d)
{
    if (d->insetLeft != 0 || d->insetTop != 0 || d->insetRight != 0 || d->insetBottom != 0) {
        uint8_t chunk[kKvbNineSize];
        StoreChunkHead(chunk, kKvbTagNine, kKvbNineSize);
        StoreLe16(chunk + 8, Low16(d->insetLeft));
        StoreLe16(chunk + 10, Low16(d->insetTop));
        StoreLe16(chunk + 12, Low16(d->insetRight));
        StoreLe16(chunk + 14, Low16(d->insetBottom));
        if (!out->Put(chunk, sizeof chunk))
            return false;
    }
    if (d->colorKey != 0) {
        uint8_t chunk[kKvbKeySize];
        StoreChunkHead(chunk, kKvbTagKey, kKvbKeySize);
        StoreLe32(chunk + 8, d->colorKey);
        if (!out->Put(chunk, sizeof chunk))
            return false;
    }
    if (d->uvCount != 0 && d->uvRects != nullptr) {
        uint8_t head[kKvbUvHeadSize];
        StoreChunkHead(head, kKvbTagUv, kKvbUvHeadSize + kKvbUvRectSize * d->uvCount);
        StoreLe16(head + 8, d->uvCount);
        StoreLe16(head + 10, 0);
        if (!out->Put(head, sizeof head))
            return false;
        for (uint32_t i = 0; i < d->uvCount; ++i) {
            const zelKvbRect &rect = d->uvRects[i];
            uint8_t entry[kKvbUvRectSize];
            StoreLe16(entry, Low16(rect.x1));
            StoreLe16(entry + 2, Low16(rect.y1));
            StoreLe16(entry + 4, Low16(rect.x2));
            StoreLe16(entry + 6, Low16(rect.y2));
            if (!out->Put(entry, sizeof entry))
                return false;
        }
    }
    if (d->animationValue != 0) {
        // Written as held; readers raise small values.
        uint8_t chunk[kKvbAcSize] = {};
        StoreChunkHead(chunk, kKvbTagAc, kKvbAcSize);
        StoreLe16(chunk + 8, d->animationValue);
        if (!out->Put(chunk, sizeof chunk))
            return false;
    }
    if (d->clrz != 0) {
        uint8_t chunk[kKvbClrzSize];
        StoreChunkHead(chunk, kKvbTagClrz, kKvbClrzSize);
        StoreLe32(chunk + 8, d->clrz);
        if (!out->Put(chunk, sizeof chunk))
            return false;
    }
    // Carried as the host holds them, well-formed or not.
    if (d->extraChunks != nullptr && d->extraChunksSize > 0)
        return out->Put(d->extraChunks, static_cast<uint32_t>(d->extraChunksSize));
    return true;
}

// The host's seek answers nothing the library can read, so a seek counts as
// done only when the position it asked for is where the stream now stands.
} // namespace

bool WriteKvbPrologue(const zelEncoder *record, uint32_t *imageOffset)
{
    const zelKvbDetails *details = record->kvbDetails;
    if (details == nullptr)
        return false;
    const zelStream *stream = record->stream;

    // A container whose chunk area its readers refuse is a failure, found
    // before the first byte goes out.
    PrologueOutput measure = {nullptr, 0};
    WriteChunks(&measure, details);
    if (measure.written > kKvbMaxChunkAreaSize)
        return false;

    // A container may start anywhere on the stream; its header is rewritten
    // where it began, while the image offset stays a stream position.
    const uint32_t start = Tell(stream);
    uint8_t header[kKvbHeaderSize];
    StoreHeader(header, details, 0);
    PrologueOutput out = {stream, 0};
    if (!out.Put(header, sizeof header) || !WriteChunks(&out, details))
        return false;

    // Everything was taken whole, so a tell that disagrees with the bytes
    // written is a failing one.
    const uint32_t end = Tell(stream);
    if (uint64_t{start} + out.written != end)
        return false;
    StoreHeader(header, details, end);
    if (!SeekToAndConfirm(stream, start) || !WriteAll(stream, header, sizeof header) ||
        !SeekToAndConfirm(stream, end))
        return false;
    *imageOffset = end;
    return true;
}

} // namespace zel
