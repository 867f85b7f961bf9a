#include <cstdlib>
#include <new>

#include "KvbChunks.h"
#include "KvbFormat.h"
#include "core/Dimensions.h"
#include "core/ImageDecoder.h"
#include "core/OffsetStream.h"
#include "core/Stream.h"

namespace zel {

namespace {

// The embedded image is decoded with the host's options.
void CopyOptions(const zelDecoder *from, zelDecoder *to)
{
    to->outputBgra32 = from->outputBgra32;
    to->scaleEnabled = from->scaleEnabled;
    to->scaleNum = from->scaleNum;
    to->scaleDenom = from->scaleDenom;
    to->maxColors = from->maxColors;
    to->quantizeSpeed = from->quantizeSpeed;
    to->minQuality = from->minQuality;
    to->maxQuality = from->maxQuality;
    to->ditheringLevel = from->ditheringLevel;
}

// Chunk areas up to this size (NINE, KEY, AC and CLRZ once each) are read into the
// decoder object itself rather than a heap block of their own.
constexpr uint32_t kKvbInlineAreaSize = 64;

// A container: its header and chunks become the host's kvbDetails, and the
// embedded image is opened on a record of its own behind an adapter that
// makes the image start at position 0. The front end creates the object
// zero-filled; containers nest, so every level keeps its stack frame small
// and its state here on the heap, the skin record included, so that a level
// costs one allocation.
class KvbDecoder final : public ImageDecoder {
public:
    bool Close(zelDecoder *record) override;
    bool ReadImageInfo(zelDecoder *record) override;
    bool ReadImageFrame(zelDecoder *record, zelImageFrame *frame) override;
    bool ReadEmbeddedImageInfo(zelDecoder *record, int32_t depth) override;

private:
    bool Open(zelDecoder *record, int32_t innerDepth);
    bool ReadHeaderAndChunks(zelDecoder *record);

    zelDecoder innerRecord;
    zelStream innerStream;
    OffsetStreamContext offset;
    zelKvbDetails details;
    // The arrays the chunk walk allocated, freed from here whatever the host
    // wrote into the skin record it was shown.
    zelKvbRect *ownRects;
    uint8_t *ownExtraChunks;
    uint8_t header[kKvbHeaderSize];
    uint8_t inlineArea[kKvbInlineAreaSize];
};

bool KvbDecoder::ReadEmbeddedImageInfo(zelDecoder *record, int32_t depth)
{
    return Open(record, depth + 1);
}

// As a host's own record opens: the embedded image at depth 0.
bool KvbDecoder::ReadImageInfo(zelDecoder *record)
{
    return Open(record, 0);
}

bool KvbDecoder::Open(zelDecoder *record, int32_t innerDepth)
{
    facts.type = zelImageTypeKvb;
    if (!ReadHeaderAndChunks(record))
        return false;
    CopyOptions(record, &innerRecord);
    const bool opened = SelectDecoder(&innerRecord, innerDepth);
    const ImageDecoder *inner = DecoderOf(&innerRecord);
    if (inner == nullptr)
        return false;

    // The container delivers its image's first frame as that image does.
    const ImageFacts &image = inner->Facts();
    const auto width = static_cast<int32_t>(image.width);
    const auto height = static_cast<int32_t>(image.height);
    if (IsBadDimension(width, height))
        return false;
    facts = image;
    facts.type = zelImageTypeKvb;
    facts.frameCount = 1;
    facts.loopCount = 0;
    NormaliseKvbDetails(&details, width, height);
    return opened;
}

// Reads the header and the chunk area into the decoder's kvbDetails, and points the
// inner record at the embedded image.
bool KvbDecoder::ReadHeaderAndChunks(zelDecoder *record)
{
    zelStream *stream = record->stream;
    if (!ReadExactly(stream, header, kKvbHeaderSize))
        return false;

    zelCreateDecoder(&innerRecord);
    const uint32_t imageOffset = LoadLe32(header + kKvbImageOffsetAt);
    const uint32_t headerEnd = Tell(stream);
    // Without a chunk area (offset 0) the image starts right behind the
    // header, and the adapter is based there so that the image still sees
    // itself at position 0.
    offset = {stream, imageOffset != 0 ? imageOffset : headerEnd};
    MakeOffsetStream(&innerStream, &offset);
    innerRecord.stream = &innerStream;

    uint32_t areaSize = 0;
    if (!KvbChunkAreaSize(imageOffset, headerEnd, &areaSize))
        return false;
    uint8_t *area = inlineArea;
    if (areaSize > kKvbInlineAreaSize) {
        area = static_cast<uint8_t *>(std::calloc(areaSize, 1));
        if (area == nullptr)
            return false;
    }
    const auto releaseArea = [&] {
        if (area != inlineArea)
            std::free(area);
    };
    if (areaSize > 0 && !ReadExactly(stream, area, areaSize)) {
        releaseArea();
        return false;
    }

    details.headerWord1 = LoadLe16(header + kKvbHeaderWord1At);
    details.headerWord2 = LoadLe16(header + kKvbHeaderWord2At);
    record->kvbDetails = &details;

    const bool walked = areaSize < kKvbChunkHeadSize || ReadKvbChunks(area, areaSize, &details);
    ownRects = details.uvRects;
    ownExtraChunks = details.extraChunks;
    releaseArea();
    return walked;
}

bool KvbDecoder::ReadImageFrame(zelDecoder *, zelImageFrame *frame)
{
    return zelReadImageFrame(&innerRecord, frame) != 0;
}

bool KvbDecoder::Close(zelDecoder *record)
{
    // The skin record is the decoder's own, whatever the host did with its
    // pointer to it or wrote into it.
    details.uvRects = ownRects;
    details.extraChunks = ownExtraChunks;
    ReleaseKvbChunkData(&details);
    record->kvbDetails = nullptr;
    zelDestroyDecoder(&innerRecord);
    return true;
}

} // namespace

ImageDecoder *CreateKvbDecoder()
{
    // Value-initialised: every member starts zero.
    return new (std::nothrow) KvbDecoder();
}

} // namespace zel
