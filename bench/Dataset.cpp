/*
 * Generates the benchmark's input images from seeded noise, so the same seeds and sizes give the
 * same pictures without shipping any photos. MakePhoto paints a picture, the encoders turn it into
 * JPEG, PNG, BMP, GIF or APNG bytes, and the animations reuse one list of indexed frames for both
 * formats. LoadDataset keeps its results in a folder and builds only the files it cannot read
 * back, while MakeSmallImages and MakeKvb work purely in memory. The palette code is shared
 * widely: CubePalette fixes the entry order, CubeIndex computes indices from that order, and entry
 * 255 is reserved as the transparent key.
 */
#include "Dataset.h"

#include <gif_lib.h>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "BenchStream.h"
#include "zelImage.h"

namespace bench {

namespace {

// splitmix64: small, fast and good enough for test pictures.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state advances by a fixed odd constant and wraps modulo 2^64; the shifts and
    // multiplications only scramble a copy. Output therefore depends on nothing but the seed and
    // the number of earlier calls.
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
    // round up to 1.
    float Unit() { return static_cast<float>(Next() >> 40) / static_cast<float>(1 << 24); }

private:
    uint64_t state_;
};

// Random values on a grid every `cell` pixels, smoothly interpolated.
class ValueNoise {
public:
    // Filling the grid draws columns times rows values from the shared generator, so the order in
    // which noises are constructed is part of the picture. The three extra columns and rows leave
    // room for the right and lower neighbours that At reads: width 480 with cell 96 gives 8
    // columns, while x = 479 touches columns 4 and 5.
    ValueNoise(uint32_t width, uint32_t height, uint32_t cell, Random &random)
        : cell_(static_cast<float>(cell)), columns_(width / cell + 3), rows_(height / cell + 3)
    {
        grid_.resize(static_cast<size_t>(columns_) * rows_);
        for (float &v : grid_)
            v = random.Unit();
    }

    // Blends the four grid values around the pixel, first along x on two grid rows, then along y.
    // With cell 20, x = 25 falls in column 1 at fraction 0.25, which Smooth turns into 0.15625.
    // There is no range check: x and y must lie inside the size given to the constructor.
    float At(uint32_t x, uint32_t y) const
    {
        float fx = static_cast<float>(x) / cell_, fy = static_cast<float>(y) / cell_;
        auto ix = static_cast<uint32_t>(fx), iy = static_cast<uint32_t>(fy);
        float tx = Smooth(fx - static_cast<float>(ix)), ty = Smooth(fy - static_cast<float>(iy));
        const float *r0 = &grid_[static_cast<size_t>(iy) * columns_ + ix];
        const float *r1 = r0 + columns_;
        float top = r0[0] + (r0[1] - r0[0]) * tx;
        float bottom = r1[0] + (r1[1] - r1[0]) * tx;
        return top + (bottom - top) * ty;
    }

private:
    // The slope is zero at 0 and at 1, so neighbouring cells meet without a visible crease.
    static float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }

    float cell_;
    uint32_t columns_, rows_;
    std::vector<float> grid_;
};

// Adding 0.5 before the cut makes the cast round to nearest. The limits come before the cast
// because converting an out-of-range float to an integer is undefined: 260.5 becomes 255 and -9
// becomes 0.
uint8_t Clamp8(float v)
{
    return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f)));
}

// Succeeds only for a file that is non-empty and read in full. After a short read the vector holds
// partial content, so callers must go by the result, as Cached does.
bool ReadFile(const std::string &path, Bytes *bytes)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fseek(f, 0, SEEK_END);
    // ftell gives -1 on failure; the tests for size > 0 treat that like an empty file.
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bytes->resize(size > 0 ? static_cast<size_t>(size) : 0);
    bool ok = size > 0 && std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    return ok;
}

void WriteFile(const std::string &path, const Bytes &bytes)
{
    // The data goes to a temporary name and is renamed once complete, so an interrupted run leaves
    // a .part file and not a truncated image that Cached would accept later.
    std::string temporary = path + ".part";
    FILE *f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + temporary);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, since buffered data may reach the disk only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Calls `make` only when the file cannot be read, which lets callers put costly picture generation
// inside the lambda. A failed write throws instead of returning the bytes.
template <typename Make> Bytes Cached(const std::string &folder, const std::string &name, Make make)
{
    std::string path = folder + "/" + name;
    Bytes bytes;
    if (ReadFile(path, &bytes))
        return bytes;
    std::fprintf(stderr, "making %s\n", path.c_str());
    bytes = make();
    WriteFile(path, bytes);
    return bytes;
}

void StoreBe32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Stores the low 16 bits and drops the rest; StoreLe32 relies on this when it passes its whole
// value for the lower half.
void StoreLe16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreLe32(uint8_t *p, uint32_t v)
{
    StoreLe16(p, v);
    StoreLe16(p + 2, v >> 16);
}

// Each of the upper bytes is widened to unsigned first, because a plain uint8_t would be promoted
// to int and a shift by 24 could reach the sign bit.
uint32_t LoadBe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// ---- JPEG -------------------------------------------------------------------

Bytes EncodeJpeg(const Picture &picture, int quality, bool progressive)
{
    // Expects three channels per pixel, as the row stride and input_components below are fixed at
    // 3. libjpeg's standard error manager ends the process on a fatal error, which is why no call
    // here is checked.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it as it grows; pointer and size are final
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. Quality and progressive mode
    // follow because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // The library advances next_scanline itself with each row written, so the loop has no counter
    // of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&picture.pixels[static_cast<size_t>(cinfo.next_scanline) * picture.width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination; the bytes are copied out
    // and the buffer is then freed here.
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// ---- PNG --------------------------------------------------------------------

void AppendToBytes(png_structp png, png_bytep data, png_size_t length)
{
    // The pointer is the output vector that EncodePng registered with png_set_write_fn.
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed explicitly because libpng would otherwise install its default flush, which treats the I/O
// pointer as a FILE.
void NoFlush(png_structp) {}

// Everything EncodePng needs for one image. The pixels are borrowed, so the buffer behind `rows`
// must outlive the call. An empty palette or alpha list means that its chunk is not written.
struct PngLayout {
    uint32_t width, height;
    int colorType, bitDepth;
    bool interlaced;
    const uint8_t *rows; // tightly packed rows in the PNG's own layout
    std::vector<png_color> palette;
    // One alpha for each leading palette entry; entries past the end of this list count as opaque.
    std::vector<png_byte> alphas;
};

Bytes EncodePng(const PngLayout &layout)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports failure by jumping back to this point, where
    // it is turned into an exception. It has to be set before the first call that can fail.
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("libpng failed to write a data set file");
    png_set_write_fn(png, &out, AppendToBytes, NoFlush);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    if (!layout.alphas.empty())
        png_set_tRNS(png, info, layout.alphas.data(), static_cast<int>(layout.alphas.size()), nullptr);
    // Writes the header chunks, so palette and transparency must already be set.
    png_write_info(png, info);
    int channels = layout.colorType == PNG_COLOR_TYPE_RGB    ? 3
                   : layout.colorType == PNG_COLOR_TYPE_RGBA ? 4
                   : layout.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                    : 1;
    // Holds for depths 8 and 16 only, since a smaller depth would divide to zero. A 16-bit RGB row
    // of 2000 pixels takes 2000 * 3 * 2 = 12000 bytes.
    size_t rowBytes = static_cast<size_t>(layout.width) * channels * (layout.bitDepth / 8);
    // png_write_image takes pointers to all rows at once, which lets it go over the picture
    // several times for Adam7.
    std::vector<png_bytep> rows(layout.height);
    for (uint32_t y = 0; y < layout.height; ++y)
        rows[y] = const_cast<png_bytep>(layout.rows + rowBytes * y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes PngOf(const Picture &picture, bool interlaced = false)
{
    PngLayout layout{picture.width, picture.height, picture.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 8, interlaced, picture.pixels.data(), {}, {}};
    return EncodePng(layout);
}

Bytes Png16Of(const Picture &picture, uint64_t seed)
{
    Random random(seed);
    Bytes rows(picture.pixels.size() * 2);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // PNG stores 16-bit samples high byte first, so the picture supplies the visible part and
        // the random low byte fills in the lower bits. A sample of 0x80 becomes something from
        // 0x8000 to 0x80FF.
        rows[2 * i] = picture.pixels[i];
        rows[2 * i + 1] = static_cast<uint8_t>(random.Next());
    }
    PngLayout layout{picture.width, picture.height, PNG_COLOR_TYPE_RGB, 16, false, rows.data(), {}, {}};
    return EncodePng(layout);
}

// A 6 x 7 x 6 colour cube, three greys and one key colour at 255.
std::vector<png_color> CubePalette()
{
    // Blue varies fastest, then green, then red, so colour (r, g, b) sits at r * 42 + g * 6 + b.
    // CubeIndex repeats this formula and must change along with the loops. The cube fills entries
    // 0 to 251, the greys 252 to 254 and the key 255.
    std::vector<png_color> palette;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(png_color{static_cast<png_byte>(r * 51), static_cast<png_byte>(g * 255 / 6),
                                            static_cast<png_byte>(b * 51)});
    palette.push_back(png_color{64, 64, 64});
    palette.push_back(png_color{128, 128, 128});
    palette.push_back(png_color{192, 192, 192});
    palette.push_back(png_color{255, 0, 255});
    return palette;
}

// Scales each channel to its number of cube steps. RGB (200, 100, 50) gives steps 4, 2, 1 and
// index 168 + 12 + 1 = 181. The largest result is 5 * 42 + 6 * 6 + 5 = 251, so a picture pixel can
// never turn into the transparent key.
uint8_t CubeIndex(const uint8_t *rgb)
{
    int r = rgb[0] * 6 / 256, g = rgb[1] * 7 / 256, b = rgb[2] * 6 / 256;
    return static_cast<uint8_t>(r * 42 + g * 6 + b);
}

// Steps by the picture's channel count, so RGBA input works as well; its alpha is ignored.
Bytes IndexedOf(const Picture &picture)
{
    Bytes indices(static_cast<size_t>(picture.width) * picture.height);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = CubeIndex(&picture.pixels[i * picture.channels]);
    return indices;
}

Bytes PalettePngOf(const Picture &picture, bool withTrns = true)
{
    Bytes indices = IndexedOf(picture);
    PngLayout layout{picture.width, picture.height, PNG_COLOR_TYPE_PALETTE, 8, false, indices.data(), CubePalette(), {}};
    // The first twelve entries, the darkest reds with low green, get alphas 0, 20, ... 220.
    // Without this list EncodePng leaves out tRNS and the image is fully opaque.
    for (int i = 0; withTrns && i < 12; ++i)
        layout.alphas.push_back(static_cast<png_byte>(i * 20));
    return EncodePng(layout);
}

// Grey from the picture's green, with its red as alpha when `alpha` is set.
Bytes GrayPngOf(const Picture &picture, bool alpha)
{
    const size_t n = static_cast<size_t>(picture.width) * picture.height;
    Bytes rows;
    for (size_t i = 0; i < n; ++i) {
        rows.push_back(picture.pixels[i * picture.channels + 1]);
        if (alpha)
            rows.push_back(picture.pixels[i * picture.channels]);
    }
    PngLayout layout{picture.width, picture.height, alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY,
                     8, false, rows.data(), {}, {}};
    return EncodePng(layout);
}

// ---- BMP --------------------------------------------------------------------

Bytes BmpHeader(uint32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours,
                uint32_t pixelBytes)
{
    // 14 bytes of file header and 40 of info header, then four bytes per palette entry. The
    // palette is left zero for the caller to fill from offset 54; with 256 colours the pixels
    // start at byte 1078.
    Bytes h(54 + colours * 4, 0);
    h[0] = 'B';
    h[1] = 'M';
    StoreLe32(&h[2], static_cast<uint32_t>(h.size()) + pixelBytes);
    StoreLe32(&h[10], static_cast<uint32_t>(h.size()));
    StoreLe32(&h[14], 40);
    StoreLe32(&h[18], width);
    // A positive height means rows are stored bottom-up, which is how the writers here lay them
    // out. The cast keeps the bit pattern of a negative height.
    StoreLe32(&h[22], static_cast<uint32_t>(height));
    StoreLe16(&h[26], 1);
    StoreLe16(&h[28], bits);
    StoreLe32(&h[30], compression);
    StoreLe32(&h[34], pixelBytes);
    StoreLe32(&h[46], colours);
    return h;
}

Bytes Bmp24Of(const Picture &picture)
{
    // BMP rows are padded to a multiple of four bytes: one pixel takes 3 bytes and is stored in 4.
    // The resize below has already zeroed the padding.
    uint32_t rowBytes = (picture.width * 3 + 3) & ~3u;
    Bytes file = BmpHeader(picture.width, static_cast<int32_t>(picture.height), 24, 0, 0, rowBytes * picture.height);
    size_t start = file.size();
    file.resize(start + static_cast<size_t>(rowBytes) * picture.height, 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Row 0 of the file is the bottom row of the picture.
        const uint8_t *src = &picture.pixels[static_cast<size_t>(picture.height - 1 - y) * picture.width * 3];
        uint8_t *dst = &file[start + static_cast<size_t>(y) * rowBytes];
        for (uint32_t x = 0; x < picture.width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return file;
}

// RLE8 of a posterised picture: runs of three or more become encoded runs,
// the rest absolute runs (or short encoded runs when below three pixels).
Bytes BmpRle8Of(const Picture &picture)
{
    const uint32_t w = picture.width, h = picture.height;
    Bytes indices(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t *p = &picture.pixels[i * 3];
        // Two bits per channel make a 6-bit index with red on top: RGB (200, 100, 50) gives 3, 1,
        // 0 and index 52. So few colours produce the long runs that RLE8 needs.
        indices[i] = static_cast<uint8_t>((p[0] >> 6) << 4 | (p[1] >> 6) << 2 | (p[2] >> 6));
    }
    Bytes data;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = &indices[static_cast<size_t>(h - 1 - y) * w];
        uint32_t x = 0;
        while (x < w) {
            uint32_t run = 1;
            // The count is stored in one byte, hence the limit of 255. A run also ends with its
            // row.
            while (x + run < w && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 3) {
                data.push_back(static_cast<uint8_t>(run));
                data.push_back(row[x]);
                x += run;
                continue;
            }
            // Collects pixels until a run of three begins. The first look-ahead finds the same run
            // of one or two as above, so at least one pixel is taken and the outer loop always
            // moves on.
            uint32_t literal = 0;
            while (x + literal < w && literal < 255) {
                uint32_t r = 1;
                while (x + literal + r < w && r < 3 && row[x + literal + r] == row[x + literal])
                    ++r;
                if (r >= 3)
                    break;
                literal += r;
            }
            // Steps of two can overshoot from 254 to 256. Cutting back to 255 leaves the last
            // pixel for the next pass.
            literal = std::min(literal, 255u);
            // After a zero byte, the values 0, 1 and 2 are escape codes and not lengths, so an
            // absolute run needs at least three pixels. One or two pixels are written as encoded
            // runs of length 1.
            if (literal < 3) {
                for (uint32_t i = 0; i < literal; ++i) {
                    data.push_back(1);
                    data.push_back(row[x + i]);
                }
            } else {
                data.push_back(0);
                data.push_back(static_cast<uint8_t>(literal));
                data.insert(data.end(), row + x, row + x + literal);
                // Absolute runs are padded to an even number of bytes. The row A A A B C D becomes
                // 3 A, then 0 3 B C D 0.
                if (literal & 1)
                    data.push_back(0);
            }
            x += literal;
        }
        // 0 0 ends a line and 0 1 ends the bitmap; the last row gets only the latter.
        data.push_back(0);
        data.push_back(y + 1 == h ? 1 : 0);
    }
    // The header carries the compressed size, so it can be built only once all rows are encoded.
    Bytes file = BmpHeader(w, static_cast<int32_t>(h), 8, 1, 256, static_cast<uint32_t>(data.size()));
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t *e = &file[54 + 4 * i];
        // Undoes the packing of the index, with blue in the lowest bits, and spreads 0 to 3 over
        // 0, 85, 170, 255. Index 52 gives blue 0, green 85, red 255.
        e[0] = static_cast<uint8_t>((i & 3) * 85);
        e[1] = static_cast<uint8_t>(((i >> 2) & 3) * 85);
        e[2] = static_cast<uint8_t>(((i >> 4) & 3) * 85);
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// ---- Animation --------------------------------------------------------------

struct AnimationFrame {
    uint32_t left, top, width, height;
    // Rows run top to bottom even for an interlaced frame; GifOf does the reordering when it
    // writes.
    Bytes indices;
    int disposal; // GIF disposal method
    bool transparent;
    bool interlaced;
    bool localMap;
};

// The last entry of the palette. CubeIndex does not produce it, so frames can mark see-through
// pixels with it without hitting picture colours.
constexpr uint8_t kKey = 255;

// Every tenth frame covers the canvas and the others are round sprites. With more than one frame
// the canvas must be wider than 160 and taller than 120, because the sprite positions are taken
// modulo the space left over.
std::vector<AnimationFrame> MakeFrames(const Animation &a)
{
    std::vector<AnimationFrame> frames;
    Picture backdrop = MakePhoto(a.width, a.height, 3, 101);
    Picture sprites[4];
    for (int i = 0; i < 4; ++i)
        sprites[i] = MakePhoto(160, 120, 3, 200 + i);
    for (uint32_t k = 0; k < a.frames; ++k) {
        AnimationFrame f{};
        if (k % 10 == 0) {
            Picture full = k == 0 ? backdrop : MakePhoto(a.width, a.height, 3, 300 + k);
            f = AnimationFrame{0, 0, a.width, a.height, IndexedOf(full), 1, true, false, false};
            if (k != 0)
                for (uint32_t y = 0; y < a.height; ++y)
                    for (uint32_t x = 0; x < a.width; ++x)
                        if ((x + y + k) / 40 % 5 == 0)
                            f.indices[static_cast<size_t>(y) * a.width + x] = kKey;
        } else {
            const Picture &sprite = sprites[k % 4];
            f.width = sprite.width;
            f.height = sprite.height;
            f.left = k * 37 % (a.width - f.width);
            f.top = k * 23 % (a.height - f.height);
            f.indices = IndexedOf(sprite);
            for (uint32_t y = 0; y < f.height; ++y)
                for (uint32_t x = 0; x < f.width; ++x) {
                    int dx = static_cast<int>(x) - 80, dy = static_cast<int>(y) - 60;
                    // Keeps a disc of radius 55 around the sprite's centre (80, 60) and makes the
                    // rest transparent.
                    if (dx * dx + dy * dy > 55 * 55)
                        f.indices[static_cast<size_t>(y) * f.width + x] = kKey;
                }
            static const int kDisposals[3] = {2, 1, 3};
            // Cycles through restore to background, keep, and restore to previous: frame 1 uses 1,
            // frame 2 uses 3, frame 3 uses 2.
            f.disposal = kDisposals[k % 3];
            f.transparent = true;
            f.interlaced = k % 7 == 0;
            // Multiples of ten take the branch above, so this selects frames 5, 15, 25 and so on.
            f.localMap = k % 5 == 0;
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// The local colour map of a frame: the cube with its channels rotated.
std::vector<png_color> LocalPalette()
{
    std::vector<png_color> palette = CubePalette();
    for (png_color &c : palette)
        c = png_color{c.green, c.blue, c.red};
    // The rotation would turn the key colour into (0, 255, 255), so it is put back.
    palette[kKey] = png_color{255, 0, 255};
    return palette;
}

// giflib takes any count other than `length` as a write error.
int WriteToBytes(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Needs a palette of at least 256 entries. giflib copies the colours, so the local array may go;
// the returned map belongs to the caller and is released with GifFreeMapObject.
ColorMapObject *GifMap(const std::vector<png_color> &palette)
{
    GifColorType colours[256];
    for (size_t i = 0; i < 256; ++i)
        colours[i] = GifColorType{palette[i].red, palette[i].green, palette[i].blue};
    return GifMakeMapObject(256, colours);
}

Bytes GifOf(const Animation &a, const std::vector<AnimationFrame> &frames)
{
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, WriteToBytes, &error);
    if (gif == nullptr)
        throw std::runtime_error("giflib cannot open a writer");
    // Selects GIF89a, the version that defines the extensions used below. The version goes out
    // with the screen descriptor, so this comes first.
    EGifSetGifVersion(gif, true);
    ColorMapObject *global = GifMap(CubePalette());
    ColorMapObject *local = GifMap(LocalPalette());
    EGifPutScreenDesc(gif, static_cast<int>(a.width), static_cast<int>(a.height), 8, 0, global);
    // Sub-block id 1 followed by a 16-bit loop count, where 0 means repeat without end.
    static const GifByteType kLoop[3] = {1, 0, 0};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, kLoop);
    EGifPutExtensionTrailer(gif);
    for (const AnimationFrame &f : frames) {
        // Disposal starts at bit 2 and the transparency flag is bit 0, so disposal 2 with
        // transparency gives 9. The delay of 4 is in hundredths of a second, low byte first. The
        // extension applies to the image that follows, so it is written before the image
        // descriptor.
        GifByteType control[4] = {static_cast<GifByteType>(f.disposal << 2 | (f.transparent ? 1 : 0)), 4, 0, kKey};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        EGifPutImageDesc(gif, static_cast<int>(f.left), static_cast<int>(f.top), static_cast<int>(f.width),
                         static_cast<int>(f.height), f.interlaced, f.localMap ? local : nullptr);
        std::vector<uint32_t> order;
        if (f.interlaced) {
            // giflib stores lines in the order they arrive, so the four interlace passes are laid
            // out here: rows 0, 8, 16..., then 4, 12..., then 2, 6..., then the odd ones.
            static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (uint32_t y = kStart[p]; y < f.height; y += kStep[p])
                    order.push_back(y);
        } else {
            for (uint32_t y = 0; y < f.height; ++y)
                order.push_back(y);
        }
        for (uint32_t y : order)
            EGifPutLine(gif, const_cast<GifPixelType *>(&f.indices[static_cast<size_t>(y) * f.width]),
                        static_cast<int>(f.width));
    }
    // Closing writes the trailer and frees the writer, so `out` is complete only afterwards. The
    // two maps are still owned here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

void AppendChunk(Bytes *out, const char *type, const Bytes &data)
{
    uint8_t head[8];
    // The length field counts the data alone, not the type or the checksum.
    StoreBe32(head, static_cast<uint32_t>(data.size()));
    std::memcpy(head + 4, type, 4);
    out->insert(out->end(), head, head + 8);
    out->insert(out->end(), data.begin(), data.end());
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    uint8_t tail[4];
    StoreBe32(tail, static_cast<uint32_t>(crc));
    out->insert(out->end(), tail, tail + 4);
}

// The compressed image data of a PNG, from all its IDAT chunks.
Bytes IdatDataOf(const Bytes &png)
{
    Bytes data;
    // Starts after the 8-byte signature and moves by 12 + length, for the length, type and
    // checksum fields. IHDR with its 13 bytes leads from 8 to 33. Lengths are taken as they stand,
    // so the input must be a well-formed PNG such as PngOf makes.
    for (size_t p = 8; p + 12 <= png.size();) {
        uint32_t length = LoadBe32(&png[p]);
        if (std::memcmp(&png[p + 4], "IDAT", 4) == 0)
            data.insert(data.end(), png.begin() + static_cast<long>(p + 8), png.begin() + static_cast<long>(p + 8 + length));
        p += 12 + length;
    }
    return data;
}

Bytes ApngOf(const Animation &a, const std::vector<AnimationFrame> &frames)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes out(kSignature, kSignature + 8);
    Bytes ihdr(13, 0);
    StoreBe32(&ihdr[0], a.width);
    StoreBe32(&ihdr[4], a.height);
    // 8 bits per sample and colour type 6, RGBA. The three bytes left zero mean standard
    // compression, standard filtering and no interlacing.
    ihdr[8] = 8;
    ihdr[9] = 6;
    AppendChunk(&out, "IHDR", ihdr);
    Bytes actl(8, 0);
    // The frame count comes from `a`, so `frames` must have that many entries. The play count
    // stays 0, which means endless.
    StoreBe32(&actl[0], a.frames);
    AppendChunk(&out, "acTL", actl);
    std::vector<png_color> global = CubePalette(), local = LocalPalette();
    // fcTL and fdAT chunks share one numbering. Frame 0 uses only 0 because IDAT carries no
    // number; a later frame k uses 2k - 1 and 2k.
    uint32_t sequence = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const AnimationFrame &f = frames[k];
        const std::vector<png_color> &map = f.localMap ? local : global;
        // All frames of an APNG share one header and palette, so the local colour maps are
        // resolved here by expanding each frame to RGBA.
        Picture rgba{f.width, f.height, 4, Bytes(static_cast<size_t>(f.width) * f.height * 4)};
        for (size_t i = 0; i < f.indices.size(); ++i) {
            uint8_t v = f.indices[i];
            uint8_t *p = &rgba.pixels[4 * i];
            if (f.transparent && v == kKey) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else {
                p[0] = map[v].red;
                p[1] = map[v].green;
                p[2] = map[v].blue;
                p[3] = 255;
            }
        }
        Bytes fctl(26, 0);
        StoreBe32(&fctl[0], sequence++);
        StoreBe32(&fctl[4], f.width);
        StoreBe32(&fctl[8], f.height);
        StoreBe32(&fctl[12], f.left);
        StoreBe32(&fctl[16], f.top);
        fctl[20] = 0;
        fctl[21] = 4; // 4/100 s, as in the GIF
        fctl[22] = 0;
        fctl[23] = 100;
        // Translates GIF disposal to APNG: 2, background, becomes 1; 3, previous, becomes 2;
        // anything else becomes 0, keep.
        fctl[24] = static_cast<uint8_t>(f.disposal == 2 ? 1 : f.disposal == 3 ? 2 : 0);
        // 1 blends over the canvas, so key pixels let it show through; 0 replaces the area, alpha
        // included.
        fctl[25] = static_cast<uint8_t>(k != 0 && f.transparent ? 1 : 0);
        AppendChunk(&out, "fcTL", fctl);
        // Compresses the frame as a complete PNG and keeps only its zlib stream, which is what
        // IDAT and fdAT hold.
        Bytes data = IdatDataOf(PngOf(rgba));
        if (k == 0) {
            AppendChunk(&out, "IDAT", data);
        } else {
            Bytes fdat(4);
            StoreBe32(&fdat[0], sequence++);
            fdat.insert(fdat.end(), data.begin(), data.end());
            AppendChunk(&out, "fdAT", fdat);
        }
    }
    AppendChunk(&out, "IEND", {});
    return out;
}

} // namespace

// Layers noise of several cell sizes for light, adds slow colour tints and finishes with grain.
// The alpha noise is drawn even for three channels, so a given seed and size yields the same
// colours with or without alpha. Reordering any draw changes all the pictures.
Picture MakePhoto(uint32_t width, uint32_t height, uint32_t channels, uint64_t seed)
{
    Random random(seed);
    ValueNoise light[4] = {ValueNoise(width, height, 512, random), ValueNoise(width, height, 96, random),
                           ValueNoise(width, height, 20, random), ValueNoise(width, height, 4, random)};
    ValueNoise tint[3] = {ValueNoise(width, height, 700, random), ValueNoise(width, height, 700, random),
                          ValueNoise(width, height, 700, random)};
    ValueNoise alpha(width, height, 300, random);
    Picture p{width, height, channels, Bytes(static_cast<size_t>(width) * height * channels)};
    uint8_t *out = p.pixels.data();
    const float bandTop = static_cast<float>(height) * 0.55f, bandBottom = static_cast<float>(height) * 0.75f;
    for (uint32_t y = 0; y < height; ++y) {
        bool band = static_cast<float>(y) >= bandTop && static_cast<float>(y) < bandBottom;
        for (uint32_t x = 0; x < width; ++x) {
            // The weights add up to 1, which keeps the light between 0 and 1, with the coarse
            // layers dominating.
            float l = 0.56f * light[0].At(x, y) + 0.26f * light[1].At(x, y) + 0.12f * light[2].At(x, y) +
                      0.06f * light[3].At(x, y);
            // A fine ripple between 55% and 75% of the height, rows 1650 to 2249 of a 3000-row
            // picture, adds dense detail there.
            if (band)
                l += 0.05f * std::sin(static_cast<float>(x) * 0.9f) * std::sin(static_cast<float>(y) * 0.7f);
            uint64_t r = random.Next();
            for (uint32_t c = 0; c < 3; ++c) {
                // One draw serves all three channels, each using five bits of its own byte. The
                // values 0 to 31 become -9.6 to 9.0.
                float grain = static_cast<float>(static_cast<int>(r >> (c * 8) & 31) - 16) * 0.6f;
                out[c] = Clamp8(255.0f * (0.75f * l + 0.35f * tint[c].At(x, y)) - 20.0f + grain);
            }
            if (channels == 4) {
                // Stretches the noise to -0.3 to 1.3 so that clamping leaves real areas of both
                // extremes: noise below about 0.19 is fully transparent and above about 0.81 fully
                // opaque.
                float a = alpha.At(x, y) * 1.6f - 0.3f;
                out[3] = Clamp8(255.0f * a);
            }
            out += channels;
        }
    }
    return p;
}

// Takes three or four channels per pixel; without an alpha channel the result is opaque.
Bytes ToBgra(const Picture &picture)
{
    size_t count = static_cast<size_t>(picture.width) * picture.height;
    Bytes bgra(count * 4);
    const uint8_t *in = picture.pixels.data();
    for (size_t i = 0; i < count; ++i, in += picture.channels) {
        bgra[4 * i] = in[2];
        bgra[4 * i + 1] = in[1];
        bgra[4 * i + 2] = in[0];
        bgra[4 * i + 3] = picture.channels == 4 ? in[3] : 255;
    }
    return bgra;
}

Dataset LoadDataset(const std::string &parent)
{
    // The folder name carries the generator's version: a changed generator
    // makes new files instead of reusing stale ones.
    mkdir(parent.c_str(), 0777);
    const std::string folder = parent + "/v2";
    // The result is ignored because the folder may already exist. If it could not be made,
    // WriteFile throws on the first new image.
    mkdir(folder.c_str(), 0777);
    Dataset d;
    d.animation = Animation{480, 270, 100};
    Picture large;
    // The 36 MB picture is made at most once for the three files below, and not at all when they
    // are already cached.
    auto largePhoto = [&]() -> const Picture & {
        if (large.pixels.empty())
            large = MakePhoto(4000, 3000, 3, 1);
        return large;
    };
    d.jpegLargeBaseline = Cached(folder, "photo-4000x3000-q90.jpg", [&] { return EncodeJpeg(largePhoto(), 90, false); });
    d.jpegLargeProgressive =
        Cached(folder, "photo-4000x3000-q90-progressive.jpg", [&] { return EncodeJpeg(largePhoto(), 90, true); });
    d.bmp24 = Cached(folder, "photo-4000x3000-24.bmp", [&] { return Bmp24Of(largePhoto()); });
    // Frees the large picture before the others are made. A later call of largePhoto would build
    // it again.
    large = Picture{};
    d.jpegSmall = Cached(folder, "photo-1920x1080-q90.jpg", [] { return EncodeJpeg(MakePhoto(1920, 1080, 3, 2), 90, false); });
    d.pngRgb = Cached(folder, "photo-3000x2000-rgb.png", [] { return PngOf(MakePhoto(3000, 2000, 3, 3)); });
    d.pngRgba = Cached(folder, "photo-2000x2000-rgba.png", [] { return PngOf(MakePhoto(2000, 2000, 4, 4)); });
    d.pngPalette = Cached(folder, "photo-2000x1500-palette.png", [] { return PalettePngOf(MakePhoto(2000, 1500, 3, 5)); });
    // Uses the same seed as the palette image above, so the two differ only in their transparency.
    d.pngPaletteOpaque = Cached(folder, "photo-2000x1500-palette-opaque.png",
                                [] { return PalettePngOf(MakePhoto(2000, 1500, 3, 5), false); });
    d.pngGray = Cached(folder, "photo-2000x1500-gray.png", [] { return GrayPngOf(MakePhoto(2000, 1500, 3, 11), false); });
    d.pngGrayAlpha =
        Cached(folder, "photo-2000x1500-gray-alpha.png", [] { return GrayPngOf(MakePhoto(2000, 1500, 3, 12), true); });
    d.png16 = Cached(folder, "photo-2000x1500-rgb16.png", [] { return Png16Of(MakePhoto(2000, 1500, 3, 6), 7); });
    d.pngInterlaced =
        Cached(folder, "photo-2000x1500-adam7.png", [] { return PngOf(MakePhoto(2000, 1500, 3, 8), true); });
    d.pngQuantizeSource = Cached(folder, "photo-640x480-rgb.png", [] { return PngOf(MakePhoto(640, 480, 3, 9)); });
    d.bmpRle8 = Cached(folder, "poster-2000x1500-rle8.bmp", [] { return BmpRle8Of(MakePhoto(2000, 1500, 3, 10)); });
    std::vector<AnimationFrame> frames;
    // Both animations and the still draw on one frame list, so GIF and APNG show the same content.
    auto animationFrames = [&]() -> const std::vector<AnimationFrame> & {
        if (frames.empty())
            frames = MakeFrames(d.animation);
        return frames;
    };
    d.gif = Cached(folder, "anim-480x270x100.gif", [&] { return GifOf(d.animation, animationFrames()); });
    d.gifStill = Cached(folder, "still-480x270.gif", [&] {
        // Frame 0 covers the whole canvas, so it can stand alone as a one-frame GIF.
        return GifOf(Animation{d.animation.width, d.animation.height, 1}, {animationFrames().front()});
    });
    d.apng = Cached(folder, "anim-480x270x100.png", [&] { return ApngOf(d.animation, animationFrames()); });
    return d;
}

namespace {

// An 8-bit bottom-up bitmap with the cube palette.
Bytes Bmp8Of(const Picture &picture)
{
    const uint32_t rowBytes = (picture.width + 3) & ~3u;
    Bytes file = BmpHeader(picture.width, static_cast<int32_t>(picture.height), 8, 0, 256, rowBytes * picture.height);
    const std::vector<png_color> palette = CubePalette();
    for (size_t i = 0; i < 256; ++i) {
        file[54 + 4 * i] = palette[i].blue;
        file[54 + 4 * i + 1] = palette[i].green;
        file[54 + 4 * i + 2] = palette[i].red;
    }
    const Bytes indices = IndexedOf(picture);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t *row = &indices[static_cast<size_t>(picture.height - 1 - y) * picture.width];
        file.insert(file.end(), row, row + picture.width);
        // Pads the row just added with zeros to a multiple of four bytes.
        file.resize(file.size() + rowBytes - picture.width, 0);
    }
    return file;
}

// A full first frame, then nine round sprites moving over it with each
// disposal in turn.
Bytes SmallGifOf(uint32_t side, uint32_t frameCount)
{
    const Animation a{side, side, frameCount};
    std::vector<AnimationFrame> frames;
    frames.push_back(AnimationFrame{0, 0, side, side, IndexedOf(MakePhoto(side, side, 3, 401)), 1, false, false, false});
    // Sprites are half the canvas, which leaves an equal span for their movement: side 64 gives
    // sprites of 32 at offsets 0 to 31.
    const uint32_t sprite = side / 2;
    for (uint32_t k = 1; k < frameCount; ++k) {
        AnimationFrame f{k * 5 % (side - sprite), k * 3 % (side - sprite), sprite, sprite,
                         IndexedOf(MakePhoto(sprite, sprite, 3, 410 + k)), static_cast<int>(k % 3) + 1, true,
                         false, false};
        for (uint32_t y = 0; y < sprite; ++y)
            for (uint32_t x = 0; x < sprite; ++x) {
                // Doubled coordinates keep the centre on whole numbers, making the test a circle
                // as wide as the sprite. For size 32, the corner gives 2048 > 1024 and is cut,
                // while x = 0, y = 16 gives exactly 1024 and stays.
                int dx = static_cast<int>(2 * x) - static_cast<int>(sprite);
                int dy = static_cast<int>(2 * y) - static_cast<int>(sprite);
                if (dx * dx + dy * dy > static_cast<int>(sprite * sprite))
                    f.indices[static_cast<size_t>(y) * sprite + x] = kKey;
            }
        frames.push_back(std::move(f));
    }
    return GifOf(a, frames);
}

} // namespace

SmallImages MakeSmallImages()
{
    SmallImages s;
    for (int i = 0; i < 4; ++i) {
        const uint32_t side = kSmallSides[i];
        // The side is part of the seed, so each size gets a picture of its own and not a scaled
        // copy.
        s.pngPalette[i] = PalettePngOf(MakePhoto(side, side, 3, 500 + side));
        s.pngRgba[i] = PngOf(MakePhoto(side, side, 4, 600 + side));
    }
    s.jpeg64 = EncodeJpeg(MakePhoto(64, 64, 3, 701), 90, false);
    s.jpeg320 = EncodeJpeg(MakePhoto(320, 240, 3, 702), 90, false);
    // A frame count of 1 skips the sprite loop and leaves just the full opaque frame.
    s.gifStill = SmallGifOf(32, 1);
    s.gifAnimation = SmallGifOf(64, 10);
    s.bmp8 = Bmp8Of(MakePhoto(32, 32, 3, 703));
    s.bmp24 = Bmp24Of(MakePhoto(32, 32, 3, 704));
    // One pixel per row: 3 bytes of colour and 1 of padding, so row handling outweighs pixel work.
    s.bmpTall = Bmp24Of(MakePhoto(1, 32767, 3, 705));
    return s;
}

// Wraps `image` by way of the library's encoder and checks the result byte by byte. If a check
// fails, a minimal container is assembled by hand, and `writtenByLibrary` tells the caller which
// of the two it got.
Bytes MakeKvb(const Bytes &image, bool *writtenByLibrary)
{
    Bytes out;
    out.reserve(image.size() + 64);
    BenchStream sink(&out);
    zelKvbDetails details{};
    details.headerWord1 = 1;
    details.headerWord2 = 2;
    details.insetLeft = details.insetTop = details.insetRight = details.insetBottom = 8;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = sink.stream();
    encoder.format = zelEncodeRaw;
    encoder.data = image.data();
    encoder.dataSize = static_cast<int32_t>(image.size());
    encoder.kvbDetails = &details;
    uint32_t written = zelWriteImageFrame(&encoder);
    zelDestroyEncoder(&encoder);
    // Whatever precedes the image bytes counts as header. Output shorter than the image gives 0,
    // which fails the test for 20 bytes before any header byte is read.
    size_t head = out.size() >= image.size() ? out.size() - image.size() : 0;
    bool good = written == image.size() && head >= 20 && std::memcmp(out.data(), "KVB\0", 4) == 0 &&
                (static_cast<uint32_t>(out[16]) | out[17] << 8 | out[18] << 16 | static_cast<uint32_t>(out[19]) << 24) == head &&
                std::memcmp(out.data() + head, image.data(), image.size()) == 0;
    *writtenByLibrary = good;
    if (good)
        return out;
    // The smallest header that the checks above would accept: the tag, the words 1 and 2 as in
    // `details`, and the payload offset 20 at byte 16. The insets are not included.
    out.assign(20, 0);
    std::memcpy(out.data(), "KVB\0", 4);
    StoreLe16(&out[12], 1);
    StoreLe16(&out[14], 2);
    StoreLe32(&out[16], 20);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

} // namespace bench
