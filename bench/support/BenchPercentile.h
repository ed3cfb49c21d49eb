// Latency benchmarks: every iteration runs a batch of calls and reports the batch's median (share 0.5) or
// 99th percentile (share 0.99) as the iteration's time (register them with UseManualTime). A call that
// fails ends the benchmark with the given error. Percentile gives the same figure of a set of times.
// RunPairedPercentile measures the suite's call and its reference in the same batches, one after the other in
// turn, so that both meet the same state of the machine: the suite's figure is the iteration's time, the
// reference's goes with it as a counter named after its tag, which RatioReporter pairs with it. RunPairedTimes
// does the same with calls that answer their own time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vuqbench {

// The time below which the share of the times lies (the nearest rank below); 0 for no times.
inline double Percentile(std::vector<double> times, double share)
{
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))];
}

// Runs call once, its time in seconds into t; whether it succeeded.
template <class Call>
bool TimedCall(Call& call, double& t)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = call();
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

template <class Call>
void RunPercentile(benchmark::State& state, int batch, double share, Call call, const char* failure)
{
    std::vector<double> times(static_cast<std::size_t>(batch));
    for (auto _ : state) {
        for (double& t : times) {
            if (!TimedCall(call, t)) {
                state.SkipWithError(failure);
                return;
            }
        }
        state.SetIterationTime(Percentile(times, share));
    }
}

// As RunPairedPercentile, for calls that answer their own time: the seconds of one run, negative when the
// call failed (a reference timed in a child process, a batch of short runs timed as one).
template <class Suite, class Reference>
void RunPairedTimes(benchmark::State& state, int batch, double share, Suite suite, Reference reference,
                    const char* referenceTag, const char* failure)
{
    std::vector<double> suiteTimes(static_cast<std::size_t>(batch)), referenceTimes(suiteTimes.size());
    double referenceSum = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < suiteTimes.size(); ++i) {
            // Either goes first in turn, so that neither always follows the other.
            const bool ok = i % 2 == 0 ? (suiteTimes[i] = suite()) >= 0 && (referenceTimes[i] = reference()) >= 0
                                       : (referenceTimes[i] = reference()) >= 0 && (suiteTimes[i] = suite()) >= 0;
            if (!ok) {
                state.SkipWithError(failure);
                return;
            }
        }
        state.SetIterationTime(Percentile(suiteTimes, share));
        referenceSum += Percentile(referenceTimes, share);
    }
    state.counters[referenceTag] = benchmark::Counter(referenceSum, benchmark::Counter::kAvgIterations);
}

template <class Suite, class Reference>
void RunPairedPercentile(benchmark::State& state, int batch, double share, Suite suite, Reference reference,
                         const char* referenceTag, const char* failure)
{
    const auto timed = [](auto& call) {
        double t = 0;
        return TimedCall(call, t) ? t : -1.0;
    };
    RunPairedTimes(
        state, batch, share, [&] { return timed(suite); }, [&] { return timed(reference); }, referenceTag, failure);
}

}  // namespace vuqbench
