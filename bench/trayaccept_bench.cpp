// The tray's server taking the service's connections, idle and while another account floods its port
// holding 15,000 listening sockets: each iteration connects a batch of times from the allowed account and
// sends one record on each connection, and the figure is the time until the server has handed that record
// over (items per second: the accepts the service gets per second). The flood's connections are judged one
// socket each through the kernel and dropped before the next accept, so the figure under the flood
// (BM_TrayAccept_VuqFlood) is printed beside the idle one (BM_TrayAccept_RefIdle) and over it as the ratio. Root only
// (the flood's account).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "BenchRatio.h"
#include "core/_VuqConsole.h"
#include "support/ForeignFlood.h"
#include "support/LoopbackPeer.h"
#include "support/TempDir.h"
#include "support/TrayLinkPeer.h"
#include "tray/_VuqTrayServerThread.h"

namespace {

constexpr int kBatch = 50;
constexpr std::size_t kPadding = 15000;

class TrayServer {
public:
    TrayServer() : port_(FreeLoopbackPort())
    {
        SetLogRoot(folder_.Path());
        server_ = std::make_unique<ZTrayServerThread>(
            "TServer",
            [this](const ZVuqApiBuf&, std::uint64_t) {
                std::lock_guard<std::mutex> g(lock_);
                ++records_;
                changed_.notify_all();
            },
            TrayServerProfile(::getuid(), {port_}));
        server_->Resume();
        started_ = server_->WaitForStartup();
        for (int i = 0; i < 200 && server_->ListeningPort() == 0; ++i) ::usleep(10000);
    }
    ~TrayServer()
    {
        server_->Terminate();
        server_->WaitFor();
    }
    bool Listening() const { return started_ && server_->ListeningPort() == port_; }
    std::uint16_t Port() const { return port_; }
    // Connects, sends the frame and waits until the server has handed its record over.
    bool Accepted(const std::string& frame)
    {
        std::unique_lock<std::mutex> g(lock_);
        const long before = records_;
        g.unlock();
        TrayLinkPeer peer;
        if (!peer.Connect(port_) || !peer.SendBytes(frame)) return false;
        g.lock();
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return records_ > before; });
    }

private:
    TempDir folder_;
    std::uint16_t port_;
    std::unique_ptr<ZTrayServerThread> server_;
    bool started_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    long records_ = 0;
};

void Accepts(benchmark::State& state, bool flooded)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the flood needs root to run as another account");
        return;
    }
    TrayServer server;
    if (!server.Listening()) {
        state.SkipWithError("the tray's server does not listen");
        return;
    }
    std::unique_ptr<ForeignFlood> flood;
    if (flooded) {
        flood = std::make_unique<ForeignFlood>(server.Port(), 65534, kPadding, TrayLinkPeer::EmptyKeyRequests());
        if (!flood->Running() || flood->Padding() < kPadding) {
            state.SkipWithError("the flood could not hold its padding sockets");
            return;
        }
    }
    const std::string frame = TrayLinkPeer::PlainFrame(TrayLinkPeer::Request(cmtHeartbeatFromService));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!server.Accepted(frame)) {
                state.SkipWithError("a connection was not taken");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               kBatch);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TrayAccept_RefIdle(benchmark::State& state) { Accepts(state, false); }
void BM_TrayAccept_VuqFlood(benchmark::State& state) { Accepts(state, true); }

}  // namespace

BENCHMARK(BM_TrayAccept_RefIdle)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrayAccept_VuqFlood)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

VUQ_BENCH_MAIN();
