// CRC-32 over 1 MiB: the suite's register step against zlib's crc32.
#include <zlib.h>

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

void BM_Crc32_Vuq(benchmark::State& state)
{
    const std::string& data = Data();
    for (auto _ : state) {
        std::uint32_t crc = 0xFFFFFFFFu;
        // A call covers at most 65535 bytes; the file check reads 64000-byte blocks the same way.
        for (std::size_t at = 0; at < data.size(); at += 64000) {
            std::size_t n = std::min<std::size_t>(64000, data.size() - at);
            AccumulateCRC32(crc, data.data() + at, static_cast<std::uint16_t>(n));
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_Crc32_RefZlib(benchmark::State& state)
{
    const std::string& data = Data();
    for (auto _ : state) {
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

}  // namespace

BENCHMARK(BM_Crc32_Vuq);
BENCHMARK(BM_Crc32_RefZlib);

VUQ_BENCH_MAIN();
