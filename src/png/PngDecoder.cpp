#include "PngDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <new>

#include "core/Dimensions.h"
#include "core/Stream.h"

namespace zel {

namespace {

// The transparency the delivered pixels carry: 0 none, 1 a colour key turned
// into alpha 0/255, 2 alpha.
uint32_t AlphaKindOf(int colorType, bool hasTransparency, bool bgra32)
{
    if ((colorType & PNG_COLOR_MASK_ALPHA) != 0)
        return 2;
    if (!hasTransparency)
        return 0;
    if (!bgra32)
        return colorType == PNG_COLOR_TYPE_RGB ? 0 : 2;
    return colorType == PNG_COLOR_TYPE_PALETTE ? 2 : 1;
}

} // namespace

uint32_t ApplyPngTransforms(png_structp png, png_infop info, bool bgra32, uint32_t *passCount)
{
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (!bgra32) {
        switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            png_set_expand_gray_1_2_4_to_8(png);
            break;
        case PNG_COLOR_TYPE_PALETTE:
            if (bitDepth < 8)
                png_set_packing(png);
            png_set_bgr(png);
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            png_set_gray_to_rgb(png);
            png_set_expand(png);
            break;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            png_set_bgr(png);
            break;
        default:
            return 0;
        }
    } else {
        if ((colorType & PNG_COLOR_MASK_ALPHA) == 0) {
            if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
                png_set_tRNS_to_alpha(png);
            if (colorType == PNG_COLOR_TYPE_GRAY) {
                png_set_gray_to_rgb(png);
                png_set_expand(png);
            } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
                png_set_expand(png);
            }
        } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png);
            png_set_expand(png);
        }
        png_set_filler(png, 255, PNG_FILLER_AFTER);
        if ((colorType & PNG_COLOR_MASK_COLOR) != 0)
            png_set_bgr(png);
    }
    // Switched on before png_read_update_info, interlace handling makes every
    // pass take the image's full row count.
    *passCount = static_cast<uint32_t>(png_set_interlace_handling(png));
    png_read_update_info(png, info);
    return static_cast<uint32_t>(png_get_channels(png, info)) * png_get_bit_depth(png, info);
}

PngDecoder::~PngDecoder()
{
    DestroyLibraryState();
}

void PngDecoder::DestroyLibraryState()
{
    if (pass.png != nullptr)
        png_destroy_read_struct(&pass.png, pass.info != nullptr ? &pass.info : nullptr, nullptr);
    pass.png = nullptr;
    pass.info = nullptr;
}

// Back to the state before the file was opened: no libpng state, no frame.
void PngDecoder::ResetPass()
{
    DestroyLibraryState();
    outputCanvas.Release();
    pass = Pass{};
}

bool PngDecoder::SetActiveFrame(zelDecoder *, uint32_t index)
{
    activeFrame = index;
    return true;
}

bool PngDecoder::Close(zelDecoder *record)
{
    ResetPass();
    // The details record is the decoder's own, whatever the host did with
    // its pointer to it.
    record->pngDetails = nullptr;
    return true;
}

bool PngDecoder::HasAlphaChannel(zelDecoder *)
{
    if (pass.png == nullptr)
        return false;
    if ((pass.fileColorType & PNG_COLOR_MASK_ALPHA) != 0)
        return true;
    return png_get_valid(pass.png, pass.info, PNG_INFO_tRNS) != 0;
}

// Opens the file at startPosition, where the stream stands.
bool PngDecoder::Open(zelStream *source)
{
    ResetPass();
    stream = source;
    if (!OpenPngHeader(stream, startPosition, &pass.png, &pass.info, &pass.chunks))
        return false;
    pass.headerAnimated = pass.chunks.haveActl;
    pass.fileColorType = png_get_color_type(pass.png, pass.info);
    pass.frameCount = pass.chunks.haveActl ? pass.chunks.frameCount : 1;
    // One frame that is the default image is read by the still path. A
    // default image outside the animation is never a frame; when the file
    // has no frame after it either, it is the file's one image.
    pass.still = pass.frameCount == 1;
    if (pass.still && pass.chunks.haveActl && pass.chunks.firstControlState == FirstControl::Absent) {
        bool later = false;
        if (!FindLaterFrameControl(stream, &later))
            return false;
        pass.still = !later;
    }
    // Only an animation's frames are served by the frame stream.
    if (pass.chunks.haveActl)
        frames.Start(stream, pass.png, pass.info, pass.chunks);
    return true;
}

// Opens the file and sets up what frame reads need.
bool PngDecoder::Prepare(zelStream *source)
{
    if (!Open(source) || !ChooseTransforms()) {
        DestroyLibraryState();
        return false;
    }
    pass.imageWidth = png_get_image_width(pass.png, pass.info);
    pass.imageHeight = png_get_image_height(pass.png, pass.info);
    ImageFacts &found = pass.found;
    found.type = pass.headerAnimated ? zelImageTypeApng : zelImageTypePng;
    found.width = pass.imageWidth;
    found.height = pass.imageHeight;
    found.bitsPerPixel = pass.deliveredDepth;
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    found.paletteSize = png_get_PLTE(pass.png, pass.info, &palette, &paletteEntries) != 0
                            ? static_cast<uint32_t>(paletteEntries)
                            : 0;
    found.frameCount = pass.frameCount;
    // A still image's rows go top-down to pixels + r x stride; an animation's
    // canvas goes as one block and does not consult the stride.
    found.writes = pass.still ? FrameWrites::Rows : FrameWrites::CanvasBlock;
    // A stream that serves another image when reopened would have rows land
    // outside the buffer the host sized from the first header. The facts
    // are all zero before the first header is read.
    if (facts.width != 0 && (!SameLayout(found, facts) || found.frameCount != facts.frameCount)) {
        DestroyLibraryState();
        return false;
    }
    return true;
}

bool PngDecoder::ChooseTransforms()
{
    if (setjmp(png_jmpbuf(pass.png)))
        return false;
    // An animation is always composed in 32 bits.
    const bool animated = pass.chunks.haveActl;
    bool bgra32 = optionBgra32 || animated;
    pass.alphaKind = AlphaKindOf(pass.fileColorType,
                                 png_get_valid(pass.png, pass.info, PNG_INFO_tRNS) != 0, bgra32);
    conversion.layout = PngRowLayout::None;
    // A still image in 32 bits may come as the file's own samples and be
    // widened by the library: the same bytes in one pass.
    if (bgra32 && !animated && ChoosePngRowConversion(pass.png, pass.info, &conversion)) {
        pass.passCount = 1;
        pass.deliveredDepth = 32;
        return true;
    }
    pass.deliveredDepth = ApplyPngTransforms(pass.png, pass.info, bgra32, &pass.passCount);
    return pass.deliveredDepth != 0 && (!bgra32 || pass.deliveredDepth == 32);
}

bool PngDecoder::ReadImageInfo(zelDecoder *record)
{
    optionBgra32 = record->outputBgra32 != 0;
    startPosition = Tell(record->stream);
    const bool prepared = Prepare(record->stream);
    // The header just read answers what a separate probe of the same bytes
    // would, without parsing them twice.
    facts.type = pass.headerAnimated ? zelImageTypeApng : zelImageTypePng;
    if (!prepared)
        return false;
    facts = pass.found;

    if (png_get_valid(pass.png, pass.info, PNG_INFO_sRGB) == 0)
        png_get_gAMA(pass.png, pass.info, &fileGamma);
    details.gamma = fileGamma;
    details.hasAlphaChannel = (pass.fileColorType & PNG_COLOR_MASK_ALPHA) != 0;
    details.hasTransparency = png_get_valid(pass.png, pass.info, PNG_INFO_tRNS) != 0;
    details.hasPalette = png_get_valid(pass.png, pass.info, PNG_INFO_PLTE) != 0;
    record->pngDetails = &details;
    return true;
}

bool PngDecoder::ReadImageFrame(zelDecoder *, zelImageFrame *frame)
{
    // The front end has held the buffer to the facts. A failed reopening
    // leaves no library state: nothing can be read, whatever the host did.
    if (frame->pixels == nullptr || pass.png == nullptr)
        return false;
    PngFrameRequest request = {frame->pixels, static_cast<uint32_t>(frame->stride), frame->palette,
                               frame->paletteCapacity, 0, 0, 0, 0, 100, frame};
    bool result = ReadFrameAt(activeFrame, &request);
    frame->alphaKind = pass.alphaKind;
    frame->x = request.x;
    frame->y = request.y;
    frame->width = request.width;
    frame->height = request.height;
    frame->delay = request.delay;
    return result;
}

bool PngDecoder::ReadFrameAt(uint32_t index, PngFrameRequest *request)
{
    if (pass.still && pass.currentFrame != static_cast<int64_t>(index)) {
        // libpng reads the rows once per opening of the file.
        if (pass.rowsRead)
            return Restart(index, request);
        pass.rowsRead = true;
        // A still image cut short or damaged in its rows keeps the rows
        // decoded before the damage, and the read succeeds.
        if (ReadStillImage(request))
            pass.currentFrame = static_cast<int32_t>(index);
        return true;
    }

    uint32_t target = index % pass.frameCount;
    ReadOutcome outcome = ReadOutcome::Done;
    if (pass.currentFrame == -1) {
        outcome = ReadFrameRange(0, target, request);
    } else if (pass.currentFrame < static_cast<int64_t>(target)) {
        // The frames after damaged data cannot be reached.
        if (pass.damaged)
            return false;
        outcome = ReadFrameRange(pass.currentFrame + 1, target, request);
    } else if (pass.currentFrame == static_cast<int64_t>(target)) {
        DeliverOutput(request);
    } else {
        return Restart(target, request);
    }
    // The frame was delivered as far as its data could be decoded; what
    // follows the damage is out of reach.
    if (outcome == ReadOutcome::Interrupted) {
        pass.damaged = true;
        return true;
    }
    return outcome == ReadOutcome::Done;
}

bool PngDecoder::ReadStillImage(PngFrameRequest *request)
{
    pass.convertedRows = 0;
    if (setjmp(png_jmpbuf(pass.png))) {
        FinishConvertedRows(request);
        return false;
    }
    if (conversion.layout != PngRowLayout::None)
        ReadConvertedRows(request);
    else
        ReadRows(pass.png, pass.info, pass.passCount, pass.imageHeight, request->pixels, request->stride,
                 request);
    png_read_end(pass.png, pass.info);
    return true;
}

// Not interlaced: one pass, each row widened as soon as libpng has written it.
void PngDecoder::ReadConvertedRows(PngFrameRequest *request)
{
    for (uint32_t r = 0; r < pass.imageHeight; ++r) {
        uint8_t *row = request->pixels + static_cast<size_t>(r) * request->stride;
        png_read_row(pass.png, row, nullptr);
        ConvertPngRow(conversion, row, pass.imageWidth);
        pass.convertedRows = r + 1;
    }
}

// libpng checks the end of the image data after it has written the last
// row: an error there leaves that row written but not yet widened.
void PngDecoder::FinishConvertedRows(PngFrameRequest *request)
{
    if (conversion.layout == PngRowLayout::None)
        return;
    const uint32_t written = std::min(png_get_current_row_number(pass.png), pass.imageHeight);
    for (uint32_t r = pass.convertedRows; r < written; ++r)
        ConvertPngRow(conversion, request->pixels + static_cast<size_t>(r) * request->stride,
                      pass.imageWidth);
    pass.convertedRows = written;
}

void PngDecoder::ReadRows(png_structp png, png_infop info, uint32_t passes, uint32_t rows,
                          uint8_t *destination, size_t stride, PngFrameRequest *request)
{
    // The palette goes first, so that rows cut short still come with it.
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    if (request != nullptr && request->palette != nullptr &&
        png_get_channels(png, info) * png_get_bit_depth(png, info) <= 8 &&
        png_get_PLTE(png, info, &palette, &paletteEntries) != 0) {
        png_bytep alpha = nullptr;
        int alphaEntries = 0;
        png_color_16p key = nullptr;
        if (png_get_tRNS(png, info, &alpha, &alphaEntries, &key) == 0 || alpha == nullptr)
            alphaEntries = 0;
        auto count = std::min<uint32_t>(request->paletteCapacity, static_cast<uint32_t>(paletteEntries));
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t a = i < static_cast<uint32_t>(alphaEntries) ? alpha[i] : 255u;
            request->palette[i] = static_cast<uint32_t>(palette[i].blue) |
                                  static_cast<uint32_t>(palette[i].green) << 8 |
                                  static_cast<uint32_t>(palette[i].red) << 16 | a << 24;
        }
    }
    // Every pass writes into the same rows; libpng combines the passes.
    for (uint32_t p = 0; p < passes; ++p)
        for (uint32_t r = 0; r < rows; ++r)
            png_read_row(png, destination + r * stride, nullptr);
}

ImageDecoder *CreatePngDecoder()
{
    // Every member has its initial value in the class; the conversion table
    // is filled before it is used.
    return new (std::nothrow) PngDecoder;
}

} // namespace zel
