#pragma once

#include <png.h>

#include <cstdint>

#include "ApngFrameStream.h"
#include "PixelCanvas.h"
#include "PngIo.h"
#include "PngRowConversion.h"
#include "core/ImageDecoder.h"

namespace zel {

// Sets the delivered layout on a structure that has read its header: 32-bit
// BGRA, or the file's native layout. Answers the pixel depth the transforms
// give (0 for a colour type without a layout) and stores the pass count.
uint32_t ApplyPngTransforms(png_structp png, png_infop info, bool bgra32, uint32_t *passCount);

// The caller's buffers for one frame read, and what is reported back.
struct PngFrameRequest {
    uint8_t *pixels;
    uint32_t stride;
    uint32_t *palette;
    uint32_t paletteCapacity;
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    uint32_t delay;
};

// Still and animated PNG. A still image is read by one libpng structure over
// the host stream straight into the caller's buffer; an animation's frames are
// served one by one by the ApngFrameStream and composed on canvases.
class PngDecoder : public ImageDecoder {
public:
    PngDecoder() = default;
    ~PngDecoder() override;
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    bool SetActiveFrame(zelDecoder *record, uint32_t index) override;
    bool Close(zelDecoder *record) override;
    bool HasAlphaChannel(zelDecoder *record) override;
    bool ReadImageInfo(zelDecoder *record) override;
    bool ReadImageFrame(zelDecoder *record, zelImageFrame *frame) override;

    // The header facts the library reported, whatever the host did with
    // its pointer to them; null before the header was read.
    const zelPngDetails *Details() const;

private:
    // How a frame read ended: Interrupted is a libpng error or damaged
    // animation chunks, which the read survives with success.
    enum class ReadOutcome { Done, Failed, Interrupted };

    bool Open(zelStream *source);
    bool Prepare(zelStream *source);
    bool ChooseTransforms();
    bool ReadFrameAt(zelDecoder *record, uint32_t index, PngFrameRequest *request);
    bool ReadStillImage(PngFrameRequest *request);
    void ReadConvertedRows(PngFrameRequest *request);
    void FinishConvertedRows(PngFrameRequest *request);
    void ReadRows(png_structp png, png_infop info, uint32_t passes, uint32_t rows,
                  uint8_t *destination, size_t stride, PngFrameRequest *request);
    void DeliverOutput(PngFrameRequest *request) const;
    ReadOutcome ReadFrameRange(int64_t first, int64_t last, PngFrameRequest *request);
    ReadOutcome DecodeFrame(PixelCanvas &canvas);
    bool ReadFramePixels(png_structp png, png_infop info, PixelCanvas &canvas);
    bool ComposeFrame(const PixelCanvas &frameCanvas, const ApngFrameControl &control);
    void DisposeFrame(const ApngFrameControl &control);
    bool Restart(zelDecoder *record, uint32_t index, PngFrameRequest *request);
    bool FitsImage(const ApngFrameControl &control) const;
    // One frame that is the default image: read by the still path. A default
    // image outside the animation is never a frame.
    bool IsStillImage() const
    {
        return frameCount == 1 &&
               !(animationChunks.haveActl && animationChunks.firstControlState == FirstControl::Absent);
    }
    void DestroyLibraryState();
    void ResetLibraryState();

    zelStream *stream = nullptr;
    png_structp pngRead = nullptr;
    png_infop pngInfo = nullptr;
    uint32_t frameCount = 0;
    uint32_t playCount = 0;
    uint32_t passCount = 0;
    int32_t currentFrame = -1;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t startPosition = 0;
    uint32_t alphaKind = 0;
    uint32_t frameDelay = 100;
    PixelCanvas outputCanvas;
    PixelCanvas compositionCanvas;
    PixelCanvas backupCanvas;
    uint32_t lastRegion[4] = {};
    uint32_t activeFrame = 0;

    // IHDR's colour type: the info structure reports the transformed one.
    uint8_t fileColorType = 0;
    // The layout ReadImageInfo fixed: frame reads are checked against it, not
    // against the host's record, and a reopened file must have it again. All
    // zero before the header is read.
    struct Layout {
        uint32_t width;
        uint32_t height;
        uint32_t bitsPerPixel;
        uint32_t frames;
    } layout = {};
    // The output option as ReadImageInfo found it: a restart keeps the layout
    // the caller sized its buffer for.
    bool optionBgra32 = true;

    // Bits per pixel of the delivered rows, as the header read reports them.
    uint32_t deliveredDepth = 0;
    // A still image's rows widened to BGRA by the library rather than libpng.
    PngRowConversion conversion;
    // Rows of the present read already widened.
    uint32_t convertedRows = 0;

    zelPngDetails *ownDetails = nullptr;

    PngAnimationChunks animationChunks = {};
    // The last header read succeeded and found an intact acTL.
    bool headerAnimated = false;
    ApngFrameStream frames;
    // Damage ended an animation read half-way: the next read starts over
    // from the file's start.
    bool interrupted = false;
    // The still image's rows have been read, wholly or up to an error, from
    // this library state.
    bool rowsRead = false;
};

} // namespace zel
