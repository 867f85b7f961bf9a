// A GIF read frame by frame, once alone and once after its frame count: the
// count may change no frame. The last input byte picks the output depth, or
// depths that change from frame to frame.
#include "FuzzDecode.h"
#include "GifPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const std::vector<uint32_t> kDepths[] = {{8}, {24}, {32}, {32, 32, 24, 24, 32, 8}};
    const std::vector<uint32_t> &bits = kDepths[data[size - 1] % 4];
    const std::vector<uint8_t> file = zelfuzz::WithSignature(data, size - 1, {'G', 'I', 'F'});
    constexpr uint32_t kReads = 12;
    constexpr uint64_t kMaxScreen = uint64_t{1} << 18;
    const giftest::PathRun alone = giftest::ReadPath(file, bits, false, kReads, kMaxScreen);
    const giftest::PathRun counted = giftest::ReadPath(file, bits, true, kReads, kMaxScreen);
    ZEL_FUZZ_CHECK(giftest::FirstDifferentFrame(alone, counted) == -1);
    return 0;
}
