/*
 * Offers two independent views of a PNG held in memory. ReadEncodedPng decodes the header fields
 * and rows through libpng, while PngChunkList walks the raw chunk framing and checks CRCs with
 * zlib, without decoding pixels. In the decoding path a cursor over the caller's vector is
 * libpng's I/O pointer, and a libpng error jumps back into ReadWithLibpng, which turns it into ok
 * == false. FindChunk searches the resulting chunk list by type.
 */
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zeltest {

// A written PNG read back with libpng alone, rows as the file stores them
// (RGB or RGBA channel order, palette indices one per byte).
struct EncodedPng {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = -1;
    int compression = -1;
    int filter = -1;
    std::vector<std::vector<uint8_t>> rows;
};

struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
};

namespace detail {

struct PngMemoryReader {
    const std::vector<uint8_t> *file;
    size_t position;
};

inline void ReadFromMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto *reader = static_cast<PngMemoryReader *>(png_get_io_ptr(png));
    // Since position never passes size(), this subtraction cannot wrap, as position + length
    // could. png_error does not return, so the copy below runs only when enough bytes remain.
    if (reader->file->size() - reader->position < length)
        png_error(png, "truncated");
    std::memcpy(data, reader->file->data() + reader->position, length);
    reader->position += length;
}

inline void Silent(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void Quiet(png_structp, png_const_charp) {}

// Only plain data in this frame: libpng may jump out of any call.
inline bool ReadWithLibpng(png_structp png, png_infop info, PngMemoryReader *reader,
                           EncodedPng *out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, reader, ReadFromMemory);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(png, info, &width, &height, &out->bitDepth, &out->colorType, &out->interlace,
                 &out->compression, &out->filter);
    out->width = width;
    out->height = height;
    // Samples of 1, 2 or 4 bits are unpacked to one byte each without scaling, so a 4-bit value
    // stays within 0 to 15. This has to come before png_read_update_info, which settles the row
    // size used below.
    if (out->bitDepth < 8)
        png_set_packing(png);
    png_read_update_info(png, info);
    out->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        out->rows[y].resize(png_get_rowbytes(png, info));
        png_read_row(png, out->rows[y].data(), nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace detail

inline EncodedPng ReadEncodedPng(const std::vector<uint8_t> &file)
{
    EncodedPng out;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::Silent, detail::Quiet);
    png_infop info = png_create_info_struct(png);
    detail::PngMemoryReader reader = {&file, 0};
    out.ok = detail::ReadWithLibpng(png, info, &reader, &out);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// The chunks of a PNG file in order; empty when the signature, a length or a
// CRC is wrong.
inline std::vector<PngChunk> PngChunkList(const std::vector<uint8_t> &file)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<PngChunk> chunks;
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return {};
    size_t at = 8;
    // The smallest chunk is 12 bytes: length, type and CRC of 4 bytes each, with no data.
    while (at + 12 <= file.size()) {
        const uint8_t *p = file.data() + at;
        uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (file.size() - at - 12 < length)
            return {};
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // starting at p + 4.
        uint32_t crc = static_cast<uint32_t>(crc32(0, p + 4, length + 4));
        const uint8_t *c = p + 8 + length;
        if (crc != (uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3]))
            return {};
        chunks.push_back({std::string(reinterpret_cast<const char *>(p + 4), 4),
                          std::vector<uint8_t>(p + 8, p + 8 + length)});
        at += 12 + length;
    }
    // One to eleven leftover bytes cannot form a chunk and void the whole list.
    if (at != file.size())
        return {};
    return chunks;
}

// The first match wins when a type repeats. The pointer refers into chunks, so it is valid only
// while that vector lives unchanged.
inline const PngChunk *FindChunk(const std::vector<PngChunk> &chunks, const std::string &type)
{
    for (const PngChunk &chunk : chunks)
        if (chunk.type == type)
            return &chunk;
    return nullptr;
}

} // namespace zeltest
