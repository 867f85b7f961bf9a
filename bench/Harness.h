#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// One run of a candidate. When `verify` is set the candidate also folds what
// it produced into `digest` (outside nothing else changes), so that drivers
// meant to produce the same bytes as the library can be checked.
using RunFunction = std::function<bool(bool verify, uint32_t *digest)>;

struct Candidate {
    std::string name;
    RunFunction run;
    bool sameOutput = false; // expected to produce the library's bytes exactly
    double target = 0.0;     // the library must reach this speed ratio; 0: none
    std::string targetText;  // how the target reads in the report
};

struct Case {
    std::string name;
    std::string description;
    double units = 0.0;      // megapixels (or frames) per run
    bool frames = false;     // units are frames: report frames per second
    bool images = false;     // units are whole decodes: report microseconds per image
    int64_t heapLimit = -1;  // bytes the library may hold at its peak; -1: none
    std::string heapLimitText;
    // Builds the candidates (and the data they share); the first one is the
    // library. Called right before the case runs and released afterwards.
    std::function<std::vector<Candidate>()> build;
};

struct Options {
    double budgetSeconds = 5.0; // timed work per case, all candidates together
    int minReps = 7;
    int maxReps = 21;
    std::vector<std::string> filters; // run cases whose name contains one of these ("=name": exactly)
    std::string markdownPath;         // also write the result table here
    int threads = 1;                  // above 1: run each candidate on this many threads at once
};

struct CandidateResult {
    std::string name;
    bool ok = false;
    double medianSeconds = 0.0;
    double ratio = 0.0; // median over repetitions of (candidate time / library time)
    double ratioLow = 0.0, ratioHigh = 0.0; // quartiles of the same
    int64_t peakHeap = 0;
    std::string match; // "yes", "NO" or "-" when not compared
    double target = 0.0;
    std::string targetText;
};

struct CaseResult {
    std::string name;
    std::string description;
    double units = 0.0;
    bool frames = false;
    bool images = false;
    int reps = 0;
    int64_t heapLimit = -1;
    std::string heapLimitText;
    std::vector<CandidateResult> candidates;
};

std::vector<CaseResult> RunCases(const std::vector<Case> &cases, const Options &options);
void PrintResults(const std::vector<CaseResult> &results, FILE *out, bool markdown);

// One candidate run alone and on `threads` threads at once, each thread with
// candidates of its own build (records and buffers): medians of the time of
// one run alone and of the wall time of the simultaneous runs.
struct ThreadResult {
    std::string caseName;
    std::string candidate;
    int threads = 1;
    bool ok = false;
    double aloneSeconds = 0.0;
    double togetherSeconds = 0.0;
    // Throughput on `threads` threads against `threads` x one thread's.
    double Scaling() const { return togetherSeconds > 0.0 ? aloneSeconds / togetherSeconds : 0.0; }
};

std::vector<ThreadResult> RunThreaded(const std::vector<Case> &cases, const Options &options);
void PrintThreadResults(const std::vector<ThreadResult> &results, FILE *out, bool markdown);

} // namespace bench
