// zel_bench --dir FOLDER: every image file under a folder, each decoded whole
// (open, info, every frame, destroy) by the library and by the direct driver
// of its format with the same I/O, interleaved; per format the count and the
// median, p90 and worst of library time / driver time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchStream.h"
#include "Cases.h"
#include "zelImage.h"

namespace bench {

namespace {

using Run = std::function<bool(HostBuffer *host, bool verify, uint32_t *digest)>;

// Both runs have one signature, so TimeFile can swap them freely. An empty direct means the format
// was recognised but no driver reads this layout; RunFolder tests for that before timing.
struct Candidates {
    std::string format;
    uint32_t width = 0, height = 0;
    Run library, direct;
};

// One timed file. TimeFile adds an entry only after both decoders succeeded.
struct FileResult {
    std::string path;
    double ratio = 0.0; // library time / driver time, median of interleaved pairs
    double libraryMicros = 0.0;
};

// One row of the table. A file with differing output is still timed, so it counts both in files
// and in differentOutput, while a failed one counts only in failed.
struct FormatResult {
    std::vector<FileResult> files;
    int noDriver = 0;       // a layout the direct drivers do not read
    int failed = 0;         // the library or the driver failed on the file
    int differentOutput = 0;
};

// Interpolates linearly between the two nearest ranks. With five values and q = 0.9, at is 3.6, so
// the result is the fourth smallest plus 0.6 of the gap to the fifth. The vector is taken by
// value, so sorting leaves the caller's order alone. It needs at least one value, because size() -
// 1 wraps round on an empty vector.
double Quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    auto lo = static_cast<size_t>(std::floor(at));
    auto hi = static_cast<size_t>(std::ceil(at));
    return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

// Reads a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters. A file too short for all four bytes gives 0.
uint32_t Le32(const Bytes &b, size_t at)
{
    return b.size() < at + 4 ? 0
                             : static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                   static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Size, type and frame count as the library reports them.
bool Probe(const Bytes &file, zelImageType *type, uint32_t *width, uint32_t *height, uint32_t *frames)
{
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = source.stream();
    bool ok = zelReadImageInfo(&decoder) == 1;
    // For a GIF the frame count is read after this second call, and the frame runs later compare
    // their own count with it.
    if (ok && decoder.imageType == zelImageTypeGif)
        ok = zelReadAnimatedImageInfo(&decoder) == 1;
    *type = decoder.imageType;
    *width = decoder.width;
    *height = decoder.height;
    *frames = decoder.frameCount;
    zelDestroyDecoder(&decoder);
    // The product is formed in 64 bits so that large dimensions cannot wrap below the limit. The
    // limit is 67,108,864 pixels: 8192 x 8192 just passes, and one more row fails.
    return ok && *width != 0 && *height != 0 && static_cast<uint64_t>(*width) * *height <= (1u << 26);
}

// Adapts a whole-image decoder to the Run signature. Only the pointer to the file is captured, so
// the Bytes must outlive the Run; RunFolder keeps both within one loop iteration.
Run StillRun(const Bytes *file, std::function<bool(const Bytes &, HostBuffer *)> decode)
{
    return [file, decode](HostBuffer *host, bool verify, uint32_t *digest) {
        bool ok = decode(*file, host);
        // Both sides start from 0 and hash the whole buffer, which makes their digests comparable.
        if (verify)
            *digest = Digest(0, host->pixels.data(), host->pixels.size());
        return ok;
    };
}

// Adapts a decoder that delivers frames in order. The digest is passed on instead of being taken
// here, because the buffer holds only one frame at a time. It starts at 0 since GiflibGif folds
// each frame into the value it is given.
Run FramesRun(const Bytes *file, uint32_t frames,
              std::function<bool(const Bytes &, HostBuffer *, uint32_t, bool, uint32_t *)> decode)
{
    return [file, frames, decode](HostBuffer *host, bool verify, uint32_t *digest) {
        *digest = 0;
        return decode(*file, host, frames, verify, digest);
    };
}

// The direct driver for the file, or false when there is none.
bool Choose(const Bytes *file, Candidates *c)
{
    zelImageType type = zelImageTypeUnknown;
    uint32_t frames = 0;
    // A file that fails the probe is reported like an unsupported type, and RunFolder counts both
    // as skipped.
    if (!Probe(*file, &type, &c->width, &c->height, &frames))
        return false;
    auto library = [](const Bytes &f, HostBuffer *h) { return ZelDecodeStill(f, h, true); };
    switch (type) {
    case zelImageTypePng:
        c->format = "PNG";
        c->library = StillRun(file, library);
        c->direct = StillRun(file, LibpngDecodeToBgra);
        return true;
    case zelImageTypeApng:
        c->format = "APNG";
        c->library = FramesRun(file, frames, ZelDecodeFrames);
        c->direct = FramesRun(file, frames, LibpngApngFrames);
        return true;
    case zelImageTypeJpeg:
        c->format = "JPEG";
        c->library = StillRun(file, library);
        c->direct = StillRun(file, LibjpegStreamDecode);
        return true;
    case zelImageTypeGif:
        c->format = "GIF";
        c->library = FramesRun(file, frames, ZelDecodeFrames);
        c->direct = FramesRun(file, frames, GiflibFrames);
        return true;
    case zelImageTypeBmp: {
        c->format = "BMP";
        c->library = StillRun(file, library);
        // The bit count is a 16-bit little-endian field at offset 28, so bytes 8 and 0 give 8.
        // Reading offset 29 needs at least 30 bytes; a shorter file gets 0, which matches no
        // driver below.
        const uint32_t bits = file->size() > 29 ? ((*file)[28] | (*file)[29] << 8) : 0;
        const uint32_t compression = Le32(*file, 30);
        // The drivers read a 40-byte info header (the colour table right
        // behind it); 24-bit rows only need the pixel data offset.
        const uint32_t infoSize = Le32(*file, 14);
        // The 8-bit drivers insist on exactly 40 because a longer header moves the colour table.
        // Compression 0 is plain rows and 1 is RLE8.
        if (bits == 24 && compression == 0 && infoSize >= 40)
            c->direct = StillRun(file, DirectBmp24);
        else if (bits == 8 && compression == 0 && infoSize == 40)
            c->direct = StillRun(file, DirectBmp8);
        else if (bits == 8 && compression == 1 && infoSize == 40)
            c->direct = StillRun(file, DirectBmpRle8);
        // True even if no driver matched: direct stays empty and the file is counted under BMP
        // instead of as skipped.
        return true;
    }
    default:
        return false;
    }
}

double Seconds(const std::chrono::steady_clock::time_point &from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Warm-up of both (success and output), then interleaved pairs for about
// 20 ms, at least 5 and at most 41.
void TimeFile(const std::string &path, const Candidates &c, FormatResult *result)
{
    // Both decoders write to this one buffer, so neither gains from a different allocation.
    HostBuffer host(c.width, c.height, 4);
    uint32_t libraryDigest = 0, directDigest = 0;
    auto start = std::chrono::steady_clock::now();
    const bool libraryOk = c.library(&host, true, &libraryDigest);
    // Clears the library's pixels first. Otherwise a driver that left some pixels unwritten would
    // inherit them and the digests could still match.
    std::fill(host.pixels.begin(), host.pixels.end(), 0);
    const bool directOk = c.direct(&host, true, &directDigest);
    const double warm = Seconds(start);
    if (!libraryOk || !directOk) {
        ++result->failed;
        return;
    }
    if (libraryDigest != directDigest)
        ++result->differentOutput;
    // The warm-up, digests included, estimates the cost of a pair. At 1 ms it gives 20 pairs, at
    // 10 ms 2 raised to 5, at 0.1 ms 200 cut to 41. The floor of 1e-9 avoids a division by zero
    // and keeps the quotient within int.
    const int reps = std::clamp(static_cast<int>(std::ceil(0.02 / std::max(warm, 1e-9))), 5, 41);
    std::vector<double> ratios, libraryTimes;
    for (int rep = 0; rep < reps; ++rep) {
        uint32_t digest = 0;
        double times[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // Alternates who goes first: library then driver on even repetitions, the reverse on
            // odd ones, so an advantage of running second is shared. Times are stored by decoder,
            // not by position.
            const int which = (k + rep) % 2;
            auto t0 = std::chrono::steady_clock::now();
            (which == 0 ? c.library : c.direct)(&host, false, &digest);
            times[which] = Seconds(t0);
        }
        // The ratio is taken within a pair, so a slow spell of the machine that covers both runs
        // largely cancels out.
        ratios.push_back(times[0] / times[1]);
        libraryTimes.push_back(times[0]);
    }
    result->files.push_back({path, Quantile(ratios, 0.5), Quantile(libraryTimes, 0.5) * 1e6});
}

} // namespace

int RunFolder(const std::string &folder, const std::string &markdownPath)
{
    std::vector<std::string> paths;
    std::error_code error;
    // The error_code overloads report a failed open or step through error, which ends the loop.
    // The check after it then gives up on the whole run instead of timing a partial list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file())
            paths.push_back(it->path().string());
    if (error) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    // Directory order is unspecified; sorting makes runs over the same folder visit files in the
    // same order.
    std::sort(paths.begin(), paths.end());
    std::map<std::string, FormatResult> formats;
    int skipped = 0;
    for (const std::string &path : paths) {
        std::ifstream in(path, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Candidates c;
        if (!Choose(&file, &c)) {
            ++skipped;
            continue;
        }
        // Creates the row on the first file of a format, so one with no timed files still appears
        // in the table.
        FormatResult &result = formats[c.format];
        if (!c.direct) {
            ++result.noDriver;
            continue;
        }
        TimeFile(path, c, &result);
    }

    std::string table = "| format | files timed | median | p90 | worst | worst file | no direct driver | failed | "
                        "output differs |\n|---|---:|---:|---:|---:|---|---:|---:|---:|\n";
    for (const auto &entry : formats) {
        const FormatResult &r = entry.second;
        std::vector<double> ratios;
        for (const FileResult &f : r.files)
            ratios.push_back(f.ratio);
        char line[1024];
        // Quantile and the dereferenced maximum both need at least one timed file, hence a
        // separate row with blank cells.
        if (ratios.empty()) {
            std::snprintf(line, sizeof line, "| %s | 0 | | | | | %d | %d | %d |\n", entry.first.c_str(), r.noDriver,
                          r.failed, r.differentOutput);
        } else {
            auto worst = std::max_element(r.files.begin(), r.files.end(),
                                          [](const FileResult &a, const FileResult &b) { return a.ratio < b.ratio; });
            std::string name = std::filesystem::path(worst->path).filename().string();
            std::snprintf(line, sizeof line, "| %s | %zu | %.3f | %.3f | %.3f | %s (%.0f us) | %d | %d | %d |\n",
                          entry.first.c_str(), ratios.size(), Quantile(ratios, 0.5), Quantile(ratios, 0.9),
                          *std::max_element(ratios.begin(), ratios.end()), name.c_str(), worst->libraryMicros,
                          r.noDriver, r.failed, r.differentOutput);
        }
        table += line;
    }
    std::printf("Library time / direct driver time per file (above 1: the library is slower); %zu files, %d not "
                "images the library opens.\n\n%s",
                paths.size(), skipped, table.c_str());
    // The table has already been printed by now, so an unwritable path loses only the copy, though
    // the run still returns 1.
    if (!markdownPath.empty()) {
        FILE *f = std::fopen(markdownPath.c_str(), "w");
        if (f == nullptr) {
            std::perror(markdownPath.c_str());
            return 1;
        }
        std::fputs(table.c_str(), f);
        std::fclose(f);
    }
    return 0;
}

} // namespace bench
