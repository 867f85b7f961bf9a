/*
 * Recognises an image by its first eight bytes and drives the matching decoder through the host's
 * record. After zelCreateDecoder the host sets the stream, and zelReadImageInfo calls
 * SelectDecoder, which moves the state from Initial to Ready. Reading frames, selecting one and
 * reading animation info need Ready, and a decoder that answers false there turns the state to
 * Failed. The record owns the decoder object even after a failure, so zelDestroyDecoder must end
 * these paths too.
 */
#include <cstring>

#include "ImageDecoder.h"
#include "Signature.h"
#include "Stream.h"
#include "png/ProbeAnimatedPng.h"

namespace zel {

namespace {

// The host's call starts at depth 0 and a container adds one, so this bounds the recursion that a
// file of nested containers can cause.
constexpr int32_t kMaxNestingDepth = 199;

// Reads up to eight bytes and puts the stream back where it was. A host that
// claims more than eight gave none that can be trusted.
uint32_t PeekSignature(const zelStream *stream, uint8_t bytes[8])
{
    const uint32_t got = ReadSome(stream, bytes, 8);
    // Seeks back by what was really read: after a short read of 5 bytes the offset is -5, not -8.
    SeekBy(stream, -static_cast<int32_t>(got));
    return got;
}

// Returns false so that a caller can mark the record and leave in one statement; the decoder stays
// attached for zelDestroyDecoder to delete.
bool Fail(zelDecoder *record)
{
    record->state = zelDecoderStateFailed;
    return false;
}

// Frame selection and animation info: refused unless Ready; a decoder that
// answers false leaves the record Failed.
template <typename Operation>
uint32_t CallOnReadyRecord(zelDecoder *record, Operation operation)
{
    // A call in the wrong state is refused without touching the record, so calling too early does
    // not spoil a later open.
    if (record == nullptr || record->stream == nullptr || record->state != zelDecoderStateReady)
        return 0;
    ImageDecoder *decoder = DecoderOf(record);
    if (decoder == nullptr || !operation(decoder, record)) {
        Fail(record);
        return 0;
    }
    return 1;
}

} // namespace

// The caller must supply eight readable bytes. The patterns differ in their first byte, so at most
// one can match.
Signature MatchSignature(const uint8_t b[8])
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b[0] == 'K' && b[1] == 'V' && b[2] == 'B' && b[3] == 0)
        return Signature::Kvb;
    if (std::memcmp(b, kPng, 8) == 0)
        return Signature::Png;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Signature::Jpeg;
    if (b[0] == 'B' && b[1] == 'M')
        return Signature::Bmp;
    if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F')
        return Signature::Gif;
    if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0)
        return Signature::Ico;
    return Signature::None;
}

bool SelectDecoder(zelDecoder *record, int32_t depth)
{
    if (record == nullptr || depth > kMaxNestingDepth)
        return false;
    // Requiring Initial also stops a second open from overwriting, and so leaking, the decoder the
    // record already holds.
    if (record->stream == nullptr || record->state != zelDecoderStateInitial)
        return false;

    uint8_t bytes[8] = {};
    uint32_t got = PeekSignature(record->stream, bytes);
    record->imageType = zelImageTypeUnknown;
    // A stream shorter than eight bytes fails here even when its first bytes would match a shorter
    // signature such as "BM".
    if (got < 8) {
        record->decoder = nullptr;
        return Fail(record);
    }

    ImageDecoder *decoder = nullptr;
    zelImageType type = zelImageTypeUnknown;
    switch (MatchSignature(bytes)) {
    case Signature::Kvb:
        decoder = CreateKvbDecoder();
        type = zelImageTypeKvb;
        break;
    case Signature::Png:
        // Told apart from an animation by the decoder's own header read below.
        decoder = CreatePngDecoder();
        type = zelImageTypePng;
        break;
    case Signature::Jpeg:
        decoder = CreateJpegDecoder();
        type = zelImageTypeJpeg;
        break;
    case Signature::Bmp:
        decoder = CreateBmpDecoder();
        type = zelImageTypeBmp;
        break;
    case Signature::Gif:
        decoder = CreateGifDecoder();
        type = zelImageTypeGif;
        break;
    // Icons are recognised by zelGetImageType but have no decoder to create, so opening one fails
    // like an unknown format.
    case Signature::Ico:
    case Signature::None:
        record->decoder = nullptr;
        return Fail(record);
    }
    if (decoder == nullptr) {
        record->decoder = nullptr;
        return Fail(record);
    }

    // Stored before the header is read: if that fails, zelDestroyDecoder can still find the
    // decoder and delete it.
    record->imageType = type;
    record->decoder = decoder;
    // Defaults come before the header read, so values the decoder stores are not overwritten
    // afterwards.
    record->width = 0;
    record->height = 0;
    record->bitsPerPixel = 32;
    record->frameCount = 1;
    record->loopCount = 0;
    // A container opens its embedded image one level deeper.
    bool opened = type == zelImageTypeKvb ? decoder->ReadEmbeddedImageInfo(record, depth)
                                          : decoder->ReadImageInfo(record);
    if (!opened)
        return Fail(record);
    record->state = zelDecoderStateReady;
    return true;
}

} // namespace zel

using zel::DecoderOf;

extern "C" {

uint32_t zelCreateDecoder(zelDecoder *record)
{
    if (record == nullptr)
        return 0;
    // Clears the record without freeing anything, so one that still holds a decoder must go
    // through zelDestroyDecoder first.
    std::memset(record, 0, sizeof *record);
    record->outputBgra32 = 1;
    record->maxColors = 256;
    record->quantizeSpeed = 3;
    record->maxQuality = 100;
    return 1;
}

zelImageType zelGetImageType(zelStream *stream)
{
    if (stream == nullptr || stream->user == nullptr)
        return zelImageTypeUnknown;
    uint8_t bytes[8] = {};
    if (zel::PeekSignature(stream, bytes) < 8)
        return zelImageTypeUnknown;
    switch (zel::MatchSignature(bytes)) {
    case zel::Signature::Kvb: return zelImageTypeKvb;
    case zel::Signature::Png:
        // PeekSignature has put the stream back, so the probe starts at the signature.
        return zel::ProbeAnimatedPng(stream) ? zelImageTypeApng : zelImageTypePng;
    case zel::Signature::Jpeg: return zelImageTypeJpeg;
    case zel::Signature::Bmp: return zelImageTypeBmp;
    case zel::Signature::Gif: return zelImageTypeGif;
    case zel::Signature::Ico: return zelImageTypeIco;
    case zel::Signature::None: break;
    }
    return zelImageTypeUnknown;
}

uint32_t zelReadImageInfo(zelDecoder *record)
{
    return zel::SelectDecoder(record, 0) ? 1 : 0;
}

uint32_t zelReadImageFrame(zelDecoder *record, zelImageFrame *frame)
{
    if (record == nullptr || frame == nullptr || record->stream == nullptr)
        return 0;
    if (frame->pixels == nullptr && record->imageType != zelImageTypeGif)
        return 0;
    if (record->state != zelDecoderStateReady)
        return 0;
    zel::ImageDecoder *decoder = DecoderOf(record);
    if (decoder == nullptr) {
        record->state = zelDecoderStateFailed;
        return 0;
    }
    // The frame starts out as the whole image at the origin, and the decoder may then replace
    // these values. The buffer fields belong to the host and are left as given.
    frame->x = 0;
    frame->y = 0;
    frame->width = record->width;
    frame->height = record->height;
    frame->delay = 0;
    frame->alphaKind = 0;
    frame->transparentColor = 0;
    if (!decoder->ReadImageFrame(record, frame)) {
        record->state = zelDecoderStateFailed;
        return 0;
    }
    return 1;
}

uint32_t zelSetActiveFrame(zelDecoder *record, uint32_t index)
{
    return zel::CallOnReadyRecord(record, [index](zel::ImageDecoder *decoder, zelDecoder *r) {
        return decoder->SetActiveFrame(r, index);
    });
}

uint32_t zelReadAnimatedImageInfo(zelDecoder *record)
{
    return zel::CallOnReadyRecord(record, [](zel::ImageDecoder *decoder, zelDecoder *r) {
        return decoder->ReadAnimatedImageInfo(r);
    });
}

uint32_t zelHasAlphaChannel(zelDecoder *record)
{
    if (record == nullptr || record->stream == nullptr || record->decoder == nullptr ||
        record->state != zelDecoderStateReady)
        return 0;
    // False is an answer here, not a failure, so the state stays Ready.
    return DecoderOf(record)->HasAlphaChannel(record) ? 1 : 0;
}

void zelDestroyDecoder(zelDecoder *record)
{
    if (record == nullptr)
        return;
    if (zel::ImageDecoder *decoder = DecoderOf(record)) {
        // Close runs while the record and its stream are still intact, before the memset below
        // wipes them.
        decoder->Close(record);
        delete decoder;
    }
    std::memset(record, 0, sizeof *record);
    // With the decoder pointer cleared and the state Failed, a second destroy finds nothing to
    // delete and reads are refused until zelCreateDecoder runs again.
    record->state = zelDecoderStateFailed;
}

} // extern "C"
