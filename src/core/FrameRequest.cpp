#include "FrameRequest.h"

#include <algorithm>

#include "Dimensions.h"

namespace zel {

namespace {

// The row bytes of the padded layout a screen is drawn in (8, 24 or 32 bits).
uint64_t ScreenStride(uint32_t width, uint32_t bitsPerPixel)
{
    return (uint64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// A screen request with pixels draws at the depth its stride names and may
// touch every byte of `height` rows of that stride; stride 0 only moves on.
bool ScreenRequestFits(const ImageFacts &facts, const zelImageFrame &frame)
{
    if (frame.pixels == nullptr)
        return frame.stride == 8;
    if (frame.stride < 0)
        return false;
    if (frame.stride == 0)
        return true;
    const uint32_t depth = 8u * (static_cast<uint32_t>(frame.stride) / facts.width);
    uint64_t rowBytes = static_cast<uint64_t>(frame.stride);
    if (depth == 8 || depth == 24 || depth == 32)
        rowBytes = std::max(rowBytes, ScreenStride(facts.width, depth));
    return frame.bufferSize >= rowBytes * facts.height;
}

// Bytes one row takes: the width rounded up to whole pixel groups, as far
// as the stride has room.
uint64_t RowBytes(const ImageFacts &facts, int32_t stride)
{
    if (facts.rowPixelGroup <= 1)
        return (uint64_t{facts.width} * facts.bitsPerPixel + 7) / 8;
    const uint64_t group = facts.rowPixelGroup;
    const uint64_t pixels = (uint64_t{facts.width} + group - 1) / group * group;
    const uint64_t room = static_cast<uint64_t>(stride) * 8 / facts.bitsPerPixel;
    return (std::min(pixels, std::max<uint64_t>(room, facts.width)) * facts.bitsPerPixel + 7) / 8;
}

} // namespace

bool SameLayout(const ImageFacts &a, const ImageFacts &b)
{
    return a.type == b.type && a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.writes == b.writes && a.rowPixelGroup == b.rowPixelGroup;
}

bool RequestFits(const ImageFacts &facts, const zelImageFrame &frame)
{
    if (facts.width == 0 || facts.height == 0 || facts.bitsPerPixel == 0)
        return false;
    if (facts.writes == FrameWrites::Screen)
        return ScreenRequestFits(facts, frame);
    if (frame.pixels == nullptr)
        return false;
    if (facts.writes == FrameWrites::CanvasBlock)
        return frame.bufferSize == 0 || uint64_t{facts.width} * facts.height * 4 <= frame.bufferSize;
    if (!StrideHoldsRow(frame.stride, facts.width, facts.bitsPerPixel))
        return false;
    const uint64_t rowBytes = RowBytes(facts, frame.stride);
    switch (facts.writes) {
    case FrameWrites::Rows:
        return frame.bufferSize == 0 || RowsFitBuffer(frame.stride, facts.height, rowBytes, frame.bufferSize);
    case FrameWrites::RowsWithinBuffer:
        return RowsFitBuffer(frame.stride, facts.height, rowBytes, frame.bufferSize);
    case FrameWrites::RowsBoundedPerPixel:
    case FrameWrites::CanvasBlock:
    case FrameWrites::Screen:
        break;
    }
    return true;
}

} // namespace zel
