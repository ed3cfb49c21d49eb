// The tray session's HASH and KEY exchange once the tray's link is up: the controller's states from
// SendHash to the keyed session, stepped without the service's 250 ms timer, through the real tray client
// over loopback to the tests' scripted tray (which decrypts the session key with its private key). The
// reference is the bare transport of the same four frames: two plain loopback round trips of the same
// sizes to a peer that answers each request at once. Each iteration runs a batch of handshakes and reports
// its median (P50) or 99th percentile (P99).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "BenchPercentile.h"
#include "BenchRatio.h"
#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/TrayEnvelope.h"
#include "service/controller/MainController.h"
#include "support/LoopbackPeer.h"
#include "support/ControllerProbe.h"
#include "support/ScriptedTray.h"
#include "support/TempDir.h"

namespace {

constexpr int kBatch = 50;

// The tray client alone: no other thread of the service runs here.
class OnlyTrayClient : public ZThreadFactory {
public:
    ZServiceThreadPtr CreateClient(ZApiCallback) override { return nullptr; }
    ZServiceThreadPtr CreateIServer(ZApiCallback, const XInvokePeers&) override { return nullptr; }
    ZServiceThreadPtr CreateUpdate(ZApiCallback) override { return nullptr; }
    ZServiceThreadPtr CreateKeyboard(ZControlCallback) override { return nullptr; }
    ZServiceThreadPtr CreateSerial(ZControlCallback) override { return nullptr; }
    ZServiceThreadPtr CreateFUJHID(ZControlCallback) override { return nullptr; }
    ZServiceThreadPtr CreateDevice(ZApiCallback) override { return nullptr; }
    ZServiceThreadPtr CreateBCast(ZApiCallback) override { return nullptr; }
};

// A controller linked to a scripted tray, standing where the session is keyed.
struct XLinkedController {
    XLinkedController()
    {
        host.Threads = &threads;
        host.ProgramFolder = folder.Path() + "/";
        host.LogFolder = folder.Path();
        host.MachineRoot = folder.Path();  // no seat: the tray is this account's
        host.InstallFatalHandlers = false;
        // The gateway states are not measured.
        host.TestStepScript = [](ZMainController& c) -> std::optional<bool> {
            if (Probe(c).State == stFindKwb) return false;
            return std::nullopt;
        };
        controller = std::make_unique<ZMainController>("Vuq", 0, "SV", host);
        Probe(*controller).FTrayProgram = std::filesystem::read_symlink("/proc/self/exe");
        Probe(*controller).FTrayAccounts = {static_cast<std::uint32_t>(::getuid())};
        controller->StartThreads();
        for (std::int32_t& port : Probe(*controller).Tray.Ports) port = tray.Port();
        controller->SetState("bench", stInitTrayConnect);
        ok = RunToKeyed();
    }
    ~XLinkedController() { controller.reset(); }

    // Steps the machine as fast as it goes until the session is keyed; false after 5 s.
    bool RunToKeyed()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Probe(*controller).State != stFindKwb) {
            controller->ProcessStates();
            if (std::chrono::steady_clock::now() > limit) return false;
        }
        return true;
    }
    bool Handshake()
    {
        controller->SetState("bench", stSendHash);
        return RunToKeyed();
    }

    TempDir folder;
    OnlyTrayClient threads;
    XControllerHost host;
    ScriptedTray tray;
    std::unique_ptr<ZMainController> controller;
    bool ok = false;
};

std::size_t FrameSize(const ZVuqControlBuf& control)
{
    const ZVuqApiBuf record = ZVuqApiBuf::New("00", "", ZTrayEnvelope::SealPlain(control.SaveToText()),
                                              ZMainController::kSenderId);
    return record.SaveToText().size() + 3;
}

// The four frames' sizes, built as the two sides build them.
std::vector<std::size_t> HandshakeSizes(const XRsaTestKey& key)
{
    ZVuqControlBuf hash = ZVuqControlBuf::New(cmtHashRequest);
    hash.SetHash(BuildPeerToken(2013, 3, 15, 10, 0));
    hash.SetServiceBuild(1000);
    ZVuqControlBuf hashAnswer = ZVuqControlBuf::New(cmtHashResponse);
    hashAnswer.SetPublicKey(key.EDecimal);
    hashAnswer.SetModulus(key.NDecimal);
    hashAnswer.SetTrayBuild(4711);
    ZVuqControlBuf keyRequest = ZVuqControlBuf::New(cmtKeyRequest);
    std::string encrypted;
    RsaEncryptBytes(std::string(32, 'k'), key.E, key.N, encrypted);
    keyRequest.SetEncryptedKey(Base64Encode(encrypted));
    return {FrameSize(hash), FrameSize(hashAnswer), FrameSize(keyRequest),
            FrameSize(ZVuqControlBuf::New(cmtKeyResponse))};
}

// The reference peer: for each request of the size expected, the answer's bytes at once.
LoopbackPeer& AnsweringPeer(const std::vector<std::size_t>& sizes)
{
    static LoopbackPeer peer([sizes](int fd) {
        for (;;) {
            for (std::size_t i = 0; i < sizes.size(); i += 2) {
                if (LoopbackPeer::ReadExactly(fd, sizes[i]).size() != sizes[i]) return;
                if (!LoopbackPeer::WriteAll(fd, std::string(sizes[i + 1], 'a'))) return;
            }
        }
    });
    return peer;
}

void Suite(benchmark::State& state, double share)
{
    XLinkedController linked;
    if (!linked.ok) {
        state.SkipWithError("the tray link did not come up");
        return;
    }
    vuqbench::RunPercentile(
        state, kBatch, share, [&] { return linked.Handshake(); }, "handshake failed");
}

void Reference(benchmark::State& state, double share)
{
    const std::vector<std::size_t> sizes = HandshakeSizes(TestRsaKey(512, 5));
    const int s = ConnectLoopback(AnsweringPeer(sizes).Port());
    if (s < 0) {
        state.SkipWithError("no connection");
        return;
    }
    vuqbench::RunPercentile(
        state, kBatch, share,
        [&] {
            for (std::size_t i = 0; i < sizes.size(); i += 2) {
                if (!LoopbackPeer::WriteAll(s, std::string(sizes[i], 'r'))) return false;
                if (LoopbackPeer::ReadExactly(s, sizes[i + 1]).size() != sizes[i + 1]) return false;
            }
            return true;
        },
        "round trip failed");
    ::close(s);
}

void BM_TrayHandshakeP50_Vuq(benchmark::State& state) { Suite(state, 0.50); }
void BM_TrayHandshakeP50_RefRawSocket(benchmark::State& state) { Reference(state, 0.50); }
void BM_TrayHandshakeP99_Vuq(benchmark::State& state) { Suite(state, 0.99); }
void BM_TrayHandshakeP99_RefRawSocket(benchmark::State& state) { Reference(state, 0.99); }

}  // namespace

BENCHMARK(BM_TrayHandshakeP50_Vuq)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrayHandshakeP50_RefRawSocket)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrayHandshakeP99_Vuq)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrayHandshakeP99_RefRawSocket)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

VUQ_BENCH_MAIN();
