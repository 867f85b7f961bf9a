// BMP decoding to BGRA: the library against a direct converter with the same
// row reads (one read per row, or 1024-byte chunks for RLE8) and the same
// in-place flip of a bottom-up file, and stb_image.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchStream.h"
#include "Cases.h"

namespace bench {

namespace {

// Puts the value together byte by byte, so neither alignment nor the host's byte order matters.
uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct BmpHeaders {
    uint32_t dataOffset, width, height, bits, compression, colours;
    bool bottomUp;
};

// Reads the 14-byte file header and the 40-byte info header in one go. The stream is left at
// offset 54, where the palette readers go straight on with the colour table.
bool ReadHeaders(zelStream *s, BmpHeaders *h)
{
    uint8_t bytes[54];
    if (StreamRead(s, bytes, 54) != 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    // The sign gives the row order: a positive height means the bottom row is stored first. Only
    // the absolute value goes into `height`.
    auto height = static_cast<int32_t>(Le32(bytes + 22));
    *h = BmpHeaders{Le32(bytes + 10), Le32(bytes + 18), static_cast<uint32_t>(height < 0 ? -height : height),
                    static_cast<uint32_t>(bytes[28] | bytes[29] << 8), Le32(bytes + 30), Le32(bytes + 46), height > 0};
    return true;
}

// Swaps rows from the outside in through one temporary row. With 5 rows it swaps 0 with 4 and 1
// with 3, and the middle row stays. `height` must be at least 1, as the bound is unsigned.
bool Flip(HostBuffer *host, uint32_t height)
{
    auto *temporary = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(host->stride)));
    if (temporary == nullptr)
        return false;
    for (uint32_t i = 0; i < height - 1 - i; ++i) {
        uint8_t *a = host->pixels.data() + static_cast<size_t>(i) * host->stride;
        uint8_t *b = host->pixels.data() + static_cast<size_t>(height - 1 - i) * host->stride;
        std::memcpy(temporary, a, static_cast<size_t>(host->stride));
        std::memcpy(a, b, static_cast<size_t>(host->stride));
        std::memcpy(b, temporary, static_cast<size_t>(host->stride));
    }
    std::free(temporary);
    return true;
}

bool Direct24(const Bytes &file, HostBuffer *host)
{
    BenchStream source(file);
    zelStream *s = source.stream();
    BmpHeaders h;
    if (!ReadHeaders(s, &h) || h.bits != 24 || h.width != host->width || h.height != host->height)
        return false;
    StreamSeek(s, static_cast<int32_t>(h.dataOffset), zelSeekSet);
    // Stored rows are padded to a multiple of 4 bytes: width 5 gives (120 + 31) / 32 * 4 = 16, of
    // which 15 are pixels.
    size_t rowBytes = (static_cast<size_t>(h.width) * 24 + 31) / 32 * 4;
    auto *row = static_cast<uint8_t *>(std::malloc(rowBytes));
    for (uint32_t y = 0; y < h.height; ++y) {
        // A short file ends the loop; the rows read so far are still flipped.
        if (StreamRead(s, row, rowBytes) != rowBytes)
            break;
        // Whole-pixel loads: four bytes from each stored pixel (the row's
        // padding or next pixel supplies the fourth), alpha forced to 255.
        uint8_t *__restrict out = host->pixels.data() + static_cast<size_t>(y) * host->stride;
        const uint8_t *__restrict in = row;
        const size_t width = h.width;
        size_t x = 0;
        // Stops one pixel early because each load touches one byte more than the pixel has. At
        // width 4 the row is 12 bytes and a load for the last pixel would cover bytes 9 to 12.
        for (; x + 1 < width; ++x) {
            uint32_t v;
            std::memcpy(&v, in + 3 * x, 4);
            v |= 0xFF000000u;
            std::memcpy(out + 4 * x, &v, 4);
        }
        for (; x < width; ++x) {
            const uint8_t pixel[4] = {in[3 * x], in[3 * x + 1], in[3 * x + 2], 255};
            std::memcpy(out + 4 * x, pixel, 4);
        }
    }
    std::free(row);
    return !h.bottomUp || Flip(host, h.height);
}

// The colour table in one read after the headers, then one read per row and
// a table lookup with alpha 255, the same flip.
bool Direct8(const Bytes &file, HostBuffer *host)
{
    BenchStream source(file);
    zelStream *s = source.stream();
    BmpHeaders h;
    if (!ReadHeaders(s, &h) || h.bits != 8 || h.width != host->width || h.height != host->height)
        return false;
    // A count of 0 stands for the full table, and larger counts are cut to 256.
    const uint32_t colours = h.colours != 0 && h.colours < 256 ? h.colours : 256;
    uint8_t bytes[256 * 4];
    if (StreamRead(s, bytes, colours * 4) != colours * 4)
        return false;
    uint32_t table[256];
    // Entries beyond the stored count become opaque black, so any index byte in a row has a
    // defined colour.
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = i < colours ? (Le32(bytes + 4 * i) | 0xFF000000u) : 0xFF000000u;
    StreamSeek(s, static_cast<int32_t>(h.dataOffset), zelSeekSet);
    // Rounds up to a multiple of 4, for example 5 to 8.
    size_t rowBytes = (static_cast<size_t>(h.width) + 3) & ~size_t{3};
    auto *row = static_cast<uint8_t *>(std::malloc(rowBytes));
    for (uint32_t y = 0; y < h.height; ++y) {
        if (StreamRead(s, row, rowBytes) != rowBytes)
            break;
        uint8_t *out = host->pixels.data() + static_cast<size_t>(y) * host->stride;
        for (size_t x = 0; x < h.width; ++x)
            std::memcpy(out + 4 * x, &table[row[x]], 4);
    }
    std::free(row);
    return !h.bottomUp || Flip(host, h.height);
}

// Hands out single bytes while reading the stream 1024 bytes at a time. It owns its buffer, and
// position_ never passes length_.
class ChunkReader {
public:
    explicit ChunkReader(zelStream *s) : stream_(s), buffer_(static_cast<uint8_t *>(std::malloc(kChunk))) {}
    ~ChunkReader() { std::free(buffer_); }
    bool Take(uint8_t *byte)
    {
        if (position_ == length_) {
            // A partly filled chunk is normal near the end of the file; only an empty read counts
            // as the end.
            length_ = StreamRead(stream_, buffer_, kChunk);
            position_ = 0;
            if (length_ == 0)
                return false;
        }
        *byte = buffer_[position_++];
        return true;
    }

private:
    static constexpr size_t kChunk = 1024;
    zelStream *stream_;
    uint8_t *buffer_;
    size_t length_ = 0, position_ = 0;
};

bool DirectRle8(const Bytes &file, HostBuffer *host)
{
    BenchStream source(file);
    zelStream *s = source.stream();
    BmpHeaders h;
    if (!ReadHeaders(s, &h) || h.bits != 8 || h.compression != 1 || h.width != host->width || h.height != host->height)
        return false;
    uint32_t count = h.colours != 0 && h.colours < 256 ? h.colours : 256;
    uint8_t entries[1024];
    // Entries that the file does not supply stay 0, which is fully transparent, unlike the opaque
    // black in Direct8.
    uint32_t table[256] = {};
    if (StreamRead(s, entries, count * 4) != count * 4)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        table[i] = 0xFF000000u | Le32(entries + 4 * i);
    StreamSeek(s, static_cast<int32_t>(h.dataOffset), zelSeekSet);
    ChunkReader in(s);
    uint32_t x = 0, y = 0;
    const size_t limit = host->pixels.size();
    auto row = [&](uint32_t line) { return reinterpret_cast<uint32_t *>(host->pixels.data() + static_cast<size_t>(line) * host->stride); };
    uint8_t c, e;
    // Codes come in byte pairs. A first byte above 0 is a run of that length; 0 makes the second
    // byte an escape or a literal count.
    while (in.Take(&c) && in.Take(&e)) {
        if (c > 0) {
            // A run is cut at the right edge: at x 1998 of 2000, a run of 5 writes 2 pixels.
            uint32_t n = x + c <= h.width ? c : h.width - x;
            if (static_cast<size_t>(y) * host->stride + (x + n) * 4 > limit)
                break;
            uint32_t *out = row(y) + x;
            for (uint32_t i = 0; i < n; ++i)
                out[i] = table[e];
            x += n;
        } else if (e == 0) {
            x = 0;
            if (++y >= h.height)
                break;
        } else if (e == 1) {
            break;
        } else if (e == 2) {
            // The delta escape moves the write position. Pixels passed over keep what the buffer
            // already held.
            uint8_t dx, dy;
            if (!in.Take(&dx) || !in.Take(&dy))
                break;
            x += dx;
            y += dy;
            if (y >= h.height)
                break;
        } else {
            // A literal run of e pixels. Bytes past the right edge are still taken from the input,
            // so that the reader stays in step with the codes.
            bool good = true;
            for (uint32_t i = 0; i < e && good; ++i) {
                uint8_t v;
                good = in.Take(&v);
                if (good && x < h.width && static_cast<size_t>(y) * host->stride + (x + 1) * 4 <= limit)
                    row(y)[x++] = table[v];
            }
            uint8_t pad;
            // Literal runs are padded to an even length; a run of 5 is followed by one byte to
            // drop.
            if (!good || ((e & 1) != 0 && !in.Take(&pad)))
                break;
        }
    }
    return !h.bottomUp || Flip(host, h.height);
}

void AddBmpCase(std::vector<Case> *cases, const char *name, const char *description, const Bytes &file,
                uint32_t width, uint32_t height, bool (*direct)(const Bytes &, HostBuffer *))
{
    // Only the direct converter has to match the library's bytes, since stb_image delivers its
    // channels in another order.
    cases->push_back(StillDecodeCase(name, description, file, width, height,
                                     {{"direct converter, same reads and flip", direct, true, 0.90, ">= 0.90"},
                                      {"stb_image (RGBA)", StbDecodeStill, false, 1.0, "> 1 (faster)"}}));
}

} // namespace

bool DirectBmp24(const Bytes &file, HostBuffer *host)
{
    return Direct24(file, host);
}

bool DirectBmp8(const Bytes &file, HostBuffer *host)
{
    return Direct8(file, host);
}

bool DirectBmpRle8(const Bytes &file, HostBuffer *host)
{
    return DirectRle8(file, host);
}

// The sizes given here must be those of the files in the Dataset, because the direct converters
// refuse a file whose header differs from the host buffer.
void AddBmpCases(std::vector<Case> *cases, const Dataset &data)
{
    AddBmpCase(cases, "bmp-24bit", "4000 x 3000 24-bit bottom-up BMP, to BGRA", data.bmp24, 4000, 3000, Direct24);
    AddBmpCase(cases, "bmp-rle8", "2000 x 1500 8-bit RLE bottom-up BMP, to BGRA", data.bmpRle8, 2000, 1500, DirectRle8);
}

} // namespace bench
