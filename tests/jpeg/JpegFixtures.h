/*
 * Supplies both sides of a JPEG comparison. Compress turns a Fixture into file bytes, the segment
 * helpers alter those bytes, and the same file then goes through Decode, which uses the zel
 * functions, and ReferenceDecode, which uses libjpeg. Errors inside the two libjpeg runs leave by
 * longjmp, so RunCompress and RunDecompress hold the setjmp while their callers own the
 * heap-allocated job. Failures reach a test as an empty vector or a false flag.
 */
#pragma once

// JPEG fixtures made with libjpeg's compressor, a reference decoder that
// drives libjpeg directly, and builders for APP1 segments.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <jpeglib.h>

#include "Bytes.h"
#include "MemoryStream.h"
#include "core/Dimensions.h"
#include "zelImage.h"

namespace jpegtest {

// What the compressor is given and how it stores it.
struct Fixture {
    uint32_t width = 24;
    uint32_t height = 20;
    J_COLOR_SPACE input = JCS_RGB;      // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK or JCS_UNKNOWN
    int components = 3;
    J_COLOR_SPACE stored = JCS_YCbCr;   // the file's colour space
    // Used just when stored is JCS_YCbCr or JCS_YCCK; other files keep the factors libjpeg
    // chooses.
    int hSampling = 2;                  // of the first component; others 1 x 1
    int vSampling = 2;
    std::optional<bool> jfif;           // unset: what the library writes by default
    std::optional<bool> adobe;
    bool progressive = false;
    int quality = 90;
    unsigned restartRows = 0;
    std::vector<uint8_t> samples;       // width x height x components; empty: a pattern
};

// Deterministic texture with edges and noise, so every DCT coefficient matters.
inline std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, int components)
{
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                // A ramp per column, row and component, plus 90 in every second 5 x 3 cell, plus 0
                // to 31 from the top five noise bits. At x = 5, y = 0, c = 0 that is 55 + 90 = 145
                // before noise. Sums above 255 wrap in the cast, which adds hard edges.
                uint32_t v = (x * 11 + y * 7 + c * 71) + ((x / 5 + y / 3) % 2) * 90 + (noise >> 27);
                samples[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>(v);
            }
    return samples;
}

// manager has to stay the first member: libjpeg hands back a pointer to it, and JumpOnError casts
// that pointer to the whole struct to reach jump.
struct JumpingErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// Replaces libjpeg's exit() with a return to the setjmp in RunCompress or RunDecompress, which
// must still be running; setjmp then yields 1 and the run reports false.
inline void JumpOnError(j_common_ptr library)
{
    longjmp(reinterpret_cast<JumpingErrors *>(library->err)->jump, 1);
}

inline void Quiet(j_common_ptr) {}

inline jpeg_error_mgr *QuietJumpingErrors(JumpingErrors *errors)
{
    jpeg_error_mgr *manager = jpeg_std_error(&errors->manager);
    manager->error_exit = JumpOnError;
    manager->output_message = Quiet;
    return manager;
}

// Kept on the heap, so its contents stay defined after a longjmp, unlike locals changed since the
// setjmp. libjpeg allocates out, and the job's owner frees it.
struct CompressJob {
    JumpingErrors errors;
    jpeg_compress_struct compressor;
    unsigned char *out = nullptr;
    unsigned long size = 0;
};

// Takes pointers and keeps no local with a destructor, since a longjmp out of libjpeg would skip
// it. Cleaning up is left to Compress.
inline bool RunCompress(CompressJob *job, const Fixture *fixture, const std::vector<uint8_t> *samples)
{
    jpeg_compress_struct *c = &job->compressor;
    c->err = QuietJumpingErrors(&job->errors);
    if (setjmp(job->errors.jump))
        return false;
    jpeg_create_compress(c);
    jpeg_mem_dest(c, &job->out, &job->size);
    c->image_width = fixture->width;
    c->image_height = fixture->height;
    c->input_components = fixture->components;
    c->in_color_space = fixture->input;
    jpeg_set_defaults(c);
    // Resets the sampling factors and the JFIF and Adobe flags to suit the stored colour space, so
    // the fixture's own values are put in afterwards. jpeg_simple_progression also needs the final
    // components.
    jpeg_set_colorspace(c, fixture->stored);
    jpeg_set_quality(c, fixture->quality, TRUE);
    if (fixture->stored == JCS_YCbCr || fixture->stored == JCS_YCCK) {
        c->comp_info[0].h_samp_factor = fixture->hSampling;
        c->comp_info[0].v_samp_factor = fixture->vSampling;
    }
    if (fixture->jfif)
        c->write_JFIF_header = *fixture->jfif;
    if (fixture->adobe)
        c->write_Adobe_marker = *fixture->adobe;
    if (fixture->progressive)
        jpeg_simple_progression(c);
    c->restart_in_rows = static_cast<int>(fixture->restartRows);
    jpeg_start_compress(c, TRUE);
    const size_t rowBytes = static_cast<size_t>(fixture->width) * fixture->components;
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples->data() + c->next_scanline * rowBytes);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

// Returns an empty vector if libjpeg reports an error. out and size are final once
// jpeg_finish_compress has run, so they are read on success alone.
inline std::vector<uint8_t> Compress(const Fixture &fixture)
{
    std::vector<uint8_t> samples = fixture.samples.empty()
                                       ? Pattern(fixture.width, fixture.height, fixture.components)
                                       : fixture.samples;
    auto *job = new CompressJob();
    std::vector<uint8_t> file;
    if (RunCompress(job, &fixture, &samples))
        file.assign(job->out, job->out + job->size);
    jpeg_destroy_compress(&job->compressor);
    std::free(job->out);
    delete job;
    return file;
}

// How the test's own libjpeg decode is set up; it mirrors the decoder's
// settings so that the pixels can be compared exactly.
struct ReferenceOptions {
    bool bgra = true;
    bool scaled = false;
    unsigned scaleNum = 1;
    unsigned scaleDenom = 1;
};

struct Reference {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    long warnings = 0;
    std::vector<uint8_t> pixels; // rows of width x (4 or 3) bytes, B, G, R(, A)
};

// samples holds one row of CMYK. It belongs to the job and not to RunDecompress, where a longjmp
// would skip its destructor.
struct DecompressJob {
    JumpingErrors errors;
    jpeg_decompress_struct decompressor;
    std::vector<uint8_t> samples;
};

// CMYK to BGR as the decoder documents it: Adobe files hold inverted inks.
inline void CmykToBgr(const uint8_t *cmyk, bool adobe, uint8_t *bgr)
{
    for (int i = 0; i < 3; ++i) {
        // Blue comes from yellow (index 2), green from magenta, red from cyan.
        uint32_t s = cmyk[2 - i], k = cmyk[3];
        // Adobe: s = 128, k = 127 gives 128 x 128 / 256 = 64. Otherwise no ink at all gives 255 x
        // 256 / 256 = 255, and full black, k = 255, gives at most 255 x 1 / 256 = 0.
        bgr[i] = static_cast<uint8_t>(adobe ? s * (k + 1) / 256 : (255 - s) * (256 - k) / 256);
    }
}

inline bool RunDecompress(DecompressJob *job, const std::vector<uint8_t> *file,
                          const ReferenceOptions *options, Reference *out)
{
    jpeg_decompress_struct *d = &job->decompressor;
    d->err = QuietJumpingErrors(&job->errors);
    if (setjmp(job->errors.jump))
        return false;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(d, TRUE);
    // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so both are read as
    // CMYK and converted row by row below.
    const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
    d->out_color_space = cmyk ? JCS_CMYK : options->bgra ? JCS_EXT_BGRA : JCS_EXT_BGR;
    // jpeg_read_header sets defaults for these, so they are changed between it and
    // jpeg_start_decompress.
    d->do_fancy_upsampling = FALSE;
    d->do_block_smoothing = FALSE;
    d->dct_method = options->scaled ? JDCT_IFAST : JDCT_ISLOW;
    if (options->scaled) {
        d->scale_num = options->scaleNum;
        d->scale_denom = options->scaleDenom;
    }
    jpeg_start_decompress(d);
    out->width = d->output_width;
    out->height = d->output_height;
    const size_t bytes = options->bgra ? 4 : 3;
    out->pixels.assign(out->width * bytes * out->height, 0);
    std::vector<uint8_t> &samples = job->samples;
    samples.assign(static_cast<size_t>(d->output_width) * d->output_components, 0);
    while (d->output_scanline < d->output_height) {
        uint8_t *row = out->pixels.data() + d->output_scanline * out->width * bytes;
        JSAMPROW target = cmyk ? samples.data() : row;
        jpeg_read_scanlines(d, &target, 1);
        if (!cmyk)
            continue;
        for (uint32_t x = 0; x < out->width; ++x) {
            CmykToBgr(&samples[x * 4], d->saw_Adobe_marker, row + x * bytes);
            if (bytes == 4)
                row[x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(d);
    return true;
}

// The file decoded by libjpeg itself. Its memory source makes up an end of
// image where data runs out, so a truncated file still yields every row.
inline Reference ReferenceDecode(const std::vector<uint8_t> &file, ReferenceOptions options = {})
{
    Reference out;
    auto *job = new DecompressJob();
    out.ok = RunDecompress(job, &file, &options, &out);
    // Read before the job is deleted. A truncated file can come back with ok set and warnings
    // above 0.
    out.warnings = job->errors.manager.num_warnings;
    jpeg_destroy_decompress(&job->decompressor);
    delete job;
    return out;
}

// What the library under test delivers through the public functions.
struct DecodeOptions {
    bool bgra = true;
    bool scale = false;
    uint32_t scaleNum = 0;
    uint32_t scaleDenom = 0;
    zeltest::StreamFaults faults;
};

// frame is also false when info failed, or when a valid size needs more than the 67,108,864 bytes
// Decode allows (4096 x 4096 at 4 bytes just fits); zelReadImageFrame is not called then.
struct Decoded {
    bool info = false;
    bool frame = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    std::optional<zelJpegDetails> details;
    std::vector<uint8_t> pixels; // zero before decoding
    int64_t readCalls = 0;
    std::vector<zeltest::SeekCall> seeks;
};

inline Decoded Decode(const std::vector<uint8_t> &file, const DecodeOptions &options = {})
{
    zeltest::MemoryStream stream(file);
    stream.faults = options.faults;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = options.bgra ? 1 : 0;
    record.scaleEnabled = options.scale ? 1 : 0;
    record.scaleNum = options.scaleNum;
    record.scaleDenom = options.scaleDenom;
    record.stream = stream.stream();
    Decoded out;
    out.info = zelReadImageInfo(&record) == 1;
    if (out.info) {
        out.width = record.width;
        out.height = record.height;
        out.bitsPerPixel = record.bitsPerPixel;
        if (record.jpegDetails != nullptr)
            out.details = *record.jpegDetails;
        const uint32_t bytes = record.bitsPerPixel / 8;
        const uint64_t size = uint64_t{record.width} * bytes * record.height;
        if (zel::IsBadDimension(static_cast<int32_t>(record.width), static_cast<int32_t>(record.height))) {
            // Refused sizes: a one-pixel buffer, which the decoder must not touch.
            zelImageFrame frame = {};
            uint8_t pixel[4] = {};
            frame.pixels = pixel;
            frame.stride = 4;
            out.frame = zelReadImageFrame(&record, &frame) == 1;
        } else if (size <= (uint64_t{64} << 20)) {
            out.pixels.assign(size, 0);
            zelImageFrame frame = {};
            frame.pixels = out.pixels.data();
            frame.stride = static_cast<int32_t>(record.width * bytes);
            frame.bufferSize = static_cast<uint32_t>(out.pixels.size());
            out.frame = zelReadImageFrame(&record, &frame) == 1;
        }
    }
    zelDestroyDecoder(&record);
    out.readCalls = stream.readCalls;
    out.seeks = stream.seeks;
    return out;
}

// A marker segment (FF, code, big-endian length including itself, payload)
// placed right after the SOI marker.
inline std::vector<uint8_t> InsertAfterSoi(const std::vector<uint8_t> &jpeg, uint8_t code,
                                           const std::vector<uint8_t> &payload)
{
    // Payload {1, 2, 3} under code E2 becomes FF E2 00 05 01 02 03. The length field has 16 bits,
    // so a payload can be 65533 bytes at most.
    zeltest::Bytes segment;
    segment.u8(0xFF).u8(code).be16(static_cast<uint32_t>(payload.size() + 2)).raw(payload);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.data.begin(), segment.data.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Written as 12 bytes, the last two zero. The 16-bit value sits at the front of its 4-byte field
// in both byte orders: 6 is 06 00 00 00 or 00 06 00 00.
struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint16_t value; // in the first two bytes of the value field
};

constexpr uint16_t kOrientation = 0x0112;

// "Exif", 0, 0 and a TIFF block whose IFD0 holds `entries`.
inline std::vector<uint8_t> ExifPayload(bool bigEndian, const std::vector<IfdEntry> &entries,
                                        uint32_t ifdOffset = 8)
{
    zeltest::Bytes b;
    auto u16 = [&](uint32_t v) { bigEndian ? b.be16(v) : b.le16(v); };
    auto u32 = [&](uint32_t v) { bigEndian ? b.be32(v) : b.le32(v); };
    b.text("Exif").u8(0).u8(0).text(bigEndian ? "MM" : "II");
    u16(42);
    // Counted from the byte order mark, 6 bytes into the payload. The filler moves IFD0 to where
    // this points; below 8 there is none, and IFD0 directly follows the header.
    u32(ifdOffset);
    b.fill(ifdOffset > 8 ? ifdOffset - 8 : 0);
    u16(static_cast<uint32_t>(entries.size()));
    for (const IfdEntry &e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u16(e.value);
        u16(0);
    }
    u32(0); // no next IFD
    return b;
}

inline std::vector<uint8_t> WithOrientation(const std::vector<uint8_t> &jpeg, bool bigEndian,
                                            uint16_t orientation)
{
    return InsertAfterSoi(jpeg, 0xE1,
                          ExifPayload(bigEndian, {{0x010F, 2, 4, 0x4142}, {kOrientation, 3, 1, orientation}}));
}

// Offset of the first marker with `code` (the FF byte), or 0.
inline size_t FindMarker(const std::vector<uint8_t> &jpeg, uint8_t code)
{
    // Starts after SOI, so 0 is free to mean not found. The bound keeps the marker and its length
    // bytes readable.
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        if (jpeg[i] != 0xFF)
            return 0;
        if (jpeg[i + 1] == code)
            return i;
        // Entropy-coded data follows the SOS segment and has no length to step over, so the walk
        // ends here.
        if (jpeg[i + 1] == 0xDA)
            return 0;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // leads to 20.
        i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return 0;
}

// Rewrites the frame header's declared size.
inline std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    // Needs a file with a C0 or C2 header. Height comes before width, after two marker, two length
    // and one precision byte; 640 is stored as 02 80. The coded data is left as it was.
    size_t sof = FindMarker(jpeg, 0xC0);
    if (sof == 0)
        sof = FindMarker(jpeg, 0xC2);
    jpeg[sof + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<uint8_t>(height);
    jpeg[sof + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<uint8_t>(width);
    return jpeg;
}

} // namespace jpegtest
