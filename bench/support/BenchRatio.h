// A benchmark main that prints, after the usual table, the ratio of each of the suite's figures to its
// reference. Pairing is by name: "BM_Sha1_Vuq/64" pairs with every "BM_Sha1_Ref.../64" (for example
// "BM_Sha1_RefAsm/64" and "BM_Sha1_RefPortable/64"). A ratio below 1 means the suite is faster.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vuqbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            order_.push_back(r.benchmark_name());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (suite time / reference time; below 1 the suite is faster):\n");
        for (const std::string& name : order_) {
            std::size_t at = name.find("_Vuq");
            if (at == std::string::npos) continue;
            std::string head = name.substr(0, at) + "_Ref";
            std::string tail = name.substr(at + 4);
            for (const auto& [other, t] : times_) {
                if (other.compare(0, head.size(), head) != 0) continue;
                std::size_t slash = other.find('/', head.size());
                std::string otherTail = slash == std::string::npos ? std::string() : other.substr(slash);
                std::string tag = other.substr(head.size(), (slash == std::string::npos ? other.size() : slash) - head.size());
                if (otherTail != tail || t <= 0) continue;
                std::printf("  %-48s vs Ref%-12s %8.3f\n", name.c_str(), tag.c_str(), times_[name] / t);
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};

}  // namespace vuqbench

#define VUQ_BENCH_MAIN()                                                   \
    int main(int argc, char** argv)                                        \
    {                                                                      \
        benchmark::Initialize(&argc, argv);                                \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;  \
        vuqbench::RatioReporter reporter;                                  \
        benchmark::RunSpecifiedBenchmarks(&reporter);                      \
        benchmark::Shutdown();                                             \
        return 0;                                                          \
    }
