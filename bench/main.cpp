// zel_bench: the library against the codecs it is built on and against other
// decoders, candidates interleaved in one process, medians of repetitions.
//
//   zel_bench --data DIR [--markdown FILE] [--budget SECONDS] [--reps MIN MAX] [--threads N] [CASE...]
//   zel_bench --dir FOLDER [--markdown FILE]   every image file under FOLDER
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cases.h"
#include "Harness.h"

int main(int argc, char **argv)
{
    bench::Options options;
    std::string folder = "bench-data";
    std::string images;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            images = argv[++i];
        } else if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) {
            options.markdownPath = argv[++i];
        } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
            options.budgetSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            options.threads = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--reps") == 0 && i + 2 < argc) {
            options.minReps = std::atoi(argv[++i]);
            options.maxReps = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s --data DIR [--markdown FILE] [--budget SECONDS] [--reps MIN MAX] "
                         "[--threads N] [CASE...]\n"
                         "       %s --dir FOLDER [--markdown FILE]\n",
                         argv[0], argv[0]);
            return 2;
        } else {
            options.filters.push_back(argv[i]);
        }
    }
    // Large blocks come from the heap and stay there once freed, instead of
    // fresh pages from the system for every run: the page faults of a 35 MB
    // coefficient buffer are noise that no candidate controls.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (!images.empty())
        return bench::RunFolder(images, options.markdownPath);
    bench::Dataset data = bench::LoadDataset(folder);
    std::vector<bench::Case> cases;
    bench::AddJpegCases(&cases, data);
    bench::AddPngCases(&cases, data);
    bench::AddKvbCases(&cases, data);
    bench::AddGifCases(&cases, data);
    bench::AddApngCases(&cases, data);
    bench::AddBmpCases(&cases, data);
    bench::AddEncodeCases(&cases, data);
    bench::AddQuantizeCases(&cases, data);
    bench::AddSmallCases(&cases);

    if (options.threads > 1) {
        std::vector<bench::ThreadResult> results = bench::RunThreaded(cases, options);
        std::printf("Each candidate run alone and on %d threads at once, every thread with its own records and "
                    "buffers; scaling is the throughput on the threads against %d x one thread's.\n",
                    options.threads, options.threads);
        bench::PrintThreadResults(results, stdout, false);
        if (!options.markdownPath.empty()) {
            FILE *f = std::fopen(options.markdownPath.c_str(), "w");
            if (f == nullptr) {
                std::perror(options.markdownPath.c_str());
                return 1;
            }
            bench::PrintThreadResults(results, f, true);
            std::fclose(f);
        }
        return 0;
    }
    std::vector<bench::CaseResult> results = bench::RunCases(cases, options);
    std::printf("Ratios are library speed / candidate speed, the median of per-repetition pairs "
                "(above 1: the library is faster). Heap: peak bytes held during one run, beyond what was held before "
                "it (the host's buffer excluded).\n");
    bench::PrintResults(results, stdout, false);
    if (!options.markdownPath.empty()) {
        FILE *f = std::fopen(options.markdownPath.c_str(), "w");
        if (f == nullptr) {
            std::perror(options.markdownPath.c_str());
            return 1;
        }
        bench::PrintResults(results, f, true);
        std::fclose(f);
    }
    return 0;
}
