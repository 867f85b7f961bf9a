#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// Left, top, right, bottom; right and bottom are exclusive.
struct CanvasRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

enum class BlitMode { Copy, Over };

// An owned pixel block of width x height x bytesPerPixel, rows back to back.
class PixelCanvas {
public:
    PixelCanvas() = default;
    ~PixelCanvas() { Release(); }
    PixelCanvas(const PixelCanvas &) = delete;
    PixelCanvas &operator=(const PixelCanvas &) = delete;

    // Keeps the content when the size is unchanged; otherwise a new zeroed block.
    bool Resize(uint32_t width, uint32_t height, uint8_t bytesPerPixel);
    // Frees the block; the size is kept.
    void Release();
    size_t ByteSize() const;
    bool Fill(CanvasRect rect, uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue);
    bool Fill(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    uint8_t *Pixels() { return pixels_; }
    const uint8_t *Pixels() const { return pixels_; }

private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint8_t bytesPerPixel_ = 0;
    uint8_t *pixels_ = nullptr;

    friend bool Blit(PixelCanvas &destination, const PixelCanvas &source, CanvasRect rect,
                     BlitMode mode);
};

// Places `source` with its top-left corner at the rectangle's, clipped to the
// rectangle and the destination.
bool Blit(PixelCanvas &destination, const PixelCanvas &source, CanvasRect rect, BlitMode mode);
bool Blit(PixelCanvas &destination, const PixelCanvas &source, BlitMode mode);

} // namespace zel
