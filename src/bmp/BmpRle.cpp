#include <cstring>

#include "BmpRows.h"
#include "core/Stream.h"

namespace zel {

namespace {

constexpr uint32_t kRleChunkBytes = 1024;

enum class RleState { Count, Escape, Run, DeltaX, DeltaY, Absolute, Padding };

// The pixel data in 1024-byte chunks, with a read position counted in units:
// bytes for RLE8, nibbles for RLE4 (high nibble first).
class RleSource {
public:
    RleSource(const zelStream *stream, uint32_t unitShift) : stream_(stream), unitShift_(unitShift) {}

    // Called before every step. Moves on to the next chunk once the position
    // has left the current one; false when it lies beyond what could be read.
    bool Refill()
    {
        uint64_t units = ChunkUnits();
        if (position_ < units)
            return true;
        position_ -= units;
        chunkBytes_ = ReadSome(stream_, chunk_, kRleChunkBytes);
        if (chunkBytes_ > kRleChunkBytes)
            chunkBytes_ = kRleChunkBytes;
        return position_ < ChunkUnits();
    }

    // The byte holding the current unit, without moving.
    uint8_t PeekByte() const { return chunk_[position_ >> unitShift_]; }

    uint8_t TakeByte()
    {
        uint8_t byte = PeekByte();
        position_ += uint64_t{1} << unitShift_;
        return byte;
    }

    uint8_t PeekUnit() const
    {
        uint8_t byte = PeekByte();
        if (unitShift_ == 0)
            return byte;
        return (position_ & 1) == 0 ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
    }

    void Advance(uint64_t units) { position_ += units; }

private:
    uint64_t ChunkUnits() const { return static_cast<uint64_t>(chunkBytes_) << unitShift_; }

    const zelStream *stream_;
    uint32_t unitShift_;
    uint32_t chunkBytes_ = 0;
    uint64_t position_ = 0;
    uint8_t chunk_[kRleChunkBytes];
};

} // namespace

void DecodeRunLengthRows(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                         const BmpColorTable &table, uint32_t bufferSize)
{
    const bool rle4 = bitsPerPixel == 4;
    const int64_t width = target.width;
    const int64_t height = target.height;
    // Absolute runs end on a 16-bit boundary of the stored data.
    const uint32_t alignUnits = rle4 ? 4 : 2;
    RleSource source(stream, rle4 ? 1 : 0);

    int64_t x = 0;
    int64_t y = 0;
    uint32_t count = 0;
    uint32_t runLength = 0;
    uint32_t pixelCounter = 0;
    uint32_t dx = 0;

    // Only pixels that end inside the host's buffer are written; rows the
    // stream skips or never reaches keep what the host had there.
    auto pixelOffset = [&]() { return y * target.stride + x * 4; };
    auto fits = [&]() { return pixelOffset() + 4 <= static_cast<int64_t>(bufferSize); };
    auto writePixel = [&](uint32_t index) { std::memcpy(target.pixels + pixelOffset(), table.entries[index], 4); };

    RleState state = RleState::Count;
    for (;;) {
        // A stream that ends before the end-of-bitmap escape just ends the image.
        if (!source.Refill())
            return;
        switch (state) {
        case RleState::Count:
            count = source.TakeByte();
            state = count > 0 ? RleState::Run : RleState::Escape;
            break;
        case RleState::Escape: {
            uint32_t escape = source.TakeByte();
            if (escape == 0) {
                y += 1;
                x = 0;
                if (y >= height)
                    return;
                state = RleState::Count;
            } else if (escape == 1) {
                return;
            } else if (escape == 2) {
                state = RleState::DeltaX;
            } else {
                runLength = escape;
                state = RleState::Absolute;
            }
            break;
        }
        case RleState::Run: {
            // A run past the right edge is cut there.
            uint32_t n = static_cast<uint32_t>((x + count <= width ? count : width - x) & 0xFF);
            if (n != 0) {
                uint8_t colour = source.PeekByte();
                for (uint32_t i = 0; i < n; ++i) {
                    if (!fits())
                        break;
                    uint32_t index = colour;
                    if (rle4)
                        index = (i & 1) == 0 ? colour >> 4 : colour & 0x0F;
                    writePixel(index);
                    x += 1;
                }
            }
            source.TakeByte();
            state = RleState::Count;
            break;
        }
        case RleState::DeltaX:
            dx = source.TakeByte();
            state = RleState::DeltaY;
            break;
        case RleState::DeltaY: {
            uint32_t dy = source.TakeByte();
            x += dx;
            if (x >= width) {
                x = 0;
                y += 1;
            }
            y += dy;
            if (y >= height)
                return;
            state = RleState::Count;
            break;
        }
        case RleState::Absolute: {
            if (!fits())
                return;
            writePixel(source.PeekUnit());
            int64_t n = x + runLength <= width ? runLength : width - x;
            x += 1;
            pixelCounter += 1;
            runLength = static_cast<uint32_t>((n - 1) & 0xFF);
            source.Advance(1);
            state = runLength == 0 ? RleState::Padding : RleState::Absolute;
            break;
        }
        case RleState::Padding: {
            uint32_t a = pixelCounter % alignUnits;
            if (a != 0)
                source.Advance(alignUnits - a);
            pixelCounter = 0;
            state = RleState::Count;
            break;
        }
        }
    }
}

} // namespace zel
