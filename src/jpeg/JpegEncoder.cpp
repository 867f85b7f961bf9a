/*
 * Compresses a 24 or 32-bit BGR pixel buffer into a progressive JPEG and writes it to the host's
 * stream. WriteJpeg checks the record, allocates the output buffer and hands both to Compress,
 * which drives libjpeg. The library calls back into the destination functions here, which pass its
 * output on in blocks of 4096 bytes and a shorter last one. A failed write or library error jumps
 * back into Compress, which cleans up and returns false, so WriteJpeg gives 0.
 */
#include <jerror.h>

#include <cstdlib>

#include "JpegErrorManager.h"
#include "core/Dimensions.h"
#include "core/Stream.h"
#include "core/Writers.h"

namespace zel {

namespace {

constexpr uint32_t kOutputBufferSize = 4096;
constexpr UINT16 kDotsPerInch = 96;

// libjpeg's destination manager followed by what the callbacks need.
struct JpegDestinationManager {
    jpeg_destination_mgr manager;
    JOCTET *buffer;
    zelStream *stream;
};

// The whole state of one WriteJpeg call, kept out of the frame that arms the
// error jump.
struct JpegCompression {
    JpegErrorManager errors;
    JpegDestinationManager destination;
    jpeg_compress_struct compressor;
};

// The cast holds because the manager is the first member, so both structures share one address.
JpegDestinationManager *DestinationOf(j_compress_ptr compressor)
{
    return reinterpret_cast<JpegDestinationManager *>(compressor->dest);
}

void InitDestination(j_compress_ptr compressor)
{
    JpegDestinationManager *destination = DestinationOf(compressor);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kOutputBufferSize;
}

// Every buffer must be taken whole.
boolean EmptyOutputBuffer(j_compress_ptr compressor)
{
    JpegDestinationManager *destination = DestinationOf(compressor);
    // The whole buffer goes out whatever free_in_buffer says, since libjpeg calls this only when
    // the buffer is full and leaves that count unreliable.
    if (!WriteAll(destination->stream, destination->buffer, kOutputBufferSize))
        ERREXIT(compressor, JERR_FILE_WRITE);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kOutputBufferSize;
    return TRUE;
}

// The last, partial buffer too: a file cut short is no success.
void TermDestination(j_compress_ptr compressor)
{
    JpegDestinationManager *destination = DestinationOf(compressor);
    // With 4000 of 4096 bytes still free, 96 are pending; a count of 0 writes nothing.
    const auto pending = static_cast<uint32_t>(kOutputBufferSize - destination->manager.free_in_buffer);
    if (pending > 0 && !WriteAll(destination->stream, destination->buffer, pending))
        ERREXIT(compressor, JERR_FILE_WRITE);
}

bool Compress(JpegCompression *job, const zelEncoder *record, J_COLOR_SPACE colorSpace,
              int components)
{
    jpeg_compress_struct *compressor = &job->compressor;
    compressor->err = UseJpegErrorManager(&job->errors);
    // Armed before the first library call that can fail. The job was zeroed by the caller, so
    // destroying a compressor that was never fully created does no harm.
    if (setjmp(job->errors.jump)) {
        jpeg_destroy_compress(compressor);
        return false;
    }
    jpeg_CreateCompress(compressor, JPEG_LIB_VERSION, sizeof(*compressor));
    compressor->dest = &job->destination.manager;
    compressor->image_width = record->width;
    compressor->image_height = record->height;
    compressor->input_components = components;
    compressor->in_color_space = colorSpace;
    // Needs in_color_space already set, and resets the other parameters, so the settings below
    // must follow it.
    jpeg_set_defaults(compressor);
    compressor->dct_method = JDCT_IFAST;
    compressor->optimize_coding = TRUE;
    jpeg_simple_progression(compressor);
    // Unit 1 means the densities are in dots per inch.
    compressor->density_unit = 1;
    compressor->X_density = kDotsPerInch;
    compressor->Y_density = kDotsPerInch;
    jpeg_start_compress(compressor, TRUE);

    // Rows come straight from the host's buffer; a negative stride walks a
    // bottom-up buffer upwards.
    const auto stride = static_cast<ptrdiff_t>(record->stride);
    while (compressor->next_scanline < compressor->image_height) {
        // With a stride of -12, row 2 starts 24 bytes before pixels, so pixels must point at the
        // top row. The cast only satisfies libjpeg's signature; the rows are read, not changed.
        JSAMPROW row = const_cast<JSAMPROW>(record->pixels + compressor->next_scanline * stride);
        jpeg_write_scanlines(compressor, &row, 1);
    }
    jpeg_finish_compress(compressor);
    jpeg_destroy_compress(compressor);
    return true;
}

} // namespace

uint32_t WriteJpeg(const zelEncoder *record)
{
    if (IsBadDimension(static_cast<int32_t>(record->width), static_cast<int32_t>(record->height)) ||
        record->stream == nullptr || record->pixels == nullptr)
        return 0;
    J_COLOR_SPACE colorSpace;
    int components;
    if (record->bitsPerPixel == 32) {
        // The alpha byte is skipped.
        colorSpace = JCS_EXT_BGRA;
        components = 4;
    } else if (record->bitsPerPixel == 24) {
        colorSpace = JCS_EXT_BGR;
        components = 3;
    } else {
        return 0;
    }
    // Rows are read straight from the host's buffer, so each must be whole.
    if (!StrideSpansRow(record->stride, record->width, record->bitsPerPixel))
        return 0;

    JpegCompression job = {};
    job.destination.buffer = static_cast<JOCTET *>(std::malloc(kOutputBufferSize));
    if (job.destination.buffer == nullptr)
        return 0;
    job.destination.manager.init_destination = InitDestination;
    job.destination.manager.empty_output_buffer = EmptyOutputBuffer;
    job.destination.manager.term_destination = TermDestination;
    job.destination.stream = record->stream;
    const bool written = Compress(&job, record, colorSpace, components);
    // Compress has destroyed the compressor on either outcome, so nothing uses the buffer any
    // more.
    std::free(job.destination.buffer);
    return written ? 1 : 0;
}

} // namespace zel
