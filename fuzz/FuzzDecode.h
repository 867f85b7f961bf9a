#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelImage.h"

namespace zelfuzz {

// A broken promise of the library: stop so that the fuzzer keeps the input.
#define ZEL_FUZZ_CHECK(condition) \
    do {                          \
        if (!(condition))         \
            __builtin_trap();     \
    } while (0)

// How one input is decoded. The fuzzer chooses these from the last bytes of
// its input, so one target explores every option and buffer layout.
struct DecodeOptions {
    uint8_t outputBgra32 = 1;
    uint8_t scaleEnabled = 0;
    uint32_t scaleNum = 0;
    uint32_t scaleDenom = 0;
    bool animatedInfo = false;   // call zelReadAnimatedImageInfo before the frames
    bool jumpAround = false;     // frame indices taken from `frameModes` instead of 0, 1, 2, ...
    uint32_t frameReads = 1;     // 0 to 8
    uint8_t frameModes[8] = {};  // per frame read: stride layout, buffer slack, index
    uint32_t paletteCapacity = 256;
    uint64_t readChunk = 0;      // host delivers at most this much per read
    bool quantize = false;       // also hand a small still PNG to zelQuantizeImage
};

// Takes the option bytes off the end of the input (when there are enough)
// and returns the options they encode.
DecodeOptions TakeOptions(const uint8_t *&data, size_t &size);

// Drives every decoding export over the bytes and checks the front end's
// promises: each call answers 0 or 1, the state follows the answers, the
// signature sniff leaves the stream where it was, and destroying clears the
// record.
void DecodeAll(const std::vector<uint8_t> &file, const DecodeOptions &options);

// A decoding call answered 0 or 1, and the record's state follows the answer.
void CheckAnswer(const zelDecoder &record, uint32_t answer);

// What a successful open promises about the details records.
void CheckDetails(const zelDecoder &record);

// A frame of an animated PNG that was read lies inside the image.
void CheckFrameRect(const zelDecoder &record, const zelImageFrame &frame);

// zelDestroyDecoder left every byte zero but the state, which is Failed.
void CheckDestroyed(const zelDecoder &record);

// Input with the signature put in front unless it is already there, so a
// format's target stays on its decoder.
std::vector<uint8_t> WithSignature(const uint8_t *data, size_t size,
                                   const std::vector<uint8_t> &signature);

} // namespace zelfuzz
