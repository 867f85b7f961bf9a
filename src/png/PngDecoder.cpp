#include "PngDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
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
    if (pngRead != nullptr)
        png_destroy_read_struct(&pngRead, pngInfo != nullptr ? &pngInfo : nullptr, nullptr);
    pngRead = nullptr;
    pngInfo = nullptr;
}

// Back to the state before the file was opened: no libpng state, no frame.
void PngDecoder::ResetLibraryState()
{
    DestroyLibraryState();
    outputCanvas.Release();
    frameCount = 0;
    playCount = 0;
    passCount = 0;
    currentFrame = -1;
}

bool PngDecoder::SetActiveFrame(zelDecoder *, uint32_t index)
{
    activeFrame = index;
    return true;
}

bool PngDecoder::Close(zelDecoder *record)
{
    ResetLibraryState();
    // The details record is the decoder's own, whatever the host did with
    // its pointer to it.
    std::free(ownDetails);
    ownDetails = nullptr;
    record->pngDetails = nullptr;
    return true;
}

bool PngDecoder::HasAlphaChannel(zelDecoder *)
{
    if (pngRead == nullptr)
        return false;
    if ((fileColorType & PNG_COLOR_MASK_ALPHA) != 0)
        return true;
    return png_get_valid(pngRead, pngInfo, PNG_INFO_tRNS) != 0;
}

bool PngDecoder::Open(zelStream *source)
{
    ResetLibraryState();
    interrupted = false;
    rowsRead = false;
    headerAnimated = false;
    stream = source;
    startPosition = Tell(stream);

    png_byte signature[8];
    if (!ReadExactly(stream, signature, 8) || png_sig_cmp(signature, 0, 8) != 0)
        return false;
    png_structp png = CreatePngReadStruct();
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    animationChunks = {};
    bool header = ReadPngHeader(png, info, stream, &animationChunks);
    if (header && animationChunks.actlSeen) {
        SeekTo(stream, startPosition + 8);
        header = ReadAnimationChunks(stream, &animationChunks);
    }
    // What a probe of these bytes answers: the whole header read, acTL in it.
    headerAnimated = header && animationChunks.haveActl;
    if (!header) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    pngRead = png;
    pngInfo = info;
    fileColorType = png_get_color_type(png, info);
    // Only an animation's frames are served by the frame stream.
    if (animationChunks.haveActl)
        frames.Start(stream, png, info, animationChunks);
    return true;
}

// Opens the file at the stream's position and sets up what frame reads need.
bool PngDecoder::Prepare(zelStream *source)
{
    if (!Open(source))
        return false;
    if (!ChooseTransforms()) {
        DestroyLibraryState();
        return false;
    }
    frameCount = animationChunks.haveActl ? animationChunks.frameCount : 1;
    playCount = animationChunks.haveActl ? animationChunks.playCount : 0;
    imageWidth = png_get_image_width(pngRead, pngInfo);
    imageHeight = png_get_image_height(pngRead, pngInfo);
    Layout found = {imageWidth, imageHeight, deliveredDepth, frameCount};
    // A stream that serves another image when reopened would have rows land
    // outside the buffer the host sized from the first header.
    if (layout.frames != 0 && std::memcmp(&found, &layout, sizeof layout) != 0) {
        DestroyLibraryState();
        return false;
    }
    layout = found;
    return true;
}

bool PngDecoder::ChooseTransforms()
{
    if (setjmp(png_jmpbuf(pngRead)))
        return false;
    // An animation is always composed in 32 bits.
    bool bgra32 = optionBgra32 || animationChunks.haveActl;
    alphaKind = AlphaKindOf(fileColorType,
                            png_get_valid(pngRead, pngInfo, PNG_INFO_tRNS) != 0, bgra32);
    conversion.layout = PngRowLayout::None;
    // A still image in 32 bits may come as the file's own samples and be
    // widened by the library: the same bytes in one pass.
    if (bgra32 && !animationChunks.haveActl && ChoosePngRowConversion(pngRead, pngInfo, &conversion)) {
        passCount = 1;
        deliveredDepth = 32;
        return true;
    }
    deliveredDepth = ApplyPngTransforms(pngRead, pngInfo, bgra32, &passCount);
    return deliveredDepth != 0 && (!bgra32 || deliveredDepth == 32);
}

bool PngDecoder::ReadImageInfo(zelDecoder *record)
{
    optionBgra32 = record->outputBgra32 != 0;
    const bool prepared = Prepare(record->stream);
    // The header just read answers what a separate probe of the same bytes
    // would, without parsing them twice.
    facts.type = headerAnimated ? zelImageTypeApng : zelImageTypePng;
    if (!prepared)
        return false;
    auto *details = static_cast<zelPngDetails *>(std::calloc(1, sizeof(zelPngDetails)));
    if (details == nullptr)
        return false;
    facts.width = imageWidth;
    facts.height = imageHeight;
    facts.bitsPerPixel = layout.bitsPerPixel;
    facts.frameCount = frameCount;
    // A still image's rows go top-down to pixels + r x stride; an animation's
    // canvas goes as one block and does not consult the stride.
    facts.writes = IsStillImage() ? FrameWrites::Rows : FrameWrites::CanvasBlock;
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    facts.paletteSize = png_get_PLTE(pngRead, pngInfo, &palette, &paletteEntries) != 0
                            ? static_cast<uint32_t>(paletteEntries)
                            : 0;
    ownDetails = details;
    record->pngDetails = details;

    double gamma = 0.0;
    if (png_get_valid(pngRead, pngInfo, PNG_INFO_sRGB) == 0)
        png_get_gAMA(pngRead, pngInfo, &gamma);
    details->gamma = gamma;
    details->hasAlphaChannel = (fileColorType & PNG_COLOR_MASK_ALPHA) != 0;
    details->hasTransparency = png_get_valid(pngRead, pngInfo, PNG_INFO_tRNS) != 0;
    details->hasPalette = png_get_valid(pngRead, pngInfo, PNG_INFO_PLTE) != 0;
    return true;
}

const zelPngDetails *PngDecoder::Details() const
{
    return ownDetails;
}

bool PngDecoder::ReadImageFrame(zelDecoder *record, zelImageFrame *frame)
{
    // The front end has held the buffer to the layout the header fixed.
    if (frame->pixels == nullptr)
        return false;
    PngFrameRequest request = {frame->pixels, static_cast<uint32_t>(frame->stride), frame->palette,
                            frame->paletteCapacity, 0, 0, 0, 0, 100};
    bool result = ReadFrameAt(record, activeFrame, &request);
    frame->alphaKind = alphaKind;
    frame->x = request.x;
    frame->y = request.y;
    frame->width = request.width;
    frame->height = request.height;
    frame->delay = request.delay;
    return result;
}

bool PngDecoder::ReadFrameAt(zelDecoder *record, uint32_t index, PngFrameRequest *request)
{
    if (interrupted)
        return Restart(record, index, request);
    if (IsStillImage() && currentFrame != static_cast<int64_t>(index)) {
        // libpng reads the rows once per opening of the file.
        if (rowsRead)
            return Restart(record, index, request);
        rowsRead = true;
        // A still image cut short or damaged in its rows keeps the rows
        // decoded before the damage, and the read succeeds.
        if (ReadStillImage(request))
            currentFrame = static_cast<int32_t>(index);
        return true;
    }

    uint32_t target = index % frameCount;
    ReadOutcome outcome = ReadOutcome::Done;
    if (currentFrame == -1) {
        outcome = ReadFrameRange(0, target, request);
    } else if (currentFrame < static_cast<int64_t>(target)) {
        outcome = ReadFrameRange(currentFrame + 1, target, request);
    } else if (currentFrame == static_cast<int64_t>(target)) {
        DeliverOutput(request);
    } else {
        return Restart(record, target, request);
    }
    // Damaged animation data ends the read with success; the caller's buffer
    // keeps its content unless the frame was complete.
    if (outcome == ReadOutcome::Interrupted) {
        interrupted = true;
        return true;
    }
    currentFrame = static_cast<int32_t>(target);
    return outcome == ReadOutcome::Done;
}

bool PngDecoder::ReadStillImage(PngFrameRequest *request)
{
    convertedRows = 0;
    if (setjmp(png_jmpbuf(pngRead))) {
        FinishConvertedRows(request);
        return false;
    }
    if (conversion.layout != PngRowLayout::None)
        ReadConvertedRows(request);
    else
        ReadRows(pngRead, pngInfo, passCount, imageHeight, request->pixels, request->stride, request);
    png_read_end(pngRead, pngInfo);
    return true;
}

// Not interlaced: one pass, each row widened as soon as libpng has written it.
void PngDecoder::ReadConvertedRows(PngFrameRequest *request)
{
    for (uint32_t r = 0; r < imageHeight; ++r) {
        uint8_t *row = request->pixels + static_cast<size_t>(r) * request->stride;
        png_read_row(pngRead, row, nullptr);
        ConvertPngRow(conversion, row, imageWidth);
        convertedRows = r + 1;
    }
}

// libpng checks the end of the image data after it has written the last
// row: an error there leaves that row written but not yet widened.
void PngDecoder::FinishConvertedRows(PngFrameRequest *request)
{
    if (conversion.layout == PngRowLayout::None)
        return;
    const uint32_t written = std::min(png_get_current_row_number(pngRead), imageHeight);
    for (uint32_t r = convertedRows; r < written; ++r)
        ConvertPngRow(conversion, request->pixels + static_cast<size_t>(r) * request->stride, imageWidth);
    convertedRows = written;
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
    for (uint32_t pass = 0; pass < passes; ++pass)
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
