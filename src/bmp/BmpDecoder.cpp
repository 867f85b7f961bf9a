#include <algorithm>
#include <cstring>
#include <new>

#include "BmpRows.h"
#include "core/Dimensions.h"
#include "core/ImageDecoder.h"
#include "core/Stream.h"

namespace zel {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kBitFields = 3;

bool IsKnownBitCount(uint32_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Swaps row i with row height - 1 - i in place, through one temporary row:
// whole strides, except that only `bottomRowBytes` of the last row lie in
// the host's buffer.
bool FlipRows(uint8_t *pixels, int32_t stride, uint32_t height, size_t bottomRowBytes)
{
    if (height < 2)
        return true;
    HeapBytes temp = AllocateBytes(static_cast<uint32_t>(stride));
    if (!temp)
        return false;
    const int64_t last = static_cast<int64_t>(height) - 1;
    for (int64_t top = 0, bottom = last; top < bottom; ++top, --bottom) {
        const size_t bytes = bottom == last ? bottomRowBytes : static_cast<size_t>(stride);
        uint8_t *a = pixels + top * stride;
        uint8_t *b = pixels + bottom * stride;
        std::memcpy(temp.get(), a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, temp.get(), bytes);
    }
    return true;
}

// Whether the stream holds all `rowBytes` x `height` bytes of pixel data from
// `dataOffset` on: one byte is read at their end. Leaves the stream at
// `dataOffset`.
bool HoldsAllRows(const zelStream *stream, uint32_t dataOffset, uint64_t rowBytes, uint32_t height)
{
    const uint64_t end = dataOffset + rowBytes * height;
    if (end > UINT32_MAX)
        return false;
    uint8_t last;
    const bool held = SeekToAndConfirm(stream, static_cast<uint32_t>(end - 1)) && ReadExactly(stream, &last, 1);
    SeekTo(stream, dataOffset);
    return held;
}

} // namespace

// Windows bitmaps with a 40-byte information header (longer ones are read
// for their first 40 bytes). Keeps the two headers exactly as read.
class BmpDecoder final : public ImageDecoder {
public:
    bool ReadImageInfo(zelDecoder *record) override;
    bool ReadImageFrame(zelDecoder *record, zelImageFrame *frame) override;

private:
    uint32_t PixelDataOffset() const { return LoadLe32(fileHeader_ + 10); }
    uint32_t InfoHeaderSize() const { return LoadLe32(fileHeader_ + 14); }
    int32_t Width() const { return static_cast<int32_t>(LoadLe32(infoHeader_ + 4)); }
    int32_t Height() const { return static_cast<int32_t>(LoadLe32(infoHeader_ + 8)); }
    // ReadImageInfo refuses a height whose magnitude does not fit.
    uint32_t Rows() const
    {
        const int64_t height = Height();
        return static_cast<uint32_t>(height < 0 ? -height : height);
    }
    uint32_t BitCount() const { return LoadLe16(infoHeader_ + 14); }
    uint32_t Compression() const { return LoadLe32(infoHeader_ + 16); }
    uint32_t ColorsUsed() const { return LoadLe32(infoHeader_ + 32); }

    bool ReadColorMasks(const zelStream *stream, uint32_t start, BmpColorMasks *masks) const;
    bool ReadColorTable(const zelStream *stream, uint32_t start, BmpColorTable *table) const;

    const zelStream *stream_ = nullptr;
    uint8_t fileHeader_[kFileHeaderBytes] = {};
    uint8_t infoHeader_[kInfoHeaderBytes] = {};
};

bool BmpDecoder::ReadImageInfo(zelDecoder *record)
{
    facts.type = zelImageTypeBmp;
    stream_ = record->stream;
    if (!ReadExactly(stream_, fileHeader_, kFileHeaderBytes) || !ReadExactly(stream_, infoHeader_, kInfoHeaderBytes))
        return false;
    if (Rows() > INT32_MAX || IsBadDimension(Width(), static_cast<int32_t>(Rows())))
        return false;
    if (!IsKnownBitCount(BitCount()))
        return false;
    facts.width = static_cast<uint32_t>(Width());
    facts.height = Rows();
    // Run-length rows bound every pixel write by bufferSize, but flipping a
    // bottom-up file moves every row, so those rows must fit as a whole.
    // Other rows are held to bufferSize when the host states one.
    const bool bottomUp = Height() > 0;
    if (IsRunLength(BitCount(), Compression()))
        facts.writes = bottomUp ? FrameWrites::RowsWithinBuffer : FrameWrites::RowsBoundedPerPixel;
    // Uncompressed 1- and 4-bit rows deliver every pixel of their last byte.
    if (BitCount() < 8 && Compression() == 0)
        facts.rowPixelGroup = 8 / BitCount();
    return true;
}

// Masks for 16-bit rows: from the file for bit fields, 5-5-5 for plain rows,
// and none (black pixels) for any other compression.
bool BmpDecoder::ReadColorMasks(const zelStream *stream, uint32_t start, BmpColorMasks *masks) const
{
    *masks = {};
    if (Compression() == 0) {
        *masks = {0x7C00, 0x03E0, 0x001F};
        return true;
    }
    if (Compression() != kBitFields)
        return true;
    uint32_t room = PixelDataOffset() > start ? PixelDataOffset() - start : 0;
    uint8_t bytes[12];
    if (room < sizeof bytes || !ReadExactly(stream, bytes, sizeof bytes))
        return false;
    *masks = {LoadLe32(bytes), LoadLe32(bytes + 4), LoadLe32(bytes + 8)};
    return true;
}

// The colour table follows the information header. Longer headers than 40
// bytes are skipped over so that their tables are found where they stand.
bool BmpDecoder::ReadColorTable(const zelStream *stream, uint32_t start, BmpColorTable *table) const
{
    for (auto &entry : table->entries) {
        entry[0] = entry[1] = entry[2] = 0;
        entry[3] = 255;
    }
    const uint32_t bits = BitCount();
    uint32_t count = 1u << bits;
    if (ColorsUsed() != 0 && ColorsUsed() < count)
        count = ColorsUsed();

    uint64_t tableStart = start;
    if (InfoHeaderSize() > kInfoHeaderBytes)
        tableStart += InfoHeaderSize() - kInfoHeaderBytes;
    uint64_t room = PixelDataOffset() > tableStart ? PixelDataOffset() - tableStart : 0;
    if (uint64_t{count} * 4 > room)
        return false;
    if (tableStart != start)
        SeekTo(stream, static_cast<uint32_t>(tableStart));
    uint8_t bytes[256 * 4];
    if (!ReadExactly(stream, bytes, count * 4))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        table->entries[i][0] = bytes[4 * i];
        table->entries[i][1] = bytes[4 * i + 1];
        table->entries[i][2] = bytes[4 * i + 2];
    }
    return true;
}

bool BmpDecoder::ReadImageFrame(zelDecoder *, zelImageFrame *frame)
{
    // The size is the header's, and the front end has held the buffer to
    // it: the host may have changed the record since.
    const zelStream *stream = stream_;
    const int32_t width = Width();
    const uint32_t rows = Rows();
    if (frame->pixels == nullptr)
        return false;

    const uint32_t bits = BitCount();
    const bool bottomUp = Height() > 0;
    const bool runLength = IsRunLength(bits, Compression());
    const bool bounded = runLength ? bottomUp : frame->bufferSize != 0;

    const uint32_t start = Tell(stream);
    BmpColorMasks masks = {};
    if (bits == 16 && !ReadColorMasks(stream, start, &masks))
        return false;
    SeekTo(stream, start);
    BmpColorTable table;
    if (bits <= 8 && !ReadColorTable(stream, start, &table))
        return false;
    SeekTo(stream, PixelDataOffset());

    // A positive height stores the bottom row first. When the stream holds
    // every row, uncompressed rows go straight to their place: the buffer
    // ends as converting in file order and flipping would leave it, without
    // a second pass over the pixels. A truncated file takes that longer way,
    // so that the rows it lacks end where the flip puts the host's bytes.
    // Run-length rows are always placed in file order and flipped.
    const uint64_t storedRowBytes = PaddedRowBytes(static_cast<uint32_t>(width), bits);
    const bool placeDirectly =
        bottomUp && !runLength && HoldsAllRows(stream, PixelDataOffset(), storedRowBytes, rows);
    const BmpRowTarget target = {frame->pixels, frame->stride, static_cast<uint32_t>(width), rows, placeDirectly};
    // Damaged or missing pixel data does not fail the frame: whatever could
    // be converted is delivered.
    uint32_t converted = 0;
    switch (bits) {
    case 32: converted = ConvertRows32(stream, target); break;
    case 24: converted = ConvertRows24(stream, target); break;
    case 16: converted = ConvertRows16(stream, target, masks); break;
    default: converted = ConvertRowsIndexed(stream, target, bits, Compression(), table, frame->bufferSize); break;
    }

    if (!bottomUp)
        return true;
    // A stream that held every row and then failed to deliver one leaves
    // the rest flipped among themselves.
    const uint32_t unplaced = placeDirectly ? rows - converted : rows;
    if (unplaced == 0)
        return true;
    const auto stride = static_cast<uint64_t>(frame->stride);
    const uint64_t lastRowRoom = bounded ? frame->bufferSize - (uint64_t{rows} - 1) * stride : stride;
    return FlipRows(frame->pixels, frame->stride, unplaced,
                    static_cast<size_t>(unplaced == rows ? std::min(stride, lastRowRoom) : stride));
}

ImageDecoder *CreateBmpDecoder()
{
    return new (std::nothrow) BmpDecoder();
}

} // namespace zel
