#include <cstring>

#include "OffsetStream.h"
#include "Stream.h"
#include "Writers.h"

namespace {

uint32_t WriteImage(const zelEncoder *record)
{
    switch (record->format) {
    case zelEncodeRaw:
        // A negative size would become an enormous count: refuse it.
        if (record->dataSize < 0)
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
    zelStream *host = record->stream;
    zel::OffsetStreamContext context = {host, imageOffset};
    zelStream adapter = {};
    zel::MakeOffsetStream(&adapter, &context);
    record->stream = &adapter;
    uint32_t result = WriteImage(record);
    record->stream = host;
    return result;
}

void zelDestroyEncoder(zelEncoder *record)
{
    if (record != nullptr)
        std::memset(record, 0, sizeof *record);
}

} // extern "C"
