#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemoryStream.h"
#include "zelImage.h"

namespace zeltest {

// What a hostile-input run may check after every call: each export answers 0
// or 1, and the record's state follows the answers.
struct DecodeRun {
    int calls = 0;
    std::string broken; // the first broken promise, empty when none
    bool opened = false;

    void Answer(const char *call, uint32_t answer, const zelDecoder &record)
    {
        ++calls;
        if (!broken.empty())
            return;
        if (answer > 1)
            broken = std::string(call) + " answered " + std::to_string(answer);
        else if (record.state != (answer == 1 ? zelDecoderStateReady : zelDecoderStateFailed))
            broken = std::string(call) + " left state " + std::to_string(record.state) +
                     " after answering " + std::to_string(answer);
    }
};

// Frames larger than this are not read; the header may still be hostile.
constexpr uint64_t kMaxHostileFrameBytes = 8u << 20;

inline uint64_t GifRowBytes(uint64_t width, uint32_t depth)
{
    return (width * depth + 31) / 32 * 4;
}

// Opens the file and reads up to `frames` frames in every output layout the
// record allows: the reported depth, and for a GIF 8, 24 and 32 bits and the
// format query. Every buffer lives until the record is destroyed, as the GIF
// decoder may look at the previous one.
inline DecodeRun DecodeEverything(MemoryStream &file, bool outputBgra32, uint32_t frames = 3)
{
    DecodeRun run;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = outputBgra32 ? 1 : 0;
    record.stream = file.stream();
    run.opened = zelReadImageInfo(&record) == 1;
    run.Answer("zelReadImageInfo", run.opened ? 1 : 0, record);
    if (zelHasAlphaChannel(&record) > 1)
        run.broken = "zelHasAlphaChannel answered more than 1";

    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<uint32_t> palette(256);
    if (run.opened)
        run.Answer("zelReadAnimatedImageInfo", zelReadAnimatedImageInfo(&record), record);
    for (uint32_t i = 0; i < frames && record.state == zelDecoderStateReady; ++i) {
        run.Answer("zelSetActiveFrame", zelSetActiveFrame(&record, i), record);
        std::vector<int64_t> strides;
        uint64_t width = record.width;
        if (record.imageType == zelImageTypeGif)
            strides = {static_cast<int64_t>(GifRowBytes(width, 32)),
                       static_cast<int64_t>(GifRowBytes(width, 24)),
                       static_cast<int64_t>(GifRowBytes(width, 8)), -1};
        else
            strides = {static_cast<int64_t>((width * record.bitsPerPixel + 7) / 8)};
        for (int64_t stride : strides) {
            if (record.state != zelDecoderStateReady)
                break;
            zelImageFrame frame = {};
            frame.palette = palette.data();
            frame.paletteCapacity = static_cast<uint32_t>(palette.size());
            if (stride < 0) {
                frame.stride = 8; // null pixels with stride 8: the GIF format query
            } else {
                uint64_t size = static_cast<uint64_t>(stride) * record.height;
                if (stride == 0 || stride > INT32_MAX || size > kMaxHostileFrameBytes)
                    continue;
                buffers.emplace_back(new uint8_t[size]());
                frame.pixels = buffers.back().get();
                frame.stride = static_cast<int32_t>(stride);
                frame.bufferSize = static_cast<uint32_t>(size);
            }
            run.Answer("zelReadImageFrame", zelReadImageFrame(&record, &frame), record);
        }
    }
    zelDestroyDecoder(&record);
    if (run.broken.empty() && (record.decoder != nullptr || record.state != zelDecoderStateFailed))
        run.broken = "zelDestroyDecoder left the record set";
    return run;
}

} // namespace zeltest
