// JPEG decoding: the library against libjpeg-turbo driven the same way
// (BGRA output, no fancy upsampling, no block smoothing, the accurate integer
// inverse DCT, 4096-byte reads through the stream, one row per call), the same
// driver reading from memory, and stb_image.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>

#include "BenchStream.h"
#include "Cases.h"

namespace bench {

namespace {

// `manager` must stay the first member: libjpeg only knows the jpeg_error_mgr, and JpegErrorExit
// casts that pointer back to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp branch of
// RunLibjpeg, which does the cleanup.
void JpegErrorExit(j_common_ptr common)
{
    longjmp(reinterpret_cast<JpegErrors *>(common->err)->jump, 1);
}

// As with JpegErrors, `manager` has to come first because the callbacks cast cinfo->src to this
// type.
struct StreamSource {
    jpeg_source_mgr manager;
    zelStream *stream;
    JOCTET *buffer;
    size_t readSize;
};

// Leaves the buffer empty so that libjpeg's first request for data goes to FillInputBuffer. The
// memory is freed by TermSource after a complete decode, or by the error branch of RunLibjpeg.
void InitSource(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<StreamSource *>(cinfo->src);
    source->buffer = static_cast<JOCTET *>(std::malloc(source->readSize));
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = 0;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<StreamSource *>(cinfo->src);
    size_t got = StreamRead(source->stream, source->buffer, source->readSize);
    // The end of the stream is a hard error: error_exit jumps out, so a truncated file fails
    // instead of being finished with made-up data.
    if (got == 0) {
        cinfo->err->msg_code = JERR_INPUT_EOF;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    auto *source = reinterpret_cast<StreamSource *>(cinfo->src);
    if (count <= 0)
        return;
    // A skip inside the buffer only moves the pointer. Otherwise the buffered part is deducted
    // from the seek: with 1000 bytes held, skipping 5000 seeks 4000 forward. The count of zero
    // then forces a refill, which also resets next_input_byte.
    if (source->manager.bytes_in_buffer >= static_cast<size_t>(count)) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= static_cast<size_t>(count);
    } else {
        StreamSeek(source->stream, static_cast<int32_t>(count - static_cast<long>(source->manager.bytes_in_buffer)),
                   zelSeekCur);
        source->manager.bytes_in_buffer = 0;
    }
}

void TermSource(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<StreamSource *>(cinfo->src);
    std::free(source->buffer);
    // Cleared so that the error branch cannot free the buffer a second time if something fails
    // later.
    source->buffer = nullptr;
}

// Everything the decode touches after a jump lives here, not on the stack.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    StreamSource source;
    const Bytes *file;
    HostBuffer *host;
};

bool RunLibjpeg(JpegJob *job, zelStream *stream, size_t readSize)
{
    jpeg_decompress_struct *cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->errors.manager);
    job->errors.manager.error_exit = JpegErrorExit;
    // Set before setjmp, because an error may arrive before InitSource has allocated anything, and
    // freeing null does nothing. The error manager is likewise installed before
    // jpeg_create_decompress, which can already report errors.
    job->source.buffer = nullptr;
    // Reached a second time, with a nonzero value, for every libjpeg error and for the size
    // mismatch below, so this is the one place that cleans up after failure.
    if (setjmp(job->errors.jump)) {
        std::free(job->source.buffer);
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    if (stream != nullptr) {
        job->source.manager.init_source = InitSource;
        job->source.manager.fill_input_buffer = FillInputBuffer;
        job->source.manager.skip_input_data = SkipInputData;
        job->source.manager.resync_to_restart = jpeg_resync_to_restart;
        job->source.manager.term_source = TermSource;
        job->source.manager.bytes_in_buffer = 0;
        job->source.manager.next_input_byte = nullptr;
        job->source.stream = stream;
        job->source.readSize = readSize;
        cinfo->src = &job->source.manager;
    } else {
        jpeg_mem_src(cinfo, job->file->data(), static_cast<unsigned long>(job->file->size()));
    }
    // Must precede jpeg_read_header, since markers are kept or dropped while the header is parsed.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    // These settings belong between the header and jpeg_start_decompress: jpeg_read_header fills
    // in defaults that would overwrite earlier values, and starting the decompressor fixes them.
    cinfo->out_color_space = JCS_EXT_BGRA;
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->do_block_smoothing = FALSE;
    cinfo->dct_method = JDCT_ISLOW;
    // Fills in output_width and output_height without starting the decode, so a file of another
    // size is turned away before any row is written to the host.
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width != job->host->width || cinfo->output_height != job->host->height)
        longjmp(job->errors.jump, 1);
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        // output_scanline is advanced by jpeg_read_scanlines, so it serves as both the loop
        // counter and the row index.
        JSAMPROW row = job->host->pixels.data() + static_cast<size_t>(cinfo->output_scanline) * job->host->stride;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

// Reads of `readSize` bytes through the stream, or jpeg_mem_src when 0.
bool LibjpegDecode(const Bytes &file, HostBuffer *host, size_t readSize)
{
    BenchStream source(file);
    // The job is on the heap and zero-initialised, so its fields keep defined values across a
    // longjmp.
    auto job = std::make_unique<JpegJob>();
    job->file = &file;
    job->host = host;
    return RunLibjpeg(job.get(), readSize != 0 ? source.stream() : nullptr, readSize);
}

void AddJpegCase(std::vector<Case> *cases, const char *name, const char *description, const Bytes &file,
                 uint32_t width, uint32_t height)
{
    // Makes a decode function with a fixed read size, where 0 selects jpeg_mem_src in
    // LibjpegDecode.
    auto libjpeg = [](uint32_t readSize) {
        return [readSize](const Bytes &f, HostBuffer *h) { return LibjpegDecode(f, h, readSize); };
    };
    // Only the driver with 4096-byte reads carries a speed target. stb_image is not marked as
    // giving the same output, because its channel order and upsampling differ.
    cases->push_back(StillDecodeCase(
        name, description, file, width, height,
        {{"libjpeg-turbo, 4096-byte stream reads", libjpeg(4096), true, 0.97, ">= 0.97"},
         {"libjpeg-turbo, jpeg_mem_src", libjpeg(0), true},
         // libjpeg-turbo's fast Huffman path needs a few KiB buffered ahead,
         // so the read size itself shows in the speed.
         {"libjpeg-turbo, 64 KiB stream reads", libjpeg(65536), true},
         {"stb_image (RGBA, own upsampling)", StbDecodeStill}}));
}

} // namespace

bool LibjpegStreamDecode(const Bytes &file, HostBuffer *host)
{
    return LibjpegDecode(file, host, 4096);
}

// Passing 0 reads straight from memory, so stream reads play no part here.
bool LibjpegDecodeToBgra(const Bytes &file, HostBuffer *host)
{
    return LibjpegDecode(file, host, 0);
}

void AddJpegCases(std::vector<Case> *cases, const Dataset &data)
{
    // The dimensions must be those of the encoded file, since RunLibjpeg fails on any other size.
    AddJpegCase(cases, "jpeg-12mp-baseline", "4000 x 3000 baseline JPEG, quality 90, 4:2:0, to BGRA",
                data.jpegLargeBaseline, 4000, 3000);
    AddJpegCase(cases, "jpeg-12mp-progressive", "4000 x 3000 progressive JPEG, to BGRA", data.jpegLargeProgressive,
                4000, 3000);
    AddJpegCase(cases, "jpeg-2mp", "1920 x 1080 baseline JPEG, to BGRA", data.jpegSmall, 1920, 1080);
}

} // namespace bench
