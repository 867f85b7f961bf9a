// Threads are counted for the whole process: a runner of its own, so that no
// other test has started or ended any.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <filesystem>

#include "../png/PngTestImages.h"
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

} // namespace

// The library starts no threads: a host that runs OpenMP with a team of four
// has as many threads after quantizing as before, and its own setting back.
TEST(QuantizeThreads, QuantizingLeavesTheProcessItsThreadsAndTheHostItsSetting)
{
    omp_set_num_threads(4);
    // Noise, so that libimagequant has real work to split.
    zeltest::MemoryStream source(zeltest::RandomImage(256, 256, 2, 8, false, 3).File());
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
