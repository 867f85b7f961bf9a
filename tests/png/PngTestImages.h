/*
 * Builds PNG files from raw samples and works out, without libpng, the pixels a decoder should
 * give back for them. A test makes an image from a seed, may change its transparency or palette,
 * then serialises it and compares the decoder's output with the expected pixels. File bytes and
 * expected pixels both come from the same stored samples, so an edit to the image shows up in
 * both. A separate path asks libpng for reference pixels, and another takes a finished file apart
 * into chunks and writes it again. The functions are inline because several test sources include
 * this header.
 */
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Bytes.h"
#include "PngChunks.h"

namespace zeltest {

// An image given by its samples, written as a PNG of any colour type, bit
// depth and interlace, with the pixels a decoder must deliver worked out from
// the samples by hand.
struct SampleImage {
    uint32_t width = 0;
    uint32_t height = 0;
    // The PNG code: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
    uint8_t colorType = 0;
    uint8_t bitDepth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples; // width x height x Channels(), as stored
    std::vector<uint8_t> plte;     // RGB triples
    std::vector<uint8_t> trns;     // the tRNS payload as written

    uint32_t Channels() const;
    // Samples are stored row by row with the channels of a pixel side by side. Nothing checks the
    // range, so x, y and c must lie inside the image.
    uint16_t Sample(uint32_t x, uint32_t y, uint32_t c) const
    {
        return samples[(static_cast<size_t>(y) * width + x) * Channels() + c];
    }

    // Filter byte 0 before every row; Adam7 passes when interlaced.
    std::vector<uint8_t> Scanlines() const;
    // IHDR, PLTE, tRNS, `extra` chunks, IDAT, IEND.
    std::vector<uint8_t> File(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &extra = {}) const;

    // 32-bit BGRA rows of width x 4 bytes.
    std::vector<uint8_t> ExpectedBgra() const;
    // Native layout rows: 1 byte gray or index, 3 bytes BGR or 4 bytes.
    std::vector<uint8_t> ExpectedNative() const;
    uint32_t NativeBytesPerPixel() const;
    // Palette entries B, G, R, A as 32-bit values.
    std::vector<uint32_t> ExpectedPalette() const;
};

// Random samples; palette images get a palette of 2^depth entries (at most
// 256) and some of them a partial tRNS.
SampleImage RandomImage(uint32_t width, uint32_t height, uint8_t colorType, uint8_t bitDepth,
                        bool interlaced, uint32_t seed);

// Gives a gray or RGB image a colour key equal to its first pixel, or a
// palette image alpha for its first entries (three at most).
void AddTransparency(SampleImage &image);

// libpng's simplified reader, 8-bit BGRA: the reference for 8-bit files.
bool SimplifiedBgra(const std::vector<uint8_t> &file, std::vector<uint8_t> *pixels,
                    uint32_t *width, uint32_t *height);

// Chunks of a PNG file, for rewriting fixtures.
struct RawChunk {
    std::string type;
    // The payload alone: length and CRC are not kept, so data can be resized without updating a
    // length here.
    std::vector<uint8_t> data;
};
std::vector<RawChunk> SplitChunks(const std::vector<uint8_t> &file);
std::vector<uint8_t> JoinChunks(const std::vector<RawChunk> &chunks);

namespace pngtest {

// The first column and row of an interlace pass, and the steps to its next column and row.
struct Pass {
    uint32_t x0, y0, dx, dy;
};
// Scanlines writes the passes in this order, which is the order a PNG reader expects them in.
const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// 16-bit samples keep their high byte, so 0x12FF gives 0x12. Smaller depths are scaled to the full
// range: 2 at depth 2 gives 2 * 255 / 3 = 170. The division is exact, as 1, 3, 15 and 255 all
// divide 255.
inline uint8_t To8(uint16_t sample, uint8_t depth)
{
    if (depth == 16)
        return static_cast<uint8_t>(sample >> 8);
    return static_cast<uint8_t>(sample * 255u / ((1u << depth) - 1));
}

inline uint32_t Be32(const uint8_t *p)
{
    // The casts come before the shifts because a byte promotes to int, where 0x80 << 24 would not
    // fit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

} // namespace pngtest

inline uint32_t SampleImage::Channels() const
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

inline std::vector<uint8_t> SampleImage::Scanlines() const
{
    std::vector<uint8_t> out;
    // Writes one row of an image or of a pass: the filter byte, then every dx-th pixel from x0.
    // The bit accumulator is local to the call, so each row starts on a fresh byte.
    auto emitRow = [&](uint32_t y, uint32_t x0, uint32_t dx) {
        out.push_back(0);
        uint32_t acc = 0;
        uint32_t bits = 0;
        for (uint32_t x = x0; x < width; x += dx) {
            for (uint32_t c = 0; c < Channels(); ++c) {
                uint16_t s = Sample(x, y, c);
                if (bitDepth == 16) {
                    out.push_back(static_cast<uint8_t>(s >> 8));
                    out.push_back(static_cast<uint8_t>(s));
                } else if (bitDepth == 8) {
                    out.push_back(static_cast<uint8_t>(s));
                } else {
                    // The first sample lands in the highest bits. A sample must fit its depth, or
                    // it would spill into the bits of the one before.
                    acc = acc << bitDepth | s;
                    bits += bitDepth;
                    // Depths 1, 2 and 4 divide 8, so the count reaches 8 exactly.
                    if (bits == 8) {
                        out.push_back(static_cast<uint8_t>(acc));
                        acc = 0;
                        bits = 0;
                    }
                }
            }
        }
        // A part-filled last byte is padded with low zero bits: samples 1, 2, 3 at depth 2 make
        // 011011, written as 0x6C.
        if (bits != 0)
            out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    };
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y)
            emitRow(y, 0, 1);
        return out;
    }
    for (const pngtest::Pass &p : pngtest::kAdam7) {
        // A pass without pixels has no bytes at all in a PNG. Without the width check, a 1x1 image
        // would get stray filter bytes from the passes that start in its first row but further
        // right.
        if (p.x0 >= width || p.y0 >= height)
            continue;
        for (uint32_t y = p.y0; y < height; y += p.dy)
            emitRow(y, p.x0, p.dx);
    }
    return out;
}

inline std::vector<uint8_t> SampleImage::File(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> &extra) const
{
    PngChunks png;
    png.Ihdr(width, height, bitDepth, colorType, interlaced ? 1 : 0);
    // The order matters: PLTE must precede tRNS, and both must precede the image data. Empty
    // vectors write no chunk.
    if (!plte.empty())
        png.Chunk("PLTE", plte);
    if (!trns.empty())
        png.Chunk("tRNS", trns);
    for (const auto &chunk : extra)
        png.Chunk(chunk.first, chunk.second);
    return png.Idat(Scanlines()).Iend();
}

inline std::vector<uint8_t> SampleImage::ExpectedBgra() const
{
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t b = 0, g = 0, r = 0, a = 255;
            switch (colorType) {
            case 0: {
                uint16_t s = Sample(x, y, 0);
                b = g = r = pngtest::To8(s, bitDepth);
                // The key is compared with the stored sample, before reduction to 8 bits, so at
                // depth 16 a key of 0x1234 leaves 0x1235 opaque although both become 0x12.
                if (trns.size() == 2 && s == (trns[0] << 8 | trns[1]))
                    a = 0;
                break;
            }
            case 2: {
                uint16_t rs = Sample(x, y, 0), gs = Sample(x, y, 1), bs = Sample(x, y, 2);
                r = pngtest::To8(rs, bitDepth);
                g = pngtest::To8(gs, bitDepth);
                b = pngtest::To8(bs, bitDepth);
                if (trns.size() == 6 && rs == (trns[0] << 8 | trns[1]) &&
                    gs == (trns[2] << 8 | trns[3]) && bs == (trns[4] << 8 | trns[5]))
                    a = 0;
                break;
            }
            case 3: {
                // Every index needs an entry in plte, as the lookup is not range checked.
                uint16_t i = Sample(x, y, 0);
                r = plte[i * 3];
                g = plte[i * 3 + 1];
                b = plte[i * 3 + 2];
                // tRNS may be shorter than the palette; entries beyond its end are opaque.
                a = i < trns.size() ? trns[i] : 255;
                break;
            }
            case 4:
                b = g = r = pngtest::To8(Sample(x, y, 0), bitDepth);
                a = pngtest::To8(Sample(x, y, 1), bitDepth);
                break;
            case 6:
                r = pngtest::To8(Sample(x, y, 0), bitDepth);
                g = pngtest::To8(Sample(x, y, 1), bitDepth);
                b = pngtest::To8(Sample(x, y, 2), bitDepth);
                a = pngtest::To8(Sample(x, y, 3), bitDepth);
                break;
            }
            out.insert(out.end(), {b, g, r, a});
        }
    }
    return out;
}

// Grey with alpha counts as 4 because it is delivered as BGRA. Samples of 16 bits count as one
// byte, being reduced first.
inline uint32_t SampleImage::NativeBytesPerPixel() const
{
    switch (colorType) {
    case 2: return 3;
    case 4:
    case 6: return 4;
    default: return 1;
    }
}

// Transparency from trns shows in none of these layouts: grey, index and BGR pixels have no alpha
// byte.
inline std::vector<uint8_t> SampleImage::ExpectedNative() const
{
    std::vector<uint8_t> bgra = ExpectedBgra();
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
            switch (colorType) {
            case 0: out.push_back(pngtest::To8(Sample(x, y, 0), bitDepth)); break;
            // An index is kept as it is, not scaled: 5 at depth 4 stays 5, where the same grey
            // sample becomes 85.
            case 3: out.push_back(static_cast<uint8_t>(Sample(x, y, 0))); break;
            case 2: out.insert(out.end(), {p[0], p[1], p[2]}); break;
            default: out.insert(out.end(), {p[0], p[1], p[2], p[3]}); break;
            }
        }
    }
    return out;
}

inline std::vector<uint32_t> SampleImage::ExpectedPalette() const
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i * 3 < plte.size(); ++i) {
        uint32_t a = i < trns.size() ? trns[i] : 255;
        // Blue is the lowest byte: an opaque entry with R, G, B of 0x10, 0x20, 0x30 gives
        // 0xFF102030.
        out.push_back(plte[i * 3 + 2] | plte[i * 3 + 1] << 8 | plte[i * 3] << 16 | a << 24);
    }
    return out;
}

inline SampleImage RandomImage(uint32_t width, uint32_t height, uint8_t colorType, uint8_t bitDepth,
                        bool interlaced, uint32_t seed)
{
    // The standard fixes the output of mt19937, and the plain modulo below keeps it, so a seed
    // gives the same image with every library. Changing the order of the draws changes every
    // generated image.
    std::mt19937 random(seed);
    SampleImage image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.bitDepth = bitDepth;
    image.interlaced = interlaced;
    uint32_t maxSample = (1u << bitDepth) - 1;
    if (colorType == 3) {
        uint32_t entries = std::min(256u, 1u << bitDepth);
        for (uint32_t i = 0; i < entries * 3; ++i)
            image.plte.push_back(static_cast<uint8_t>(random()));
        maxSample = entries - 1;
    }
    image.samples.resize(static_cast<size_t>(width) * height * image.Channels());
    for (auto &s : image.samples)
        s = static_cast<uint16_t>(random() % (maxSample + 1));
    // trns is still empty here; callers add transparency themselves.
    return image;
}

inline void AddTransparency(SampleImage &image)
{
    // Types 4 and 6 leave with no tRNS, since they carry their own alpha.
    image.trns.clear();
    if (image.colorType == 3) {
        image.trns = {0, 128, 200};
        // A 1-bit palette has two entries, so only {0, 128} remains.
        image.trns.resize(std::min<size_t>(3, image.plte.size() / 3));
    } else if (image.colorType == 0) {
        Bytes key;
        // Taking the key from the first pixel ensures that at least one pixel turns transparent.
        // The image must not be empty.
        key.be16(image.Sample(0, 0, 0));
        image.trns = key;
    } else if (image.colorType == 2) {
        Bytes key;
        key.be16(image.Sample(0, 0, 0)).be16(image.Sample(0, 0, 1)).be16(image.Sample(0, 0, 2));
        image.trns = key;
    }
}

inline bool SimplifiedBgra(const std::vector<uint8_t> &file, std::vector<uint8_t> *pixels,
                    uint32_t *width, uint32_t *height)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    // Set after the header is read, because that call fills in the file's own format; the buffer
    // size below depends on this one.
    image.format = PNG_FORMAT_BGRA;
    pixels->assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means tightly packed rows. On failure the outputs are still set, so only
    // the return value tells.
    bool ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
    *width = image.width;
    *height = image.height;
    png_image_free(&image);
    return ok;
}

inline std::vector<RawChunk> SplitChunks(const std::vector<uint8_t> &file)
{
    std::vector<RawChunk> chunks;
    // Skips the 8-byte signature without checking it.
    size_t at = 8;
    // 12 bytes are the length, type and CRC around a payload. A 13-byte IHDR at 8 thus puts the
    // next chunk at 33.
    while (at + 12 <= file.size()) {
        uint32_t length = pngtest::Be32(&file[at]);
        // A chunk cut short ends the walk, and the whole ones before it are kept.
        if (at + 12 + length > file.size())
            break;
        RawChunk chunk;
        chunk.type.assign(reinterpret_cast<const char *>(&file[at + 4]), 4);
        chunk.data.assign(file.begin() + static_cast<long>(at + 8),
                          file.begin() + static_cast<long>(at + 8 + length));
        chunks.push_back(chunk);
        at += 12 + length;
    }
    return chunks;
}

inline std::vector<uint8_t> JoinChunks(const std::vector<RawChunk> &chunks)
{
    PngChunks png;
    // Chunks go out in list order, so a test can move, repeat or drop them by editing the list.
    for (const RawChunk &chunk : chunks)
        png.Chunk(chunk.type, chunk.data);
    return png;
}

} // namespace zeltest
