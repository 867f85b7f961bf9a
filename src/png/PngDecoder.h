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
    // The host's request, as the front end checked it against the facts.
    const zelImageFrame *frame;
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

    // The gamma of the file's gAMA chunk as the header read found it (0 with
    // an sRGB chunk or without gAMA), whatever the host wrote into the
    // details record it was shown.
    double FileGamma() const { return fileGamma; }

private:
    // How a frame read ended: Interrupted is a libpng error or damaged
    // animation chunks, which the read survives with success.
    enum class ReadOutcome { Done, Failed, Interrupted };

    bool Open(zelStream *source);
    bool Prepare(zelStream *source);
    bool ChooseTransforms();
    bool ReadFrameAt(uint32_t index, PngFrameRequest *request);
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
    bool Restart(uint32_t index, PngFrameRequest *request);
    bool FitsImage(const ApngFrameControl &control) const;
    void DestroyLibraryState();
    void ResetPass();

    // What one pass through the file builds, from its opening on: reset by
    // one assignment at every opening, the first and every restart.
    struct Pass {
        png_structp png = nullptr;
        png_infop info = nullptr;
        // The chunk callback of `png` writes here as long as `png` lives.
        PngAnimationChunks chunks = {};
        // The header read succeeded and found an intact acTL: what a probe
        // of these bytes answers.
        bool headerAnimated = false;
        // The facts of this opening: the first one's are the decoder's, and
        // every later one must find the same.
        ImageFacts found;
        // IHDR's colour type: the info structure reports the transformed one.
        uint8_t fileColorType = 0;
        uint32_t imageWidth = 0;
        uint32_t imageHeight = 0;
        uint32_t frameCount = 0;
        // The default image is the file's one image and goes the still path.
        bool still = false;
        uint32_t passCount = 0;
        // Bits per pixel of the delivered rows, as the transforms give them.
        uint32_t deliveredDepth = 0;
        uint32_t alphaKind = 0;
        int32_t currentFrame = -1;
        uint32_t frameDelay = 100;
        uint32_t lastRegion[4] = {};
        // Rows of the present read already widened.
        uint32_t convertedRows = 0;
        // The still image's rows have been read, wholly or up to an error.
        bool rowsRead = false;
        // Damage met after the current frame: no later frame can be read.
        bool damaged = false;
    };

    zelStream *stream = nullptr;
    // Where the file starts on the stream: every restart seeks back here.
    uint32_t startPosition = 0;
    Pass pass;
    PixelCanvas outputCanvas;
    PixelCanvas compositionCanvas;
    PixelCanvas backupCanvas;
    uint32_t activeFrame = 0;
    // What the header read found, published to the host's record.
    zelPngDetails details = {};
    double fileGamma = 0.0;

    // The output option as ReadImageInfo found it: a restart keeps the layout
    // the caller sized its buffer for.
    bool optionBgra32 = true;

    // A still image's rows widened to BGRA by the library rather than libpng;
    // chosen at every opening.
    PngRowConversion conversion;
    ApngFrameStream frames;
};

} // namespace zel
