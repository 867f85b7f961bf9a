/*
 * Decodes a PNG from a zelStream into the caller's 32-bit rows through libpng. LibpngDecode
 * consumes the signature, creates the libpng structures and destroys them again, while RunLibpng
 * makes the calls that may fail under a setjmp. Errors travel by longjmp and come out as false,
 * without any message. The stream callback, the transform choice and the silent create functions
 * are also available to other code, which must set its own jump point before libpng can fail.
 */
#include "PngReference.h"

#include <memory>

#include "BenchStream.h"

namespace bench {

namespace {

// libpng does not allow an error handler to return, so this jumps to the setjmp made on the same
// png structure.
void SilentError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void SilentWarning(png_structp, png_const_charp) {}

struct PngJob {
    png_structp png;
    png_infop info;
    zelStream *stream;
    uint8_t *pixels;
    uint32_t stride, width, height;
};

bool RunLibpng(PngJob *job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_read_fn(job->png, job->stream, PngStreamRead);
    // LibpngDecode has already read the eight signature bytes, so libpng must not look for them
    // again.
    png_set_sig_bytes(job->png, 8);
    png_read_info(job->png, job->info);
    if (png_get_image_width(job->png, job->info) != job->width ||
        png_get_image_height(job->png, job->info) != job->height || !ChooseBgraTransforms(job->png, job->info))
        return false;
    // Gives 7 passes for Adam7 and 1 otherwise; it has to be called before png_read_update_info.
    // Each pass walks over all rows again and fills in more pixels, so the rows must keep their
    // contents between passes.
    int passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < job->height; ++y)
            png_read_row(job->png, job->pixels + static_cast<size_t>(y) * job->stride, nullptr);
    png_read_end(job->png, job->info);
    return true;
}

} // namespace

void PngStreamRead(png_structp png, png_bytep data, png_size_t length)
{
    auto *stream = static_cast<zelStream *>(png_get_io_ptr(png));
    // A short read becomes a libpng error, which ends the decode of a truncated file.
    if (StreamRead(stream, data, length) < length)
        png_error(png, "Read Error");
}

png_structp CreateSilentReadStruct()
{
    return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

png_structp CreateSilentWriteStruct()
{
    return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
}

// Has to run after the header is read and before png_read_update_info, which puts the chosen
// transforms into effect.
bool ChooseBgraTransforms(png_structp png, png_infop info)
{
    int colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0) {
        if (trns)
            png_set_tRNS_to_alpha(png);
        if (colorType == PNG_COLOR_TYPE_GRAY) {
            png_set_gray_to_rgb(png);
            png_set_expand(png);
        } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_expand(png);
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
        png_set_expand(png);
    }
    // Adds an opaque fourth byte to pixels that have no alpha by then.
    png_set_filler(png, 255, PNG_FILLER_AFTER);
    // Palette images carry the colour bit and are swapped as well. Grey ones do not need it, as
    // their three channels are equal.
    if (colorType & PNG_COLOR_MASK_COLOR)
        png_set_bgr(png);
    return true;
}

bool LibpngDecode(zelStream *stream, uint8_t *pixels, uint32_t stride, uint32_t width, uint32_t height)
{
    uint8_t signature[8];
    // Short or foreign input is turned away here, before any libpng structure exists.
    if (StreamRead(stream, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return false;
    auto job = std::make_unique<PngJob>();
    job->png = CreateSilentReadStruct();
    job->info = png_create_info_struct(job->png);
    job->stream = stream;
    job->pixels = pixels;
    job->stride = stride;
    job->width = width;
    job->height = height;
    bool ok = RunLibpng(job.get());
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    return ok;
}

} // namespace bench
