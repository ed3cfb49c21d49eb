// Latency benchmarks: every iteration runs a batch of calls and reports the batch's median (share 0.5) or
// 99th percentile (share 0.99) as the iteration's time (register them with UseManualTime). A call that
// fails ends the benchmark with the given error. Percentile gives the same figure of a set of times.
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

template <class Call>
void RunPercentile(benchmark::State& state, int batch, double share, Call call, const char* failure)
{
    std::vector<double> times(static_cast<std::size_t>(batch));
    for (auto _ : state) {
        for (double& t : times) {
            const auto start = std::chrono::steady_clock::now();
            if (!call()) {
                state.SkipWithError(failure);
                return;
            }
            t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.SetIterationTime(Percentile(times, share));
    }
}

}  // namespace vuqbench
