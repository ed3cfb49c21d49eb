#include "ControllerHarness.h"

#include <stdexcept>
#include <thread>

#include "core/TrayEnvelope.h"
#include "platform/EventLog.h"
#include "platform/Files.h"
#include "platform/MachineFolders.h"
#include "RsaTestKeys.h"
#include "tools/ManifestSigner.h"

ZVuqApiBuf MakeApiRecord(const std::string& functionCode, const std::string& reference)
{
    ZVuqApiBuf r = ZVuqApiBuf::New(functionCode, reference, "");
    r.SetErrorIndicator("N");
    return r;
}

ZVuqControlBuf ControlOfRecord(const ZVuqApiBuf& record, const std::string& sessionKey)
{
    ZVuqControlBuf control;
    std::string text;
    if (record.FunctionCode == "01") {
        ZTrayEnvelope::Open(record.ControlText(), sessionKey, text);
    } else {
        text = ZTrayEnvelope::OpenPlain(record.ControlText());
    }
    control.LoadFromText(text);
    return control;
}

// ----- FakeServiceThread -----

FakeServiceThread::FakeServiceThread(const std::string& name, XFakeThreadBehaviour behaviour)
    : ZServiceThread(name), FBehaviour(behaviour)
{
}

FakeServiceThread::~FakeServiceThread()
{
    Release();
    if (Started() && !Ended()) Terminate();
    WaitFor();
}

std::vector<ZVuqApiBuf> FakeServiceThread::Outbox()
{
    std::lock_guard guard(FLock);
    return FOutbox;
}

void FakeServiceThread::QueueRequest(const ZVuqApiBuf& record)
{
    if (throwOnQueue) throw std::runtime_error("outbox broke");
    XResponder responder;
    {
        std::lock_guard guard(FLock);
        if (holdOutbox) {
            FHeld = record;
            return;
        }
        FOutbox.push_back(record);
        responder = FResponder;
    }
    if (!responder) return;
    if (Started() && !Ended()) {
        Deliver([responder, record](FakeServiceThread& t) { responder(t, record); });
    } else {
        responder(*this, record);
    }
}

ZVuqApiBuf FakeServiceThread::Held()
{
    std::lock_guard guard(FLock);
    return FHeld;
}

void FakeServiceThread::SendHeld()
{
    ZVuqApiBuf held;
    {
        std::lock_guard guard(FLock);
        held = FHeld;
        FHeld.Clear();
    }
    const bool holding = holdOutbox.exchange(false);
    QueueRequest(held);
    holdOutbox = holding;
}

void FakeServiceThread::SetResponder(XResponder responder)
{
    std::lock_guard guard(FLock);
    FResponder = std::move(responder);
}

bool FakeServiceThread::AddPort(const std::string& definition)
{
    std::lock_guard guard(FLock);
    FPorts.push_back(definition);
    return takePorts.load();
}

std::vector<std::string> FakeServiceThread::Ports()
{
    std::lock_guard guard(FLock);
    return FPorts;
}

void FakeServiceThread::Deliver(const std::function<void(FakeServiceThread&)>& delivery)
{
    {
        std::lock_guard guard(FLock);
        FPending.push_back(delivery);
    }
    SleepWalk();
    FDelivered.Wait(-1);
}

void FakeServiceThread::Release() { FRelease.Set(); }

std::int32_t FakeServiceThread::InitThread()
{
    std::int32_t result = ZVuqBaseThread::InitThread();
    if (FBehaviour.SignalsStartup) SetState(XThreadState::Idle);  // start-up complete
    return result;
}

void FakeServiceThread::FireAll()
{
    const ZVuqControlBuf swipe = ZVuqControlBuf::New(cmtTrackRead);
    if (OnApi) OnApi(MakeApiRecord("00", "Vuq-flood"));
    if (OnApi2) OnApi2(MakeApiRecord("00", "Vuq-flood"));
    if (OnSwipe) OnSwipe(swipe);
    ++deliveries;
}

void FakeServiceThread::RunPending()
{
    std::vector<std::function<void(FakeServiceThread&)>> pending;
    {
        std::lock_guard guard(FLock);
        pending.swap(FPending);
    }
    for (auto& delivery : pending) {
        delivery(*this);
        FDelivered.Set();
    }
}

void FakeServiceThread::ProcessTask()
{
    if (FBehaviour.HaltAfterStartup) {
        SetState(XThreadState::Halted);
        return;
    }
    // A thread that never stops stays in this call: the base loop ends a thread terminated between two steps.
    for (;;) {
        RunPending();
        if (Terminated()) break;
        if (FBehaviour.Flood) {
            FireAll();
            std::this_thread::yield();
        } else {
            WaitEvent(-1);
        }
        if (Terminated()) break;
        if (FBehaviour.Stop != XFakeStop::Never) return;
    }
    const plat::Hwnd window = ownerWindow.load();
    switch (FBehaviour.Stop) {
    case XFakeStop::AtOnce: return;
    case XFakeStop::AfterPump:
        if (window) plat::SendMessage(window, plat::kWmUser, 0, 0);
        return;
    case XFakeStop::Never:
        if (window && !FPosted) {
            FPosted = true;
            plat::PostMessage(window, plat::kWmUser, 0, 0);
        }
        while (!FRelease.IsSet()) {
            if (FBehaviour.Flood) {
                FireAll();
                std::this_thread::yield();
            } else {
                FRelease.Wait(-1);
            }
        }
        return;
    }
}

// ----- FakeThreadFactory -----

FakeServiceThread* FakeThreadFactory::Made(const std::string& name)
{
    std::lock_guard guard(FLock);
    auto it = FMade.find(name);
    return it == FMade.end() ? nullptr : it->second;
}

std::vector<std::string> FakeThreadFactory::Order()
{
    std::lock_guard guard(FLock);
    return FOrder;
}

ZServiceThreadPtr FakeThreadFactory::Make(const std::string& name, ZApiCallback a, ZApiCallback b, ZControlCallback c)
{
    {
        std::lock_guard guard(FLock);
        FOrder.push_back(name);
    }
    for (const std::string& n : failing)
        if (n == name) throw std::runtime_error(name + " could not be made");
    for (const std::string& n : absent)
        if (n == name) return nullptr;
    auto found = behaviours.find(name);
    auto thread = std::make_unique<FakeServiceThread>(name, found == behaviours.end() ? XFakeThreadBehaviour{}
                                                                                      : found->second);
    thread->OnApi = std::move(a);
    thread->OnApi2 = std::move(b);
    thread->OnSwipe = std::move(c);
    if (auto responder = responders.find(name); responder != responders.end()) thread->SetResponder(responder->second);
    std::lock_guard guard(FLock);
    FMade[name] = thread.get();
    return thread;
}

bool FakeThreadFactory::IsReal(const std::string& name) const
{
    for (const std::string& n : real)
        if (n == name) return true;
    return false;
}

// Each makes the fake, or the service's own thread for a name listed in real.
ZServiceThreadPtr FakeThreadFactory::CreateClient(ZApiCallback onReply)
{
    if (IsReal("Client")) return ZThreadFactory::CreateClient(onReply);
    return Make("Client", onReply, {}, {});
}
ZServiceThreadPtr FakeThreadFactory::CreateTClient(ZApiCallback onStatus, ZApiCallback onMessage, const XTrayPeer& peer)
{
    tray = peer;
    if (IsReal("TClient")) return ZThreadFactory::CreateTClient(onStatus, onMessage, peer);
    return Make("TClient", onStatus, onMessage, {});
}
ZServiceThreadPtr FakeThreadFactory::CreateIServer(ZApiCallback onRequest, const XInvokePeers& peers)
{
    invokePeers = peers;
    if (IsReal("IServer")) return ZThreadFactory::CreateIServer(onRequest, peers);
    return Make("IServer", onRequest, {}, {});
}
ZServiceThreadPtr FakeThreadFactory::CreateUpdate(ZApiCallback onResult)
{
    if (IsReal("Update")) return ZThreadFactory::CreateUpdate(onResult);
    return Make("Update", onResult, {}, {});
}
ZServiceThreadPtr FakeThreadFactory::CreateKeyboard(ZControlCallback onSwipe)
{
    if (IsReal("Keyboard")) return ZThreadFactory::CreateKeyboard(onSwipe);
    return Make("Keyboard", {}, {}, onSwipe);
}
ZServiceThreadPtr FakeThreadFactory::CreateSerial(ZControlCallback onSwipe)
{
    if (IsReal("Serial")) return ZThreadFactory::CreateSerial(onSwipe);
    return Make("Serial", {}, {}, onSwipe);
}
ZServiceThreadPtr FakeThreadFactory::CreateFUJHID(ZControlCallback onSwipe)
{
    if (IsReal("FUJHID")) return ZThreadFactory::CreateFUJHID(onSwipe);
    return Make("FUJHID", {}, {}, onSwipe);
}
ZServiceThreadPtr FakeThreadFactory::CreateDevice(ZApiCallback onAlert)
{
    if (IsReal("Device")) return ZThreadFactory::CreateDevice(onAlert);
    return Make("Device", onAlert, {}, {});
}
ZServiceThreadPtr FakeThreadFactory::CreateBCast(ZApiCallback onReply)
{
    if (IsReal("BCast")) return ZThreadFactory::CreateBCast(onReply);
    return Make("BCast", onReply, {}, {});
}

// ----- ControllerHarness -----

ControllerHarness::ControllerHarness()
    : registry(std::make_unique<plat::FileRegistry>(plat::RegistryFilePath(root.Path())))
{
    plat::MakeFolders(root / "prog");
    host.Threads = &threads;
    host.Processes = &processes;
    host.Spawner = &spawner;
    host.Registry = registry.get();
    host.Notices = &notices;
    host.EventLogFolder = plat::EventLogFolder(root.Path());
    host.MachineRoot = root.Path();
    host.ProgramFolder = root / "prog/";
    host.InstallFatalHandlers = false;
    SignProgramFolder();
}

void ControllerHarness::SignProgramFolder()
{
    const XRsaTestKey& key = TestRsaKey(512, 77);
    host.ManifestExponent = key.EDecimal;
    host.ManifestModulus = key.NDecimal;
    std::string error;
    if (!SignManifest(root / "prog", XManifestKey{key.EDecimal, key.NDecimal, key.DDecimal}, {}, error))
        throw std::runtime_error("cannot sign the program folder: " + error);
}

ControllerHarness::~ControllerHarness() { Destroy(); }

XControllerHost& ControllerHarness::PrepareHost()
{
    if (!FLog) FLog = std::make_unique<LogCapture>(3, "", "Vuq", "SV");
    host.LogFolder = FLog->Folder();
    host.TestStepScript = stepScript;
    return host;
}

ZMainController& ControllerHarness::Create()
{
    PrepareHost();
    FController = std::make_unique<ZMainController>("Vuq", 1, "SV", host);
    return *FController;
}

void ControllerHarness::Destroy() { FController.reset(); }

void ControllerHarness::Tick(int n)
{
    for (int i = 0; i < n; ++i) FController->ProcessStates();
}

std::vector<std::string> ControllerHarness::Texts() { return FLog ? FLog->Texts() : std::vector<std::string>{}; }

bool ControllerHarness::Logged(const std::string& fragment) { return FLog && FLog->Contains(fragment); }

int ControllerHarness::CountLogged(const std::string& fragment)
{
    int n = 0;
    for (const std::string& t : Texts())
        if (t.find(fragment) != std::string::npos) ++n;
    return n;
}

int ControllerHarness::CountLines(const std::string& text)
{
    int n = 0;
    for (const std::string& t : Texts())
        if (t == text) ++n;
    return n;
}
