// The library widens the rows of still palette and grey files to
// BGRA itself. Its output must be byte for byte what libpng's own transform
// chain gives (tRNS to alpha, grey to RGB, expand, filler 255 after, BGR,
// 16 bits cut to 8), which this test drives directly as the reference, row by
// row as the library reads, keeping the rows written before an error.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "Corpus.h"
#include "Decode.h"
#include "PngTestImages.h"

using zeltest::Bytes;
using zeltest::SampleImage;

namespace {

// What both the library and the reference find in the buffer before they
// write: not 0, so that a row left in the file's own samples shows.
constexpr uint8_t kFill = 0xA5;

struct Output {
    bool opened = false;
    std::vector<uint8_t> pixels;
};

struct ReferenceJob {
    const std::vector<uint8_t> *file;
    size_t at;
    Output *out;
};

void ReadFromJob(png_structp png, png_bytep data, png_size_t length)
{
    auto *job = static_cast<ReferenceJob *>(png_get_io_ptr(png));
    if (job->at + length > job->file->size())
        png_error(png, "Read Error");
    std::memcpy(data, job->file->data() + job->at, length);
    job->at += length;
}

// Only plain data in this frame: libpng may jump out of any call.
void RunReference(png_structp png, png_infop info, ReferenceJob *job)
{
    if (setjmp(png_jmpbuf(png)))
        return;
    png_set_read_fn(png, job, ReadFromJob);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    if (static_cast<uint64_t>(width) * height > (1u << 24))
        return;
    const int colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0) {
        if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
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
    png_set_filler(png, 255, PNG_FILLER_AFTER);
    if ((colorType & PNG_COLOR_MASK_COLOR) != 0)
        png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) * png_get_bit_depth(png, info) != 32)
        return;
    job->out->opened = true;
    job->out->pixels.assign(static_cast<size_t>(width) * height * 4, kFill);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y)
            png_read_row(png, job->out->pixels.data() + static_cast<size_t>(y) * width * 4, nullptr);
    png_read_end(png, info);
}

Output ReferenceBgra(const std::vector<uint8_t> &file)
{
    Output out;
    ReferenceJob job = {&file, 0, &out};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    RunReference(png, info, &job);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Both outputs start filled with kFill, so rows never written compare too,
// and a row left unwidened cannot pass for black.
void ExpectSameAsReference(const std::vector<uint8_t> &file, const std::string &name)
{
    zeltest::OpenImage image(file);
    if (image.ok() && image.record.imageType != zelImageTypePng)
        return;
    Output reference = ReferenceBgra(file);
    ASSERT_EQ(image.ok(), reference.opened) << name;
    if (!reference.opened)
        return;
    EXPECT_EQ(image.record.bitsPerPixel, 32u) << name;
    std::vector<uint8_t> pixels(reference.pixels.size(), kFill);
    zelImageFrame frame = {};
    frame.pixels = pixels.data();
    frame.stride = static_cast<int32_t>(image.record.width * 4);
    frame.bufferSize = static_cast<uint32_t>(pixels.size());
    EXPECT_EQ(zelReadImageFrame(&image.record, &frame), 1u) << name;
    EXPECT_TRUE(pixels == reference.pixels) << name;
}

std::string NameOf(const SampleImage &image, const char *form)
{
    return "type " + std::to_string(image.colorType) + " depth " + std::to_string(image.bitDepth) + " " +
           std::to_string(image.width) + "x" + std::to_string(image.height) +
           (image.interlaced ? " Adam7 " : " ") + form;
}

// The tRNS forms worth telling apart: none, the usual one, and the odd ones
// whose handling a table must copy exactly.
std::vector<std::pair<const char *, SampleImage>> TransparencyForms(const SampleImage &base, uint32_t seed)
{
    std::vector<std::pair<const char *, SampleImage>> forms = {{"no tRNS", base}};
    SampleImage usual = base;
    zeltest::AddTransparency(usual);
    if (!usual.trns.empty())
        forms.push_back({"tRNS", usual});
    std::mt19937 random(seed);
    if (base.colorType == 0 || base.colorType == 2) {
        // A key with bits above the depth: libpng compares the kept bits.
        SampleImage high = base;
        Bytes key;
        const uint32_t above = base.bitDepth == 16 ? 0 : 1u << base.bitDepth;
        for (uint32_t c = 0; c < (base.colorType == 0 ? 1u : 3u); ++c)
            key.be16((above | base.Sample(0, 0, c)) & 0xFFFF);
        high.trns = key;
        forms.push_back({"key with high bits", high});
    }
    if (base.colorType == 3) {
        SampleImage full = base;
        full.trns.clear();
        for (size_t i = 0; i < base.plte.size() / 3; ++i)
            full.trns.push_back(static_cast<uint8_t>(random()));
        forms.push_back({"tRNS for every entry", full});
        SampleImage opaque = base;
        opaque.trns.assign(base.plte.size() / 3, 255);
        forms.push_back({"all-opaque tRNS", opaque});
        // Indices past the end of PLTE.
        if (base.plte.size() > 9) {
            SampleImage shortPalette = base;
            shortPalette.plte.resize(9);
            shortPalette.trns = {7, 200};
            forms.push_back({"indices past PLTE", shortPalette});
        }
    }
    return forms;
}

struct Layout {
    uint8_t colorType;
    uint8_t bitDepth;
};

const Layout kLayouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

std::vector<std::string> CorpusPngFiles()
{
    std::vector<std::string> names;
    std::ifstream manifest(zeltest::CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::string path = line.substr(0, line.find('\t'));
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
            names.push_back(path);
    }
    return names;
}

} // namespace

TEST(PngRowConversion, GeneratedFilesOfEveryLayoutMatchLibpngsTransforms)
{
    uint32_t seed = 1;
    for (const Layout &layout : kLayouts)
        for (bool interlaced : {false, true})
            for (auto size : {std::pair<uint32_t, uint32_t>{1, 1}, {7, 5}, {33, 4}}) {
                SampleImage base =
                    zeltest::RandomImage(size.first, size.second, layout.colorType, layout.bitDepth, interlaced, ++seed);
                for (const auto &form : TransparencyForms(base, seed))
                    ExpectSameAsReference(form.second.File(), NameOf(form.second, form.first));
            }
}

// Cut at every offset: the rows before the cut, and nothing else, as libpng's
// transforms leave them.
TEST(PngRowConversion, TruncatedFilesKeepTheSameRows)
{
    const Layout layouts[] = {{3, 2}, {3, 8}, {0, 4}, {0, 16}, {4, 16}};
    uint32_t seed = 100;
    for (const Layout &layout : layouts) {
        SampleImage image = zeltest::RandomImage(13, 6, layout.colorType, layout.bitDepth, false, ++seed);
        zeltest::AddTransparency(image);
        const std::vector<uint8_t> file = image.File();
        for (size_t cut = 8; cut < file.size(); ++cut)
            ExpectSameAsReference(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(cut)),
                                  NameOf(image, "cut at ") + std::to_string(cut));
    }
}

// PngSuite and the other real files, whole and cut short in their image data.
TEST(PngRowConversion, CorpusFilesMatchLibpngsTransforms)
{
    ZEL_REQUIRE_CORPUS();
    const std::vector<std::string> files = CorpusPngFiles();
    ASSERT_GT(files.size(), 150u);
    for (const std::string &path : files) {
        const std::vector<uint8_t> file = zeltest::ReadFile(zeltest::CorpusDir() + "/" + path);
        ExpectSameAsReference(file, path);
        for (size_t keep : {file.size() / 2, file.size() > 20 ? file.size() - 20 : 0})
            ExpectSameAsReference(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(keep)),
                                  path + " cut to " + std::to_string(keep));
    }
}
