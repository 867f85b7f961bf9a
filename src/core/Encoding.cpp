#include <cstring>

#include "OffsetStream.h"
#include "Stream.h"
#include "Writers.h"

namespace {

uint32_t WriteImage(const zelEncoder *record)
{
    switch (record->format) {
    case zelEncodeRaw:
        // A negative size would become an enormous count, and bytes at null
        // are none to hand to the host: refuse both.
        if (record->dataSize < 0 || (record->data == nullptr && record->dataSize != 0))
            return 0;
        return zel::WriteSome(record->stream, record->data, static_cast<uint32_t>(record->dataSize));
    case zelEncodeJpeg: return zel::WriteJpeg(record);
    case zelEncodePng: return zel::WritePng(record);
    case zelEncodeBmp: return zel::WriteBmp(record);
    default: return 0;
    }
}

} // namespace

extern "C" {

uint32_t zelCreateEncoder(zelEncoder *record)
{
    if (record == nullptr)
        return 0;
    std::memset(record, 0, sizeof *record);
    record->bitsPerPixel = 32;
    record->compressionLevel = -1;
    return 1;
}

uint32_t zelWriteImageFrame(zelEncoder *record)
{
    if (record == nullptr || !zel::CanEncodeTo(record->stream, record->kvbDetails != nullptr))
        return 0;
    if (record->kvbDetails == nullptr)
        return WriteImage(record);

    // A container whose header or chunks did not reach the stream as
    // written would not read back: the image is not written after it.
    uint32_t imageOffset = 0;
    if (!zel::WriteKvbPrologue(record, &imageOffset))
        return 0;
    // The image is written through an adapter from a copy of the record:
    // the host's record is read, never written.
    zelEncoder image = *record;
    zel::OffsetStreamContext context = {record->stream, imageOffset};
    zelStream adapter = {};
    zel::MakeOffsetStream(&adapter, &context);
    image.stream = &adapter;
    return WriteImage(&image);
}

void zelDestroyEncoder(zelEncoder *record)
{
    if (record != nullptr)
        std::memset(record, 0, sizeof *record);
}

} // extern "C"
