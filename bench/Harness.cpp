/*
 * Runs benchmark cases and prints what they measured. RunCases builds a case's candidates, runs
 * each once to check its output and heap peak, then times them in interleaved rounds and relates
 * each to candidate 0, the library. RunThreaded instead compares one run alone with the same run
 * on all threads of a ThreadTeam at once. Both send progress to stderr and return results for the
 * matching print function. A case must build at least one candidate, as entry 0 is used without a
 * check.
 */
#include "Harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "HeapCounter.h"

namespace bench {

namespace {

// Interpolates between the two nearest sorted values: for 1, 2, 4, 8 and q = 0.5 the position is
// 1.5, giving 2 + (4 - 2) * 0.5 = 3. It sorts its own copy, since callers rely on the order of
// their lists.
double Quantile(std::vector<double> values, double q)
{
    // Without this, size() - 1 would wrap around to a huge position.
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    auto lo = static_cast<size_t>(std::floor(at));
    auto hi = static_cast<size_t>(std::ceil(at));
    return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

// Uses the steady clock, so a change of the system time cannot distort a measurement.
double Seconds(const std::chrono::steady_clock::time_point &from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A case runs if any filter matches: "gif-" takes every case with that text in its name,
// "=gif-animation" just the one.
bool Selected(const Case &c, const Options &options)
{
    if (options.filters.empty())
        return true;
    // "=NAME" picks that case alone; any other word every case containing it.
    for (const std::string &f : options.filters)
        if (f[0] == '=' ? c.name == f.substr(1) : c.name.find(f) != std::string::npos)
            return true;
    return false;
}

std::string Mib(int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Threads that wait for a round, each run its job once, and report back:
// the wall time of a round is that of the slowest thread.
class ThreadTeam {
public:
    // The threads start in the constructor body, when the mutex and the conditions they use at
    // once already exist, although `threads_` is declared before them.
    explicit ThreadTeam(int size)
    {
        for (int i = 0; i < size; ++i)
            threads_.emplace_back([this, i] { Work(i); });
    }
    ~ThreadTeam()
    {
        {
            // The flag is set under the lock so that a thread about to wait cannot miss it. The
            // lock ends before the joins, because each thread needs the mutex to wake and leave.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

    // Runs job(i) on thread i for every thread at once; false if any failed.
    bool Round(const std::function<bool(int)> &job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A pointer is enough: this call does not return before every thread has finished the job,
        // so the caller's function outlives its use.
        job_ = &job;
        pending_ = static_cast<int>(threads_.size());
        failed_ = false;
        // A new number is what releases the threads; the notification alone would not pass their
        // wait condition.
        ++round_;
        start_.notify_all();
        // Waiting gives up the mutex, which the threads need to pick up the job and to report
        // back.
        done_.wait(lock, [this] { return pending_ == 0; });
        return !failed_;
    }

private:
    void Work(int index)
    {
        // The last round this thread took part in. It keeps a fast thread from running the same
        // round twice.
        uint64_t seen = 0;
        for (;;) {
            const std::function<bool(int)> *job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Testing the round number also covers a thread that gets here after the
                // notification, and one that wakes for no reason.
                start_.wait(lock, [&] { return stop_ || round_ != seen; });
                if (stop_)
                    return;
                seen = round_;
                job = job_;
            }
            // Run without the lock; holding it would make the threads take turns.
            bool ok = (*job)(index);
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = failed_ || !ok;
            // The last thread to finish wakes Round: with four threads `pending_` goes from 4 to 0
            // and one notification is sent.
            if (--pending_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<bool(int)> *job_ = nullptr;
    uint64_t round_ = 0;
    int pending_ = 0;
    bool failed_ = false;
    bool stop_ = false;
};

} // namespace

// Gives one result per candidate of each selected case. A failed run ends that candidate's
// repetitions and marks it not ok, while the others still run.
std::vector<ThreadResult> RunThreaded(const std::vector<Case> &cases, const Options &options)
{
    std::vector<ThreadResult> results;
    ThreadTeam team(options.threads);
    for (const Case &c : cases) {
        if (!Selected(c, options))
            continue;
        std::fprintf(stderr, "%-28s", c.name.c_str());
        std::fflush(stderr);
        std::vector<std::vector<Candidate>> lists;
        // A separate build for every thread, so that threads do not share the buffers a build
        // creates.
        for (int t = 0; t < options.threads; ++t)
            lists.push_back(c.build());
        for (size_t i = 0; i < lists[0].size(); ++i) {
            ThreadResult r;
            r.caseName = c.name;
            r.candidate = lists[0][i].name;
            r.threads = options.threads;
            uint32_t digest = 0;
            // One untimed run alone and one untimed round come first, so that first-run costs stay
            // out of the figures.
            r.ok = lists[0][i].run(false, &digest);
            const std::function<bool(int)> job = [&lists, i](int t) {
                uint32_t unused = 0;
                return lists[static_cast<size_t>(t)][i].run(false, &unused);
            };
            r.ok = r.ok && team.Round(job);
            std::vector<double> alone, together;
            // Alone and together in turn, so that both see the same machine.
            for (int rep = 0; r.ok && rep < options.minReps; ++rep) {
                auto start = std::chrono::steady_clock::now();
                r.ok = lists[0][i].run(false, &digest);
                alone.push_back(Seconds(start));
                start = std::chrono::steady_clock::now();
                // After a failed run alone the round is skipped, and the loop ends.
                r.ok = r.ok && team.Round(job);
                together.push_back(Seconds(start));
            }
            r.aloneSeconds = Quantile(alone, 0.5);
            r.togetherSeconds = Quantile(together, 0.5);
            results.push_back(r);
        }
        std::fprintf(stderr, " %2d reps on %d threads\n", options.minReps, options.threads);
    }
    return results;
}

void PrintThreadResults(const std::vector<ThreadResult> &results, FILE *out, bool markdown)
{
    if (markdown) {
        // The heading needs one thread count, so it takes that of the first result, or 1 if there
        // are none.
        const int threads = results.empty() ? 1 : results[0].threads;
        std::fprintf(out, "| case | candidate | one run alone | %d at once (wall) | throughput ÷ (%d x one thread) |\n",
                     threads, threads);
        std::fprintf(out, "|---|---|---:|---:|---:|\n");
    }
    std::string last;
    for (const ThreadResult &r : results) {
        char alone[32] = "n/a", together[32] = "n/a", scaling[32] = "n/a";
        if (r.ok) {
            std::snprintf(alone, sizeof alone, "%.3f ms", r.aloneSeconds * 1e3);
            std::snprintf(together, sizeof together, "%.3f ms", r.togetherSeconds * 1e3);
            std::snprintf(scaling, sizeof scaling, "%.3f", r.Scaling());
        }
        // Results of a case follow each other, so a changed name marks where a new case starts.
        const bool first = r.caseName != last;
        last = r.caseName;
        if (markdown) {
            std::fprintf(out, "| %s | %s | %s | %s | %s |\n", first ? r.caseName.c_str() : "", r.candidate.c_str(),
                         alone, together, scaling);
        } else {
            if (first)
                std::fprintf(out, "\n%s on %d threads:\n", r.caseName.c_str(), r.threads);
            std::fprintf(out, "  %-40s alone %12s  together %12s  scaling %s\n", r.candidate.c_str(), alone, together,
                         scaling);
        }
    }
}

// Works through the selected cases one by one. A candidate that fails at any time is left out of
// the timing figures but still listed.
std::vector<CaseResult> RunCases(const std::vector<Case> &cases, const Options &options)
{
    std::vector<CaseResult> results;
    for (const Case &c : cases) {
        if (!Selected(c, options))
            continue;
        std::fprintf(stderr, "%-28s", c.name.c_str());
        std::fflush(stderr);
        std::vector<Candidate> candidates = c.build();
        CaseResult result;
        result.name = c.name;
        result.description = c.description;
        result.units = c.units;
        result.frames = c.frames;
        result.images = c.images;
        result.heapLimit = c.heapLimit;
        result.heapLimitText = c.heapLimitText;

        // Warm-up run of every candidate: success, output digest and heap peak.
        const size_t n = candidates.size();
        std::vector<bool> ok(n);
        std::vector<uint32_t> digests(n);
        double warmSeconds = 0.0;
        for (size_t i = 0; i < n; ++i) {
            // The peak is reset and the heap in use noted before each run, so buffers made by
            // build() do not count, only what the run adds on top.
            ResetHeapPeak();
            int64_t before = HeapInUse();
            uint32_t digest = 0;
            auto start = std::chrono::steady_clock::now();
            // `verify` is on just for this run, so that the digest work stays out of the timed
            // ones.
            ok[i] = candidates[i].run(true, &digest);
            warmSeconds += Seconds(start);
            CandidateResult r;
            r.name = candidates[i].name;
            r.ok = ok[i];
            r.peakHeap = HeapPeak() - before;
            r.target = candidates[i].target;
            r.targetText = candidates[i].targetText;
            digests[i] = digest;
            if (std::getenv("ZEL_BENCH_DIGESTS") != nullptr)
                std::fprintf(stderr, "\n  %s: %s, digest %08x", r.name.c_str(), ok[i] ? "ok" : "failed", digest);
            result.candidates.push_back(r);
        }
        for (size_t i = 1; i < n; ++i) {
            CandidateResult &r = result.candidates[i];
            // Outputs can only be compared if the candidate promises the same pixels and both runs
            // succeeded; otherwise a dash is shown.
            if (!candidates[i].sameOutput || !ok[0] || !ok[i])
                r.match = "-";
            else
                r.match = digests[i] == digests[0] ? "yes" : "NO";
        }
        result.candidates[0].match = "";

        int reps = options.minReps;
        // The warm-up total stands for one round of all candidates: a budget of 2 s and 0.3 s of
        // warm-up give ceil(6.67) = 7 rounds, before the limits below apply.
        if (warmSeconds > 0.0)
            reps = static_cast<int>(std::ceil(options.budgetSeconds / warmSeconds));
        reps = std::clamp(reps, options.minReps, options.maxReps);
        result.reps = reps;

        // Interleaved repetitions; the order rotates so that no candidate
        // always runs right after the same neighbour.
        std::vector<std::vector<double>> times(n);
        for (int rep = 0; rep < reps; ++rep) {
            for (size_t k = 0; k < n; ++k) {
                // With three candidates the rounds run 0 1 2, then 1 2 0, then 2 0 1.
                size_t i = (k + static_cast<size_t>(rep)) % n;
                if (!ok[i])
                    continue;
                uint32_t digest = 0;
                auto start = std::chrono::steady_clock::now();
                bool again = candidates[i].run(false, &digest);
                double t = Seconds(start);
                // From here on the candidate is skipped, and the times it already has are not
                // used.
                if (!again)
                    ok[i] = false;
                times[i].push_back(t);
            }
        }
        for (size_t i = 0; i < n; ++i) {
            CandidateResult &r = result.candidates[i];
            r.ok = ok[i];
            if (!ok[i])
                continue;
            r.medianSeconds = Quantile(times[i], 0.5);
            if (ok[0]) {
                std::vector<double> ratios;
                // Times of the same round are paired, so a slow spell of the machine affects both
                // sides. Above 1 the library was faster. The quartiles then show how steady the
                // ratio is.
                for (size_t k = 0; k < times[i].size() && k < times[0].size(); ++k)
                    ratios.push_back(times[i][k] / times[0][k]);
                r.ratio = Quantile(ratios, 0.5);
                r.ratioLow = Quantile(ratios, 0.25);
                r.ratioHigh = Quantile(ratios, 0.75);
            }
        }
        std::fprintf(stderr, " %2d reps\n", reps);
        results.push_back(result);
    }
    return results;
}

void PrintResults(const std::vector<CaseResult> &results, FILE *out, bool markdown)
{
    if (markdown) {
        std::fprintf(out, "| case | candidate | speed | library ÷ candidate (quartiles) | target | met | peak heap | same output |\n");
        std::fprintf(out, "|---|---|---:|---|---|---|---|---|\n");
    }
    for (const CaseResult &c : results) {
        if (!markdown)
            std::fprintf(out, "\n%s: %s (%d interleaved reps)\n", c.name.c_str(), c.description.c_str(), c.reps);
        for (size_t i = 0; i < c.candidates.size(); ++i) {
            const CandidateResult &r = c.candidates[i];
            char speed[48] = "n/a";
            char ratio[64] = "";
            const char *met = "";
            // A failed candidate has no meaningful peak, so none is shown.
            std::string heap = r.ok ? Mib(r.peakHeap) + " MiB" : "n/a";
            if (r.ok && c.images) {
                std::snprintf(speed, sizeof speed, "%.2f us/image", r.medianSeconds / c.units * 1e6);
            } else if (r.ok) {
                // 100 frames in a median of 0.25 s print as 400.0 fps.
                std::snprintf(speed, sizeof speed, "%.1f %s", c.units / r.medianSeconds,
                              c.frames ? "fps" : "MP/s");
            }
            if (i == 0) {
                // A negative limit means the case has none. Only the library is held to it.
                if (c.heapLimit >= 0 && r.ok) {
                    heap += std::string(r.peakHeap <= c.heapLimit ? " (within " : " (OVER ") + c.heapLimitText + ")";
                }
            } else if (r.ok && c.candidates[0].ok) {
                // A ratio needs both sides, so when the library failed, every other candidate
                // shows n/a even if it ran well.
                std::snprintf(ratio, sizeof ratio, "%.3f (%.3f-%.3f)", r.ratio, r.ratioLow, r.ratioHigh);
                // Reaching the target exactly counts as met; a target of 0 or less means there is
                // none, and both columns stay empty.
                if (r.target > 0.0)
                    met = r.ratio >= r.target ? "met" : "NOT met";
            } else {
                std::snprintf(ratio, sizeof ratio, "n/a");
            }
            std::string target = r.target > 0.0 ? r.targetText : "";
            if (markdown) {
                std::fprintf(out, "| %s | %s | %s | %s | %s | %s | %s | %s |\n", i == 0 ? c.name.c_str() : "",
                             r.name.c_str(), speed, ratio, target.c_str(), met, heap.c_str(), r.match.c_str());
            } else {
                std::fprintf(out, "  %-40s %12s  %-22s %-13s %-8s heap %s%s%s\n", r.name.c_str(), speed, ratio,
                             target.c_str(), met, heap.c_str(), r.match.empty() ? "" : "  same output: ",
                             r.match.c_str());
            }
        }
    }
}

} // namespace bench
