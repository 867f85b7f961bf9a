/*
 * Owns zeroed pixel blocks and fills or composites rectangles in them, with the size and bytes per
 * pixel set by Resize. That call has to succeed before a Fill or Blit, since both return false
 * while there is no block. Rectangles are first clamped to the target, so the row loops need no
 * bounds tests of their own, and a rectangle with nothing left counts as success. The blend works
 * on four-byte pixels with alpha in the last byte.
 */
#include "PixelCanvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/Dimensions.h"

namespace zel {

namespace {

// Clamps `rect` to a canvas; false when nothing of it is left.
bool Clamp(CanvasRect &rect, uint32_t width, uint32_t height)
{
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    // Widened because comparing a negative int32_t with a uint32_t would turn -1 into 4294967295
    // and stretch the rectangle to the full width.
    if (static_cast<int64_t>(rect.right) > width)
        rect.right = static_cast<int32_t>(width);
    if (static_cast<int64_t>(rect.bottom) > height)
        rect.bottom = static_cast<int32_t>(height);
    return rect.left < rect.right && rect.top < rect.bottom;
}

// The PNG standard's OVER of straight-alpha samples, rounded to nearest.
inline void BlendOver(uint8_t *d, const uint8_t *s)
{
    uint32_t a = s[3];
    if (a == 0)
        return;
    if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
        return;
    }
    // Over an opaque pixel the result is opaque and the weights' sum is
    // constant: the same rounding, with no division by a variable.
    if (d[3] == 255) {
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
        return;
    }
    // Two half-transparent pixels, both alpha 128, give weights 32640 and 16256 and a total of
    // 48896. Source 255 over destination 0 then yields 170, and the result alpha is 192.
    uint32_t srcWeight = a * 255;
    uint32_t dstWeight = d[3] * (255 - a);
    uint32_t total = srcWeight + dstWeight; // result alpha x 255, never 0 here
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>((s[c] * srcWeight + d[c] * dstWeight + total / 2) / total);
    d[3] = static_cast<uint8_t>((total + 127) / 255);
}

} // namespace

bool PixelCanvas::Resize(uint32_t width, uint32_t height, uint8_t bytesPerPixel)
{
    if (pixels_ != nullptr && width == width_ && height == height_ &&
        bytesPerPixel == bytesPerPixel_)
        return true;
    // The old block goes before the new one is requested, so a failed allocation loses the old
    // content too. The null pointer then makes a later call with the same size try again.
    Release();
    width_ = width;
    height_ = height;
    bytesPerPixel_ = bytesPerPixel;
    size_t bytes = ByteSize();
    if (bytes != 0)
        pixels_ = static_cast<uint8_t *>(std::calloc(bytes, 1));
    return pixels_ != nullptr;
}

void PixelCanvas::Release()
{
    std::free(pixels_);
    // The null pointer is the only sign of a released canvas, because ByteSize still reports the
    // kept size.
    pixels_ = nullptr;
}

size_t PixelCanvas::ByteSize() const
{
    return ImageBytes(width_, height_, bytesPerPixel_);
}

bool PixelCanvas::Fill(CanvasRect rect, uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue)
{
    if (pixels_ == nullptr)
        return false;
    if (!Clamp(rect, width_, height_))
        return true;
    // Bytes are stored blue, green, red, alpha, the reverse of the parameter order.
    const uint8_t pixel[4] = {blue, green, red, alpha};
    const size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
    const size_t spanBytes = static_cast<size_t>(rect.right - rect.left) * bytesPerPixel_;
    // Transparent black, the decoder's only fill, is a plain memset per row.
    const bool uniform = alpha == red && red == green && green == blue;
    uint32_t value;
    std::memcpy(&value, pixel, 4);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        uint8_t *p = pixels_ + y * rowBytes + static_cast<size_t>(rect.left) * bytesPerPixel_;
        if (uniform) {
            std::memset(p, blue, spanBytes);
        } else if (bytesPerPixel_ == 4) {
            for (size_t x = 0; x < spanBytes; x += 4)
                std::memcpy(p + x, &value, 4);
        } else {
            for (size_t x = 0; x < spanBytes; x += bytesPerPixel_)
                std::memcpy(p + x, pixel, std::min<size_t>(bytesPerPixel_, 4));
        }
    }
    return true;
}

bool PixelCanvas::Fill(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue)
{
    CanvasRect whole = {0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
    return Fill(whole, alpha, red, green, blue);
}

bool Blit(PixelCanvas &destination, const PixelCanvas &source, CanvasRect rect, BlitMode mode)
{
    // Pixels are copied without conversion, so both canvases must have the same bytes per pixel.
    if (destination.bytesPerPixel_ != source.bytesPerPixel_ || destination.pixels_ == nullptr ||
        source.pixels_ == nullptr)
        return false;
    if (!Clamp(rect, destination.width_, destination.height_))
        return true;
    // Never more than the source holds.
    int64_t rows = std::min<int64_t>(rect.bottom - rect.top, source.height_);
    int64_t columns = std::min<int64_t>(rect.right - rect.left, source.width_);
    size_t bpp = destination.bytesPerPixel_;
    size_t dstRow = static_cast<size_t>(destination.width_) * bpp;
    size_t srcRow = static_cast<size_t>(source.width_) * bpp;
    const uint8_t *s = source.pixels_;
    uint8_t *d = destination.pixels_ + static_cast<size_t>(rect.top) * dstRow +
                 static_cast<size_t>(rect.left) * bpp;
    size_t spanBytes = static_cast<size_t>(columns) * bpp;
    for (int64_t r = 0; r < rows; ++r, s += srcRow, d += dstRow) {
        // Without four bytes per pixel there is no alpha byte to blend by, so Over falls back to a
        // copy. The memcpy requires that source and destination be different canvases.
        if (mode == BlitMode::Copy || bpp != 4) {
            std::memcpy(d, s, spanBytes);
            continue;
        }
        for (int64_t c = 0; c < columns; ++c)
            BlendOver(d + c * 4, s + c * 4);
    }
    return true;
}

bool Blit(PixelCanvas &destination, const PixelCanvas &source, BlitMode mode)
{
    // The rectangle spans the destination; a smaller source covers only its top-left part and the
    // rest keeps its pixels.
    CanvasRect whole = {0, 0, static_cast<int32_t>(destination.Width()),
                        static_cast<int32_t>(destination.Height())};
    return Blit(destination, source, whole, mode);
}

} // namespace zel
