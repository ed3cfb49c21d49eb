// A GET PARAMETERS round trip through the gateway client thread (the hand-over, the frame out, the answer cut
// from the stream and handed to the callback) against a plain loopback exchange of the same bytes over a
// connection of its own, both with the gateway emulator at the other end. The client keeps its connection for
// the next request, so both sides run over an open connection. Each iteration makes a batch of round trips
// and reports its median (P50) or 99th percentile (P99) as the iteration's time.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "BenchRatio.h"
#include "core/Format.h"
#include "core/_VuqClasses.h"
#include "core/_VuqConsole.h"
#include "core/_VuqControlBuf.h"
#include "service/links/ClientThread.h"
#include "support/LoopbackPeer.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

constexpr int kBatch = 500;

// The emulator, the client thread with a log that runs at the default level, and the request.
class Rig {
public:
    Rig()
    {
        StartLog("Bench", "BN", false);
        SetLogRoot(folder_.Path());
        ConfigureLog(true, folder_.Path(), 3, 3650, "");
        FlushLog();
        std::string why;
        started_ = gateway_.Start(why);
        // The waiter is told after the lock is released, so that it need not wait for the lock once woken.
        client_ = std::make_unique<ZClientThread>("Client", [this](const ZVuqApiBuf&) {
            {
                std::lock_guard<std::mutex> g(lock_);
                ++answers_;
            }
            changed_.notify_all();
        });
        client_->Resume();
        started_ = started_ && client_->WaitForStartup();

        ZVuqControlBuf control = ZVuqControlBuf::New(cmtIdentity);
        control.SetKwbAddress("127.0.0.1");
        control.SetKwbPort(gateway_.Port());
        control.SetIPAddress("127.0.0.1");
        control.SetMACAddress("00-00-00-00-00-00");
        request_ = ZVuqApiBuf::New("C4", "Vuq-00000001", URLEncode(control.SaveToText()), "TzC/Vuq.revA");
        frame_ = "\x02" + request_.SaveToText() + "\x03\xbe";
        raw_ = ConnectLoopback(gateway_.Port());
    }
    ~Rig()
    {
        client_->Terminate();
        client_->WaitFor();
        client_.reset();
        if (raw_ >= 0) ::close(raw_);
        gateway_.Stop();
        StopLog();
    }
    bool Ready() const { return started_ && raw_ >= 0; }

    bool ClientRoundTrip()
    {
        std::unique_lock<std::mutex> g(lock_);
        const int before = answers_;
        g.unlock();
        client_->QueueRequest(request_);
        g.lock();
        return changed_.wait_for(g, std::chrono::seconds(5), [&] { return answers_ > before; });
    }
    bool RawRoundTrip()
    {
        if (!LoopbackPeer::WriteAll(raw_, frame_)) return false;
        std::string in;
        for (;;) {
            const std::string some = LoopbackPeer::ReadSome(raw_);
            if (some.empty()) return false;
            in += some;
            if (in.size() >= 3 && in[in.size() - 2] == '\x03') return true;
        }
    }
    // Between batches: the log writes what the client thread queued, as the service's tick does.
    void Flush() { FlushLog(); }

private:
    BenchFolder folder_;
    GatewayEmulator gateway_;
    std::unique_ptr<ZClientThread> client_;
    ZVuqApiBuf request_;
    std::string frame_;
    int raw_ = -1;
    bool started_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    int answers_ = 0;
};

void Percentile(benchmark::State& state, bool (Rig::*call)(), double share)
{
    // One rig per benchmark, gone before the program ends (its threads log until they stop).
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the gateway or the client did not start");
        return;
    }
    std::vector<double> times(kBatch);
    for (auto _ : state) {
        for (double& t : times) {
            const auto start = std::chrono::steady_clock::now();
            if (!(rig.*call)()) {
                state.SkipWithError("round trip failed");
                return;
            }
            t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        rig.Flush();
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[static_cast<std::size_t>(share * (kBatch - 1))]);
    }
}

void BM_GatewayP50_Vuq(benchmark::State& state) { Percentile(state, &Rig::ClientRoundTrip, 0.50); }
void BM_GatewayP50_RefRawSocket(benchmark::State& state) { Percentile(state, &Rig::RawRoundTrip, 0.50); }
void BM_GatewayP99_Vuq(benchmark::State& state) { Percentile(state, &Rig::ClientRoundTrip, 0.99); }
void BM_GatewayP99_RefRawSocket(benchmark::State& state) { Percentile(state, &Rig::RawRoundTrip, 0.99); }

}  // namespace

BENCHMARK(BM_GatewayP50_Vuq)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayP50_RefRawSocket)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayP99_Vuq)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayP99_RefRawSocket)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

VUQ_BENCH_MAIN();
