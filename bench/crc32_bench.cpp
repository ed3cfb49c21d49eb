// CRC-32 against zlib's crc32 at 64 bytes, 1 KiB and 1 MiB, on both of the suite's paths: "_Vuq" with the
// processor's carry-less multiply where it has it, "_VuqTable" on the table look-ups alone.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "BenchRatio.h"
#include "core/ZipCRC.h"

namespace {

const std::string& Data()
{
    static const std::string data = [] {
        std::string d(1 << 20, '\0');
        std::mt19937 rng(7);
        for (char& c : d) c = static_cast<char>(rng());
        return d;
    }();
    return data;
}

void Suite(benchmark::State& state, bool carryless)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const char* data = Data().data();
    Crc32AllowCarrylessMultiply(carryless);
    for (auto _ : state) {
        std::uint32_t crc = 0xFFFFFFFFu;
        // A call covers at most 65535 bytes; the file check reads 64000-byte blocks the same way.
        for (std::size_t at = 0; at < size; at += 64000) {
            std::size_t n = std::min<std::size_t>(64000, size - at);
            AccumulateCRC32(crc, data + at, static_cast<std::uint16_t>(n));
        }
        benchmark::DoNotOptimize(crc);
    }
    Crc32AllowCarrylessMultiply(true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32_Vuq(benchmark::State& state) { Suite(state, true); }
void BM_Crc32_VuqTable(benchmark::State& state) { Suite(state, false); }

void BM_Crc32_RefZlib(benchmark::State& state)
{
    const auto* data = reinterpret_cast<const Bytef*>(Data().data());
    for (auto _ : state) {
        uLong crc = crc32(0L, data, static_cast<uInt>(state.range(0)));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Crc32_Vuq)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Crc32_VuqTable)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Crc32_RefZlib)->Arg(64)->Arg(1024)->Arg(1 << 20);

VUQ_BENCH_MAIN();
