// Still PNG decoding to BGRA: the library against libpng driven the same way,
// libspng (RGBA8 from memory) and stb_image; and a KVB container around a PNG
// against the same PNG alone.
#include <spng.h>

#include <memory>

#include "BenchStream.h"
#include "Cases.h"
#include "PngReference.h"

namespace bench {

// The chain stops at the first failing call, and the context is freed either way. Requiring the
// decoded size to equal the host buffer exactly means tightly packed rows of four bytes per pixel
// and no write past the end. SPNG_DECODE_TRNS turns tRNS transparency into alpha.
bool SpngDecode(const Bytes &file, HostBuffer *host)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (ctx == nullptr)
        return false;
    size_t size = 0;
    bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 && size == host->pixels.size() &&
              spng_decode_image(ctx, host->pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    spng_ctx_free(ctx);
    return ok;
}

namespace {

void AddPngCase(std::vector<Case> *cases, const char *name, const char *description, const Bytes &file,
                uint32_t width, uint32_t height)
{
    // Only the libpng driver is expected to match the library byte for byte; the other two deliver
    // RGBA, so they are compared for speed alone.
    cases->push_back(StillDecodeCase(name, description, file, width, height,
                                     {{"libpng, same transforms and reads", LibpngDecodeToBgra, true, 0.97, ">= 0.97"},
                                      {"libspng (RGBA8, from memory)", SpngDecode},
                                      {"stb_image (RGBA)", StbDecodeStill}}));
}

} // namespace

// Goes through a stream, unlike SpngDecode. LibpngDecode compares the image size with the host's
// before writing any row.
bool LibpngDecodeToBgra(const Bytes &file, HostBuffer *host)
{
    BenchStream source(file);
    return LibpngDecode(source.stream(), host->pixels.data(), static_cast<uint32_t>(host->stride), host->width,
                        host->height);
}

// The files are chosen by pixel format so that ChooseBgraTransforms takes different branches:
// palette with and without tRNS, grey with and without alpha, and 16-bit stripping. The Adam7 file
// adds the repeated passes of RunLibpng.
void AddPngCases(std::vector<Case> *cases, const Dataset &data)
{
    AddPngCase(cases, "png-rgb", "3000 x 2000 RGB PNG, to BGRA", data.pngRgb, 3000, 2000);
    AddPngCase(cases, "png-rgba", "2000 x 2000 RGBA PNG, to BGRA", data.pngRgba, 2000, 2000);
    AddPngCase(cases, "png-palette", "2000 x 1500 8-bit palette PNG with tRNS, to BGRA", data.pngPalette, 2000, 1500);
    AddPngCase(cases, "png-palette-opaque", "2000 x 1500 8-bit palette PNG without tRNS, to BGRA",
               data.pngPaletteOpaque, 2000, 1500);
    AddPngCase(cases, "png-gray", "2000 x 1500 8-bit grey PNG, to BGRA", data.pngGray, 2000, 1500);
    AddPngCase(cases, "png-gray-alpha", "2000 x 1500 8-bit grey-alpha PNG, to BGRA", data.pngGrayAlpha, 2000, 1500);
    AddPngCase(cases, "png-16bit", "2000 x 1500 RGB PNG, 16 bits per channel, to BGRA", data.png16, 2000, 1500);
    AddPngCase(cases, "png-interlaced", "2000 x 1500 RGB PNG, Adam7, to BGRA", data.pngInterlaced, 2000, 1500);
}

void AddKvbCases(std::vector<Case> *cases, const Dataset &data)
{
    Case c;
    c.name = "kvb-png";
    c.description = "KVB container around the 2000 x 2000 RGBA PNG, to BGRA";
    // 2000 * 2000 pixels are 4.0 megapixels. The heap limit below is tested only for the first
    // candidate, the container decode.
    c.units = 4.0;
    c.heapLimit = kMiB;
    c.heapLimitText = "1 MiB";
    // Only a pointer is kept, and build() runs later, so the Dataset has to outlive the run of the
    // cases.
    const Bytes *png = &data.pngRgba;
    c.build = [png] {
        bool byLibrary = false;
        // The container is made while building, outside the timed runs. The closures share
        // ownership of it and of the host buffer.
        auto kvb = std::make_shared<Bytes>(MakeKvb(*png, &byLibrary));
        std::fprintf(stderr, " (container %s)", byLibrary ? "written by the library" : "hand-made header");
        auto host = std::make_shared<HostBuffer>(2000, 2000, 4);
        // Both candidates decode into the same host buffer, so the digest has to be taken right
        // after each decode, before the other one overwrites the pixels. Without `verify` the
        // digest is left alone.
        auto digestOf = [host](bool verify, uint32_t *digest) {
            if (verify)
                *digest = Digest(0, host->pixels.data(), host->pixels.size());
        };
        std::vector<Candidate> list;
        list.push_back({"library, KVB container", [=](bool verify, uint32_t *digest) {
                            bool ok = ZelDecodeStill(*kvb, host.get(), true);
                            digestOf(verify, digest);
                            return ok;
                        }});
        // The ratio is the time of the plain PNG over the time of the container, so the target
        // leaves the container about 1% of overhead: 10.0 ms against 10.1 ms gives 0.990 and is
        // met.
        list.push_back({"library, the PNG alone",
                        [=](bool verify, uint32_t *digest) {
                            bool ok = ZelDecodeStill(*png, host.get(), true);
                            digestOf(verify, digest);
                            return ok;
                        },
                        true, 0.99, ">= 0.99"});
        return list;
    };
    cases->push_back(std::move(c));
}

} // namespace bench
