#pragma once

#include <cstdint>

#include <gif_lib.h>

#include "core/ImageDecoder.h"
#include "gif/FrameBitmap.h"

namespace zel {

// A colour map entry as an opaque 0xAARRGGBB value.
inline uint32_t OpaqueColor(const GifColorType &color)
{
    return 0xFF000000u | static_cast<uint32_t>(color.Red) << 16 | static_cast<uint32_t>(color.Green) << 8 |
           color.Blue;
}

// The record that stands at the stream position, in giflib's numbering.
enum class GifRecord : uint32_t {
    None = UNDEFINED_RECORD_TYPE, // nothing read yet
    Image = IMAGE_DESC_RECORD_TYPE,
    Extension = EXTENSION_RECORD_TYPE,
    End = TERMINATE_RECORD_TYPE, // the trailer, or damage taken as the end
};

// The image descriptor at the stream position.
enum class DescriptorState : uint8_t {
    None,
    Pending, // read, but none of the image's lines yet (after a format query)
    Failed,  // giflib could not read it; every image fails until a rewind
};

// What a frame request asks, decided once from the host's pixels and stride.
enum class RequestKind : uint8_t {
    Query, // null pixels and stride 8: the next image's layout, none of its lines
    Skip,  // stride 0, or the count's walk: the lines are read and dropped
    Draw,  // the frame composed into the host's buffer
};

// One frame asked of SeekFrame, and what it reports back.
struct GifFrameRequest {
    RequestKind kind = RequestKind::Skip;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t delay = 100;
    uint8_t *pixels = nullptr;
    uint32_t size = 0;
    int32_t stride = 0;
    uint32_t *palette = nullptr;
    uint32_t paletteCount = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t transparentColor = 0;
};

// A composition buffer of the decoder's own, released when it is replaced.
struct OwnedBitmap : FrameBitmap {
    OwnedBitmap() = default;
    ~OwnedBitmap()
    {
        if (pixels != nullptr)
            ReleaseBitmap(*this);
    }
    OwnedBitmap(const OwnedBitmap &) = delete;
    OwnedBitmap &operator=(const OwnedBitmap &) = delete;
    OwnedBitmap &operator=(OwnedBitmap &&other) noexcept
    {
        if (this != &other) {
            if (pixels != nullptr)
                ReleaseBitmap(*this);
            static_cast<FrameBitmap &>(*this) = other;
            static_cast<FrameBitmap &>(other) = FrameBitmap{};
        }
        return *this;
    }
};

// The index lines of the images a count pass read whole, kept for the pass
// that follows it, so that drawing them costs no second decompression. The
// lines and their index take at most kBudget bytes: images past that are
// decoded again. Each image's lines are released once used, and the rest at
// the rewind after that pass.
class KeptLines {
public:
    static constexpr uint64_t kBudget = uint64_t{16} << 20;

    KeptLines() = default;
    ~KeptLines() { Clear(); }
    KeptLines(const KeptLines &) = delete;
    KeptLines &operator=(const KeptLines &) = delete;
    KeptLines &operator=(KeptLines &&other) noexcept;

    void StartFilling();
    // At a rewind: what the count filled serves the next pass; what a
    // served pass left is dropped.
    void NextPass();
    // Room for the lines of image `ordinal` while filling, or null.
    uint8_t *Keep(uint32_t ordinal, const GifImageDesc &image);
    // The lines of image `ordinal` while serving, if kept for this very
    // rectangle; or null.
    const uint8_t *Find(uint32_t ordinal, const GifImageDesc &image) const;
    void Release(uint32_t ordinal);

private:
    struct Image {
        int left, top, width, height;
        uint8_t *lines;
    };
    enum class Use : uint8_t { None, Filling, Serving };
    void Clear();

    Image *images = nullptr;
    uint32_t capacity = 0;
    uint64_t bytes = 0; // the index and every image's lines
    Use use = Use::None;
};

// A rectangle of the logical screen.
struct ScreenRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// How far the restore-previous copy lags behind the canvas.
enum class PreviousLag : uint8_t {
    None,      // equal
    Rectangle, // apart within `previousLagRect` only
    Whole,
};

// What one pass through the file builds from the header on. A rewind starts
// a new pass by one assignment.
struct GifPass {
    GifRecord record = GifRecord::None; // the record at the stream position
    DescriptorState descriptor = DescriptorState::None;
    int32_t frame = -1;  // the frame reached; -1 before the first
    uint32_t images = 0; // image descriptors read
    uint32_t pendingDelay = 100;
    // The graphic control of the image at hand.
    uint8_t transparencyEnabled = 0;
    int32_t transparentIndex = -1;
    uint8_t disposal = 0;
    uint8_t alphaSeen = 0;
    OwnedBitmap canvas;   // what the frames so far leave for the next
    OwnedBitmap previous; // the canvas before the frame drawn, for restore-previous
    // The canvas and the host's buffer of the last drawing as byte-for-byte
    // copies of one another (24 and 32 bits): what sets them apart is a
    // rectangle, so only that is copied between them. `outputIsCanvas`: the
    // buffer was the canvas when the image now drawn went on it.
    // `canvasMirrorsOutput`: the canvas is the buffer but for the rectangle
    // `disposed`.
    uint8_t outputIsCanvas = 0;
    uint8_t canvasMirrorsOutput = 0;
    ScreenRect disposed;
    PreviousLag previousLag = PreviousLag::Whole;
    ScreenRect previousLagRect;
};

// What the decoder has learned about the file, kept across rewinds.
struct GifLearned {
    uint32_t frameCount = 0; // 0 until the end has been met
    uint32_t loopCount = 1;
    uint8_t rewound = 0; // a pass has run before this one
    // Whether any frame met restores to the previous canvas or to frame 0:
    // after a rewind the copies for that are kept only if so.
    uint8_t previousUsed = 0;
    uint8_t firstFrameUsed = 0;
    OwnedBitmap firstFrame; // the snapshot of frame 0
    KeptLines lines;
};

// Reads GIF through giflib, forward only; going back reopens the stream and
// replays from frame 0. Frames are composed on the logical screen.
class GifDecoder final : public ImageDecoder {
public:
    GifDecoder();
    ~GifDecoder() override;
    GifDecoder(const GifDecoder &) = delete;
    GifDecoder &operator=(const GifDecoder &) = delete;

    bool SetActiveFrame(zelDecoder *record, uint32_t index) override;
    bool Close(zelDecoder *record) override;
    bool ReadImageInfo(zelDecoder *record) override;
    bool ReadImageFrame(zelDecoder *record, zelImageFrame *frame) override;
    bool ReadAnimatedImageInfo(zelDecoder *record) override;

private:
    // Stream reading and the frame index.
    bool OpenGif(zelStream *source);
    bool OpenHandle();
    void Rewind();
    void Reset();
    bool SeekFrame(uint32_t index, GifFrameRequest &request);
    bool MoveToFrame(int32_t target, GifFrameRequest &request);
    bool ReadNextFrame(GifFrameRequest &request);
    bool ReadRecordType();
    bool ReadExtension(uint32_t *delay);
    bool ReadImage(GifFrameRequest &request);
    void SkipImage();
    bool SkipImageData();
    bool CountFrames();
    bool AllocateLineBuffer();

    // Composition.
    void QueryFrameFormat(GifFrameRequest &request);
    bool DrawFrame(GifFrameRequest &request);
    bool DrawLines8(GifFrameRequest &request);
    uint32_t ImageColors(uint32_t colors[kMaxPaletteEntries]);
    template <uint32_t kBytes>
    bool DrawColorLines(GifFrameRequest &request, const uint32_t *colors);
    bool DrawLines24(GifFrameRequest &request);
    bool DrawLines32(GifFrameRequest &request);
    template <typename DrawRow> bool DrawRows(const GifFrameRequest &request, DrawRow drawRow);
    bool DisposeFrame();
    void SnapshotFirstFrame();
    void PointOutputAt(const GifFrameRequest &request);
    uint32_t ColorMapSize() const;

    zelStream *stream = nullptr;
    GifFileType *gif = nullptr;
    // The logical screen of the header: buffers are checked against it while
    // no handle is open, and a reopen that finds another screen is refused.
    uint32_t screenWidth = 0;
    uint32_t screenHeight = 0;
    uint32_t globalPalette[256] = {};
    uint8_t *lineBuffer = nullptr; // one row of colour indices
    uint32_t lineBufferSize = 0;
    uint32_t activeFrame = 0;
    FrameBitmap output; // the host's buffer of the last drawing
    GifPass pass;
    GifLearned learned;
};

} // namespace zel
