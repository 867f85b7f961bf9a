#include "KvbChunks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "KvbFormat.h"
#include "core/Stream.h"

namespace zel {

namespace {

// A tag is one of the known five only when all four bytes match.
bool TagIs(const uint8_t *tag, const uint8_t (&expected)[4])
{
    return std::memcmp(tag, expected, sizeof expected) == 0;
}

// Replaces the rectangles with the `count` entries of a UV chunk.
bool TakeRects(const uint8_t *chunk, uint16_t count, zelKvbDetails *details)
{
    auto *rects = static_cast<zelKvbRect *>(std::calloc(count, sizeof(zelKvbRect)));
    if (rects == nullptr)
        return false;
    const uint8_t *entry = chunk + kKvbUvHeadSize;
    for (uint32_t i = 0; i < count; ++i, entry += kKvbUvRectSize)
        rects[i] = {LoadLe16(entry), LoadLe16(entry + 2), LoadLe16(entry + 4), LoadLe16(entry + 6)};
    std::free(details->uvRects);
    details->uvRects = rects;
    details->uvCount = count;
    return true;
}

// Appends a whole chunk to the extra chunks. Their total never exceeds the
// chunk area, so the i32 size cannot overflow.
bool AppendExtraChunk(const uint8_t *chunk, uint32_t length, zelKvbDetails *details)
{
    const size_t held = static_cast<size_t>(details->extraChunksSize);
    auto *grown = static_cast<uint8_t *>(std::realloc(details->extraChunks, held + length));
    if (grown == nullptr)
        return false;
    std::memcpy(grown + held, chunk, length);
    details->extraChunks = grown;
    details->extraChunksSize = static_cast<int32_t>(held + length);
    return true;
}

} // namespace

bool KvbChunkAreaSize(uint32_t imageOffset, uint32_t headerEnd, uint32_t *size)
{
    *size = 0;
    if (imageOffset == 0)
        return true;
    if (imageOffset < headerEnd || imageOffset - headerEnd > kKvbMaxChunkAreaSize)
        return false;
    *size = imageOffset - headerEnd;
    return true;
}

bool ReadKvbChunks(const uint8_t *area, uint32_t size, zelKvbDetails *details)
{
    // Positions are 64-bit so that p + length cannot wrap, whatever the file declares.
    const uint64_t end = size;
    uint64_t p = 0;
    while (p + kKvbChunkHeadSize <= end) {
        const uint8_t *chunk = area + p;
        const uint32_t length = LoadLe32(chunk + 4);
        if (length < kKvbChunkHeadSize || length > end)
            break;
        const bool fits = p + length <= end;

        if (TagIs(chunk, kKvbTagNine)) {
            if (length == kKvbNineSize && fits) {
                details->insetLeft = LoadLe16(chunk + 8);
                details->insetTop = LoadLe16(chunk + 10);
                details->insetRight = LoadLe16(chunk + 12);
                details->insetBottom = LoadLe16(chunk + 14);
            }
        } else if (TagIs(chunk, kKvbTagKey)) {
            if (length == kKvbKeySize && fits)
                details->colorKey = LoadLe32(chunk + 8);
        } else if (TagIs(chunk, kKvbTagClrz)) {
            if (length == kKvbClrzSize && fits)
                details->clrz = chunk[8];
        } else if (TagIs(chunk, kKvbTagUv)) {
            if (fits && length >= kKvbUvHeadSize) {
                const uint16_t count = LoadLe16(chunk + 8);
                if (count != 0 && length == kKvbUvHeadSize + kKvbUvRectSize * count &&
                    !TakeRects(chunk, count, details))
                    return false;
            }
        } else if (TagIs(chunk, kKvbTagAc)) {
            // A chunk too short for its value still gives the two bytes at
            // offset 8, which belong to what follows; never bytes past the area.
            if (p + 10 <= end) {
                const uint16_t value = LoadLe16(chunk + 8);
                if (value != 0)
                    details->animationValue = std::max(value, kKvbMinAnimationValue);
            }
        } else {
            if (!fits)
                break;
            if (!AppendExtraChunk(chunk, length, details))
                return false;
        }
        p += length;
    }
    return true;
}

void NormaliseKvbDetails(zelKvbDetails *details, int32_t width, int32_t height)
{
    const auto within = [](int32_t value, int32_t limit) { return value >= 0 && value <= limit; };

    if (!within(details->insetLeft, width))
        details->insetLeft = 0;
    if (!within(details->insetRight, width))
        details->insetRight = 0;
    if (!within(details->insetTop, height))
        details->insetTop = 0;
    if (!within(details->insetBottom, height))
        details->insetBottom = 0;
    // Each inset now lies in 0..32,767, so the sums cannot overflow.
    if (details->insetLeft + details->insetRight > width)
        details->insetRight = width - details->insetLeft;
    if (details->insetTop + details->insetBottom > height)
        details->insetBottom = height - details->insetTop;

    for (uint32_t i = 0; i < details->uvCount; ++i) {
        zelKvbRect &rect = details->uvRects[i];
        if (!within(rect.x1, width))
            rect.x1 = 0;
        if (!within(rect.x2, width))
            rect.x2 = width;
        if (!within(rect.y1, height))
            rect.y1 = 0;
        if (!within(rect.y2, height))
            rect.y2 = height;
    }
}

void ReleaseKvbChunkData(zelKvbDetails *details)
{
    std::free(details->uvRects);
    std::free(details->extraChunks);
    details->uvRects = nullptr;
    details->uvCount = 0;
    details->extraChunks = nullptr;
    details->extraChunksSize = 0;
}

} // namespace zel
