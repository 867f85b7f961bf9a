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
        return static_cast<uint32_t>(record->stream->write(
            record->stream->user, record->data, static_cast<uint64_t>(record->dataSize)));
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
    if (record == nullptr || record->stream == nullptr)
        return 0;
    if (record->kvbDetails == nullptr)
        return WriteImage(record);

    zel::WriteKvbPrologue(record);
    zelStream *host = record->stream;
    zel::OffsetStreamContext context = {host, zel::Tell(host)};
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
