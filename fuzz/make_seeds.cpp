// Writes small files built in code, one per interesting layout, as seeds for
// the fuzzers: make_seeds <directory>. Each name starts with the format.
#include <cstdio>
#include <string>
#include <vector>

#include "ApiFixtures.h"
#include "ApiScript.h"
#include "Bytes.h"
#include "MemoryStream.h"
#include "SmallImages.h"

using zeltest::Bytes;

namespace {

std::string g_dir;

void Save(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = g_dir + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Seeds of the chunk-area target: control bytes, then the area alone.
void KvbChunkSeeds()
{
    Bytes area = zeltest::KvbChunkArea();
    Bytes control;
    control.u8(9).u8(7).u8(0).le16(1).le16(2);
    Save("kvbchunks-all.bin", Bytes(control).raw(area));
    Save("kvbchunks-short-ac.bin", Bytes(control).text("AC").u8(0).u8(0).le32(8));
    Save("kvbchunks-bad-length.bin", Bytes(control).text("NINE").le32(4).raw(area));
}

// A few files written by the library's own encoders, when they exist.
void Encoded()
{
    std::vector<uint8_t> pixels(6 * 5 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37);
    struct Case { const char *name; zelEncodeFormat format; uint32_t bits; };
    for (Case c : {Case{"jpeg-encoded.jpg", zelEncodeJpeg, 24}, Case{"jpeg-encoded32.jpg", zelEncodeJpeg, 32},
                   Case{"png-encoded.png", zelEncodePng, 32}, Case{"bmp-encoded.bmp", zelEncodeBmp, 32}}) {
        zeltest::MemoryStream out;
        zelEncoder record;
        zelCreateEncoder(&record);
        record.stream = out.stream();
        record.format = c.format;
        record.width = 6;
        record.height = 5;
        record.bitsPerPixel = c.bits;
        record.pixels = pixels.data();
        record.stride = 24;
        if (zelWriteImageFrame(&record) == 1)
            Save(c.name, out.bytes);
    }
}

Bytes &Call(Bytes &script, zelfuzz::Op op)
{
    return script.u8(static_cast<uint8_t>(op));
}

// Seeds of the API target: for every built-in file a host that opens it in
// 32-bit or native output, reads two frames and quantizes; and a writer of
// every format, with and without a skin.
void ApiSeeds()
{
    using zelfuzz::Op;
    const std::vector<zeltest::NamedImage> &fixtures = zelfuzz::ApiFixtures();
    for (size_t i = 0; i < fixtures.size(); ++i) {
        for (bool native : {false, true}) {
            Bytes script;
            script.u8(static_cast<uint32_t>(i)).u8(0).u8(0);
            if (native) // field 0: outputBgra32
                Call(script, Op::EditField).u8(0).u8(0).u8(0);
            Call(script, Op::ReadImageInfo);
            Call(script, Op::HasAlphaChannel);
            Call(script, Op::ReadAnimatedInfo);
            for (uint32_t frame = 0; frame < 2; ++frame) {
                Call(script, Op::SetActiveFrame).u8(0).u8(frame);
                Call(script, Op::ReadImageFrame).u8(frame).u8(0).u8(0).u8(0);
            }
            Call(script, Op::Quantize).u8(0).u8(0).u8(0);
            Save("api-" + fixtures[i].name + (native ? "-native" : "") + ".bin", script);
        }
    }
    for (uint32_t format = 0; format < 4; ++format) {
        for (uint32_t skin : {0u, 0x5Fu}) {
            Bytes script;
            script.u8(0).u8(0).u8(0);
            // 6 x 5 pixels of 32 bits, natural stride, no palette, default level.
            Call(script, Op::WriteImage).u8(format).u8(0).u8(6).u8(0).u8(5).u8(0).u8(0).u8(0).u8(0)
                .u8(skin).u8(0).u8(0).u8(format * 40);
            Save("api-write-" + std::to_string(format) + (skin ? "-skin" : "") + ".bin", script);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <directory>\n");
        return 2;
    }
    g_dir = argv[1];
    for (const zeltest::NamedImage &image : zeltest::AllSmallImages())
        Save(image.name, image.bytes);
    KvbChunkSeeds();
    Encoded();
    ApiSeeds();
    return 0;
}
