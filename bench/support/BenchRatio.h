// A benchmark main that prints, after the usual table, the ratio of each of the suite's figures to its
// reference. Pairing is by name: "BM_Sha1_Vuq/64" pairs with every "BM_Sha1_Ref.../64" (for example
// "BM_Sha1_RefAsm/64" and "BM_Sha1_RefPortable/64"), and so does a figure of one of the suite's own paths,
// "BM_Sha1_VuqPortable/64". A ratio below 1 means the suite is faster. Run with repetitions, a benchmark's
// figure is the median of its rounds.
//
// MainWithChildren(argc, argv, {{env, filter, suffix}, ...}) first runs this same program again as a child
// with one more environment entry (for example "OPENSSL_ia32cap=0:0", read by libcrypto when it loads, which
// turns its assembly paths off), only the benchmarks whose names match the filter, and prints the child's
// figures; they take part in the ratios with the suffix appended to their reference tag ("BM_Sha1_RefEvp/64"
// run in the child pairs as "BM_Sha1_RefEvpPortable/64"), one such child after the other. Such a child runs all
// its rounds before the parent's, so a ratio to it moves with the machine's load between the two; a figure that
// matters is measured in turn with its reference instead (BenchChild.h, BenchPercentile.h) and carries it as a
// counter named after the reference's tag ("RefRawSocket"), in seconds.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchChild.h"

namespace vuqbench {

using Run = benchmark::BenchmarkReporter::Run;

// The figure a run stands for, under the benchmark's name: the time of a single run, or the median of a
// benchmark's repetitions, which is reported after them and takes their place. False for the other runs
// (the repetitions' other statistics, failures).
inline bool IsFigure(const Run& r, std::string& name)
{
    if (r.error_occurred) return false;
    if (r.run_type == Run::RT_Iteration) {
        name = r.benchmark_name();
        return true;
    }
    if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        name = r.run_name.str();
        return true;
    }
    return false;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        std::string name;
        for (const Run& r : runs) {
            if (!IsFigure(r, name)) continue;
            if (!times_.count(name)) order_.push_back(name);
            times_[name] = r.GetAdjustedRealTime();
            // A reference measured in the same batches (RunPairedPercentile): a counter in seconds named after
            // its tag.
            for (const auto& [counter, value] : r.counters) {
                if (counter.compare(0, 3, "Ref") != 0) continue;
                times_[ReferenceName(name, counter)] = value.value * benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
    }

    // A figure measured elsewhere (in a child run), paired like the reporter's own reference figures.
    void AddReference(const std::string& name, double time) { times_[name] = time; }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (suite time / reference time; below 1 the suite is faster):\n");
        // By name: rounds in random order report their figures in random order.
        std::sort(order_.begin(), order_.end());
        for (const std::string& name : order_) {
            std::size_t at = name.find("_Vuq");
            if (at == std::string::npos) continue;
            std::string head = name.substr(0, at) + "_Ref";
            std::size_t end = name.find('/', at);
            std::string tail = end == std::string::npos ? std::string() : ArgumentsOf(name.substr(end));
            for (const auto& [other, t] : times_) {
                if (other.compare(0, head.size(), head) != 0) continue;
                std::size_t slash = other.find('/', head.size());
                std::string otherTail = slash == std::string::npos ? std::string() : ArgumentsOf(other.substr(slash));
                std::string tag = other.substr(head.size(),
                                               (slash == std::string::npos ? other.size() : slash) - head.size());
                if (otherTail != tail || t <= 0) continue;
                std::printf("  %-48s vs Ref%-12s %8.3f\n", name.c_str(), tag.c_str(), times_[name] / t);
            }
        }
        std::fflush(stdout);
    }

private:
    // The arguments of a name's tail, without what the way of measuring adds ("/64/iterations:20/manual_time"
    // is "/64"), so that figures measured in different ways pair.
    static std::string ArgumentsOf(const std::string& tail)
    {
        std::string arguments;
        std::istringstream parts(tail);
        for (std::string part; std::getline(parts, part, '/');) {
            if (part.empty() || part.rfind("iterations:", 0) == 0 || part == "manual_time" || part == "real_time")
                continue;
            arguments += "/" + part;
        }
        return arguments;
    }

    // "BM_X_Vuq/64" with the tag "RefRaw" becomes "BM_X_RefRaw/64".
    static std::string ReferenceName(const std::string& name, const std::string& tag)
    {
        const std::size_t at = name.find("_Vuq");
        if (at == std::string::npos) return name + "_" + tag;
        const std::size_t end = name.find('/', at);
        return name.substr(0, at) + "_" + tag + (end == std::string::npos ? std::string() : name.substr(end));
    }

    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};

// The child's side: each figure as one line "@@ <name> <adjusted real time>" on standard output.
class ChildReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::string name;
        for (const Run& r : runs) {
            if (!IsFigure(r, name)) continue;
            std::printf("@@ %s %.17g %s\n", name.c_str(), r.GetAdjustedRealTime(),
                        benchmark::GetTimeUnitString(r.time_unit));
        }
        std::fflush(stdout);
    }
};

constexpr const char* kChildVariable = "VUQ_BENCH_CHILD_FILTER";

// "BM_X_RefEvp/64" with the suffix "Portable" becomes "BM_X_RefEvpPortable/64".
inline std::string TagWithSuffix(const std::string& name, const std::string& suffix)
{
    std::size_t at = name.find("_Ref");
    if (at == std::string::npos) return name + suffix;
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    return name.substr(0, end) + suffix + name.substr(end);
}

// Runs this program again with env added and only the benchmarks matching filter; prints the child's
// figures under their suffixed names and hands them to the reporter.
inline void RunChild(const std::vector<std::string>& args, const char* env, const char* filter, const char* suffix,
                     RatioReporter& reporter)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = SpawnSelf(args, {env, std::string(kChildVariable) + "=" + filter}, -1, fds[1]);
    close(fds[1]);
    std::string output;
    char buf[4096];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);

    std::printf("Reference figures with %s:\n", env);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string mark, name, unit;
        double time = 0;
        if (!(words >> mark >> name >> time >> unit) || mark != "@@") continue;
        std::string tagged = TagWithSuffix(name, suffix);
        std::printf("  %-48s %12.1f %s\n", tagged.c_str(), time, unit.c_str());
        reporter.AddReference(tagged, time);
    }
    if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (the child run failed)\n");
    std::printf("\n");
    std::fflush(stdout);
}

// One child run: the environment entry it adds, the benchmarks it runs and the suffix of their tags.
struct ChildRun {
    const char* env;
    const char* filter;
    const char* suffix;
};

inline int MainWithChildren(int argc, char** argv, const std::vector<ChildRun>& children)
{
    std::vector<std::string> args(argv, argv + argc);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* childFilter = std::getenv(kChildVariable)) {
        ChildReporter child;
        benchmark::RunSpecifiedBenchmarks(&child, childFilter);
    } else {
        RatioReporter reporter;
        for (const ChildRun& c : children) RunChild(args, c.env, c.filter, c.suffix, reporter);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace vuqbench

#define VUQ_BENCH_MAIN()                                                  \
    int main(int argc, char** argv)                                       \
    {                                                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        vuqbench::RatioReporter reporter;                                 \
        benchmark::RunSpecifiedBenchmarks(&reporter);                     \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
