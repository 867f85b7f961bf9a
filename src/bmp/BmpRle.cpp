#include <algorithm>
#include <cstring>

#include "BmpRows.h"
#include "core/Stream.h"

namespace zel {

namespace {

constexpr uint32_t kRleChunkBytes = 1024;

enum class RleState { Count, Escape, Run, DeltaX, DeltaY, Absolute, Padding };

// The pixel data in 1024-byte chunks, with a read position counted in units:
// bytes for RLE8 (shift 0), nibbles for RLE4 (shift 1, high nibble first).
template <uint32_t UnitShift>
class RleSource {
public:
    explicit RleSource(const zelStream *stream) : stream_(stream) {}

    // Called before every step. Moves on to the next chunk once the position
    // has left the current one; false when it lies beyond what could be read.
    bool Refill()
    {
        uint64_t units = ChunkUnits();
        if (position_ < units)
            return true;
        position_ -= units;
        // A host that claims more than it was asked for delivered nothing.
        chunkBytes_ = ReadSome(stream_, chunk_, kRleChunkBytes);
        return position_ < ChunkUnits();
    }

    // The byte holding the current unit, without moving.
    uint8_t PeekByte() const { return chunk_[position_ >> UnitShift]; }

    uint8_t TakeByte()
    {
        uint8_t byte = PeekByte();
        position_ += uint64_t{1} << UnitShift;
        return byte;
    }

    uint8_t PeekUnit() const
    {
        uint8_t byte = PeekByte();
        if (UnitShift == 0)
            return byte;
        return (position_ & 1) == 0 ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
    }

    void Advance(uint64_t units) { position_ += units; }

    // The chunk as bytes, for decoding whole sequences. A sequence starts on
    // a byte boundary: absolute runs are padded to whole 16-bit words.
    const uint8_t *Chunk() const { return chunk_; }
    uint32_t ChunkBytes() const { return chunkBytes_; }
    uint32_t ByteOffset() const { return static_cast<uint32_t>(position_ >> UnitShift); }
    void SetByteOffset(uint32_t offset) { position_ = uint64_t{offset} << UnitShift; }

private:
    uint64_t ChunkUnits() const { return static_cast<uint64_t>(chunkBytes_) << UnitShift; }

    const zelStream *stream_;
    uint32_t chunkBytes_ = 0;
    uint64_t position_ = 0;
    uint8_t chunk_[kRleChunkBytes] = {};
};

// RLE8 (Rle4 false) and RLE4 decoding into the host's buffer. Only pixels
// that end inside the buffer are written; rows the stream skips or never
// reaches keep what the host had there.
template <bool Rle4>
class RleDecoder {
public:
    RleDecoder(const zelStream *stream, const BmpRowTarget &target, const BmpColorTable &table, uint32_t bufferSize)
        : source_(stream), pixels_(target.pixels), stride_(target.stride), width_(target.width),
          height_(target.height), bufferSize_(bufferSize)
    {
        std::memcpy(palette_, table.entries, sizeof palette_);
    }

    void Decode();

private:
    static constexpr uint32_t kUnitShift = Rle4 ? 1 : 0;
    // Absolute runs end on a 16-bit boundary of the stored data.
    static constexpr uint32_t kAlignUnits = Rle4 ? 4 : 2;

    bool DecodeWholeSequences();
    bool Step();

    // How many of n pixels from (x, y) on end inside the host's buffer.
    int64_t PixelsThatFit(int64_t x, int64_t y, int64_t n) const
    {
        int64_t room = static_cast<int64_t>(bufferSize_) - (y * stride_ + x * 4);
        return room < 4 ? 0 : std::min(n, room / 4);
    }

    uint8_t *PixelAt(int64_t x, int64_t y) const { return pixels_ + y * stride_ + x * 4; }
    void WritePixel(uint8_t *at, uint32_t index) const { std::memcpy(at, &palette_[index], 4); }

    RleSource<kUnitShift> source_;
    uint8_t *pixels_;
    const int64_t stride_;
    const int64_t width_;
    const int64_t height_;
    const uint32_t bufferSize_;
    uint32_t palette_[256];

    RleState state_ = RleState::Count;
    int64_t x_ = 0;
    int64_t y_ = 0;
    uint32_t count_ = 0;
    uint32_t runLength_ = 0;
    uint32_t pixelCounter_ = 0;
    uint32_t dx_ = 0;
};

template <bool Rle4>
void RleDecoder<Rle4>::Decode()
{
    for (;;) {
        // A stream that ends before the end-of-bitmap escape just ends the image.
        if (!source_.Refill())
            return;
        if (state_ == RleState::Count) {
            uint32_t before = source_.ByteOffset();
            if (!DecodeWholeSequences())
                return;
            // The position may now stand at the chunk's end: refill first.
            if (source_.ByteOffset() != before)
                continue;
        }
        if (!Step())
            return;
    }
}

// Why this exists: stepping the state machine costs a refill check and a
// dispatch for every byte. Sequences that lie wholly inside the chunk
// cannot refill, so they are decoded here in one go, the bound checked once
// per run; the state machine takes those that straddle the chunk's end and
// absolute runs that pass the right edge. Starts in the count state, leaves
// in it or in the absolute state; false when the image ended.
template <bool Rle4>
bool RleDecoder<Rle4>::DecodeWholeSequences()
{
    const uint8_t *data = source_.Chunk();
    const uint32_t end = source_.ChunkBytes();
    uint32_t at = source_.ByteOffset();
    int64_t x = x_;
    int64_t y = y_;
    // Four bytes hold a run, an end of line or bitmap, or a delta.
    while (at + 4 <= end) {
        const uint32_t count = data[at];
        const uint32_t value = data[at + 1];
        if (count > 0) {
            // A run past the right edge is cut there.
            int64_t n = PixelsThatFit(x, y, (x + count <= width_ ? count : width_ - x) & 0xFF);
            // Copies: the buffer's bytes might alias the table as far as the compiler knows.
            const uint32_t even = palette_[Rle4 ? value >> 4 : value];
            const uint32_t odd = palette_[Rle4 ? value & 0x0F : value];
            uint8_t *out = PixelAt(x, y);
            for (int64_t i = 0; i < n; ++i)
                std::memcpy(out + 4 * i, Rle4 && (i & 1) != 0 ? &odd : &even, 4);
            x += n;
            at += 2;
        } else if (value == 0) {
            y += 1;
            x = 0;
            at += 2;
            if (y >= height_)
                return false;
        } else if (value == 1) {
            return false;
        } else if (value == 2) {
            x += data[at + 2];
            if (x >= width_) {
                x = 0;
                y += 1;
            }
            y += data[at + 3];
            at += 4;
            if (y >= height_)
                return false;
        } else {
            const uint32_t length = value;
            // The padding step after the last pixel must start inside the chunk too.
            if (((at + 2) << kUnitShift) + length >= end << kUnitShift)
                break;
            // Past the right edge the run's length changes per pixel: step it.
            if (x + length > width_) {
                at += 2;
                runLength_ = length;
                state_ = RleState::Absolute;
                break;
            }
            const uint8_t *in = data + at + 2;
            int64_t n = PixelsThatFit(x, y, length);
            uint8_t *out = PixelAt(x, y);
            for (int64_t i = 0; i < n; ++i)
                WritePixel(out + 4 * i, Rle4 ? ((i & 1) == 0 ? in[i >> 1] >> 4 : in[i >> 1] & 0x0F) : in[i]);
            if (n < length)
                return false;
            x += length;
            at += 2 + (Rle4 ? (length + 3) / 4 * 2 : (length + 1) / 2 * 2);
        }
    }
    x_ = x;
    y_ = y;
    source_.SetByteOffset(at);
    return true;
}

// One step of the state machine; false when the image ended.
template <bool Rle4>
bool RleDecoder<Rle4>::Step()
{
    switch (state_) {
    case RleState::Count:
        count_ = source_.TakeByte();
        state_ = count_ > 0 ? RleState::Run : RleState::Escape;
        return true;
    case RleState::Escape: {
        uint32_t escape = source_.TakeByte();
        if (escape == 0) {
            y_ += 1;
            x_ = 0;
            state_ = RleState::Count;
            return y_ < height_;
        }
        if (escape == 1)
            return false;
        if (escape == 2) {
            state_ = RleState::DeltaX;
        } else {
            runLength_ = escape;
            state_ = RleState::Absolute;
        }
        return true;
    }
    case RleState::Run: {
        // A run past the right edge is cut there.
        int64_t n = PixelsThatFit(x_, y_, (x_ + count_ <= width_ ? count_ : width_ - x_) & 0xFF);
        uint8_t colour = source_.PeekByte();
        uint8_t *out = PixelAt(x_, y_);
        for (int64_t i = 0; i < n; ++i)
            WritePixel(out + 4 * i, Rle4 ? ((i & 1) == 0 ? colour >> 4 : colour & 0x0F) : colour);
        x_ += n;
        source_.TakeByte();
        state_ = RleState::Count;
        return true;
    }
    case RleState::DeltaX:
        dx_ = source_.TakeByte();
        state_ = RleState::DeltaY;
        return true;
    case RleState::DeltaY: {
        uint32_t dy = source_.TakeByte();
        x_ += dx_;
        if (x_ >= width_) {
            x_ = 0;
            y_ += 1;
        }
        y_ += dy;
        state_ = RleState::Count;
        return y_ < height_;
    }
    case RleState::Absolute: {
        if (PixelsThatFit(x_, y_, 1) == 0)
            return false;
        WritePixel(PixelAt(x_, y_), source_.PeekUnit());
        int64_t n = x_ + runLength_ <= width_ ? runLength_ : width_ - x_;
        x_ += 1;
        pixelCounter_ += 1;
        runLength_ = static_cast<uint32_t>((n - 1) & 0xFF);
        source_.Advance(1);
        state_ = runLength_ == 0 ? RleState::Padding : RleState::Absolute;
        return true;
    }
    case RleState::Padding: {
        uint32_t a = pixelCounter_ % kAlignUnits;
        if (a != 0)
            source_.Advance(kAlignUnits - a);
        pixelCounter_ = 0;
        state_ = RleState::Count;
        return true;
    }
    }
    return false;
}

} // namespace

void DecodeRunLengthRows(const zelStream *stream, const BmpRowTarget &target, uint32_t bitsPerPixel,
                         const BmpColorTable &table, uint32_t bufferSize)
{
    if (bitsPerPixel == 4) {
        RleDecoder<true> decoder(stream, target, table, bufferSize);
        decoder.Decode();
    } else {
        RleDecoder<false> decoder(stream, target, table, bufferSize);
        decoder.Decode();
    }
}

} // namespace zel
