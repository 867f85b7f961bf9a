#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>

#include "BmpBuilder.h"
#include "Corpus.h"

using bmptest::BmpRead;
using bmptest::BmpReadOptions;
using bmptest::kFill;
using bmptest::ReadBmp;

namespace {

struct Reference {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;

    uint32_t At(uint32_t x, uint32_t y) const
    {
        const uint8_t *p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
        return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
};

// The reference renderings, read by libpng on its own.
bool ReadReference(const std::string &path, Reference *out)
{
    std::vector<uint8_t> file = zeltest::ReadFile(path);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (file.empty() || !png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    out->bgra.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out->bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out->width = image.width;
    out->height = image.height;
    return true;
}

// How the library's result relates to a reference rendering.
enum class Expect {
    Same,
    // 16-bit channels are shifted into the top bits, where the references
    // scale them to the full range: compare the top bits only
    TopBits555,
    TopBits565,
    // 32-bit rows always take bytes 0, 1, 2 as B, G, R; this file's masks
    // put blue in byte 2 and green across bytes 0 and 1
    ThirtyTwoBitMasksIgnored,
    // pixels the run-length data skips keep the host's buffer; the
    // reference shows them transparent
    SkippedKeepHostTransparent,
    // the same with a host buffer filled with opaque black beforehand
    SkippedKeepHostBlack,
};

struct CorpusCase {
    const char *bmp;
    const char *reference;
    Expect expect;
};

const CorpusCase kCases[] = {
    {"g/pal1.bmp", "g/pal1.bmp.ref.png", Expect::Same},
    {"g/pal4.bmp", "g/pal4.bmp.ref.png", Expect::Same},
    {"g/pal4rle.bmp", "g/pal4rle.bmp.ref.png", Expect::Same},
    {"g/pal4rle.bmp", "g/pal4rle.bmp.ref-image-rs.png", Expect::Same},
    {"g/pal8-0.bmp", "g/pal8-0.bmp.ref.png", Expect::Same},
    {"g/pal8.bmp", "g/pal8.bmp.ref.png", Expect::Same},
    {"g/pal8rle.bmp", "g/pal8rle.bmp.ref.png", Expect::Same},
    {"g/pal8rle.bmp", "g/pal8rle.bmp.ref-image-rs.png", Expect::Same},
    {"g/pal8topdown.bmp", "g/pal8topdown.bmp.ref.png", Expect::Same},
    {"g/rgb24.bmp", "g/rgb24.bmp.ref.png", Expect::Same},
    {"g/rgb24.bmp", "g/rgb24.bmp.ref-image-rs.png", Expect::Same},
    {"g/rgb32.bmp", "g/rgb32.bmp.ref.png", Expect::Same},
    {"g/rgb32.bmp", "g/rgb32.bmp.ref-image-rs.png", Expect::Same},
    {"g/rgb16.bmp", "g/rgb16.bmp.ref.png", Expect::TopBits555},
    {"g/rgb16.bmp", "g/rgb16.bmp.ref-image-rs.png", Expect::TopBits555},
    {"g/rgb16-565.bmp", "g/rgb16-565.bmp.ref.png", Expect::TopBits565},
    {"g/rgb16-565.bmp", "g/rgb16-565.bmp.ref-image-rs.png", Expect::TopBits565},
    {"g/rgb32bf.bmp", "g/rgb32bf.bmp.ref.png", Expect::ThirtyTwoBitMasksIgnored},
    {"q/pal4rletrns.bmp", "q/pal4rletrns.bmp.ref.png", Expect::SkippedKeepHostTransparent},
    {"q/pal4rletrns.bmp", "q/pal4rletrns.bmp.ref-b.png", Expect::SkippedKeepHostBlack},
};

uint32_t Channel(uint32_t pixel, int shift) { return pixel >> shift & 0xFF; }

} // namespace

TEST(BmpCorpus, MatchesTheReferenceRenderings)
{
    ZEL_REQUIRE_CORPUS();
    const std::string dir = zeltest::CorpusDir() + "/bmp/bmpsuite/";
    for (const CorpusCase &c : kCases) {
        SCOPED_TRACE(std::string(c.bmp) + " against " + c.reference);
        Reference ref;
        ASSERT_TRUE(ReadReference(dir + c.reference, &ref));
        BmpReadOptions options;
        if (c.expect == Expect::SkippedKeepHostBlack)
            options.fill = 0xFF000000;
        BmpRead r = ReadBmp(zeltest::ReadFile(dir + c.bmp), options);
        ASSERT_TRUE(r.opened);
        ASSERT_TRUE(r.read);
        ASSERT_EQ(r.width, ref.width);
        ASSERT_EQ(r.height, ref.height);

        int mismatches = 0;
        int skipped = 0;
        for (uint32_t y = 0; y < r.height; ++y) {
            for (uint32_t x = 0; x < r.width; ++x) {
                uint32_t got = r.At(x, y);
                uint32_t want = ref.At(x, y);
                bool ok = false;
                switch (c.expect) {
                case Expect::Same:
                case Expect::SkippedKeepHostBlack:
                    ok = got == want;
                    break;
                case Expect::TopBits555:
                    ok = got == ((want & 0xFFF8F8F8) | 0xFF000000);
                    break;
                case Expect::TopBits565:
                    ok = got == ((want & 0xFFF8FCF8) | 0xFF000000);
                    break;
                case Expect::ThirtyTwoBitMasksIgnored: {
                    // green is bits 4 to 11 of the stored pixel: the low half
                    // of our blue byte's top and the bottom of our green byte
                    uint32_t green = (Channel(got, 8) & 0x0F) << 4 | Channel(got, 0) >> 4;
                    ok = Channel(got, 16) == Channel(want, 0) && green == Channel(want, 8) && got >> 24 == 255;
                    break;
                }
                case Expect::SkippedKeepHostTransparent:
                    if (want >> 24 == 0) {
                        ++skipped;
                        ok = got == kFill;
                    } else {
                        ok = got == want;
                    }
                    break;
                }
                if (!ok && ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": got " << std::hex << got << ", reference "
                                  << want;
            }
        }
        EXPECT_EQ(mismatches, 0);
        if (c.expect == Expect::SkippedKeepHostTransparent)
            EXPECT_GT(skipped, 0);
    }
}
