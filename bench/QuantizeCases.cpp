// Palette quantization of a still PNG: zelQuantizeImage against the same
// pipeline driven directly: libpng decode to BGRA, libimagequant with the
// library's settings, libpng palette write (level 9, no filters, sRGB) through
// 512 KiB buffered writes.
#include <libimagequant.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchStream.h"
#include "Cases.h"
#include "PngReference.h"
#include "zelImage.h"

namespace bench {

namespace {

bool ZelQuantize(const Bytes &file, Bytes *out)
{
    // Emptying the output first lets the final test tell a run that wrote something from leftovers
    // of the previous one. Clearing also keeps the capacity reserved in AddQuantizeCases.
    out->clear();
    BenchStream source(file);
    BenchStream sink(out);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = source.stream();
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = sink.stream();
    bool ok = zelQuantizeImage(&decoder, &encoder) == 1;
    zelDestroyDecoder(&decoder);
    zelDestroyEncoder(&encoder);
    return ok && !out->empty();
}

constexpr size_t kBlock = 524288;

// Between calls of BufferedWrite, `held` stays below kBlock, because a full block is written out
// at once.
struct WriteBuffer {
    zelStream *stream;
    uint8_t *block;
    size_t held;
};

void BufferedWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *w = static_cast<WriteBuffer *>(png_get_io_ptr(png));
    // Tops up the block and carries the rest over. With 524000 bytes held and 1000 arriving, n is
    // 288; the full block is written and the other 712 bytes start the next one.
    size_t n = kBlock - w->held < length ? kBlock - w->held : length;
    std::memcpy(w->block + w->held, data, n);
    w->held += n;
    if (w->held == kBlock) {
        if (StreamWrite(w->stream, w->block, kBlock) != kBlock)
            png_error(png, "Write Error");
        std::memcpy(w->block, data + n, length - n);
        w->held = length - n;
    }
}

// Needed because libpng, given a null flush function, falls back to one that treats the I/O
// pointer as a stdio FILE.
void NoFlush(png_structp) {}

// Buffers allocated inside RunPaletteWrite are stored here, so DirectQuantize can free them even
// after an error has jumped out.
struct PaletteJob {
    png_structp png;
    png_infop info;
    WriteBuffer buffer;
    liq_result *result;
    liq_image *image;
    uint8_t *indices;
    png_bytep *rows;
};

bool RunPaletteWrite(PaletteJob *job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_write_fn(job->png, &job->buffer, BufferedWrite, NoFlush);
    png_set_compression_level(job->png, 9);
    png_set_compression_strategy(job->png, 0);
    png_set_bgr(job->png);
    auto width = static_cast<uint32_t>(liq_image_get_width(job->image));
    auto height = static_cast<uint32_t>(liq_image_get_height(job->image));
    // One byte per pixel whatever the final bit depth is, since libimagequant writes whole-byte
    // indices.
    job->indices = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * height));
    job->rows = static_cast<png_bytep *>(std::malloc(height * sizeof(png_bytep)));
    for (uint32_t y = 0; y < height; ++y)
        job->rows[y] = job->indices + static_cast<size_t>(y) * width;
    // Remapping comes before liq_get_palette because libimagequant may still adjust the palette
    // while it remaps.
    if (liq_write_remapped_image_rows(job->result, job->image, job->rows) != LIQ_OK)
        return false;
    const liq_palette *palette = liq_get_palette(job->result);
    png_set_filter(job->png, 0, PNG_FILTER_NONE);
    png_set_sRGB(job->png, job->info, 0);
    unsigned c = palette->count;
    // The smallest PNG depth that can index all entries: 2 colours need 1 bit, 4 need 2, 16 need
    // 4, and 17 or more need 8.
    int depth = c < 3 ? 1 : c < 5 ? 2 : c < 17 ? 4 : 8;
    png_set_IHDR(job->png, job->info, width, height, depth, PNG_COLOR_TYPE_PALETTE, 0, 0, 0);
    png_color entries[256];
    png_byte alphas[256];
    int t = 0;
    for (unsigned i = 0; i < c; ++i) {
        // The pixels went in as BGRA, so the first channel is blue.
        entries[i] = png_color{palette->entries[i].b, palette->entries[i].g, palette->entries[i].r};
        alphas[i] = palette->entries[i].a;
        // `t` ends up one past the last entry that is not opaque. Alphas of 255, 0, 255 give 2,
        // and PNG treats entries beyond the tRNS list as opaque. If all are opaque, t stays 0 and
        // no tRNS chunk is written.
        if (alphas[i] != 255)
            t = static_cast<int>(i) + 1;
    }
    png_set_PLTE(job->png, job->info, entries, static_cast<int>(c));
    if (t != 0)
        png_set_tRNS(job->png, job->info, alphas, t, nullptr);
    png_write_info(job->png, job->info);
    // Makes libpng squeeze the one-byte indices to the chosen depth, for example two pixels per
    // byte at 4 bits. Without it, depths below 8 would be read from the rows as if already packed.
    png_set_packing(job->png);
    png_write_image(job->png, job->rows);
    png_write_end(job->png, nullptr);
    return true;
}

bool DirectQuantize(const Bytes &file, uint32_t width, uint32_t height, Bytes *out)
{
    out->clear();
    BenchStream source(file);
    BenchStream sink(out);
    auto *pixels = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * height * 4));
    if (!LibpngDecode(source.stream(), pixels, width * 4, width, height)) {
        std::free(pixels);
        return false;
    }
    liq_attr *attr = liq_attr_create_with_allocator(std::malloc, std::free);
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 3);
    liq_set_quality(attr, 0, 100);
    // The image refers to `pixels` instead of copying them, so the buffer may only be freed after
    // liq_image_destroy.
    liq_image *image = liq_image_create_rgba(attr, pixels, static_cast<int>(width), static_cast<int>(height), 0.45455);
    liq_result *result = liq_quantize_image(attr, image);
    bool ok = result != nullptr;
    if (ok) {
        liq_set_output_gamma(result, 0.45455);
        liq_set_dithering_level(result, 1.0f);
        // The last call wins, so the remapping runs without dithering.
        liq_set_dithering_level(result, 0.0f);
        // Zero-initialised, so the frees below are harmless when RunPaletteWrite fails before it
        // has allocated `indices` and `rows`.
        auto job = std::make_unique<PaletteJob>();
        job->png = CreateSilentWriteStruct();
        job->info = png_create_info_struct(job->png);
        job->buffer = WriteBuffer{sink.stream(), static_cast<uint8_t *>(std::malloc(kBlock)), 0};
        job->result = result;
        job->image = image;
        ok = RunPaletteWrite(job.get());
        std::free(job->rows);
        std::free(job->indices);
        png_destroy_write_struct(&job->png, &job->info);
        // BufferedWrite only hands on full blocks, so the tail of the file is still held here
        // after png_write_end and would otherwise be lost.
        if (job->buffer.held != 0)
            StreamWrite(sink.stream(), job->buffer.block, job->buffer.held);
        std::free(job->buffer.block);
        liq_result_destroy(result);
    }
    liq_image_destroy(image);
    std::free(pixels);
    liq_attr_destroy(attr);
    return ok;
}

} // namespace

void AddQuantizeCases(std::vector<Case> *cases, const Dataset &data)
{
    Case c;
    c.name = "quantize";
    c.description = "640 x 480 RGB PNG to a 256-colour palette PNG (speed 3, quality 0-100, no dithering)";
    c.units = 640.0 * 480.0 / 1e6;
    const Bytes *file = &data.pngQuantizeSource;
    c.build = [file] {
        auto out = std::make_shared<Bytes>();
        // 4 MiB are set aside while building, so output that fits causes no reallocation inside
        // the timed runs and adds nothing to the measured heap peak.
        out->reserve(4 << 20);
        // The digest covers the encoded file, so a match needs the same compressed bytes and not
        // just the same pixels.
        auto digestOf = [out](bool verify, uint32_t *digest) {
            if (verify)
                *digest = Digest(0, out->data(), out->size());
        };
        std::vector<Candidate> list;
        list.push_back({"library", [=](bool verify, uint32_t *digest) {
                            bool ok = ZelQuantize(*file, out.get());
                            digestOf(verify, digest);
                            return ok;
                        }});
        list.push_back({"libpng + libimagequant, same settings",
                        [=](bool verify, uint32_t *digest) {
                            // The size must be that of the source PNG, as it sets the pixel buffer
                            // and LibpngDecode rejects any other.
                            bool ok = DirectQuantize(*file, 640, 480, out.get());
                            digestOf(verify, digest);
                            return ok;
                        },
                        true, 0.97, ">= 0.97"});
        return list;
    };
    cases->push_back(std::move(c));
}

} // namespace bench
