// Encoding from BGRA rows into an in-memory stream: the library against
// libpng at the default level, libjpeg-turbo progressive with optimised
// Huffman tables (fast integer DCT, quality 75, 96 dpi, 4096-byte writes) and a
// direct BMP writer, each driven with the library's settings.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchStream.h"
#include "Cases.h"
#include "PngReference.h"
#include "zelImage.h"

namespace bench {

namespace {

// Output of one encoder run. Both encoders of a case write into the same Sink, and clearing it at
// the start of a run keeps the reserved capacity.
struct Sink {
    Bytes bytes;
    explicit Sink(size_t capacity) { bytes.reserve(capacity); }
};

// Succeeds only when the frame write returns exactly 1 and at least one byte reached the sink. The
// encoder is destroyed before the result is returned, on either outcome.
bool ZelEncode(const HostBuffer &image, zelEncodeFormat format, Sink *sink)
{
    sink->bytes.clear();
    BenchStream out(&sink->bytes);
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = out.stream();
    encoder.format = format;
    encoder.width = image.width;
    encoder.height = image.height;
    encoder.bitsPerPixel = 32;
    encoder.pixels = image.pixels.data();
    encoder.stride = image.stride;
    bool ok = zelWriteImageFrame(&encoder) == 1;
    zelDestroyEncoder(&encoder);
    return ok && !sink->bytes.empty();
}

// libpng's write callback returns nothing, so a short write is reported through png_error, which
// jumps back to the setjmp in RunPngWrite.
void PngStreamWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *stream = static_cast<zelStream *>(png_get_io_ptr(png));
    if (StreamWrite(stream, data, length) < length)
        png_error(png, "Write Error");
}

// Passed instead of null because libpng would then install its default flush, which treats the io
// pointer as a FILE.
void NoFlush(png_structp) {}

struct PngWriteJob {
    png_structp png;
    png_infop info;
    zelStream *stream;
    const HostBuffer *image;
};

// Returns false when libpng raises an error anywhere after the setjmp. The png and info structs
// stay with the caller, which destroys them on both paths.
bool RunPngWrite(PngWriteJob *job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_write_fn(job->png, job->stream, PngStreamWrite, NoFlush);
    // -1 selects zlib's default level, and strategy 0 below is zlib's default strategy.
    png_set_compression_level(job->png, -1);
    png_set_compression_strategy(job->png, 0);
    // The rows are BGRA while PNG stores RGBA; libpng swaps red and blue as it writes and leaves
    // the source pixels unchanged.
    png_set_bgr(job->png);
    png_set_IHDR(job->png, job->info, job->image->width, job->image->height, 8, PNG_COLOR_TYPE_RGBA, 0, 0, 0);
    png_write_info(job->png, job->info);
    png_set_packing(job->png);
    // The IHDR asks for no interlacing, so this returns 1 and the rows are sent once.
    int passes = png_set_interlace_handling(job->png);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < job->image->height; ++y)
            png_write_row(job->png, job->image->pixels.data() + static_cast<size_t>(y) * job->image->stride);
    png_write_end(job->png, job->info);
    return true;
}

bool LibpngEncode(const HostBuffer &image, Sink *sink)
{
    sink->bytes.clear();
    BenchStream out(&sink->bytes);
    auto job = std::make_unique<PngWriteJob>();
    job->png = CreateSilentWriteStruct();
    job->info = png_create_info_struct(job->png);
    job->stream = out.stream();
    job->image = &image;
    bool ok = RunPngWrite(job.get());
    png_destroy_write_struct(&job->png, &job->info);
    return ok;
}

// The manager must stay the first member: libjpeg hands back only a pointer to it, and
// JpegErrorExit casts that to the whole struct to reach the jump buffer.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default handler ends the process. The jump
// lands in RunJpegWrite instead, which cleans up and returns false.
void JpegErrorExit(j_common_ptr common)
{
    longjmp(reinterpret_cast<JpegErrors *>(common->err)->jump, 1);
}

constexpr size_t kWriteSize = 4096;

// Like JpegErrors, this relies on the manager being the first member, since the callbacks cast
// cinfo->dest back to the full struct.
struct StreamDestination {
    jpeg_destination_mgr manager;
    JOCTET *buffer;
    zelStream *stream;
};

void InitDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<StreamDestination *>(cinfo->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kWriteSize;
}

// libjpeg calls this when the buffer is full. The whole kWriteSize bytes are written whatever
// free_in_buffer says, as the library's contract demands, and both fields are reset before
// returning. TRUE means the data was taken; FALSE would suspend compression.
boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<StreamDestination *>(cinfo->dest);
    if (StreamWrite(d->stream, d->buffer, kWriteSize) != kWriteSize) {
        cinfo->err->msg_code = JERR_FILE_WRITE;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kWriteSize;
    return TRUE;
}

// Called from jpeg_finish_compress to write the partly filled last buffer. With 1000 bytes still
// free, n is 4096 - 1000 = 3096; an exactly empty buffer causes no write.
void TermDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<StreamDestination *>(cinfo->dest);
    size_t n = kWriteSize - d->manager.free_in_buffer;
    if (n > 0 && StreamWrite(d->stream, d->buffer, n) == 0) {
        cinfo->err->msg_code = JERR_FILE_WRITE;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
}

// cinfo points into errors and destination, so the three live together and the job must not move
// while compression runs.
struct JpegWriteJob {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    StreamDestination destination;
    const HostBuffer *image;
};

bool RunJpegWrite(JpegWriteJob *job)
{
    jpeg_compress_struct *cinfo = &job->cinfo;
    // The error manager and the jump target are set before jpeg_create_compress because that call
    // can already report an error.
    cinfo->err = jpeg_std_error(&job->errors.manager);
    job->errors.manager.error_exit = JpegErrorExit;
    if (setjmp(job->errors.jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    job->destination.manager.init_destination = InitDestination;
    job->destination.manager.empty_output_buffer = EmptyOutputBuffer;
    job->destination.manager.term_destination = TermDestination;
    cinfo->dest = &job->destination.manager;
    cinfo->image_width = job->image->width;
    cinfo->image_height = job->image->height;
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRA;
    // This needs in_color_space and must precede the settings below, which it would otherwise
    // reset. It also supplies quality 75, which is not set elsewhere.
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_IFAST;
    cinfo->optimize_coding = TRUE;
    jpeg_simple_progression(cinfo);
    cinfo->density_unit = 1;
    cinfo->X_density = 96;
    cinfo->Y_density = 96;
    jpeg_start_compress(cinfo, TRUE);
    const uint8_t *row = job->image->pixels.data();
    while (cinfo->next_scanline < cinfo->image_height) {
        // The libjpeg signature takes non-const rows, but the compressor only reads them.
        auto line = const_cast<JSAMPROW>(row);
        jpeg_write_scanlines(cinfo, &line, 1);
        row += job->image->stride;
    }
    // Writes the remaining scans and calls TermDestination, so it has to run before the destroy
    // call.
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// The write buffer is allocated and freed here, outside the function that holds the setjmp, so an
// error jump cannot skip the free.
bool LibjpegEncode(const HostBuffer &image, Sink *sink)
{
    sink->bytes.clear();
    BenchStream out(&sink->bytes);
    auto job = std::make_unique<JpegWriteJob>();
    job->destination.buffer = static_cast<JOCTET *>(std::malloc(kWriteSize));
    job->destination.stream = out.stream();
    job->image = &image;
    bool ok = RunJpegWrite(job.get());
    std::free(job->destination.buffer);
    return ok;
}

void Le16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Le16 keeps only the low 16 bits, so the low half can be passed unmasked: 0x12345678 is stored as
// 78 56 34 12.
void Le32(uint8_t *p, uint32_t v)
{
    Le16(p, v);
    Le16(p + 2, v >> 16);
}

bool DirectBmp(const HostBuffer &image, Sink *sink)
{
    sink->bytes.clear();
    BenchStream out(&sink->bytes);
    zelStream *s = out.stream();
    // Fields not set below stay zero, among them the compression field, where zero means
    // uncompressed pixels.
    uint8_t h[54] = {'B', 'M'};
    Le32(h + 2, 54 + image.height * static_cast<uint32_t>(image.stride));
    Le32(h + 10, 54);
    Le32(h + 14, 40);
    Le32(h + 18, image.width);
    // A negative height marks the rows as top-down, so they can be written in memory order; 3000
    // is stored as 0xFFFFF448.
    Le32(h + 22, static_cast<uint32_t>(-static_cast<int32_t>(image.height)));
    Le16(h + 26, 1);
    Le16(h + 28, 32);
    StreamWrite(s, h, 14);
    StreamWrite(s, h + 14, 40);
    for (uint32_t y = 0; y < image.height; ++y)
        StreamWrite(s, image.pixels.data() + static_cast<size_t>(y) * image.stride, static_cast<size_t>(image.stride));
    return true;
}

using Encoder = bool (*)(const HostBuffer &, Sink *);

// Registers one case with two candidates, the library and the reference. Nothing is decoded until
// build runs. The text pointers captured by build are not copied as strings, so they must still be
// valid then; the callers pass literals.
void AddEncodeCase(std::vector<Case> *cases, const char *name, const char *description,
                   std::function<std::shared_ptr<HostBuffer>()> input, uint32_t width, uint32_t height,
                   zelEncodeFormat format, const char *referenceName, Encoder reference, double target,
                   const char *targetText)
{
    Case c;
    c.name = name;
    c.description = description;
    // Work is counted in megapixels: 4000 x 3000 gives 12.
    c.units = width * static_cast<double>(height) / 1e6;
    c.build = [=] {
        std::shared_ptr<HostBuffer> image = input();
        // Raw pixel size plus 4096 leaves room for the 54-byte BMP header, so that output never
        // makes the vector grow.
        auto sink = std::make_shared<Sink>(image->pixels.size() + 4096);
        // The digest must be taken before the other candidate runs, because that run clears the
        // shared sink. Without verify, the caller's digest is left untouched.
        auto digestOf = [sink](bool verify, uint32_t *digest) {
            if (verify)
                *digest = Digest(0, sink->bytes.data(), sink->bytes.size());
        };
        std::vector<Candidate> list;
        list.push_back({"library", [=](bool verify, uint32_t *digest) {
                            bool ok = ZelEncode(*image, format, sink.get());
                            digestOf(verify, digest);
                            return ok;
                        }});
        list.push_back({referenceName,
                        [=](bool verify, uint32_t *digest) {
                            bool ok = reference(*image, sink.get());
                            digestOf(verify, digest);
                            return ok;
                        },
                        true, target, targetText});
        return list;
    };
    cases->push_back(std::move(c));
}

} // namespace

// The input lambdas keep pointers into data and decode only when a case is built, so data must
// outlive the cases.
void AddEncodeCases(std::vector<Case> *cases, const Dataset &data)
{
    const Bytes *png = &data.pngRgba, *jpeg = &data.jpegLargeBaseline;
    // The top-left quarter of the RGBA picture: deflate takes a second for the
    // whole one, and more repetitions steady the ratio on a busy machine.
    auto rgba = [png] {
        HostBuffer whole(2000, 2000, 4);
        LibpngDecodeToBgra(*png, &whole);
        auto image = std::make_shared<HostBuffer>(1000, 1000, 4);
        // Each buffer advances by its own stride; copying the smaller stride from the start of
        // each row keeps the left 1000 pixels.
        for (uint32_t y = 0; y < 1000; ++y)
            std::memcpy(image->pixels.data() + static_cast<size_t>(y) * image->stride,
                        whole.pixels.data() + static_cast<size_t>(y) * whole.stride, static_cast<size_t>(image->stride));
        return image;
    };
    auto photo = [jpeg] {
        auto image = std::make_shared<HostBuffer>(4000, 3000, 4);
        LibjpegDecodeToBgra(*jpeg, image.get());
        return image;
    };
    AddEncodeCase(cases, "encode-png", "1000 x 1000 BGRA (with alpha) to PNG at the default level", rgba, 1000, 1000, zelEncodePng,
                  "libpng, same settings and writes", LibpngEncode, 0.97, ">= 0.97");
    AddEncodeCase(cases, "encode-jpeg", "4000 x 3000 BGRA to progressive optimised JPEG", photo, 4000, 3000,
                  zelEncodeJpeg, "libjpeg-turbo, same settings and writes", LibjpegEncode, 0.97, ">= 0.97");
    AddEncodeCase(cases, "encode-bmp", "4000 x 3000 BGRA to 32-bit BMP", photo, 4000, 3000, zelEncodeBmp,
                  "direct writer, same writes", DirectBmp, 0.90, ">= 0.90");
}

} // namespace bench
