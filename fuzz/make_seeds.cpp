// Writes small files built in code, one per interesting layout, as seeds for
// the fuzzers: make_seeds <directory>. Each name starts with the format.
#include <cstdio>
#include <string>
#include <vector>

#include "Bytes.h"
#include "KvbReference.h"
#include "MemoryStream.h"
#include "PngChunks.h"

using zeltest::Bytes;
using zeltest::PngChunks;

namespace {

std::string g_dir;

void Save(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = g_dir + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// LZW data that a GIF reader accepts: literal codes only, with a clear code
// often enough that the code width never grows.
std::vector<uint8_t> GifImageData(uint32_t minCodeSize, const std::vector<uint8_t> &indices)
{
    uint32_t clear = 1u << minCodeSize, width = minCodeSize + 1;
    std::vector<uint32_t> codes = {clear};
    uint32_t sinceClear = 0;
    for (uint8_t index : indices) {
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
    for (size_t i = 0; i < packed.size(); i += 255) {
        size_t n = std::min<size_t>(255, packed.size() - i);
        out.u8(static_cast<uint32_t>(n));
        out.data.insert(out.data.end(), packed.begin() + static_cast<long>(i),
                        packed.begin() + static_cast<long>(i + n));
    }
    out.u8(0);
    return out;
}

Bytes GifScreen(uint32_t width, uint32_t height, uint32_t colorBits)
{
    Bytes b;
    b.text("GIF89a").le16(width).le16(height).u8(0x80 | (colorBits - 1)).u8(0).u8(0);
    for (uint32_t i = 0; i < (1u << colorBits); ++i)
        b.u8(i * 40).u8(255 - i * 30).u8(i * 90);
    return b;
}

void GifFrame(Bytes &b, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t disposal,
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

void Gifs()
{
    Bytes still = GifScreen(5, 4, 2);
    GifFrame(still, 0, 0, 5, 4, 0, -1, 0, false, false);
    Save("gif-still.gif", still.u8(0x3B));

    Bytes anim = GifScreen(8, 6, 2);
    anim.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).le16(3).u8(0);
    GifFrame(anim, 0, 0, 8, 6, 1, -1, 10, false, false);
    GifFrame(anim, 2, 1, 4, 3, 2, 1, 20, true, true);
    GifFrame(anim, 1, 1, 6, 4, 3, 2, 0, false, false);
    GifFrame(anim, 3, 2, 2, 2, 0, 0, 5, false, false);
    Save("gif-animated.gif", anim.u8(0x3B));

    Bytes loop = GifScreen(3, 3, 2);
    loop.u8(0x21).u8(0xFF).u8(11).text("ANIMEXTS1.0").u8(3).u8(1).le16(0).u8(0);
    loop.u8(0x21).u8(0xFE).u8(3).text("abc").u8(0);
    GifFrame(loop, 0, 0, 3, 3, 2, 3, 1, false, false);
    GifFrame(loop, 0, 0, 3, 3, 3, -1, 1, false, false);
    Save("gif-loop.gif", loop.u8(0x3B));
}

std::vector<uint8_t> Scanlines(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(static_cast<uint8_t>(y % 5)); // every filter type
        for (uint32_t i = 0; i < width * bytesPerPixel; ++i)
            raw.push_back(static_cast<uint8_t>(i * 31 + y * 17));
    }
    return raw;
}

void Pngs()
{
    Save("png-rgba.png", PngChunks().Ihdr(4, 3, 8, 6).Idat(Scanlines(4, 3, 4)).Iend());
    Save("png-gray16.png", PngChunks().Ihdr(3, 2, 16, 0).Chunk("gAMA", Bytes().be32(45455))
                               .Idat(Scanlines(3, 2, 2)).Iend());
    Save("png-gray-alpha.png", PngChunks().Ihdr(2, 2, 8, 4).Idat(Scanlines(2, 2, 2)).Iend());
    Save("png-rgb-trns.png", PngChunks().Ihdr(3, 3, 8, 2).Chunk("sRGB", {0})
                                 .Chunk("tRNS", Bytes().be16(1).be16(2).be16(3))
                                 .Idat(Scanlines(3, 3, 3)).Iend());
    std::vector<uint8_t> packed = {0, 0x1B, 0, 0xE4, 0, 0x55};
    Save("png-palette2.png", PngChunks().Ihdr(4, 3, 2, 3)
                                 .Chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9})
                                 .Chunk("tRNS", {0, 128})
                                 .Idat(packed).Iend());
    Save("png-interlaced.png", PngChunks().Ihdr(1, 1, 8, 2, 1).Idat({0, 10, 20, 30}).Iend());

    // Two frames, the second a sub-rectangle that blends over the first.
    auto fctl = [](uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t dispose,
                   uint8_t blend) {
        return Bytes().be32(seq).be32(w).be32(h).be32(x).be32(y).be16(1).be16(10)
            .u8(dispose).u8(blend).data;
    };
    std::vector<uint8_t> fdat = Bytes().be32(2).raw(PngChunks::Deflate(Scanlines(2, 2, 4))).data;
    Save("apng-two-frames.png", PngChunks().Ihdr(4, 3, 8, 6)
                                    .Chunk("acTL", Bytes().be32(2).be32(0))
                                    .Chunk("fcTL", fctl(0, 4, 3, 0, 0, 1, 0))
                                    .Idat(Scanlines(4, 3, 4))
                                    .Chunk("fcTL", fctl(1, 2, 2, 1, 1, 2, 1))
                                    .Chunk("fdAT", fdat).Iend());
    // The default image is not part of the animation.
    std::vector<uint8_t> fdat0 = Bytes().be32(1).raw(PngChunks::Deflate(Scanlines(4, 3, 4))).data;
    Save("apng-hidden-default.png", PngChunks().Ihdr(4, 3, 8, 6)
                                        .Chunk("acTL", Bytes().be32(1).be32(2))
                                        .Idat(Scanlines(4, 3, 4))
                                        .Chunk("fcTL", fctl(0, 4, 3, 0, 0, 0, 0))
                                        .Chunk("fdAT", fdat0).Iend());
}

void Bmps()
{
    Save("bmp-24.bmp", zelfuzz::MakeBmp24(5, 3));
    // 8-bit RLE with a run, an absolute run, a delta, an end of line and the end.
    Bytes rle;
    std::vector<uint8_t> data = {3, 1, 0, 3, 2, 0, 1, 0, 0, 0, 2, 1, 1, 2, 0, 0, 0, 1};
    rle.text("BM").le32(54 + 16 + static_cast<uint32_t>(data.size())).le32(0).le32(70).le32(40)
        .le32(4).le32(3).le16(1).le16(8).le32(1).le32(0).le32(0).le32(0).le32(4).le32(0);
    for (uint32_t i = 0; i < 4; ++i)
        rle.u8(i * 60).u8(255 - i * 60).u8(i * 20).u8(0);
    Save("bmp-rle8.bmp", rle.raw(data));
    // 16-bit bit fields, top-down.
    Bytes fields;
    fields.text("BM").le32(54 + 12 + 8).le32(0).le32(66).le32(40).le32(2).le32(0xFFFFFFFEu)
        .le16(1).le16(16).le32(3).le32(0).le32(0).le32(0).le32(0).le32(0)
        .le32(0xF800).le32(0x07E0).le32(0x001F).le32(0xF81F07E0u).le32(0x001FFFFF);
    Save("bmp-bitfields16.bmp", fields);
    // 4-bit and 1-bit with small colour tables.
    Bytes four;
    four.text("BM").le32(54 + 8 + 8).le32(0).le32(62).le32(40).le32(3).le32(2).le16(1).le16(4)
        .le32(0).le32(0).le32(0).le32(0).le32(2).le32(0)
        .le32(0x00FF0000).le32(0x000000FF).le32(0x10200000).le32(0x01000000);
    Save("bmp-4bit.bmp", four);
    Bytes one;
    one.text("BM").le32(54 + 8 + 8).le32(0).le32(62).le32(40).le32(9).le32(2).le16(1).le16(1)
        .le32(0).le32(0).le32(0).le32(0).le32(0).le32(0)
        .le32(0x00000000).le32(0x00FFFFFF).le32(0x000080AA).le32(0x00000055);
    Save("bmp-1bit.bmp", one);
}

Bytes KvbChunkArea()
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

std::vector<uint8_t> Kvb(const std::vector<uint8_t> &area, const std::vector<uint8_t> &image)
{
    Bytes kvb;
    kvb.text("KVB").u8(0).fill(8).le16(3).le16(4).le32(20 + static_cast<uint32_t>(area.size()));
    return kvb.raw(area).raw(image);
}

void Kvbs()
{
    Bytes area = KvbChunkArea();
    Save("kvb-bmp.kvb", Kvb(area, zelfuzz::MakeBmp24(4, 3)));
    Save("kvb-png.kvb", Kvb(area, PngChunks().Ihdr(4, 3, 8, 6).Idat(Scanlines(4, 3, 4)).Iend()));
    Save("kvb-nested.kvb", Kvb({}, Kvb(area, zelfuzz::MakeBmp24(2, 2))));
    Bytes noArea;
    noArea.text("KVB").u8(0).fill(12).raw(zelfuzz::MakeBmp24(2, 1));
    Save("kvb-no-area.kvb", noArea);
    // Seeds of the chunk-area target: control bytes, then the area alone.
    Bytes control;
    control.u8(9).u8(7).u8(0).le16(1).le16(2);
    Save("kvbchunks-all.bin", Bytes(control).raw(area));
    Save("kvbchunks-short-ac.bin", Bytes(control).text("AC").u8(0).u8(0).le32(8));
    Save("kvbchunks-bad-length.bin", Bytes(control).text("NINE").le32(4).raw(area));
}

// A few files written by the library's own encoders, when they exist.
void Encoded()
{
    std::vector<uint8_t> pixels(6 * 5 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37);
    struct Case { const char *name; zelEncodeFormat format; uint32_t bits; };
    for (Case c : {Case{"jpeg-encoded.jpg", zelEncodeJpeg, 24}, Case{"jpeg-encoded32.jpg", zelEncodeJpeg, 32},
                   Case{"png-encoded.png", zelEncodePng, 32}, Case{"bmp-encoded.bmp", zelEncodeBmp, 32}}) {
        zeltest::MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.format = c.format;
        record.width = 6;
        record.height = 5;
        record.bitsPerPixel = c.bits;
        record.pixels = pixels.data();
        record.stride = 24;
        if (zelWriteImageFrame(&record) == 1)
            Save(c.name, out.bytes);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <directory>\n");
        return 2;
    }
    g_dir = argv[1];
    Gifs();
    Pngs();
    Bmps();
    Kvbs();
    Encoded();
    return 0;
}
