#include <cstring>

#include "FrameRequest.h"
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

// What a call may have changed: the counts a GIF learns as it reads, and the
// state. Written after every call, never read back.
void PublishProgress(zelDecoder *record, const ImageDecoder &decoder)
{
    record->frameCount = decoder.Facts().frameCount;
    record->loopCount = decoder.Facts().loopCount;
    record->state = decoder.Ready() ? zelDecoderStateReady : zelDecoderStateFailed;
}

// The record tells the host what the header read found.
void Publish(zelDecoder *record, const ImageDecoder &decoder)
{
    const ImageFacts &facts = decoder.Facts();
    record->imageType = facts.type;
    record->width = facts.width;
    record->height = facts.height;
    record->bitsPerPixel = facts.bitsPerPixel;
    record->paletteSize = facts.paletteSize;
    PublishProgress(record, decoder);
}

// The decoder of a record that may be called: opened, not failed, and its
// stream still offering the callbacks decoding calls. Null touches nothing.
ImageDecoder *CallableDecoderOf(const zelDecoder *record)
{
    ImageDecoder *decoder = ReadyDecoderOf(record);
    if (decoder == nullptr || record->stream == nullptr || !CanDecodeFrom(decoder->OpenedStream()))
        return nullptr;
    return decoder;
}

// Frame selection and animation info: refused unless Ready; a decoder that
// answers false leaves the record Failed.
template <typename Operation>
uint32_t CallOnReadyRecord(zelDecoder *record, Operation operation)
{
    ImageDecoder *decoder = CallableDecoderOf(record);
    if (decoder == nullptr)
        return 0;
    if (!operation(decoder, record))
        decoder->MarkFailed();
    PublishProgress(record, *decoder);
    return decoder->Ready() ? 1 : 0;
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
    // A record that holds a decoder was opened already, whatever its state says.
    if (record->state != zelDecoderStateInitial || record->decoder != nullptr)
        return false;
    if (!CanDecodeFrom(record->stream))
        return false;

    uint8_t bytes[8] = {};
    uint32_t got = PeekSignature(record->stream, bytes);
    record->imageType = zelImageTypeUnknown;
    if (got < 8)
        return Fail(record);

    ImageDecoder *decoder = nullptr;
    const Signature signature = MatchSignature(bytes);
    switch (signature) {
    case Signature::Kvb: decoder = CreateKvbDecoder(); break;
    case Signature::Png: decoder = CreatePngDecoder(); break;
    case Signature::Jpeg: decoder = CreateJpegDecoder(); break;
    case Signature::Bmp: decoder = CreateBmpDecoder(); break;
    case Signature::Gif: decoder = CreateGifDecoder(); break;
    case Signature::Ico:
    case Signature::None: break;
    }
    if (decoder == nullptr)
        return Fail(record);

    record->decoder = decoder;
    decoder->MarkOpened(record->stream);
    // A container opens its embedded image one level deeper.
    bool opened = signature == Signature::Kvb ? decoder->ReadEmbeddedImageInfo(record, depth)
                                              : decoder->ReadImageInfo(record);
    if (!opened)
        decoder->MarkFailed();
    Publish(record, *decoder);
    return opened;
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
    if (stream == nullptr || stream->user == nullptr || !zel::CanDecodeFrom(stream))
        return zelImageTypeUnknown;
    uint8_t bytes[8] = {};
    if (zel::PeekSignature(stream, bytes) < 8)
        return zelImageTypeUnknown;
    switch (zel::MatchSignature(bytes)) {
    case zel::Signature::Kvb: return zelImageTypeKvb;
    case zel::Signature::Png:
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
    if (frame == nullptr)
        return 0;
    zel::ImageDecoder *decoder = zel::CallableDecoderOf(record);
    if (decoder == nullptr)
        return 0;
    const zel::ImageFacts &facts = decoder->Facts();
    // Only a GIF's own record takes null pixels (its format query); elsewhere,
    // a container around a GIF included, there is nothing to write into, and
    // the record is left as it is.
    if (frame->pixels == nullptr && facts.type != zelImageTypeGif)
        return 0;
    // Nothing is written, by the front end or the decoder, into a buffer
    // that cannot hold what the header says a read writes.
    if (!zel::RequestFits(facts, *frame)) {
        decoder->MarkFailed();
        zel::PublishProgress(record, *decoder);
        return 0;
    }
    frame->x = 0;
    frame->y = 0;
    frame->width = facts.width;
    frame->height = facts.height;
    frame->delay = 0;
    frame->alphaKind = 0;
    frame->transparentColor = 0;
    if (!decoder->ReadImageFrame(record, frame))
        decoder->MarkFailed();
    zel::PublishProgress(record, *decoder);
    return decoder->Ready() ? 1 : 0;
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
    zel::ImageDecoder *decoder = zel::CallableDecoderOf(record);
    return decoder != nullptr && decoder->HasAlphaChannel(record) ? 1 : 0;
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
