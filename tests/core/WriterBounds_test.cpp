#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Decode.h"
#include "MemoryStream.h"
#include "zelImage.h"

using zeltest::MemoryStream;

namespace {

// `size` bytes of host memory that end at a page boundary, with the page
// behind them inaccessible: a read past the last byte faults.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        mapped_ = (size + page_ - 1) / page_ * page_ + page_;
        void *map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        base_ = static_cast<uint8_t *>(map);
        if (mprotect(base_ + mapped_ - page_, page_, PROT_NONE) != 0) {
            munmap(base_, mapped_);
            throw std::bad_alloc();
        }
        begin_ = base_ + mapped_ - page_ - size;
        for (size_t i = 0; i < size; ++i)
            begin_[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    uint8_t *begin() const { return begin_; }

private:
    size_t page_;
    size_t mapped_;
    uint8_t *base_;
    uint8_t *begin_;
};

struct WriterCase {
    zelEncodeFormat format;
    uint32_t bits;
    uint32_t width;
    uint32_t height;
    int32_t stride;
    uint32_t paletteSize;
};

std::ostream &operator<<(std::ostream &out, const WriterCase &c)
{
    static const char *const names[] = {"raw", "jpeg", "png", "bmp"};
    return out << names[c.format] << " " << c.bits << " bits, " << c.width << " x " << c.height << ", stride "
               << c.stride << ", " << c.paletteSize << " palette entries";
}

uint32_t RowBytes(const WriterCase &c)
{
    return (c.width * c.bits + 7) / 8;
}

// What the header promises the host: rows r at pixels + r * stride, each
// RowBytes long, so (height - 1) x |stride| + RowBytes bytes in all.
size_t HostBytes(const WriterCase &c)
{
    const auto magnitude = static_cast<size_t>(c.stride < 0 ? -int64_t{c.stride} : c.stride);
    return (c.height - 1) * magnitude + RowBytes(c);
}

// A small bitmap for the raw writer to pass on.
std::vector<uint8_t> BmpFile()
{
    const std::vector<uint8_t> pixels(3 * 2 * 4, 0x40);
    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodeBmp;
    record.width = 3;
    record.height = 2;
    record.pixels = pixels.data();
    record.stride = 12;
    zelWriteImageFrame(&record);
    return out.bytes;
}

// Writes the case from guarded host buffers (pixels, palette or raw data,
// and with `wrapped` the rectangles and extra chunks of a container) and
// reads the file back; a read past any of those buffers faults.
bool WritesWithinTheHostsBuffers(const WriterCase &c, bool wrapped)
{
    GuardedBytes pixels(HostBytes(c));
    GuardedBytes palette(size_t{c.paletteSize} * 4);
    const std::vector<uint8_t> bmp = BmpFile();
    GuardedBytes data(bmp.size());
    std::memcpy(data.begin(), bmp.data(), bmp.size());

    const uint8_t extra[12] = {'X', 'T', 'R', 'A', 12, 0, 0, 0, 1, 2, 3, 4};
    GuardedBytes extraChunks(sizeof extra);
    std::memcpy(extraChunks.begin(), extra, sizeof extra);
    GuardedBytes rects(3 * sizeof(zelKvbRect));
    const zelKvbRect inside[3] = {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 1, 1, 2}};
    std::memcpy(rects.begin(), inside, sizeof inside);
    zelKvbDetails details = {};
    details.headerWord1 = 3;
    details.insetLeft = 1;
    details.colorKey = 0xFF00FF;
    details.uvCount = 3;
    details.uvRects = reinterpret_cast<zelKvbRect *>(rects.begin());
    details.extraChunks = extraChunks.begin();
    details.extraChunksSize = sizeof extra;
    details.animationValue = 120;
    details.clrz = 2;

    MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = c.format;
    record.width = c.width;
    record.height = c.height;
    record.bitsPerPixel = c.bits;
    record.paletteSize = c.paletteSize;
    record.palette = reinterpret_cast<const uint32_t *>(palette.begin());
    record.pixels = pixels.begin() + (c.stride < 0 ? HostBytes(c) - RowBytes(c) : 0);
    record.stride = c.stride;
    record.data = data.begin();
    record.dataSize = static_cast<int32_t>(bmp.size());
    record.kvbDetails = wrapped ? &details : nullptr;
    const uint32_t expected = c.format == zelEncodeRaw ? static_cast<uint32_t>(bmp.size()) : 1;
    if (zelWriteImageFrame(&record) != expected)
        return false;
    zeltest::OpenImage image(out.bytes);
    const uint32_t width = c.format == zelEncodeRaw ? 3 : c.width;
    return image.ok() && image.record.width == width && image.ReadFrame();
}

// Strides of the host's rows for each depth: exactly a row, a row padded to
// 32-bit words, one with spare bytes, and for the writers that take them
// rows running upwards.
std::vector<WriterCase> Cases()
{
    struct Depth {
        zelEncodeFormat format;
        uint32_t bits;
        uint32_t width;
        uint32_t paletteSize;
    } depths[] = {
        {zelEncodeBmp, 1, 9, 2},    {zelEncodeBmp, 4, 5, 16}, {zelEncodeBmp, 8, 5, 256},
        {zelEncodeBmp, 16, 3, 0},   {zelEncodeBmp, 24, 5, 0}, {zelEncodeBmp, 32, 3, 0},
        {zelEncodePng, 8, 5, 2},    {zelEncodePng, 8, 5, 16}, {zelEncodePng, 8, 5, 256},
        {zelEncodePng, 24, 5, 0},   {zelEncodePng, 32, 3, 0}, {zelEncodeJpeg, 24, 5, 0},
        {zelEncodeJpeg, 32, 3, 0},
    };
    std::vector<WriterCase> cases;
    for (const Depth &d : depths) {
        WriterCase c = {d.format, d.bits, d.width, 3, 0, d.paletteSize};
        const auto row = static_cast<int32_t>(RowBytes(c));
        std::vector<int32_t> strides = {row, (row + 3) / 4 * 4, row + 5};
        if (d.format != zelEncodeBmp)
            strides.push_back(-(row + 3));
        for (int32_t stride : strides) {
            c.stride = stride;
            cases.push_back(c);
        }
    }
    // A single row, whose stride says nothing about the buffer's end.
    cases.push_back({zelEncodeBmp, 8, 1, 1, 4, 2});
    cases.push_back({zelEncodeRaw, 0, 0, 1, 0, 0});
    return cases;
}

} // namespace

// A writer reads what the record describes and nothing past it: the host
// need not provide a stride's worth of bytes after the last row.
TEST(WriterBoundsDeathTest, EveryWriterStaysWithinTheHostsBuffers)
{
    for (const WriterCase &c : Cases()) {
        for (bool wrapped : {false, true}) {
            EXPECT_EXIT(std::exit(WritesWithinTheHostsBuffers(c, wrapped) ? 0 : 1), testing::ExitedWithCode(0), "")
                << c << (wrapped ? ", in a container" : "");
        }
    }
}
