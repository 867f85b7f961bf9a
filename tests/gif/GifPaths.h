#pragma once

// Two ways a host reads a GIF: its frames alone, or its frame count first and
// then its frames. Everything the host observes is kept, so that the two can
// be compared frame by frame and each folded into one digest.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MemoryStream.h"
#include "zelImage.h"

namespace giftest {

// FNV-1a over everything added, 64 bits.
class Fold {
public:
    void Add(const void *data, size_t size)
    {
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    void Add32(uint32_t value) { Add(&value, sizeof value); }
    uint64_t hash = 14695981039346656037ull;
};

// One frame read: the answer, the frame's fields, and the host's buffer and
// palette afterwards.
struct PathFrame {
    uint32_t answer = 0;
    uint32_t fields[10] = {};
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;

    bool operator==(const PathFrame &other) const
    {
        return answer == other.answer && std::equal(fields, fields + 10, other.fields) &&
               pixels == other.pixels && palette == other.palette;
    }
};

// What the record says after each call.
struct PathRecord {
    uint32_t values[7] = {};
};

struct PathRun {
    uint32_t opened = 0;
    uint32_t counted = 0; // the count's answer; 2 when it was not asked
    std::vector<PathRecord> records;
    std::vector<PathFrame> frames;

    uint64_t Digest() const
    {
        Fold fold;
        fold.Add32(opened);
        fold.Add32(counted);
        for (const PathRecord &r : records)
            fold.Add(r.values, sizeof r.values);
        for (const PathFrame &f : frames) {
            fold.Add32(f.answer);
            fold.Add(f.fields, sizeof f.fields);
            fold.Add(f.pixels.data(), f.pixels.size());
            fold.Add(f.palette.data(), f.palette.size() * 4);
        }
        return fold.hash;
    }
};

inline PathRecord RecordNow(const zelDecoder &record)
{
    return {{record.state, record.width, record.height, record.bitsPerPixel, record.paletteSize, record.frameCount,
             record.loopCount}};
}

// Opens `file`, asks for the frame count when `count` is set, then reads
// frames 0 to reads - 1, frame i at depths[i % depths.size()] (8 first opens
// for palette output), into one host buffer and palette that keep what the
// previous frame left, as a player does. A failed read ends the run; a
// screen of more than `maxScreen` pixels is opened only, its buffers would
// dominate the run.
inline PathRun ReadPath(const std::vector<uint8_t> &file, const std::vector<uint32_t> &depths, bool count,
                        uint32_t reads, uint64_t maxScreen = uint64_t{1} << 22)
{
    const uint32_t bits = depths.front();
    PathRun run;
    zeltest::MemoryStream stream(file);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = bits == 8 ? 0 : 1;
    record.stream = stream.stream();
    run.opened = zelReadImageInfo(&record);
    run.records.push_back(RecordNow(record));
    run.counted = 2;
    if (run.opened == 1 && static_cast<uint64_t>(record.width) * record.height <= maxScreen) {
        if (count) {
            run.counted = zelReadAnimatedImageInfo(&record);
            run.records.push_back(RecordNow(record));
        }
        std::vector<uint8_t> pixels(static_cast<size_t>(record.width) * 4 * record.height, 0xA5);
        std::vector<uint32_t> palette(256, 0x5A5A5A5Au);
        for (uint32_t i = 0; i < reads; ++i) {
            const uint32_t depth = depths[i % depths.size()];
            const auto stride = static_cast<int32_t>((record.width * depth + 31) / 32 * 4);
            zelSetActiveFrame(&record, i);
            zelImageFrame frame{};
            frame.pixels = pixels.data();
            frame.stride = stride;
            frame.bufferSize = static_cast<uint32_t>(stride) * record.height;
            frame.palette = palette.data();
            frame.paletteCapacity = 256;
            PathFrame f;
            f.answer = zelReadImageFrame(&record, &frame);
            const uint32_t fields[10] = {static_cast<uint32_t>(frame.x),
                                         static_cast<uint32_t>(frame.y),
                                         frame.width,
                                         frame.height,
                                         frame.delay,
                                         frame.alphaKind,
                                         static_cast<uint32_t>(frame.stride),
                                         frame.paletteCapacity,
                                         frame.transparentColor,
                                         frame.palette == palette.data() ? 1u : 0u};
            std::memcpy(f.fields, fields, sizeof fields);
            f.pixels.assign(pixels.begin(), pixels.begin() + static_cast<long>(frame.bufferSize));
            f.palette = palette;
            const bool read = f.answer == 1;
            run.frames.push_back(std::move(f));
            run.records.push_back(RecordNow(record));
            if (!read)
                break;
        }
    }
    zelDestroyDecoder(&record);
    return run;
}

// The frames both runs read below the frame counts both learned: whether
// counting first changed any of them. (The counts themselves may differ on
// a damaged file: the count reads past lines that end an 8-bit drawing.)
// Returns the first frame that differs, or -1.
inline int32_t FirstDifferentFrame(const PathRun &alone, const PathRun &counted)
{
    if (alone.opened != counted.opened)
        return 0;
    size_t compared = std::min(alone.frames.size(), counted.frames.size());
    if (counted.records.size() > 1)
        compared = std::min<size_t>(compared, counted.records[1].values[5]);
    if (alone.records.back().values[5] != 0)
        compared = std::min<size_t>(compared, alone.records.back().values[5]);
    for (size_t i = 0; i < compared; ++i) {
        if (!(alone.frames[i] == counted.frames[i]))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Damaged copies of a file: cut at `count` offsets spread over it, or with
// `count` bytes flipped one at a time at places a fixed sequence picks.
inline std::vector<std::vector<uint8_t>> Cuts(const std::vector<uint8_t> &file, size_t count)
{
    std::vector<std::vector<uint8_t>> cuts;
    size_t step = file.size() > count ? file.size() / count : 1;
    for (size_t at = 0; at < file.size(); at += step)
        cuts.emplace_back(file.begin(), file.begin() + static_cast<long>(at));
    return cuts;
}

inline std::vector<std::vector<uint8_t>> Flips(const std::vector<uint8_t> &file, size_t count)
{
    std::vector<std::vector<uint8_t>> flips;
    uint32_t state = 12345;
    for (size_t i = 0; i < count && !file.empty(); ++i) {
        state = state * 1103515245u + 12345u;
        std::vector<uint8_t> copy = file;
        copy[(state >> 8) % copy.size()] ^= static_cast<uint8_t>((state >> 24) | 1);
        flips.push_back(std::move(copy));
    }
    return flips;
}

} // namespace giftest
