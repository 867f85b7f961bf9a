#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// Interleaved 8-bit pixels, R, G, B (and A) in this order.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    Bytes pixels;
};

// A photo-like picture: smooth gradients of several scales, a woven texture
// in one band and fine grain; the same for the same seed.
Picture MakePhoto(uint32_t width, uint32_t height, uint32_t channels, uint64_t seed);

// The same picture reordered to B, G, R, A with A = 255 where it had none.
Bytes ToBgra(const Picture &picture);

struct Animation {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;
};

// The files the benchmark reads, made in code and cached under a folder.
struct Dataset {
    Bytes jpegLargeBaseline;    // 4000 x 3000, quality 90, 4:2:0
    Bytes jpegLargeProgressive; // the same, progressive
    Bytes jpegSmall;            // 1920 x 1080 baseline
    Bytes pngRgb;               // 3000 x 2000 RGB
    Bytes pngRgba;              // 2000 x 2000 RGBA
    Bytes pngPalette;           // 2000 x 1500, 8-bit palette with tRNS
    Bytes pngPaletteOpaque;     // the same picture, palette without tRNS
    Bytes pngGray;              // 2000 x 1500, 8-bit grey
    Bytes pngGrayAlpha;         // 2000 x 1500, 8-bit grey with alpha
    Bytes png16;                // 2000 x 1500 RGB, 16 bits per channel
    Bytes pngInterlaced;        // 2000 x 1500 RGB, Adam7
    Bytes pngQuantizeSource;    // 640 x 480 RGB
    Bytes gif;                  // animation below
    Bytes gifStill;             // its first frame alone, a one-image GIF
    Bytes apng;                 // the same animation
    Bytes bmp24;                // 4000 x 3000, 24-bit bottom-up
    Bytes bmpRle8;              // 2000 x 1500, RLE8 bottom-up
    Animation animation;        // 480 x 270, 100 frames
};

Dataset LoadDataset(const std::string &folder);

// Icon-sized files, made in code on every run (they take milliseconds).
struct SmallImages {
    Bytes pngPalette[4]; // 16, 32, 64 and 256 square, 8-bit palette with tRNS
    Bytes pngRgba[4];    // the same sizes, RGBA
    Bytes jpeg64;        // 64 x 64 baseline, quality 90
    Bytes jpeg320;       // 320 x 240
    Bytes gifStill;      // 32 x 32, one frame
    Bytes gifAnimation;  // 64 x 64, 10 frames with transparency and disposal
    Bytes bmp8;          // 32 x 32, 8-bit palette, bottom-up
    Bytes bmp24;         // 32 x 32, 24-bit, bottom-up
    Bytes bmpTall;       // 1 x 32767, 24-bit, bottom-up
};
constexpr uint32_t kSmallSides[4] = {16, 32, 64, 256};

SmallImages MakeSmallImages();

// A KVB container around `image`: written by the library when its container
// writer works, otherwise with a hand-made 20-byte header.
Bytes MakeKvb(const Bytes &image, bool *writtenByLibrary);

} // namespace bench
