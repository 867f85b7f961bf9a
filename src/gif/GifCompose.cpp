#include <algorithm>
#include <cstring>

#include "core/Dimensions.h"
#include "gif/GifDecoder.h"

namespace zel {

namespace {

bool IsDrawableDepth(uint32_t depth)
{
    return depth == 8 || depth == 24 || depth == 32;
}

// The palette entries an 8-bit drawing may write; none without a palette.
uint32_t PaletteCapacity(const GifFrameRequest &request)
{
    return request.palette != nullptr ? request.paletteCount : 0;
}

} // namespace

// The front end has held the request to the logical screen of the header.
bool GifDecoder::ReadImageFrame(zelDecoder *, zelImageFrame *frame)
{
    if (IsBadDimension(static_cast<int32_t>(screenWidth), static_cast<int32_t>(screenHeight)))
        return false;
    if (frame->pixels == nullptr && frame->stride != 8)
        return false;
    // The depth follows the stride against the header's screen width, not
    // the record's, which the host may have changed.
    const uint32_t depth = 8u * (static_cast<uint32_t>(frame->stride) / screenWidth);
    if (!AllocateLineBuffer())
        return false;
    // The previous buffer handed back with other geometry or another palette:
    // what it promised before no longer holds, so none of it is read.
    if (frame->pixels == output.pixels &&
        (depth != output.bitsPerPixel || static_cast<uint32_t>(frame->stride) != output.stride ||
         frame->bufferSize < output.size ||
         (IsIndexed(output) &&
          (frame->palette != output.palette || frame->paletteCapacity < output.paletteCount))))
        output.pixels = nullptr;

    GifFrameRequest request;
    // Null pixels are a query, a stride of 0 moves on without drawing.
    request.kind = frame->pixels == nullptr ? RequestKind::Query
                   : frame->stride == 0     ? RequestKind::Skip
                                            : RequestKind::Draw;
    request.pixels = frame->pixels;
    request.size = frame->bufferSize;
    request.stride = frame->stride;
    request.palette = frame->palette;
    request.paletteCount = frame->paletteCapacity;
    request.bitsPerPixel = depth;
    bool ok = SeekFrame(activeFrame, request);
    // The host keeps only the buffer of this request valid for the next one:
    // a query has none, and a drawing that left the view on an older buffer
    // drops it.
    if (output.pixels != frame->pixels)
        output.pixels = nullptr;

    frame->delay = request.delay;
    frame->alphaKind = pass.transparencyEnabled && pass.alphaSeen && request.bitsPerPixel != 24 ? 1 : 0;
    frame->x = request.x;
    frame->y = request.y;
    frame->width = request.width;
    frame->height = request.height;
    frame->stride = request.stride;
    frame->palette = request.palette;
    frame->paletteCapacity = request.paletteCount;
    frame->transparentColor = request.transparentColor;
    facts.frameCount = learned.frameCount;
    facts.loopCount = learned.loopCount;
    return ok;
}

uint32_t GifDecoder::ColorMapSize() const
{
    const ColorMapObject *map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    if (map == nullptr || map->ColorCount < 1 || map->ColorCount > 256)
        return 256;
    return static_cast<uint32_t>(map->ColorCount);
}

void GifDecoder::QueryFrameFormat(GifFrameRequest &request)
{
    if (activeFrame == 0) {
        request.width = static_cast<uint32_t>(gif->SWidth);
        request.height = static_cast<uint32_t>(gif->SHeight);
    }
    request.paletteCount = ColorMapSize();
    uint32_t depth = 24;
    if (activeFrame == 0)
        depth = 8;
    else if (pass.disposal == 0 && gif->Image.ColorMap == nullptr && pass.canvas.bitsPerPixel == 8)
        depth = 8;
    else if (pass.transparencyEnabled || (pass.canvas.pixels != nullptr && pass.canvas.bitsPerPixel == 32) ||
             (output.pixels != nullptr && output.bitsPerPixel == 32))
        depth = 32;
    request.stride = static_cast<int32_t>(depth * request.width / 8);
}

void GifDecoder::PointOutputAt(const GifFrameRequest &request)
{
    uint32_t depth = request.bitsPerPixel;
    output.pixels = request.pixels;
    output.width = static_cast<uint32_t>(gif->SWidth);
    output.height = static_cast<uint32_t>(gif->SHeight);
    output.bitsPerPixel = static_cast<uint16_t>(depth);
    output.stride = BitmapStride(output.width, depth);
    output.size = output.stride * output.height;
    if (depth == 8 && PaletteCapacity(request) != 0) {
        output.palette = request.palette;
        output.paletteCount = PaletteCapacity(request) < kMaxPaletteEntries ? PaletteCapacity(request)
                                                                             : kMaxPaletteEntries;
    } else {
        output.palette = nullptr;
        output.paletteCount = 0;
    }
}

bool GifDecoder::DrawFrame(GifFrameRequest &request)
{
    uint32_t depth = request.bitsPerPixel;
    const bool mirrored = pass.canvasMirrorsOutput && output.pixels == request.pixels;
    pass.canvasMirrorsOutput = 0;
    pass.outputIsCanvas = 0;
    if (IsDrawableDepth(depth) && pass.canvas.pixels != nullptr && depth >= pass.canvas.bitsPerPixel) {
        // The frame goes on top of what the earlier frames left. A canvas of
        // the output's own layout overwrites every byte a clear would set.
        PointOutputAt(request);
        const bool covers = CoversBitmap(pass.canvas, output);
        if (covers && mirrored) {
            // The buffer still holds the frame before: only what its
            // disposal changed on the canvas is copied back.
            const ScreenRect &r = pass.disposed;
            CopyRect(output, pass.canvas, r.x, r.y, r.width, r.height);
        } else {
            if (!covers)
                ClearBitmap(output);
            CopyBitmap(output, pass.canvas);
        }
        pass.outputIsCanvas = covers ? 1 : 0;
        // After a rewind the copy for restore-previous is kept only if some
        // frame has used it, or the frame now drawn is about to.
        if (learned.rewound && !learned.previousUsed && pass.disposal != 3) {
            ReleaseBitmap(pass.previous);
        } else {
            if (pass.previous.pixels == nullptr || pass.previous.bitsPerPixel < pass.canvas.bitsPerPixel) {
                ReleaseBitmap(pass.previous);
                CreateBitmap(pass.previous, pass.canvas.width, pass.canvas.height, pass.canvas.bitsPerPixel,
                             pass.canvas.paletteCount);
                pass.previousLag = PreviousLag::Whole;
            }
            if (pass.previousLag == PreviousLag::Rectangle) {
                const ScreenRect &r = pass.previousLagRect;
                CopyRect(pass.previous, pass.canvas, r.x, r.y, r.width, r.height);
            } else if (pass.previousLag == PreviousLag::Whole) {
                CopyBitmap(pass.previous, pass.canvas);
            }
            pass.previousLag = pass.previous.pixels != nullptr ? PreviousLag::None : PreviousLag::Whole;
        }
    } else {
        // Without a canvas at this depth the frame is drawn alone.
        uint8_t fill = 0;
        if (depth == 8 && pass.transparencyEnabled && pass.transparentIndex > 0 &&
            static_cast<uint32_t>(pass.transparentIndex) < ColorMapSize())
            fill = static_cast<uint8_t>(pass.transparentIndex);
        std::memset(request.pixels, fill, request.size);
    }
    switch (depth) {
    case 32:
        return DrawLines32(request);
    case 24:
        return DrawLines24(request);
    case 8:
        return DrawLines8(request);
    default:
        return false;
    }
}

template <typename DrawRow> bool GifDecoder::DrawRows(const GifFrameRequest &request, DrawRow drawRow)
{
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    const GifImageDesc &image = gif->Image;
    if (image.Width <= 0 || image.Height <= 0)
        return SkipImageData();
    uint8_t *line = lineBuffer + image.Left;
    uint8_t *top = request.pixels + static_cast<size_t>(image.Top) * static_cast<size_t>(request.stride);
    // Lines the count pass kept stand in for decompressing them again; the
    // image's data is then passed over as it is stored.
    // Every row in the order the image stores them, each from nextLine
    // (null: the image data ended early).
    auto drawRows = [&](auto nextLine) {
        int passes = image.Interlace ? 4 : 1;
        for (int p = 0; p < passes; ++p) {
            int start = image.Interlace ? kPassStart[p] : 0;
            int step = image.Interlace ? kPassStep[p] : 1;
            for (int row = start; row < image.Height; row += step) {
                const uint8_t *source = nextLine();
                if (source == nullptr)
                    return false;
                drawRow(top + static_cast<size_t>(row) * static_cast<size_t>(request.stride), source);
            }
        }
        return true;
    };
    const uint32_t ordinal = pass.images - 1;
    const uint8_t *kept = learned.lines.Find(ordinal, image);
    if (kept == nullptr) {
        return drawRows([this, line, &image]() -> const uint8_t * {
            return DGifGetLine(gif, line, image.Width) == GIF_ERROR ? nullptr : line;
        });
    }
    drawRows([&kept, &image] {
        const uint8_t *source = kept;
        kept += image.Width;
        return source;
    });
    learned.lines.Release(ordinal);
    return SkipImageData();
}

bool GifDecoder::DrawLines8(GifFrameRequest &request)
{
    const ColorMapObject *local = gif->Image.ColorMap;
    uint32_t capacity = PaletteCapacity(request);
    if (local != nullptr) {
        uint32_t count = static_cast<uint32_t>(local->ColorCount) < capacity
                             ? static_cast<uint32_t>(local->ColorCount)
                             : capacity;
        for (uint32_t i = 0; i < count; ++i)
            request.palette[i] = OpaqueColor(local->Colors[i]);
    } else {
        uint32_t count = capacity < kMaxPaletteEntries ? capacity : kMaxPaletteEntries;
        std::copy_n(globalPalette, count, request.palette);
    }
    int64_t index = pass.transparentIndex;
    if (index < static_cast<int64_t>(request.paletteCount))
        pass.alphaSeen = 1;
    if (pass.transparencyEnabled && index >= 0 && index < static_cast<int64_t>(capacity))
        request.palette[index] = 0;
    if (pass.transparencyEnabled && index >= 1 && index < static_cast<int64_t>(capacity)) {
        request.transparentColor = request.palette[index];
        output.keyColor = static_cast<uint32_t>(index);
    }

    const int key = pass.transparencyEnabled ? pass.transparentIndex : -1;
    const uint32_t left = static_cast<uint32_t>(gif->Image.Left);
    const uint32_t width = static_cast<uint32_t>(gif->Image.Width);
    // Captured by value: the pixel stores cannot alias them, so they stay in
    // registers through the row.
    bool complete = DrawRows(request, [key, left, width](uint8_t *row, const uint8_t *line) {
        uint8_t *out = row + left;
        for (uint32_t i = 0; i < width; ++i) {
            if (line[i] != key)
                out[i] = line[i];
        }
    });
    // A damaged 8-bit image ends the animation.
    if (!complete)
        return false;
    PointOutputAt(request);
    output.keyMode = pass.transparencyEnabled ? KeyIndex : KeyNone;
    return true;
}

// All 256 entries of `colors`: the image's colours (its local map, entries
// past it 0, or the global palette) with the transparent index cleared;
// returns how many entries the map has.
uint32_t GifDecoder::ImageColors(uint32_t colors[kMaxPaletteEntries])
{
    const ColorMapObject *local = gif->Image.ColorMap;
    uint32_t count = kMaxPaletteEntries;
    if (local != nullptr) {
        count = local->ColorCount < 256 ? static_cast<uint32_t>(local->ColorCount) : kMaxPaletteEntries;
        for (uint32_t i = 0; i < count; ++i)
            colors[i] = OpaqueColor(local->Colors[i]);
        std::fill(colors + count, colors + kMaxPaletteEntries, 0u);
    } else {
        std::memcpy(colors, globalPalette, kMaxPaletteEntries * sizeof *colors);
    }
    pass.alphaSeen = 1;
    if (pass.transparencyEnabled && pass.transparentIndex >= 0 && pass.transparentIndex <= 255)
        colors[pass.transparentIndex] = 0;
    return count;
}

// Draws the image's lines as colours of kBytes bytes (B, G, R and for 32 bits
// A); pixels with the transparent index keep what the buffer holds. False when
// the image data ended early.
template <uint32_t kBytes>
bool GifDecoder::DrawColorLines(GifFrameRequest &request, const uint32_t *colors)
{
    const int key = pass.transparencyEnabled ? pass.transparentIndex : -1;
    const uint32_t left = static_cast<uint32_t>(gif->Image.Left);
    const uint32_t width = static_cast<uint32_t>(gif->Image.Width);
    return DrawRows(request, [key, left, width, colors](uint8_t *row, const uint8_t *line) {
        uint8_t *out = row + static_cast<size_t>(left) * kBytes;
        for (uint32_t i = 0; i < width; ++i, out += kBytes) {
            if (line[i] == key)
                continue;
            const uint32_t c = colors[line[i]];
            out[0] = static_cast<uint8_t>(c);
            out[1] = static_cast<uint8_t>(c >> 8);
            out[2] = static_cast<uint8_t>(c >> 16);
            if constexpr (kBytes == 4)
                out[3] = static_cast<uint8_t>(c >> 24);
        }
    });
}

bool GifDecoder::DrawLines24(GifFrameRequest &request)
{
    uint32_t colors[kMaxPaletteEntries];
    const uint32_t count = ImageColors(colors);
    // A damaged 24-bit image keeps what was drawn; the next record decides.
    if (!DrawColorLines<3>(request, colors))
        return true;
    PointOutputAt(request);
    output.keyMode = pass.transparencyEnabled ? KeyColor : KeyNone;
    if (pass.transparencyEnabled && pass.transparentIndex >= 0 &&
        static_cast<uint32_t>(pass.transparentIndex) < count) {
        request.transparentColor = colors[pass.transparentIndex] & 0xFFFFFFu;
        output.keyColor = request.transparentColor;
    }
    return true;
}

bool GifDecoder::DrawLines32(GifFrameRequest &request)
{
    uint32_t colors[kMaxPaletteEntries];
    ImageColors(colors);
    // A damaged 32-bit image keeps what was drawn; the next record decides.
    if (!DrawColorLines<4>(request, colors))
        return true;
    PointOutputAt(request);
    output.keyMode = KeyColor;
    output.keyColor = 0;
    request.transparentColor = 0;
    return true;
}

bool GifDecoder::DisposeFrame()
{
    if (gif == nullptr || output.pixels == nullptr || gif->SHeight <= 0)
        return false;
    if (pass.canvas.pixels == nullptr || pass.canvas.bitsPerPixel < output.bitsPerPixel) {
        ReleaseBitmap(pass.canvas);
        if (!CreateBitmap(pass.canvas, static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight),
                          output.bitsPerPixel, output.paletteCount)) {
            Reset();
            return false;
        }
        if (pass.canvas.palette != nullptr)
            std::memset(pass.canvas.palette, 0, static_cast<size_t>(pass.canvas.paletteCount) * 4);
        std::memset(pass.canvas.pixels, 0, pass.canvas.size);
        pass.outputIsCanvas = 0;
    }
    const GifImageDesc &image = gif->Image;
    const ScreenRect drawn{static_cast<uint32_t>(image.Left), static_cast<uint32_t>(image.Top),
                           static_cast<uint32_t>(std::max(image.Width, 0)),
                           static_cast<uint32_t>(std::max(image.Height, 0))};
    // The image is all the drawing changed on a buffer that held the canvas.
    const bool incremental = pass.outputIsCanvas && CoversBitmap(output, pass.canvas);
    if (incremental)
        CopyRect(pass.canvas, output, drawn.x, drawn.y, drawn.width, drawn.height);
    else
        CopyBitmap(pass.canvas, output);
    pass.outputIsCanvas = 0;
    pass.canvasMirrorsOutput = CoversBitmap(output, pass.canvas) ? 1 : 0;
    pass.disposed = drawn;
    if (incremental && pass.previousLag == PreviousLag::None) {
        pass.previousLag = PreviousLag::Rectangle;
        pass.previousLagRect = drawn;
    } else {
        pass.previousLag = PreviousLag::Whole;
    }
    if (image.Width <= 0 || image.Height <= 0)
        return false;
    auto x = drawn.x;
    auto y = drawn.y;
    auto w = drawn.width;
    auto h = drawn.height;
    switch (pass.disposal) {
    case 2: // restore to background: transparent, or the canvas's key
        ClearRect(pass.canvas, x, y, w, h);
        pass.alphaSeen = 1;
        break;
    case 3: // restore to previous; nothing to restore before the first canvas
        learned.previousUsed = 1;
        CopyRect(pass.canvas, pass.previous, x, y, w, h);
        break;
    case 4: // restore to the snapshot of frame 0
        learned.firstFrameUsed = 1;
        CopyRect(pass.canvas, learned.firstFrame, x, y, w, h);
        break;
    default:
        break;
    }
    return true;
}

void GifDecoder::SnapshotFirstFrame()
{
    // After a rewind the snapshot is kept only if some frame has used it.
    if (learned.rewound && !learned.firstFrameUsed) {
        ReleaseBitmap(learned.firstFrame);
        return;
    }
    if (learned.firstFrame.pixels != nullptr)
        return;
    // The host keeps the previous pixels for this request, but may have
    // reused its palette array: the colours come from the canvas, copied
    // from that palette while its request was running.
    FrameBitmap source = output;
    if (IsIndexed(output)) {
        if (!IsIndexed(pass.canvas))
            return;
        source.palette = pass.canvas.palette;
        source.paletteCount = pass.canvas.paletteCount;
    }
    if (CreateBitmap(learned.firstFrame, source.width, source.height, source.bitsPerPixel, source.paletteCount))
        CopyBitmap(learned.firstFrame, source);
}

} // namespace zel
