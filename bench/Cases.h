#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dataset.h"
#include "Harness.h"

namespace bench {

void AddJpegCases(std::vector<Case> *cases, const Dataset &data);
void AddPngCases(std::vector<Case> *cases, const Dataset &data);
void AddKvbCases(std::vector<Case> *cases, const Dataset &data);
void AddGifCases(std::vector<Case> *cases, const Dataset &data);
void AddApngCases(std::vector<Case> *cases, const Dataset &data);
void AddBmpCases(std::vector<Case> *cases, const Dataset &data);
void AddEncodeCases(std::vector<Case> *cases, const Dataset &data);
void AddQuantizeCases(std::vector<Case> *cases, const Dataset &data);
void AddSmallCases(std::vector<Case> *cases);

constexpr int64_t kMiB = 1024 * 1024;

// A host pixel buffer shared by the candidates of one case.
struct HostBuffer {
    HostBuffer(uint32_t w, uint32_t h, uint32_t bytesPerPixel)
        : width(w), height(h), stride(static_cast<int32_t>(w * bytesPerPixel)),
          pixels(static_cast<size_t>(w) * h * bytesPerPixel, 0)
    {
    }
    uint32_t width, height;
    int32_t stride;
    Bytes pixels;
    uint32_t size() const { return static_cast<uint32_t>(pixels.size()); }
};

inline uint32_t Digest(uint32_t digest, const uint8_t *bytes, size_t size)
{
    return static_cast<uint32_t>(crc32(digest, bytes, static_cast<uInt>(size)));
}

// Still decode through the exported functions over an in-memory stream.
bool ZelDecodeStill(const Bytes &file, HostBuffer *host, bool bgra32);

// Every frame of an animation in order into `host`, each folded into
// `digest` when `verify` is set.
bool ZelDecodeFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest);
// The same after asking for the frame count.
bool ZelCountThenFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest);

// stb_image decoding a still file to RGBA (its own buffer, freed again).
bool StbDecodeStill(const Bytes &file, HostBuffer *host);

// One way of decoding a still image into the case's host buffer.
struct StillCandidate {
    std::string name;
    std::function<bool(const Bytes &file, HostBuffer *host)> decode;
    bool sameOutput = false; // the host buffer must hold the library's bytes
    double target = 0.0;
    std::string targetText;
};

// A still image decoded to BGRA, the library first and then `others`, all
// into one host buffer; the library may hold 1 MiB beyond it.
Case StillDecodeCase(const char *name, const char *description, const Bytes &file, uint32_t width,
                     uint32_t height, std::vector<StillCandidate> others);

// The direct drivers of the still cases, each with the library's I/O pattern.
bool LibjpegStreamDecode(const Bytes &file, HostBuffer *host); // 4096-byte reads
bool DirectBmp24(const Bytes &file, HostBuffer *host);
bool DirectBmp8(const Bytes &file, HostBuffer *host);
bool DirectBmpRle8(const Bytes &file, HostBuffer *host);
bool SpngDecode(const Bytes &file, HostBuffer *host); // RGBA8 from memory
bool GiflibFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest);
bool LibpngApngFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest);

// Times every image file under `folder` (open, info, every frame) for the
// library and the direct driver of its format, and prints per format the
// count and the median, p90 and worst of library time / driver time.
int RunFolder(const std::string &folder, const std::string &markdownPath);

// Reference decodes used to make encoder input: BGRA rows in `host`.
bool LibjpegDecodeToBgra(const Bytes &file, HostBuffer *host);
bool LibpngDecodeToBgra(const Bytes &file, HostBuffer *host);

// Size of a still image as the library reports it (0 x 0 when it cannot).
void ZelImageSize(const Bytes &file, uint32_t *width, uint32_t *height);

} // namespace bench
