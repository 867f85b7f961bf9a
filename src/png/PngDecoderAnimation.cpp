#include <csetjmp>
#include <cstring>

#include "PngDecoder.h"
#include "core/Dimensions.h"
#include "core/FrameRequest.h"
#include "core/Stream.h"

namespace zel {

namespace {

// Milliseconds from the fcTL delay fraction; never below 100.
uint32_t FrameDelay(uint16_t numerator, uint16_t denominator)
{
    if (numerator == 0)
        return 100;
    float seconds = static_cast<float>(numerator) /
                    static_cast<float>(denominator == 0 ? 100 : denominator);
    auto delay = static_cast<uint32_t>(seconds * 1000.0f);
    return delay < 101 ? 100 : delay;
}

CanvasRect RectOf(const ApngFrameControl &control)
{
    auto x = static_cast<int32_t>(control.xOffset);
    auto y = static_cast<int32_t>(control.yOffset);
    return {x, y, x + static_cast<int32_t>(control.width), y + static_cast<int32_t>(control.height)};
}

} // namespace

bool PngDecoder::FitsImage(const ApngFrameControl &control) const
{
    return control.width != 0 && control.height != 0 &&
           static_cast<uint64_t>(control.xOffset) + control.width <= pass.imageWidth &&
           static_cast<uint64_t>(control.yOffset) + control.height <= pass.imageHeight;
}

PngDecoder::ReadOutcome PngDecoder::ReadFrameRange(int64_t first, int64_t last,
                                                   PngFrameRequest *request)
{
    if (first > last || first < 0)
        return ReadOutcome::Failed;
    if (pass.frameCount <= first)
        return ReadOutcome::Done;
    const uint32_t width = pass.imageWidth;
    const uint32_t height = pass.imageHeight;
    // The canvases are the image's size: one the size guard refuses is never
    // allocated, so no canvas arithmetic can overflow.
    if (IsBadDimension(static_cast<int32_t>(width), static_cast<int32_t>(height)))
        return ReadOutcome::Failed;
    for (int64_t i = first; i <= last && i < pass.frameCount; ++i) {
        ApngFrameControl control = {};
        // A frame whose control cannot be read is not in the file as far as
        // it can be read, nor is any after it.
        if (frames.BeginFrame(static_cast<uint32_t>(i), &control) != ApngFrameStream::Step::Ready ||
            !FitsImage(control))
            return ReadOutcome::Failed;
        PixelCanvas frameCanvas;
        if (!frameCanvas.Resize(control.width, control.height, 4))
            return ReadOutcome::Failed;
        const ReadOutcome decoded = DecodeFrame(frameCanvas);
        // Damaged frame data: the frame is composed from the rows that
        // arrived, the rest of its canvas zero; the frames after it are out
        // of reach.
        if (decoded == ReadOutcome::Failed || (decoded == ReadOutcome::Interrupted && i != last))
            return ReadOutcome::Failed;
        if (i == 0 && compositionCanvas.Pixels() != nullptr)
            compositionCanvas.Fill(0, 0, 0, 0);
        if (!ComposeFrame(frameCanvas, control))
            return ReadOutcome::Failed;
        // Only the delivered frame is kept as it was before its disposal.
        if (i == last) {
            if (!outputCanvas.Resize(width, height, 4))
                return ReadOutcome::Failed;
            Blit(outputCanvas, compositionCanvas, BlitMode::Copy);
            pass.currentFrame = static_cast<int32_t>(last);
            pass.frameDelay = FrameDelay(control.delayNum, control.delayDen);
            pass.lastRegion[0] = control.xOffset;
            pass.lastRegion[1] = control.yOffset;
            pass.lastRegion[2] = control.width;
            pass.lastRegion[3] = control.height;
            DeliverOutput(request);
        }
        if (decoded == ReadOutcome::Interrupted)
            return decoded;
        DisposeFrame(control);
        if (i == static_cast<int64_t>(pass.frameCount) - 1 && !frames.FinishFile())
            return ReadOutcome::Interrupted;
    }
    return ReadOutcome::Done;
}

// Each frame is read by a libpng structure of its own over the PNG that the
// frame stream serves, with the same transforms as a still image.
PngDecoder::ReadOutcome PngDecoder::DecodeFrame(PixelCanvas &canvas)
{
    png_structp png = CreatePngReadStruct();
    if (png == nullptr)
        return ReadOutcome::Failed;
    png_infop info = png_create_info_struct(png);
    ReadOutcome outcome = ReadOutcome::Failed;
    if (info != nullptr)
        outcome = ReadFramePixels(png, info, canvas) ? ReadOutcome::Done : ReadOutcome::Interrupted;
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return outcome;
}

bool PngDecoder::ReadFramePixels(png_structp png, png_infop info, PixelCanvas &canvas)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &frames, ApngFrameStream::ReadFunction);
    // The frame stream checks the file's CRCs and serves chunks it made
    // itself: libpng need not pass over the data a second time for them.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    uint32_t passes = 0;
    if (ApplyPngTransforms(png, info, true, &passes) != 32)
        return false;
    ReadRows(png, info, passes, canvas.Height(), canvas.Pixels(),
             static_cast<size_t>(canvas.Width()) * 4, nullptr);
    return true;
}

// The frame control has passed FitsImage.
bool PngDecoder::ComposeFrame(const PixelCanvas &frameCanvas, const ApngFrameControl &control)
{
    if (!compositionCanvas.Resize(pass.imageWidth, pass.imageHeight, 4))
        return false;
    if (control.disposeOp == 2 && backupCanvas.Resize(pass.imageWidth, pass.imageHeight, 4))
        Blit(backupCanvas, compositionCanvas, BlitMode::Copy);
    return Blit(compositionCanvas, frameCanvas, RectOf(control),
                control.blendOp != 0 ? BlitMode::Over : BlitMode::Copy);
}

void PngDecoder::DisposeFrame(const ApngFrameControl &control)
{
    if (control.disposeOp == 2) {
        if (compositionCanvas.Resize(pass.imageWidth, pass.imageHeight, 4)) {
            compositionCanvas.Fill(0, 0, 0, 0);
            Blit(compositionCanvas, backupCanvas, BlitMode::Copy);
        }
    } else if (control.disposeOp == 1) {
        compositionCanvas.Fill(RectOf(control), 0, 0, 0, 0);
    }
}

// The composed canvas, its rectangle and delay reach the caller. The canvas
// goes as one block of imageWidth x imageHeight x 4 bytes whatever the
// caller's stride: that is the buffer an animation asks of its host.
void PngDecoder::DeliverOutput(PngFrameRequest *request) const
{
    if (outputCanvas.Pixels() != nullptr)
        std::memcpy(request->pixels, outputCanvas.Pixels(), outputCanvas.ByteSize());
    request->x = static_cast<int32_t>(pass.lastRegion[0]);
    request->y = static_cast<int32_t>(pass.lastRegion[1]);
    request->width = pass.lastRegion[2];
    request->height = pass.lastRegion[3];
    request->delay = pass.frameDelay;
}

// Going back in an animation, or reading a still image again, decodes the
// file again from its start. A seek the stream does not carry out would
// reopen whatever follows on the stream; the reopened file must write what
// the request was checked for.
bool PngDecoder::Restart(uint32_t index, PngFrameRequest *request)
{
    if (!SeekToAndConfirm(stream, startPosition) || !Prepare(stream) ||
        !RequestFits(pass.found, *request->frame)) {
        ResetPass();
        return false;
    }
    return ReadFrameAt(index, request);
}

} // namespace zel
