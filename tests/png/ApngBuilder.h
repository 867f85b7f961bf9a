/*
 * Assembles animated PNG files in memory from pixels the test chooses. Pixels become scanlines,
 * are deflated as one zlib stream, cut into pieces and wrapped in chunks appended to one buffer,
 * so the order of the calls is the order of the chunks in the file. The chunk calls return the
 * builder for chaining; Iend closes the file and has to come last. One sequence counter is shared
 * by fcTL and fdAT and advances as they are written.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "Bytes.h"
#include "PngChunks.h"

namespace zeltest {

// Pixels as 0xAARRGGBB, the value PixelAt reads back.
using Pixels = std::vector<uint32_t>;

inline Pixels Solid(uint32_t width, uint32_t height, uint32_t argb)
{
    return Pixels(static_cast<size_t>(width) * height, argb);
}

// Filtered RGBA scanlines, plain or in Adam7 passes.
inline std::vector<uint8_t> RgbaScanlines(uint32_t width, uint32_t height, const Pixels &pixels,
                                          bool interlaced = false)
{
    // First column, first row, column step and row step of the seven Adam7 passes.
    static const uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::vector<uint8_t> out;
    auto row = [&](uint32_t y, uint32_t x0, uint32_t dx) {
        // Filter type 0 leaves the row as it is; the samples follow as R, G, B, A, so 0x800000FF
        // becomes 00 00 FF 80.
        out.push_back(0);
        for (uint32_t x = x0; x < width; x += dx) {
            uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            out.insert(out.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                   static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        }
    };
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y)
            row(y, 0, 1);
        return out;
    }
    for (const auto &p : kPasses) {
        // A pass without pixels has no rows at all, not even filter bytes: a 1x1 image keeps the
        // first pass and skips the other six.
        if (p[0] >= width || p[1] >= height)
            continue;
        for (uint32_t y = p[1]; y < height; y += p[3])
            row(y, p[0], p[2]);
    }
    return out;
}

// The fields keep the order of fcTL after its sequence number, because the tests fill them by
// position; {1, 1} means one pixel at (0, 0) for 1/10 s.
struct FrameControl {
    uint32_t width;
    uint32_t height;
    uint32_t x = 0;
    uint32_t y = 0;
    uint16_t delayNum = 1;
    uint16_t delayDen = 10;
    uint8_t dispose = 0;
    uint8_t blend = 0;
};

// An animated PNG of colour type 6 written chunk by chunk; fcTL and fdAT
// take their sequence numbers in order unless told otherwise.
class ApngBuilder {
public:
    ApngBuilder(uint32_t width, uint32_t height, bool interlaced = false)
        : width_(width), height_(height), interlaced_(interlaced)
    {
        png.Ihdr(width, height, 8, 6, interlaced ? 1 : 0);
    }

    ApngBuilder &Actl(uint32_t frames, uint32_t plays = 0)
    {
        png.Chunk("acTL", Bytes().be32(frames).be32(plays));
        return *this;
    }

    ApngBuilder &Fctl(const FrameControl &c)
    {
        png.Chunk("fcTL", Bytes().be32(sequence++).be32(c.width).be32(c.height).be32(c.x).be32(c.y)
                              .be16(c.delayNum).be16(c.delayDen).u8(c.dispose).u8(c.blend));
        return *this;
    }

    // The default image, its data split over `pieces` IDAT chunks.
    ApngBuilder &Idat(const Pixels &pixels, size_t pieces = 1)
    {
        for (const auto &piece : Split(Compressed(width_, height_, pixels), pieces))
            png.Chunk("IDAT", piece);
        return *this;
    }

    ApngBuilder &Fdat(uint32_t width, uint32_t height, const Pixels &pixels, size_t pieces = 1)
    {
        // Each piece carries a sequence number of its own in front of its share of the zlib
        // stream.
        for (const auto &piece : Split(Compressed(width, height, pixels), pieces))
            png.Chunk("fdAT", Bytes().be32(sequence++).raw(piece));
        return *this;
    }

    // A frame after the default image: fcTL and its fdAT.
    ApngBuilder &Frame(const FrameControl &c, const Pixels &pixels, size_t pieces = 1)
    {
        return Fctl(c).Fdat(c.width, c.height, pixels, pieces);
    }

    // Leaves `sequence` alone, so a handmade fcTL or fdAT has to be counted by the caller.
    ApngBuilder &Chunk(const std::string &type, const std::vector<uint8_t> &data)
    {
        png.Chunk(type, data);
        return *this;
    }

    std::vector<uint8_t> Iend()
    {
        png.Iend();
        return png;
    }

    std::vector<uint8_t> Compressed(uint32_t width, uint32_t height, const Pixels &pixels) const
    {
        return PngChunks::Deflate(RgbaScanlines(width, height, pixels, interlaced_));
    }

    // Open to the tests, which alter written bytes or the next number to produce damaged files.
    PngChunks png;
    uint32_t sequence = 0;

private:
    static std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t> &data, size_t pieces)
    {
        std::vector<std::vector<uint8_t>> out;
        // Rounded up, so the last piece may be short and there may be fewer than asked for: 5
        // bytes in 4 pieces give 2, 2 and 1. `pieces` must not be 0.
        size_t step = (data.size() + pieces - 1) / pieces;
        for (size_t at = 0; at < data.size(); at += step)
            out.emplace_back(data.begin() + static_cast<long>(at),
                             data.begin() + static_cast<long>(std::min(data.size(), at + step)));
        return out;
    }

    uint32_t width_;
    uint32_t height_;
    bool interlaced_;
};

// 4x4: a red default image, then two 2x2 frames.
inline std::vector<uint8_t> ThreeFrameApng()
{
    ApngBuilder b(4, 4);
    b.Actl(3).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(Solid(4, 4, 0xFFFF0000));
    b.Frame({2, 2, 1, 1, 1, 10, 1, 0}, Solid(2, 2, 0xFF00FF00));
    b.Frame({2, 2, 2, 2, 1, 10, 0, 1}, Solid(2, 2, 0x800000FF));
    return b.Iend();
}

} // namespace zeltest
