#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "Decode.h"
#include "KvbFiles.h"

namespace {

constexpr size_t kStackSize = 4 << 20;
constexpr uint8_t kPaint = 0xA5;

struct NestedRun {
    int levels = 0;
    bool opened = false;
    bool framed = false;
    bool pixelsMatch = false;
};

void *OpenReadAndDestroy(void *argument)
{
    auto *run = static_cast<NestedRun *>(argument);
    zeltest::OpenImage image(kvbtest::Nest(kvbtest::Bmp24(3, 2), run->levels));
    run->opened = image.ok();
    if (run->opened) {
        run->framed = image.ReadFrame();
        run->pixelsMatch = image.pixels == kvbtest::TestPixels(3, 2);
    }
    return nullptr;
}

// Runs one nested open, frame read and destroy on a thread whose stack was
// painted beforehand, and answers how many bytes of that stack were touched.
size_t StackUsed(NestedRun *run)
{
    void *stack = nullptr;
    if (posix_memalign(&stack, 4096, kStackSize) != 0)
        return 0;
    std::memset(stack, kPaint, kStackSize);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackSize);
    pthread_t thread;
    size_t used = 0;
    if (pthread_create(&thread, &attributes, OpenReadAndDestroy, run) == 0) {
        pthread_join(thread, nullptr);
        const auto *bytes = static_cast<const uint8_t *>(stack);
        size_t untouched = 0;
        while (untouched < kStackSize && bytes[untouched] == kPaint)
            ++untouched;
        used = kStackSize - untouched;
    }
    pthread_attr_destroy(&attributes);
    std::free(stack);
    return used;
}

struct FrameCalls {
    int64_t reads = 0;
    int64_t tells = 0;
    int64_t seeks = 0;
};

// Host calls made by one frame read of a 1 x 300 BMP inside `levels` containers.
FrameCalls CallsOfFrameRead(int levels)
{
    zeltest::OpenImage image(kvbtest::Nest(kvbtest::Bmp24(1, 300), levels));
    EXPECT_TRUE(image.ok());
    image.file.readCalls = image.file.tellCalls = image.file.seekCalls = 0;
    EXPECT_TRUE(image.ReadFrame());
    EXPECT_EQ(image.pixels, kvbtest::TestPixels(1, 300));
    return {image.file.readCalls, image.file.tellCalls, image.file.seekCalls};
}

} // namespace

// A read of the embedded image costs the host the same calls at any depth:
// the nested adapters share one base over the host's stream.
TEST(KvbNesting, HostCallsPerReadDoNotGrowWithDepth)
{
    const FrameCalls bare = CallsOfFrameRead(0);
    const FrameCalls one = CallsOfFrameRead(1);
    const FrameCalls deepest = CallsOfFrameRead(199);
    ASSERT_GE(bare.reads, 300);
    EXPECT_EQ(one.reads, bare.reads);
    EXPECT_EQ(deepest.reads, bare.reads);
    EXPECT_EQ(one.seeks, bare.seeks);
    // The adapter's clamp asks for one tell per read and per seek, no more.
    EXPECT_LE(one.tells, bare.tells + one.reads + one.seeks);
    EXPECT_EQ(deepest.tells, one.tells);
    EXPECT_EQ(deepest.seeks, one.seeks);
}

// Containers nest up to the depth limit; every level must cost the stack
// only a few small frames, whatever the chunk area or image holds.
TEST(KvbNesting, StackGrowsByASmallBoundedAmountPerLevel)
{
    NestedRun one;
    one.levels = 1;
    NestedRun deepest;
    deepest.levels = 199;
    const size_t usedByOne = StackUsed(&one);
    const size_t usedByDeepest = StackUsed(&deepest);
    ASSERT_TRUE(one.opened && one.framed && one.pixelsMatch);
    ASSERT_TRUE(deepest.opened && deepest.framed && deepest.pixelsMatch);
    ASSERT_GT(usedByDeepest, usedByOne);

    const size_t perLevel = (usedByDeepest - usedByOne) / 198;
    RecordProperty("StackBytesPerLevel", static_cast<int>(perLevel));
    RecordProperty("StackBytesAt199", static_cast<int>(usedByDeepest));
#if defined(__SANITIZE_ADDRESS__)
    const size_t limit = 4096; // instrumented frames carry red zones
#else
    const size_t limit = 1024;
#endif
    EXPECT_LE(perLevel, limit) << usedByDeepest << " bytes at 199 levels, " << usedByOne << " at 1";
    std::printf("stack: %zu bytes at 1 level, %zu at 199, %zu per level\n", usedByOne, usedByDeepest, perLevel);
}
