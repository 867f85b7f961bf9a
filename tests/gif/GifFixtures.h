#pragma once

// GIF files built block by block for the tests. Image data is compressed by
// giflib's own encoder; everything around it is written here, so a test can
// put odd blocks where it wants them.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Decode.h"
#include "core/Stream.h"

namespace giftest {

using Colors = std::vector<uint32_t>; // 0xRRGGBB

inline int TableBits(size_t count)
{
    int bits = 1;
    while ((size_t{1} << bits) < count)
        ++bits;
    return bits;
}

// LZW data (code size byte, sub-blocks, terminator) of `rows` of indices in
// the order given.
inline std::vector<uint8_t> LzwData(int width, int height, const std::vector<uint8_t> &indices, int bits)
{
    // No pixels: a clear code and the end code, in 3-bit codes.
    if (width == 0 || height == 0)
        return {2, 1, 0x2C, 0};
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType *file = EGifOpen(&out, [](GifFileType *f, const GifByteType *data, int length) {
        auto *sink = static_cast<std::vector<uint8_t> *>(f->UserData);
        sink->insert(sink->end(), data, data + length);
        return length;
    }, &error);
    ColorMapObject *map = GifMakeMapObject(1 << bits, nullptr);
    EGifPutScreenDesc(file, width, height, bits, 0, map);
    EGifPutImageDesc(file, 0, 0, width, height, false, nullptr);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::memcpy(row.data(), indices.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
        EGifPutLine(file, row.data(), width);
    }
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    // Header, screen descriptor, colour table, image descriptor.
    size_t start = 6 + 7 + 3 * (size_t{1} << bits) + 10;
    return std::vector<uint8_t>(out.begin() + static_cast<long>(start), out.end() - 1);
}

// Rows in the order an interlaced image stores them.
inline std::vector<uint8_t> InterlaceRows(int width, int height, const std::vector<uint8_t> &indices)
{
    std::vector<uint8_t> out;
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            out.insert(out.end(), indices.begin() + static_cast<long>(y) * width,
                       indices.begin() + static_cast<long>(y + 1) * width);
    return out;
}

struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices; // row-major, width x height
    Colors local;                 // empty: no local colour table
    bool interlace = false;
};

inline Image Solid(int left, int top, int width, int height, uint8_t index)
{
    Image image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    image.indices.assign(static_cast<size_t>(width) * height, index);
    return image;
}

// Pieces of the mixed-disposal animations: a 5 x 4 image at (1, 1) with a
// local colour table, a 6 x 5 one at (2, 3) with every third pixel index 3
// (transparent where 3 is the key), and an interlaced 7 x 9 one whose row y
// has index y % colours.
inline Image LocalMapImage()
{
    Image image = Solid(1, 1, 5, 4, 2);
    image.local = {0x101010, 0x202020, 0x303030, 0x404040};
    return image;
}

inline Image HolesImage()
{
    Image image = Solid(2, 3, 6, 5, 2);
    for (size_t i = 0; i < image.indices.size(); i += 3)
        image.indices[i] = 3;
    return image;
}

inline Image LacedImage(uint8_t colours)
{
    Image image = Solid(0, 0, 7, 9, 0);
    for (int y = 0; y < 9; ++y)
        std::fill_n(image.indices.begin() + y * 7, 7, static_cast<uint8_t>(y % colours));
    image.interlace = true;
    return image;
}

class GifBuilder {
public:
    // An empty `global` writes no global colour table.
    GifBuilder(int width, int height, const Colors &global)
    {
        b.text("GIF89a").le16(width).le16(height);
        if (global.empty()) {
            b.u8(0).u8(0).u8(0);
        } else {
            globalBits = TableBits(global.size());
            b.u8(0x80 | 0x70 | (globalBits - 1)).u8(0).u8(0);
            Table(global, globalBits);
        }
    }

    GifBuilder &Control(int disposal, int transparent = -1, int delay = 0)
    {
        b.u8('!').u8(0xF9).u8(4);
        b.u8((disposal & 7) << 2 | (transparent >= 0 ? 1 : 0)).le16(delay).u8(transparent >= 0 ? transparent : 0);
        b.u8(0);
        return *this;
    }

    // An extension with the given label and sub-blocks, written as they are.
    GifBuilder &Extension(int label, const std::vector<std::vector<uint8_t>> &blocks)
    {
        b.u8('!').u8(label);
        for (const auto &block : blocks)
            b.u8(static_cast<uint32_t>(block.size())).raw(block);
        b.u8(0);
        return *this;
    }

    GifBuilder &Loop(const std::string &name, int repeats)
    {
        std::vector<uint8_t> id(name.begin(), name.end());
        return Extension(0xFF, {id, {1, static_cast<uint8_t>(repeats), static_cast<uint8_t>(repeats >> 8)}});
    }

    GifBuilder &Add(const Image &image)
    {
        b.u8(',').le16(image.left).le16(image.top).le16(image.width).le16(image.height);
        int bits = globalBits;
        uint32_t flags = image.interlace ? 0x40 : 0;
        if (!image.local.empty()) {
            bits = TableBits(image.local.size());
            flags |= 0x80 | (bits - 1);
        }
        b.u8(flags);
        if (!image.local.empty())
            Table(image.local, bits);
        std::vector<uint8_t> rows =
            image.interlace ? InterlaceRows(image.width, image.height, image.indices) : image.indices;
        b.raw(LzwData(image.width, image.height, rows, bits < 2 ? 2 : bits));
        return *this;
    }

    GifBuilder &Raw(const std::vector<uint8_t> &bytes)
    {
        b.raw(bytes);
        return *this;
    }

    std::vector<uint8_t> Data() const { return b.data; }
    std::vector<uint8_t> Finish() { return zeltest::Bytes(b).u8(';'); }

private:
    void Table(const Colors &colors, int bits)
    {
        for (size_t i = 0; i < (size_t{1} << bits); ++i) {
            uint32_t c = i < colors.size() ? colors[i] : 0;
            b.u8(c >> 16).u8(c >> 8).u8(c);
        }
    }

    zeltest::Bytes b;
    int globalBits = 8;
};

// A composed frame as delivered.
struct Frame {
    bool ok = false;
    zelImageFrame info{};
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
};

inline int32_t StrideFor(uint32_t width, uint32_t bits)
{
    return static_cast<int32_t>((width * bits + 31) / 32 * 4);
}

// Reads the active frame at the depth the stride selects. `buffer` holds the
// pixels and then the palette; the caller keeps it across frames, since the
// decoder may read the previous frame's buffer and palette during the next.
inline Frame ReadFrame(zeltest::OpenImage &image, std::vector<uint8_t> &buffer, uint32_t bits = 32,
                       uint32_t paletteCapacity = 256)
{
    Frame f;
    int32_t stride = StrideFor(image.record.width, bits);
    size_t pixelBytes = static_cast<size_t>(stride) * image.record.height;
    size_t room = static_cast<size_t>(image.record.width) * 4 * image.record.height + 1024;
    if (buffer.size() != room) {
        buffer.assign(room, 0);
        for (size_t i = room - 1024; i < room; i += 4)
            zel::StoreLe32(buffer.data() + i, 0xDEADBEEF);
    }
    auto *palette = reinterpret_cast<uint32_t *>(buffer.data() + room - 1024);
    f.info.pixels = buffer.data();
    f.info.stride = stride;
    f.info.bufferSize = static_cast<uint32_t>(pixelBytes);
    f.info.palette = palette;
    f.info.paletteCapacity = paletteCapacity;
    f.ok = zelReadImageFrame(&image.record, &f.info) == 1;
    f.pixels.assign(buffer.begin(), buffer.begin() + static_cast<long>(pixelBytes));
    f.palette.assign(palette, palette + 256);
    return f;
}

inline Frame ReadFrameAt(zeltest::OpenImage &image, uint32_t index, std::vector<uint8_t> &buffer,
                         uint32_t bits = 32)
{
    zelSetActiveFrame(&image.record, index);
    return ReadFrame(image, buffer, bits);
}

// Every frame in order, frame i at depths[i % depths.size()], each read into
// one of two buffers in turn that was first filled with `fill`: what a host
// sees that keeps no frame's pixels for the next. Stops at the first failed
// read.
inline std::vector<std::vector<uint8_t>> FramesOverFill(const std::vector<uint8_t> &file,
                                                        const std::vector<uint32_t> &depths, uint8_t fill)
{
    std::vector<std::vector<uint8_t>> frames;
    zeltest::OpenImage image(file);
    if (!image.ok() || zelReadAnimatedImageInfo(&image.record) != 1)
        return frames;
    std::vector<uint8_t> buffers[2];
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < image.record.frameCount; ++i) {
        const int32_t stride = StrideFor(image.record.width, depths[i % depths.size()]);
        const size_t size = static_cast<size_t>(stride) * image.record.height;
        std::vector<uint8_t> &buffer = buffers[i % 2];
        buffer.assign(size, fill);
        std::fill(palette.begin(), palette.end(), fill * 0x01010101u);
        zelSetActiveFrame(&image.record, i);
        zelImageFrame frame{};
        frame.pixels = buffer.data();
        frame.stride = stride;
        frame.bufferSize = static_cast<uint32_t>(size);
        frame.palette = palette.data();
        frame.paletteCapacity = 256;
        if (zelReadImageFrame(&image.record, &frame) != 1)
            break;
        frames.push_back(buffer);
    }
    return frames;
}

inline uint32_t Pixel32(const Frame &f, uint32_t x, uint32_t y)
{
    return zeltest::PixelAt(f.pixels, f.info.stride, x, y);
}

} // namespace giftest
