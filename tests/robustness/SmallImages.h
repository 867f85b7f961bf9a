/*
 * Builds tiny GIF, PNG, BMP and KVB files in memory and returns them as one named list. The Add
 * functions append to the list that AllSmallImages hands them and share no other state. Files are
 * written front to back, so sizes and offsets in headers come from constants or from data built
 * beforehand. A GIF starts with GifScreen, takes one GifFrame call per frame and ends with the
 * trailer byte 0x3B, while a KVB wraps an image made by another builder. Pixel values are computed
 * from positions, so repeated runs give the same files.
 */
#pragma once

// Small image files built in code, one per layout worth breaking: the seeds
// of the fuzzers and the fixtures of the hostile-input tests.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "PngChunks.h"

namespace zeltest {

// The name is also the lookup key: SmallImage in allocation_failures.cpp takes the first match, so
// names must stay unique, and renaming one breaks its test cases.
struct NamedImage {
    std::string name; // starts with the format
    std::vector<uint8_t> bytes;
};
using SmallImages = std::vector<NamedImage>;

inline NamedImage Named(const std::string &name, const std::vector<uint8_t> &bytes)
{
    return {name, bytes};
}

// Pixel (x, y) of MakeBmp24's image, as BGRA.
inline uint32_t BmpPixel(uint32_t x, uint32_t y)
{
    // Blue depends on x alone and green on y alone, so swapped axes, flipped rows or exchanged
    // channels show up. Pixel (2, 1) has red 3, green 13 and blue 14, giving 0xFF030D0E.
    return 0xFF000000u | ((x ^ y) & 0xFF) << 16 | (y * 13 & 0xFF) << 8 | (x * 7 & 0xFF);
}

// A 24-bit bottom-up BMP whose pixel (x, y) is BmpPixel(x, y).
inline std::vector<uint8_t> MakeBmp24(uint32_t width, uint32_t height)
{
    // BMP rows are padded to a multiple of four bytes: width 5 needs 15 bytes and gets a stride of
    // 16.
    uint32_t stride = (width * 3 + 3) & ~3u;
    Bytes out;
    out.text("BM").le32(54 + stride * height).le32(0).le32(54).le32(40).le32(width).le32(height)
        .le16(1).le16(24).fill(24);
    // Counts down because a positive height means the bottom row is stored first. The test comes
    // before the decrement, so row 0 is still written and a height of 0 writes no rows.
    for (uint32_t row = height; row-- > 0;) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p = BmpPixel(x, row);
            out.u8(p).u8(p >> 8).u8(p >> 16);
        }
        out.fill(stride - width * 3);
    }
    return out;
}

// LZW data that a GIF reader accepts: literal codes only, with a clear code
// often enough that the code width never grows.
inline std::vector<uint8_t> GifImageData(uint32_t minCodeSize, const std::vector<uint8_t> &indices)
{
    // The end code is clear + 1 and the first free table entry clear + 2. For minCodeSize 2 that
    // is clear 4, end 5, first free entry 6, in codes of 3 bits. minCodeSize must be at least 2,
    // or the limit of clear - 2 literals leaves no room for one.
    uint32_t clear = 1u << minCodeSize, width = minCodeSize + 1;
    std::vector<uint32_t> codes = {clear};
    uint32_t sinceClear = 0;
    for (uint8_t index : indices) {
        // A reader adds a table entry for each literal after the first, and widens its codes once
        // the table reaches 2 * clear entries. With clear 4, two literals add only entry 6; a
        // third would add entry 7 and move the reader to 4 bits while this writer stays at 3.
        if (sinceClear == clear - 2) {
            codes.push_back(clear);
            sinceClear = 0;
        }
        codes.push_back(index & (clear - 1));
        ++sinceClear;
    }
    codes.push_back(clear + 1);
    std::vector<uint8_t> packed;
    uint32_t bits = 0, count = 0;
    for (uint32_t code : codes) {
        // Codes are packed from the lowest bit up. Codes 4, 0, 3 at 3 bits give the first byte
        // 0xC4, with one bit carried over into the next.
        bits |= code << count;
        count += width;
        while (count >= 8) {
            packed.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        packed.push_back(static_cast<uint8_t>(bits));
    Bytes out;
    out.u8(minCodeSize);
    // A length byte precedes each sub-block, so none can hold more than 255 bytes; the zero length
    // written after the loop ends the data.
    for (size_t i = 0; i < packed.size(); i += 255) {
        size_t n = std::min<size_t>(255, packed.size() - i);
        out.u8(static_cast<uint32_t>(n));
        out.data.insert(out.data.end(), packed.begin() + static_cast<long>(i),
                        packed.begin() + static_cast<long>(i + n));
    }
    out.u8(0);
    return out;
}

inline Bytes GifScreen(uint32_t width, uint32_t height, uint32_t colorBits)
{
    Bytes b;
    b.text("GIF89a").le16(width).le16(height).u8(0x80 | (colorBits - 1)).u8(0).u8(0);
    for (uint32_t i = 0; i < (1u << colorBits); ++i)
        b.u8(i * 40).u8(255 - i * 30).u8(i * 90);
    return b;
}

// A negative transparent value clears the transparency flag. The local map has four entries, like
// the global one from GifScreen(…, 2), which matches the code size of 2 passed to GifImageData.
// Indices are in stored order even when interlaced, so a reader places the three rows of a 4 x 3
// frame at 0, 2, 1.
inline void GifFrame(Bytes &b, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t disposal,
              int transparent, uint32_t delay, bool interlaced, bool localMap)
{
    b.u8(0x21).u8(0xF9).u8(4).u8(disposal << 2 | (transparent >= 0 ? 1 : 0)).le16(delay)
        .u8(transparent >= 0 ? static_cast<uint32_t>(transparent) : 0).u8(0);
    b.u8(0x2C).le16(x).le16(y).le16(w).le16(h).u8((interlaced ? 0x40 : 0) | (localMap ? 0x81 : 0));
    if (localMap)
        b.u8(255).u8(0).u8(0).u8(0).u8(0).u8(255).u8(0).u8(255).u8(0).u8(0).u8(0).u8(0);
    std::vector<uint8_t> indices(w * h);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>((i * 3 + disposal) % 4);
    b.raw(GifImageData(2, indices));
}

inline void AddGifs(SmallImages &files)
{
    Bytes still = GifScreen(5, 4, 2);
    GifFrame(still, 0, 0, 5, 4, 0, -1, 0, false, false);
    files.push_back(Named("gif-still.gif", still.u8(0x3B)));

    // The frames differ in disposal, offset, transparency and interlacing, and the decode cases
    // read frames 0 to 3 by index, so keep four of them.
    Bytes anim = GifScreen(8, 6, 2);
    anim.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).le16(3).u8(0);
    GifFrame(anim, 0, 0, 8, 6, 1, -1, 10, false, false);
    GifFrame(anim, 2, 1, 4, 3, 2, 1, 20, true, true);
    GifFrame(anim, 1, 1, 6, 4, 3, 2, 0, false, false);
    GifFrame(anim, 3, 2, 2, 2, 0, 0, 5, false, false);
    files.push_back(Named("gif-animated.gif", anim.u8(0x3B)));

    Bytes loop = GifScreen(3, 3, 2);
    loop.u8(0x21).u8(0xFF).u8(11).text("ANIMEXTS1.0").u8(3).u8(1).le16(0).u8(0);
    loop.u8(0x21).u8(0xFE).u8(3).text("abc").u8(0);
    GifFrame(loop, 0, 0, 3, 3, 2, 3, 1, false, false);
    GifFrame(loop, 0, 0, 3, 3, 3, -1, 1, false, false);
    files.push_back(Named("gif-loop.gif", loop.u8(0x3B)));
}

// Each row is a filter byte followed by bytes that count as already filtered, so decoded pixels
// differ from these values. Three rows use None, Sub and Up.
inline std::vector<uint8_t> Scanlines(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(static_cast<uint8_t>(y % 5)); // every filter type
        for (uint32_t i = 0; i < width * bytesPerPixel; ++i)
            raw.push_back(static_cast<uint8_t>(i * 31 + y * 17));
    }
    return raw;
}

inline void AddPngs(SmallImages &files)
{
    files.push_back(Named("png-rgba.png", PngChunks().Ihdr(4, 3, 8, 6).Idat(Scanlines(4, 3, 4)).Iend()));
    files.push_back(Named("png-gray16.png", PngChunks().Ihdr(3, 2, 16, 0).Chunk("gAMA", Bytes().be32(45455))
                               .Idat(Scanlines(3, 2, 2)).Iend()));
    files.push_back(Named("png-gray-alpha.png", PngChunks().Ihdr(2, 2, 8, 4).Idat(Scanlines(2, 2, 2)).Iend()));
    files.push_back(Named("png-rgb-trns.png", PngChunks().Ihdr(3, 3, 8, 2).Chunk("sRGB", {0})
                                 .Chunk("tRNS", Bytes().be16(1).be16(2).be16(3))
                                 .Idat(Scanlines(3, 3, 3)).Iend()));
    // Four 2-bit pixels fill one byte after each filter byte: 0x1B is indices 0, 1, 2, 3, 0xE4 is
    // 3, 2, 1, 0 and 0x55 is all 1.
    std::vector<uint8_t> packed = {0, 0x1B, 0, 0xE4, 0, 0x55};
    files.push_back(Named("png-palette2.png", PngChunks().Ihdr(4, 3, 2, 3)
                                 .Chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9})
                                 .Chunk("tRNS", {0, 128})
                                 .Idat(packed).Iend()));
    // A 1 x 1 image has a pixel in the first Adam7 pass only, and empty passes store nothing, not
    // even a filter byte.
    files.push_back(Named("png-interlaced.png", PngChunks().Ihdr(1, 1, 8, 2, 1).Idat({0, 10, 20, 30}).Iend()));

    // Two frames, the second a sub-rectangle that blends over the first.
    auto fctl = [](uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t dispose,
                   uint8_t blend) {
        return Bytes().be32(seq).be32(w).be32(h).be32(x).be32(y).be16(1).be16(10)
            .u8(dispose).u8(blend).data;
    };
    // fcTL and fdAT chunks share one sequence, so this takes 2 after the fcTL chunks numbered 0
    // and 1.
    std::vector<uint8_t> fdat = Bytes().be32(2).raw(PngChunks::Deflate(Scanlines(2, 2, 4))).data;
    files.push_back(Named("apng-two-frames.png", PngChunks().Ihdr(4, 3, 8, 6)
                                    .Chunk("acTL", Bytes().be32(2).be32(0))
                                    .Chunk("fcTL", fctl(0, 4, 3, 0, 0, 1, 0))
                                    .Idat(Scanlines(4, 3, 4))
                                    .Chunk("fcTL", fctl(1, 2, 2, 1, 1, 2, 1))
                                    .Chunk("fdAT", fdat).Iend()));
    // The default image is not part of the animation.
    std::vector<uint8_t> fdat0 = Bytes().be32(1).raw(PngChunks::Deflate(Scanlines(4, 3, 4))).data;
    files.push_back(Named("apng-hidden-default.png", PngChunks().Ihdr(4, 3, 8, 6)
                                        .Chunk("acTL", Bytes().be32(1).be32(2))
                                        .Idat(Scanlines(4, 3, 4))
                                        .Chunk("fcTL", fctl(0, 4, 3, 0, 0, 0, 0))
                                        .Chunk("fdAT", fdat0).Iend()));
}

inline void AddBmps(SmallImages &files)
{
    files.push_back(Named("bmp-24.bmp", MakeBmp24(5, 3)));
    // 8-bit RLE with a run, an absolute run, a delta, an end of line and the end.
    Bytes rle;
    std::vector<uint8_t> data = {3, 1, 0, 3, 2, 0, 1, 0, 0, 0, 2, 1, 1, 2, 0, 0, 0, 1};
    rle.text("BM").le32(54 + 16 + static_cast<uint32_t>(data.size())).le32(0).le32(70).le32(40)
        .le32(4).le32(3).le16(1).le16(8).le32(1).le32(0).le32(0).le32(0).le32(4).le32(0);
    for (uint32_t i = 0; i < 4; ++i)
        rle.u8(i * 60).u8(255 - i * 60).u8(i * 20).u8(0);
    files.push_back(Named("bmp-rle8.bmp", rle.raw(data)));
    // 16-bit bit fields, top-down.
    Bytes fields;
    // The height 0xFFFFFFFE is -2, which marks rows stored top-down. Pixels start at 66, after 54
    // header bytes and three 4-byte masks. Read little-endian, 0xF81F07E0 is green then magenta.
    fields.text("BM").le32(54 + 12 + 8).le32(0).le32(66).le32(40).le32(2).le32(0xFFFFFFFEu)
        .le16(1).le16(16).le32(3).le32(0).le32(0).le32(0).le32(0).le32(0)
        .le32(0xF800).le32(0x07E0).le32(0x001F).le32(0xF81F07E0u).le32(0x001FFFFF);
    files.push_back(Named("bmp-bitfields16.bmp", fields));
    // 4-bit and 1-bit with small colour tables.
    Bytes four;
    four.text("BM").le32(54 + 8 + 8).le32(0).le32(62).le32(40).le32(3).le32(2).le16(1).le16(4)
        .le32(0).le32(0).le32(0).le32(0).le32(2).le32(0)
        .le32(0x00FF0000).le32(0x000000FF).le32(0x10200000).le32(0x01000000);
    files.push_back(Named("bmp-4bit.bmp", four));
    Bytes one;
    // Zero colours used means the full table of two for 1-bit pixels. Nine pixels take two bytes,
    // padded to four: AA 80 sets every even x of the bottom row.
    one.text("BM").le32(54 + 8 + 8).le32(0).le32(62).le32(40).le32(9).le32(2).le16(1).le16(1)
        .le32(0).le32(0).le32(0).le32(0).le32(0).le32(0)
        .le32(0x00000000).le32(0x00FFFFFF).le32(0x000080AA).le32(0x00000055);
    files.push_back(Named("bmp-1bit.bmp", one));
}

// Each chunk's size counts its tag and the size field itself, so NINE is 8 + 4 * 2 = 16. NOTE has
// an odd size and no padding follows it.
inline Bytes KvbChunkArea()
{
    Bytes area;
    area.text("NINE").le32(16).le16(1).le16(2).le16(3).le16(4);
    area.text("KEY").u8(0).le32(12).le32(0xFF00FF00u);
    area.text("UV").u8(0).u8(0).le32(20).le16(1).le16(0).le16(0).le16(1).le16(3).le16(2);
    area.text("AC").u8(0).u8(0).le32(14).le16(40).le32(0);
    area.text("CLRZ").le32(12).le32(7);
    area.text("NOTE").le32(11).text("abc");
    return area;
}

inline std::vector<uint8_t> Kvb(const std::vector<uint8_t> &area, const std::vector<uint8_t> &image)
{
    Bytes kvb;
    // The last field is the image's offset from the file start: 20 header bytes plus the area, so
    // 20 when the area is empty.
    kvb.text("KVB").u8(0).fill(8).le16(3).le16(4).le32(20 + static_cast<uint32_t>(area.size()));
    return kvb.raw(area).raw(image);
}

inline void AddKvbs(SmallImages &files)
{
    Bytes area = KvbChunkArea();
    files.push_back(Named("kvb-bmp.kvb", Kvb(area, MakeBmp24(4, 3))));
    files.push_back(Named("kvb-png.kvb", Kvb(area, PngChunks().Ihdr(4, 3, 8, 6).Idat(Scanlines(4, 3, 4)).Iend())));
    files.push_back(Named("kvb-nested.kvb", Kvb({}, Kvb(area, MakeBmp24(2, 2)))));
    Bytes noArea;
    // Here the image follows 16 bytes directly, with no offset field in front of it.
    noArea.text("KVB").u8(0).fill(12).raw(MakeBmp24(2, 1));
    files.push_back(Named("kvb-no-area.kvb", noArea));
}

inline SmallImages AllSmallImages()
{
    SmallImages files;
    AddGifs(files);
    AddPngs(files);
    AddBmps(files);
    AddKvbs(files);
    return files;
}

} // namespace zeltest
