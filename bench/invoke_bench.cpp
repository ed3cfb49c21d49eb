// The invoke call's round trip (connect, request, the echo, close) through the client against a plain
// loopback connect/send/receive/close of the same 49 bytes, both to the same echo server. Each iteration
// makes a batch of calls of each, in turn, and reports the client's median (P50) or 99th percentile (P99) as
// the iteration's time, the plain exchange's beside it (RefRawSocket); a fixed count of iterations keeps the
// run short, since each one stands for a whole batch.
#include <unistd.h>

#include <string>

#include "BenchPercentile.h"
#include "BenchRatio.h"
#include "invoke/InvokeClient.h"
#include "support/LoopbackPeer.h"

namespace {

constexpr int kBatch = 200;

LoopbackPeer& EchoServer()
{
    static LoopbackPeer peer(EchoRequestScript());
    return peer;
}

bool RawRoundTrip(std::uint16_t port, const std::string& request)
{
    int s = ConnectLoopback(port);
    if (s < 0) return false;
    bool ok = LoopbackPeer::WriteAll(s, request) && LoopbackPeer::ReadExactly(s, request.size()) == request;
    close(s);
    return ok;
}

bool ClientRoundTrip(std::uint16_t port, const std::string&)
{
    ZInvokeClient client;
    return client.InvokeVuq(1234567, 0, port) == 0;
}

void Percentile(benchmark::State& state, double share)
{
    const std::uint16_t port = EchoServer().Port();
    const std::string request = BuildInvokeRequest(1234567, 0);
    vuqbench::RunPairedPercentile(
        state, kBatch, share, [&] { return ClientRoundTrip(port, request); },
        [&] { return RawRoundTrip(port, request); }, "RefRawSocket", "round trip failed");
}

void BM_InvokeP50_Vuq(benchmark::State& state) { Percentile(state, 0.50); }
void BM_InvokeP99_Vuq(benchmark::State& state) { Percentile(state, 0.99); }

}  // namespace

BENCHMARK(BM_InvokeP50_Vuq)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvokeP99_Vuq)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

VUQ_BENCH_MAIN();
