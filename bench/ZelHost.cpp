/*
 * Runs the library's decoder over a file's bytes for the benchmarks and wraps still decodes as a
 * case. Each decode opens its own stream and record, reads the header and compares its size with
 * the host buffer before handing over any pixels. Animations share one loop that reuses a single
 * buffer for all frames. Failures come back as false, after the record has been destroyed.
 */
#include "BenchStream.h"
#include "Cases.h"
#include "zelImage.h"

#include <memory>

namespace bench {

bool ZelDecodeStill(const Bytes &file, HostBuffer *host, bool bgra32)
{
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.outputBgra32 = bgra32 ? 1 : 0;
    decoder.stream = source.stream();
    bool ok = zelReadImageInfo(&decoder) == 1 && decoder.width == host->width && decoder.height == host->height;
    if (ok) {
        zelImageFrame frame{};
        frame.pixels = host->pixels.data();
        frame.stride = host->stride;
        frame.bufferSize = host->size();
        ok = zelReadImageFrame(&decoder, &frame) == 1;
    }
    zelDestroyDecoder(&decoder);
    return ok;
}

namespace {

bool DecodeFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest,
                  bool countFirst)
{
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = source.stream();
    bool ok = zelReadImageInfo(&decoder) == 1 && decoder.width == host->width && decoder.height == host->height;
    // With `countFirst` the animation scan is part of the run, and a count other than `frames`
    // fails it before the first frame.
    if (ok && countFirst)
        ok = zelReadAnimatedImageInfo(&decoder) == 1 && decoder.frameCount == frames;
    for (uint32_t i = 0; ok && i < frames; ++i) {
        zelImageFrame frame{};
        frame.pixels = host->pixels.data();
        frame.stride = host->stride;
        frame.bufferSize = host->size();
        ok = zelSetActiveFrame(&decoder, i) == 1 && zelReadImageFrame(&decoder, &frame) == 1;
        // The next frame goes into the same buffer, so this one is folded in now. The digest
        // continues from the value passed in, which the caller must set.
        if (verify)
            *digest = Digest(*digest, host->pixels.data(), host->pixels.size());
    }
    zelDestroyDecoder(&decoder);
    return ok;
}

} // namespace

bool ZelDecodeFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    return DecodeFrames(file, host, frames, verify, digest, false);
}

bool ZelCountThenFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    return DecodeFrames(file, host, frames, verify, digest, true);
}

void ZelImageSize(const Bytes &file, uint32_t *width, uint32_t *height)
{
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = source.stream();
    *width = *height = 0;
    // A header that cannot be read leaves the size at 0 x 0, the only sign of failure here.
    if (zelReadImageInfo(&decoder) == 1) {
        *width = decoder.width;
        *height = decoder.height;
    }
    zelDestroyDecoder(&decoder);
}

Case StillDecodeCase(const char *name, const char *description, const Bytes &file, uint32_t width,
                     uint32_t height, std::vector<StillCandidate> others)
{
    Case c;
    c.name = name;
    c.description = description;
    // Megapixels, multiplied as doubles so that large sizes cannot wrap in 32 bits: 2000 x 1500
    // gives 3.0.
    c.units = width * static_cast<double>(height) / 1e6;
    c.heapLimit = kMiB;
    c.heapLimitText = "1 MiB";
    // Only the address is captured, so `file` must outlive the case and every candidate built from
    // it.
    const Bytes *bytes = &file;
    c.build = [bytes, width, height, others] {
        // One buffer serves all candidates of a build and is freed with the last of them.
        auto host = std::make_shared<HostBuffer>(width, height, 4);
        auto run = [bytes, host](const decltype(StillCandidate::decode) &decode) {
            return [bytes, host, decode](bool verify, uint32_t *digest) {
                bool ok = decode(*bytes, host.get());
                // Starts from 0 on each run, so candidates' digests can be compared directly.
                if (verify)
                    *digest = Digest(0, host->pixels.data(), host->pixels.size());
                return ok;
            };
        };
        std::vector<Candidate> list;
        list.push_back({"library", run([](const Bytes &f, HostBuffer *h) { return ZelDecodeStill(f, h, true); })});
        for (const StillCandidate &other : others)
            list.push_back({other.name, run(other.decode), other.sameOutput, other.target, other.targetText});
        return list;
    };
    return c;
}

} // namespace bench
