#include <jerror.h>

#include <cstdlib>
#include <new>

#include "ExifOrientation.h"
#include "JpegErrorManager.h"
#include "core/Dimensions.h"
#include "core/ImageDecoder.h"
#include "core/Stream.h"

namespace zel {

namespace {

constexpr uint32_t kInputBufferSize = 4096;
constexpr int kApp1 = JPEG_APP0 + 1;
constexpr unsigned kMaxSavedMarker = 65535;
// libjpeg's start state: after jpeg_CreateDecompress and again after
// jpeg_finish_decompress (whose term_source has freed the input buffer).
constexpr int kStartState = 200;
// A progressive file may repeat scans; each one costs work in proportion to
// the image, so a few hundred bytes of repeats could keep a decode busy for
// minutes. Real files have a dozen scans or so.
constexpr int kMaxScans = 500;

// libjpeg's source manager followed by what the callbacks need.
struct JpegSourceManager {
    jpeg_source_mgr manager;
    zelStream *stream;
    JOCTET *buffer;
};

JpegSourceManager *SourceOf(j_decompress_ptr decompressor)
{
    return reinterpret_cast<JpegSourceManager *>(decompressor->src);
}

void InitSource(j_decompress_ptr decompressor)
{
    JpegSourceManager *source = SourceOf(decompressor);
    // Zeroed: bytes a host claims without storing them are never stale heap.
    source->buffer = static_cast<JOCTET *>(std::calloc(1, kInputBufferSize));
    if (source->buffer == nullptr)
        ERREXIT1(decompressor, JERR_OUT_OF_MEMORY, 0);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = 0;
}

// Never suspends and never makes up an end-of-image marker: a stream that has
// nothing more ends the running operation.
boolean FillInputBuffer(j_decompress_ptr decompressor)
{
    JpegSourceManager *source = SourceOf(decompressor);
    // A host that claims more than it was asked for has delivered nothing.
    const uint32_t count = ReadSome(source->stream, source->buffer, kInputBufferSize);
    if (count == 0)
        ERREXIT(decompressor, JERR_INPUT_EOF);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = count;
    return TRUE;
}

void SkipInputData(j_decompress_ptr decompressor, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr &manager = SourceOf(decompressor)->manager;
    const auto wanted = static_cast<unsigned long>(count);
    if (manager.bytes_in_buffer >= wanted) {
        manager.next_input_byte += wanted;
        manager.bytes_in_buffer -= wanted;
        return;
    }
    // Marker segments are at most 65,535 bytes, so the rest fits the offset.
    SeekBy(SourceOf(decompressor)->stream, static_cast<int32_t>(wanted - manager.bytes_in_buffer));
    manager.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr decompressor)
{
    std::free(SourceOf(decompressor)->buffer);
}

const jpeg_marker_struct *FirstApp1(const jpeg_decompress_struct &decompressor)
{
    for (jpeg_saved_marker_ptr marker = decompressor.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker == kApp1)
            return marker;
    }
    return nullptr;
}

uint8_t Scale(uint32_t sample, uint32_t factor)
{
    return static_cast<uint8_t>(sample * factor >> 8);
}

// Adobe files store CMYK inverted; others store plain ink amounts. One
// instance per marker and depth keeps the pixel loop free of branches.
template <bool kAdobe, uint32_t kBytesPerPixel>
void ConvertCmykRow(const JSAMPLE *samples, uint8_t *row, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, samples += 4, row += kBytesPerPixel) {
        const uint32_t c = samples[0], m = samples[1], y = samples[2], k = samples[3];
        if (kAdobe) {
            row[0] = Scale(y, k + 1);
            row[1] = Scale(m, k + 1);
            row[2] = Scale(c, k + 1);
        } else {
            row[0] = Scale(255 - y, 256 - k);
            row[1] = Scale(255 - m, 256 - k);
            row[2] = Scale(255 - c, 256 - k);
        }
        if (kBytesPerPixel == 4)
            row[3] = 255;
    }
}

void LimitScans(j_common_ptr library)
{
    auto *decompressor = reinterpret_cast<j_decompress_ptr>(library);
    if (decompressor->input_scan_number > kMaxScans)
        ERREXIT(library, JERR_NOT_COMPILED);
}

using CmykRowConverter = void (*)(const JSAMPLE *samples, uint8_t *row, uint32_t width);

CmykRowConverter ChooseCmykConverter(bool adobe, bool bgra)
{
    if (adobe)
        return bgra ? ConvertCmykRow<true, 4> : ConvertCmykRow<true, 3>;
    return bgra ? ConvertCmykRow<false, 4> : ConvertCmykRow<false, 3>;
}

class JpegDecoder final : public ImageDecoder {
public:
    bool Close(zelDecoder *record) override;
    bool ReadImageInfo(zelDecoder *record) override;
    bool ReadImageFrame(zelDecoder *record, zelImageFrame *frame) override;

private:
    bool ReadHeader(zelDecoder *record);
    bool DecodeRows(zelImageFrame *frame);
    bool ReportOrientation(zelDecoder *record);

    // Everything libjpeg's error jump must leave intact lives here, in plain
    // members; the functions that arm the jump hold nothing with a destructor.
    JpegSourceManager source;
    JpegErrorManager errors;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct decompressor;
    // The output depth as the header fixed it, whatever the options say later.
    uint32_t bytesPerPixel = 0;
    zelJpegDetails *ownDetails = nullptr;
};

bool JpegDecoder::ReadImageInfo(zelDecoder *record)
{
    source.manager.init_source = InitSource;
    source.manager.fill_input_buffer = FillInputBuffer;
    source.manager.skip_input_data = SkipInputData;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = TermSource;
    facts.type = zelImageTypeJpeg;
    source.stream = record->stream;
    decompressor.err = UseJpegErrorManager(&errors);
    return ReadHeader(record) && ReportOrientation(record);
}

bool JpegDecoder::ReadHeader(zelDecoder *record)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_CreateDecompress(&decompressor, JPEG_LIB_VERSION, sizeof(decompressor));
    decompressor.src = &source.manager;
    progress.progress_monitor = LimitScans;
    decompressor.progress = &progress;
    jpeg_save_markers(&decompressor, kApp1, kMaxSavedMarker);
    jpeg_read_header(&decompressor, TRUE);

    switch (decompressor.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
        // The library writes finished pixels straight into the host's rows.
        decompressor.out_color_space = record->outputBgra32 ? JCS_EXT_BGRA : JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        decompressor.out_color_space = JCS_CMYK;
        break;
    default:
        return false;
    }
    decompressor.do_fancy_upsampling = FALSE;
    decompressor.do_block_smoothing = FALSE;
    if (record->scaleEnabled) {
        // The library rounds the scale to one it can deliver.
        decompressor.dct_method = JDCT_IFAST;
        decompressor.scale_num = record->scaleNum;
        decompressor.scale_denom = record->scaleDenom;
    } else {
        decompressor.dct_method = JDCT_ISLOW;
    }
    jpeg_calc_output_dimensions(&decompressor);

    bytesPerPixel = record->outputBgra32 ? 4 : 3;
    facts.width = decompressor.output_width;
    facts.height = decompressor.output_height;
    facts.bitsPerPixel = bytesPerPixel * 8;
    return true;
}

// A missing or malformed EXIF segment is no failure; only a details record
// that cannot be allocated is.
bool JpegDecoder::ReportOrientation(zelDecoder *record)
{
    const jpeg_marker_struct *app1 = FirstApp1(decompressor);
    if (app1 == nullptr)
        return true;
    const uint32_t orientation = FindExifOrientation(app1->data, app1->data_length);
    if (orientation == 0)
        return true;
    auto *details = static_cast<zelJpegDetails *>(std::malloc(sizeof(zelJpegDetails)));
    if (details == nullptr)
        return false;
    const bool turned = orientation >= 5;
    details->orientation = orientation;
    details->orientedWidth = turned ? decompressor.output_height : decompressor.output_width;
    details->orientedHeight = turned ? decompressor.output_width : decompressor.output_height;
    ownDetails = details;
    record->jpegDetails = details;
    return true;
}

// The front end has held the buffer to the header's size.
bool JpegDecoder::ReadImageFrame(zelDecoder *, zelImageFrame *frame)
{
    if (frame->pixels == nullptr)
        return false;
    return DecodeRows(frame);
}

// A truncated or broken image keeps the rows decoded before the error.
bool JpegDecoder::DecodeRows(zelImageFrame *frame)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_start_decompress(&decompressor);

    const auto stride = static_cast<size_t>(static_cast<uint32_t>(frame->stride));
    if (decompressor.out_color_space == JCS_CMYK) {
        JSAMPARRAY samples = (*decompressor.mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
            decompressor.output_width * static_cast<JDIMENSION>(decompressor.output_components), 1);
        const CmykRowConverter convert = ChooseCmykConverter(decompressor.saw_Adobe_marker, bytesPerPixel == 4);
        while (decompressor.output_scanline < decompressor.output_height) {
            uint8_t *row = frame->pixels + decompressor.output_scanline * stride;
            jpeg_read_scanlines(&decompressor, samples, 1);
            convert(samples[0], row, decompressor.output_width);
        }
    } else {
        while (decompressor.output_scanline < decompressor.output_height) {
            JSAMPROW row = frame->pixels + decompressor.output_scanline * stride;
            jpeg_read_scanlines(&decompressor, &row, 1);
        }
    }
    jpeg_finish_decompress(&decompressor);
    return true;
}

bool JpegDecoder::Close(zelDecoder *record)
{
    // The details record is the decoder's own, whatever the host did with
    // its pointer to it.
    std::free(ownDetails);
    ownDetails = nullptr;
    record->jpegDetails = nullptr;
    // Outside the start state the library has not called term_source yet.
    if (decompressor.global_state != kStartState)
        std::free(source.buffer);
    jpeg_destroy_decompress(&decompressor);
    return true;
}

} // namespace

ImageDecoder *CreateJpegDecoder()
{
    // Zero-filled: libjpeg's structures start out cleared, as Close expects.
    return new (std::nothrow) JpegDecoder();
}

} // namespace zel
