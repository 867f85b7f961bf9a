// Icon-sized images, where the fixed cost of one decode is what counts: each
// candidate opens the image, reads its header, decodes every frame and
// releases everything, many times per run. Also a tall BMP inside 199 KVB
// containers against the bare BMP.
#include <cstring>
#include <memory>
#include <string>

#include "Cases.h"
#include "StbImage.h"

namespace bench {

namespace {

using Decode = std::function<bool(const Bytes &file, HostBuffer *host)>;

// One contender in a case. The lists below fill it by position, so the field order matters, and
// the defaults let an entry stop after `decode`: it then has no target and does not claim the same
// output.
struct SmallCandidate {
    std::string name;
    Decode decode;
    bool sameOutput = false;
    double target = 0.0;
    std::string targetText;
};

// Library time within 1.05 x the direct driver's.
constexpr double kDirectTarget = 1.0 / 1.05;
// The readable form of kDirectTarget, 1 / 1.05 = 0.952; change the two together.
const char *const kDirectTargetText = ">= 0.952 (time <= 1.05x)";

// Builds a case whose unit is one decode. The file is copied into shared storage, so a caller may
// pass a temporary, as the 199-container case does. The host buffer is made when build is called,
// and the candidates of that list all write into it, so they cannot run at the same time.
Case SmallCase(const std::string &name, const std::string &description, const Bytes &file, uint32_t width,
               uint32_t height, uint32_t count, std::vector<SmallCandidate> candidates)
{
    Case c;
    c.name = name;
    c.description = description + ", " + std::to_string(count) + " decodes per run";
    c.units = count;
    c.images = true;
    auto bytes = std::make_shared<Bytes>(file);
    c.build = [bytes, width, height, count, candidates] {
        auto host = std::make_shared<HostBuffer>(width, height, 4);
        std::vector<Candidate> list;
        for (const SmallCandidate &k : candidates) {
            Decode decode = k.decode;
            list.push_back({k.name,
                            [bytes, host, count, decode](bool verify, uint32_t *digest) {
                                bool ok = true;
                                // The first failed decode ends the run and makes it fail.
                                for (uint32_t i = 0; ok && i < count; ++i)
                                    ok = decode(*bytes, host.get());
                                // Covers what the buffer holds after the last decode, not the
                                // `count` results one by one.
                                if (verify)
                                    *digest = Digest(0, host->pixels.data(), host->pixels.size());
                                return ok;
                            },
                            k.sameOutput, k.target, k.targetText});
        }
        return list;
    };
    return c;
}

bool Library(const Bytes &file, HostBuffer *host)
{
    return ZelDecodeStill(file, host, true);
}

// Every frame of an animation; the host buffer ends with the last one.
Decode LibraryFrames(uint32_t frames)
{
    // The digest just fills the parameter: with verify false, ZelDecodeFrames does not touch it.
    return [frames](const Bytes &file, HostBuffer *host) {
        uint32_t digest = 0;
        return ZelDecodeFrames(file, host, frames, false, &digest);
    };
}

Decode GiflibAllFrames(uint32_t frames)
{
    return [frames](const Bytes &file, HostBuffer *host) {
        uint32_t digest = 0;
        return GiflibFrames(file, host, frames, false, &digest);
    };
}

// Each frame copied out into a ring of three, as the animation case does.
Decode StbAllFrames(uint32_t frames, uint32_t width, uint32_t height)
{
    // Shared because copies of the returned function must use the same ring. The slots are sized
    // from the arguments, and the copy below reads that many bytes from the decoded frame, so
    // width and height must be those of the GIF's canvas.
    auto ring = std::make_shared<std::vector<Bytes>>(3, Bytes(static_cast<size_t>(width) * height * 4));
    return [frames, ring](const Bytes &file, HostBuffer *) {
        StbGifFrames decoder(file.data(), file.size());
        uint32_t count = 0;
        for (;; ++count) {
            // The frame delivered two calls ago, if there is one. Before frame 3 this is slot 1,
            // holding frame 1; frame 3 then goes into slot 0, whose frame 0 is no longer needed.
            // Three slots are the fewest that keep the pair behind the current frame.
            const uint8_t *twoBack = count >= 2 ? (*ring)[(count - 2) % 3].data() : nullptr;
            const uint8_t *frame = decoder.Next(twoBack);
            if (frame == nullptr)
                break;
            // Copied before the next call, because stb composes the following frame in the same
            // memory.
            std::memcpy((*ring)[count % 3].data(), frame, (*ring)[0].size());
        }
        // The loop runs until the decoder stops, so a file with more frames than expected fails
        // just like one with fewer.
        return count == frames;
    };
}

// Only the libpng entry claims the same output and carries a target; the other decoders are there
// for comparison.
std::vector<SmallCandidate> PngCandidates()
{
    return {{"library", Library},
            {"libpng, same transforms and reads", LibpngDecodeToBgra, true, kDirectTarget, kDirectTargetText},
            {"libspng (RGBA8, from memory)", SpngDecode},
            {"stb_image (RGBA)", StbDecodeStill}};
}

// A container around `image` `levels` times.
Bytes Nest(const Bytes &image, int levels)
{
    // Each pass wraps the result of the pass before, so the image ends up innermost; with `levels`
    // 0 it comes back unchanged.
    Bytes file = image;
    for (int i = 0; i < levels; ++i) {
        bool byLibrary = false;
        file = MakeKvb(file, &byLibrary);
    }
    return file;
}

} // namespace

// Appends the cases in a fixed order. Where several decoders are listed, the library comes first.
void AddSmallCases(std::vector<Case> *cases)
{
    // Static because the capture-less lambdas of the nested case read it when the case runs, long
    // after this function has returned.
    static const SmallImages images = MakeSmallImages();
    static const uint32_t kCounts[4] = {2000, 1000, 500, 40};
    // One index ties together the side, both PNG files and the decode count, so the four arrays
    // must keep the same order. The counts fall from 2000 to 40 to offset the growing cost of one
    // decode.
    for (int i = 0; i < 4; ++i) {
        const uint32_t side = kSmallSides[i];
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        cases->push_back(SmallCase("small-png-palette-" + size,
                                   size + " 8-bit palette PNG with tRNS, open + info + frame + destroy",
                                   images.pngPalette[i], side, side, kCounts[i], PngCandidates()));
        cases->push_back(SmallCase("small-png-rgba-" + size, size + " RGBA PNG, open + info + frame + destroy",
                                   images.pngRgba[i], side, side, kCounts[i], PngCandidates()));
    }
    const std::vector<SmallCandidate> jpeg = {
        {"library", Library},
        {"libjpeg-turbo, 4096-byte stream reads", LibjpegStreamDecode, true, kDirectTarget, kDirectTargetText},
        {"stb_image (RGBA, own upsampling)", StbDecodeStill}};
    cases->push_back(SmallCase("small-jpeg-64x64", "64x64 baseline JPEG, open + info + frame + destroy",
                               images.jpeg64, 64, 64, 1000, jpeg));
    cases->push_back(SmallCase("small-jpeg-320x240", "320x240 baseline JPEG, open + info + frame + destroy",
                               images.jpeg320, 320, 240, 100, jpeg));
    cases->push_back(SmallCase("small-gif-32x32", "32x32 GIF, one frame, open + info + frame + destroy",
                               images.gifStill, 32, 32, 1000,
                               {{"library", LibraryFrames(1)},
                                {"giflib + same composition", GiflibAllFrames(1), true, kDirectTarget,
                                 kDirectTargetText},
                                {"stb_image (RGBA)", StbAllFrames(1, 32, 32)}}));
    // The frame count and canvas size are repeated in the candidates and must match the file, or
    // their runs fail.
    cases->push_back(SmallCase("small-gif-64x64x10", "64x64 GIF, 10 frames, open + info + every frame + destroy",
                               images.gifAnimation, 64, 64, 200,
                               {{"library", LibraryFrames(10)},
                                {"giflib + same composition", GiflibAllFrames(10), true, kDirectTarget,
                                 kDirectTargetText},
                                {"stb_image, frame by frame (RGBA)", StbAllFrames(10, 64, 64)}}));
    cases->push_back(SmallCase("small-bmp-8bit-32x32", "32x32 8-bit BMP, open + info + frame + destroy",
                               images.bmp8, 32, 32, 2000,
                               {{"library", Library},
                                {"direct converter, same reads and flip", DirectBmp8, true, kDirectTarget,
                                 kDirectTargetText},
                                {"stb_image (RGBA)", StbDecodeStill}}));
    cases->push_back(SmallCase("small-bmp-24bit-32x32", "32x32 24-bit BMP, open + info + frame + destroy",
                               images.bmp24, 32, 32, 2000,
                               {{"library", Library},
                                {"direct converter, same reads and flip", DirectBmp24, true, kDirectTarget,
                                 kDirectTargetText},
                                {"stb_image (RGBA)", StbDecodeStill}}));
    // Built once and static for the same reason as `images`: the last candidate below reaches it
    // without a capture.
    static const Bytes inOne = Nest(images.bmpTall, 1);
    // Here the library competes with itself. The case's own file is the 199-fold nesting, and the
    // other two candidates ignore the file they are handed and decode the bare BMP or the single
    // container into the same 1x32767 buffer. The 1 / 1.5 target therefore limits what the 199
    // layers may add to the time of the bare BMP.
    cases->push_back(SmallCase("kvb-nested-199", "1x32767 24-bit BMP inside 199 KVB containers", Nest(images.bmpTall, 199),
                               1, 32767, 1,
                               {{"library, 199 containers", Library},
                                {"library, the BMP alone",
                                 [](const Bytes &, HostBuffer *host) { return Library(images.bmpTall, host); }, true,
                                 1.0 / 1.5, ">= 0.667 (time <= 1.5x)"},
                                {"library, 1 container",
                                 [](const Bytes &, HostBuffer *host) { return Library(inOne, host); }, true}}));
}

} // namespace bench
