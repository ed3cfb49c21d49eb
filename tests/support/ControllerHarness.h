// A main controller in a test: the fake clock, fake worker threads whose outboxes a test reads and whose
// callbacks it fires, a fake process table, the registry in a temporary machine root, a spawner that
// records what it was asked to start, and the controller's log read back. Ticks are ProcessStates calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerProbe.h"
#include "FakeProcessTable.h"
#include "LogCapture.h"
#include "RecordedNotices.h"
#include "RecordingSpawner.h"
#include "TempDir.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "service/controller/MainController.h"
#include "service/ThreadFactory.h"

// How a fake thread answers Terminate.
enum class XFakeStop {
    AtOnce,     // it ends
    AfterPump,  // it ends once its owner has dispatched a message it sends to the owner's window
    Never,      // it keeps running (posting one message to the owner's window, when one is given) until Release
};

struct XFakeThreadBehaviour {
    XFakeStop Stop = XFakeStop::AtOnce;
    bool HaltAfterStartup = false;  // state Halted once started: the thread ends by itself
    bool Flood = false;             // fires its callbacks on every step, as fast as it can
    bool SignalsStartup = true;     // false: it stays in its start-up until terminated
};

class FakeServiceThread : public ZServiceThread {
public:
    FakeServiceThread(const std::string& name, XFakeThreadBehaviour behaviour);
    ~FakeServiceThread() override;

    // The callbacks the controller bound (the first API callback, the second one of TClient, the swipe).
    ZApiCallback OnApi, OnApi2;
    ZControlCallback OnSwipe;

    // Copies of what the controller queued, oldest first.
    std::vector<ZVuqApiBuf> Outbox();
    void QueueRequest(const ZVuqApiBuf& record) override;
    // While holdOutbox is set, a queued record waits in a one-record outbox as in a link thread that has not
    // taken it yet (a newer one replaces it) and reaches neither Outbox nor the responder: Held is that record
    // (cleared when none waits); SendHeld hands it on as QueueRequest does without holdOutbox.
    ZVuqApiBuf Held();
    void SendHeld();
    bool RecordWaiting() override { return holdOutbox && Held().ApiSignature == "$"; }
    bool IsConnected() override { return connected.load(); }
    std::int64_t LastSendTime() override { return lastSend.load(); }
    // Records the port definitions offered and takes each when takePorts is set.
    bool AddPort(const std::string& definition) override;
    std::vector<std::string> Ports();

    // The peer behind the thread: it sees each record the controller queues and may answer it by firing
    // the thread's callbacks (firing none is silence). It runs on the thread itself (inline while the
    // thread is not running), before QueueRequest returns, so the answer is in its mailbox at once.
    using XResponder = std::function<void(FakeServiceThread&, const ZVuqApiBuf&)>;
    void SetResponder(XResponder responder);

    // Runs the delivery on the thread itself and waits until it has run.
    void Deliver(const std::function<void(FakeServiceThread&)>& delivery);
    // Ends a thread that does not stop by itself.
    void Release();

    std::atomic<bool> connected{false};
    std::atomic<std::int64_t> lastSend{0};
    std::atomic<bool> throwOnQueue{false};
    std::atomic<plat::Hwnd> ownerWindow{0};  // where AfterPump and Never send their message
    std::atomic<int> deliveries{0};          // callbacks fired while flooding
    std::atomic<bool> takePorts{true};
    std::atomic<bool> holdOutbox{false};

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;

private:
    void FireAll();
    void RunPending();

    XFakeThreadBehaviour FBehaviour;
    std::mutex FLock;
    std::vector<ZVuqApiBuf> FOutbox;
    ZVuqApiBuf FHeld;
    std::vector<std::string> FPorts;
    XResponder FResponder;
    std::vector<std::function<void(FakeServiceThread&)>> FPending;
    plat::Event FDelivered{plat::Event::AutoReset};
    plat::Event FRelease{plat::Event::ManualReset};
    bool FPosted = false;
};

// Makes a fake for every thread, shaped by the behaviour set for its name, and remembers each one it made.
class FakeThreadFactory : public ZThreadFactory {
public:
    std::map<std::string, XFakeThreadBehaviour> behaviours;
    // Names whose create method answers nothing (a thread this build lacks).
    std::vector<std::string> absent;
    // Names whose create method raises (a thread that cannot be made).
    std::vector<std::string> failing;
    // The peers given to the fakes made under these names, from their start.
    std::map<std::string, FakeServiceThread::XResponder> responders;
    // Names made by the service's own factory: the real threads.
    std::vector<std::string> real;

    // The fake last made under the name (owned by the controller), or nullptr.
    FakeServiceThread* Made(const std::string& name);
    // The names asked for, in the order asked.
    std::vector<std::string> Order();

    ZServiceThreadPtr CreateClient(ZApiCallback onReply) override;
    ZServiceThreadPtr CreateTClient(ZApiCallback onStatus, ZApiCallback onMessage, const XTrayPeer& peer) override;
    // The tray the controller gave the tray client.
    XTrayPeer tray;
    ZServiceThreadPtr CreateIServer(ZApiCallback onRequest, const XInvokePeers& peers) override;
    // Who the controller let start a transaction.
    XInvokePeers invokePeers;
    ZServiceThreadPtr CreateUpdate(ZApiCallback onResult) override;
    ZServiceThreadPtr CreateKeyboard(ZControlCallback onSwipe) override;
    ZServiceThreadPtr CreateSerial(ZControlCallback onSwipe) override;
    ZServiceThreadPtr CreateFUJHID(ZControlCallback onSwipe) override;
    ZServiceThreadPtr CreateDevice(ZApiCallback onAlert) override;
    ZServiceThreadPtr CreateBCast(ZApiCallback onReply) override;

private:
    ZServiceThreadPtr Make(const std::string& name, ZApiCallback a, ZApiCallback b, ZControlCallback c);
    bool IsReal(const std::string& name) const;
    std::mutex FLock;
    std::map<std::string, FakeServiceThread*> FMade;
    std::vector<std::string> FOrder;
};

// What a test scripts the controller's steps with (XControllerHost::TestStepScript).
using XStepScript = decltype(XControllerHost::TestStepScript);

class ControllerHarness {
public:
    // Installs the fake clock and lays out the machine root, with a program folder whose Manifest is signed
    // under a test key that the host names; Create makes the controller.
    ControllerHarness();
    ~ControllerHarness();

    // Starts the log capture and completes the host (with the step script) for a controller made elsewhere
    // (by the service frame).
    XControllerHost& PrepareHost();
    ZMainController& Create();
    void Destroy();
    ZMainController& Controller() { return *FController; }
    // One tick: ProcessStates.
    void Tick(int n = 1);
    // The texts of the controller's log lines so far.
    std::vector<std::string> Texts();
    bool Logged(const std::string& fragment);
    int CountLogged(const std::string& fragment);
    // Lines whose whole text is this.
    int CountLines(const std::string& text);
    // Signs the program folder's files anew (after a test put files there).
    void SignProgramFolder();

    plat::ScopedFakeClock clock;
    TempDir root;
    FakeProcessTable processes;
    RecordingSpawner spawner;
    std::unique_ptr<plat::FileRegistry> registry;
    RecordedNotices notices;
    FakeThreadFactory threads;
    XControllerHost host;    // what Create passes; a test may change it first
    XStepScript stepScript;  // the script of the controller's steps (none: every state steps itself)

private:
    std::unique_ptr<LogCapture> FLog;
    std::unique_ptr<ZMainController> FController;
};

// A full record as a thread would hand it over.
ZVuqApiBuf MakeApiRecord(const std::string& functionCode, const std::string& reference);
// The control record a tray or gateway record carries: sealed ("01") records opened with the session key,
// the others read plain.
ZVuqControlBuf ControlOfRecord(const ZVuqApiBuf& record, const std::string& sessionKey);
