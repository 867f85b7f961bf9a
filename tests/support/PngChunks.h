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

    // Compressed with zlib's full 32 KiB window, with a header that claims a
    // window of only 2^windowBits bytes (8 to 15), as some writers do.
    static std::vector<uint8_t> DeflateClaimingWindow(const std::vector<uint8_t> &raw, int windowBits)
    {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())));
        z.next_in = const_cast<Bytef *>(raw.data());
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        // CMF names the window; FLG keeps its level and is checked against it.
        out[0] = static_cast<uint8_t>((windowBits - 8) << 4 | Z_DEFLATED);
        uint32_t flags = out[1] & 0xE0u;
        out[1] = static_cast<uint8_t>(flags + (31 - (out[0] * 256u + flags) % 31) % 31);
        return out;
    }

    operator std::vector<uint8_t>() const { return file.data; }

    Bytes file;
};

} // namespace zeltest
