// Threads are counted for the whole process: a runner of its own, so that no
// other test has started or ended any.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "MemoryStream.h"
#include "zelImage.h"

namespace {

size_t ProcessThreads()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A noisy RGBA image, large enough for libimagequant to split its work.
std::vector<uint8_t> NoisyPng(uint32_t width, uint32_t height)
{
    std::mt19937 random(3);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(random());
    zeltest::MemoryStream out;
    zelEncoder record;
    zelCreateEncoder(&record);
    record.stream = out.stream();
    record.format = zelEncodePng;
    record.width = width;
    record.height = height;
    record.pixels = pixels.data();
    record.stride = static_cast<int32_t>(width * 4);
    EXPECT_EQ(zelWriteImageFrame(&record), 1u);
    return out.bytes;
}

} // namespace

// The library starts no threads: a host that runs OpenMP with a team of four
// has as many threads after quantizing as before, and its own setting back.
TEST(QuantizeThreads, QuantizingLeavesTheProcessItsThreadsAndTheHostItsSetting)
{
    omp_set_num_threads(4);
    zeltest::MemoryStream source(NoisyPng(256, 256));
    const size_t before = ProcessThreads();
    for (int call = 0; call < 2; ++call) {
        zeltest::MemoryStream out;
        zelDecoder decoder;
        zelCreateDecoder(&decoder);
        decoder.stream = source.stream();
        source.position = 0;
        zelEncoder encoder;
        zelCreateEncoder(&encoder);
        encoder.stream = out.stream();
        EXPECT_EQ(zelQuantizeImage(&decoder, &encoder), 1u);
        zelDestroyDecoder(&decoder);
        EXPECT_EQ(ProcessThreads(), before) << "call " << call;
        EXPECT_EQ(omp_get_max_threads(), 4) << "call " << call;
    }
}
