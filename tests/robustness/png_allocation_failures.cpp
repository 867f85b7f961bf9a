// Every allocation of a PNG call failed in turn, the libraries' own included:
// libpng must never meet a failure before its error return is armed, because
// it then aborts the whole process. Quantizing is not swept here: the OpenMP
// runtime under libimagequant ends the process itself when one of its own
// allocations fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "../png/ApngBuilder.h"
#include "../png/PngTestImages.h"
#include "CountingAllocator.h"
#include "MemoryStream.h"
#include "zelImage.h"

using zeltest::MemoryStream;

namespace {

// Buffers the host prepares before the call, so that no allocation of the
// test itself falls inside the sweep.
struct Host {
    explicit Host(const std::vector<uint8_t> &file) : in(file), pixels(64 * 64 * 4), palette(256)
    {
        in.seeks.reserve(256);
        out.bytes.reserve(1 << 16);
        out.writeSizes.reserve(1024);
    }
    MemoryStream in;
    MemoryStream out;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
};

// Opens the stream, reads the frames given and destroys the record; then a
// record made afresh in the same memory still works. Answers whether every
// call answered 0 or 1.
bool DecodeFrames(Host &host, bool bgra32, std::initializer_list<uint32_t> frames)
{
    zelDecoder record;
    uint32_t answers = zelCreateDecoder(&record);
    record.outputBgra32 = bgra32 ? 1 : 0;
    record.stream = host.in.stream();
    uint32_t opened = zelReadImageInfo(&record);
    answers |= opened;
    for (uint32_t index : frames) {
        zelImageFrame frame = {};
        frame.pixels = host.pixels.data();
        frame.stride = 64 * 4;
        frame.bufferSize = static_cast<uint32_t>(host.pixels.size());
        frame.palette = host.palette.data();
        frame.paletteCapacity = 256;
        answers |= zelSetActiveFrame(&record, index);
        answers |= zelReadImageFrame(&record, &frame);
    }
    zelDestroyDecoder(&record);
    answers |= zelCreateDecoder(&record);
    zelDestroyDecoder(&record);
    return answers <= 1;
}

} // namespace

TEST(PngAllocationFailures, EveryFailureEndsTheCallCleanly)
{
    const std::vector<uint8_t> still = zeltest::RandomImage(24, 16, 6, 8, true, 5).File();
    const std::vector<uint8_t> palette = zeltest::RandomImage(24, 16, 3, 4, false, 6).File();
    zeltest::ApngBuilder b(4, 4);
    b.Actl(3).Fctl({4, 4, 0, 0, 1, 10, 0, 0}).Idat(zeltest::Solid(4, 4, 0xFFFF0000));
    b.Frame({2, 2, 1, 1, 1, 10, 1, 0}, zeltest::Solid(2, 2, 0xFF00FF00));
    b.Frame({2, 2, 2, 2, 1, 10, 2, 1}, zeltest::Solid(2, 2, 0x800000FF));
    const std::vector<uint8_t> animation = b.Iend();
    std::vector<uint8_t> rows(24 * 16 * 4, 0x33);

    struct Site {
        const char *name;
        const std::vector<uint8_t> &file;
        std::function<bool(Host &)> call;
    } sites[] = {
        {"probe", animation, [](Host &h) { return zelGetImageType(h.in.stream()) <= zelImageTypeIco; }},
        {"still, 32 bits", still, [](Host &h) { return DecodeFrames(h, true, {0, 1}); }},
        {"still, native palette", palette, [](Host &h) { return DecodeFrames(h, false, {0}); }},
        {"animation, forward and back", animation,
         [](Host &h) { return DecodeFrames(h, true, {0, 2, 1, 1}); }},
        {"encoder", still,
         [&rows](Host &h) {
             zelEncoder record;
             zelCreateEncoder(&record);
             record.stream = h.out.stream();
             record.format = zelEncodePng;
             record.width = 24;
             record.height = 16;
             record.pixels = rows.data();
             record.stride = 24 * 4;
             return zelWriteImageFrame(&record) <= 1;
         }},
    };
    for (const Site &site : sites) {
        size_t n = 1;
        for (; n < 100000; ++n) {
            Host host(site.file);
            const size_t heapBefore = zeltest::HeapInUse();
            zeltest::FailAllocation(n);
            const bool answered = zeltest::Counted([&] { return site.call(host); });
            const bool failed = zeltest::AllocationFailed();
            zeltest::FailAllocation(0);
            ASSERT_TRUE(answered) << site.name << ", allocation " << n;
            ASSERT_EQ(zeltest::HeapInUse(), heapBefore) << site.name << ", allocation " << n;
            if (!failed)
                break;
        }
        EXPECT_GT(n, 1u) << site.name << " allocates nothing";
    }
}
