#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

namespace zeltest {

// A PNG assembled chunk by chunk, each with its CRC.
class PngChunks {
public:
    PngChunks() { file.raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }

    PngChunks &Chunk(const std::string &type, const std::vector<uint8_t> &payload)
    {
        Bytes body;
        body.text(type).raw(payload);
        file.be32(static_cast<uint32_t>(payload.size())).raw(body.data);
        file.be32(static_cast<uint32_t>(crc32(0, body.data.data(), static_cast<uInt>(body.size()))));
        return *this;
    }

    PngChunks &Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
                    uint8_t interlace = 0)
    {
        return Chunk("IHDR", Bytes().be32(width).be32(height).u8(bitDepth).u8(colorType)
                                 .u8(0).u8(0).u8(interlace));
    }

    // Compresses already filtered scanlines (each starting with its filter byte).
    PngChunks &Idat(const std::vector<uint8_t> &scanlines, const std::string &type = "IDAT")
    {
        return Chunk(type, Deflate(scanlines));
    }

    PngChunks &Iend() { return Chunk("IEND", {}); }

    static std::vector<uint8_t> Deflate(const std::vector<uint8_t> &raw)
    {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> out(size);
        compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        out.resize(size);
        return out;
    }

    operator std::vector<uint8_t>() const { return file.data; }

    Bytes file;
};

} // namespace zeltest
