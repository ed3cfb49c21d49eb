#include "service/controller/MainController.h"

#include <array>
#include <cstring>
#include <iterator>

#include "core/Format.h"
#include "core/LogManager.h"
#include "core/GlobalFlags.h"
#include "core/HiddenProcess.h"
#include "core/SecureWipe.h"
#include "core/SuiteRegistry.h"
#include "core/TextHelpers.h"
#include "core/_VuqConsole.h"
#include "core/_VuqWinSockets.h"
#include "platform/AbandonedThreads.h"
#include "platform/Clock.h"
#include "platform/FatalSignals.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/FolderHandle.h"
#include "platform/LoginSeat.h"
#include "platform/Messages.h"
#include "platform/TextCase.h"
#include "service/SettingList.h"

namespace {

const char* const kStateNames[stCount] = {
#define VUQ_STATE(number, name, group) #name,
#include "service/controller/States.def"
#undef VUQ_STATE
};

// The names above and the dispatch find a state by its number, so every number must be its position.
constexpr std::uint8_t kStateNumbers[] = {
#define VUQ_STATE(number, name, group) number,
#include "service/controller/States.def"
#undef VUQ_STATE
};
static_assert(std::size(kStateNumbers) == stCount, "the state table holds every state once");
constexpr bool NumbersArePositions()
{
    for (std::size_t i = 0; i < std::size(kStateNumbers); ++i)
        if (kStateNumbers[i] != i) return false;
    return true;
}
static_assert(NumbersArePositions(), "every state number in States.def equals its position");

}  // namespace

// ----- construction and destruction -----

ZMainController::ZMainController(const std::string& Name, std::int32_t Mode_, const std::string& FilePrefix,
                                 XControllerHost host)
    : Mode(Mode_),
      FBoxes(std::make_shared<XMainMailboxes>()),
      MainCS(FBoxes->Lock),
      TrayStatusBuf(FBoxes->TrayStatusBuf),
      TrayRxBuf(FBoxes->TrayRxBuf),
      KwbRxBuf(FBoxes->KwbRxBuf),
      InvokeBuf(FBoxes->InvokeBuf),
      InvokeExpiry(FBoxes->InvokeExpiry),
      UpdateRxBuf(FBoxes->UpdateRxBuf),
      DriverBuf(FBoxes->DriverBuf),
      AlertQueue(FBoxes->AlertQueue),
      FGateway(*FBoxes, FParams, FTransaction, FSysLog),
      KwbTxBuf(FGateway.TxBuf),
      KwbTxControl(FGateway.Tx),
      KwbRxControl(FGateway.Rx),
      FTray(*FBoxes, FTrayClient, FSysLog),
      TrayTxControl(FTray.Tx),
      TrayRxControl(FTray.Rx),
      FHost(std::move(host)),
      FName(Name),
      FFilePrefix(FilePrefix)
{
    if (FHost.InstallFatalHandlers) InstallFatalExceptionFilter();
    InitWinSocketsLock();
    SetDeadline(FErrorLogDeadline, 0);
    SetDeadline(FFlushDeadline, 10);
    SetDeadline(FHeartbeatDeadline, 300);
    FShellAtStart = false;
    plat::RegResult p2pe;
    P2PEActive = ReadP2PEEnabled(FHost.Registry, &p2pe);
    NoteRegistryResult(p2pe);
    InitializeGlobals();
    StartLog(Name, FilePrefix, false);
    UseHostLogFolder(FHost.LogFolder);
    if (FHost.Registry) {
        std::uint32_t limit = 0;
        if (FHost.Registry->ReadDword(kVuqRegistryKey, "LogFileLimit", limit).Ok()) SetLogFileLimit(limit);
    }
    if (FHost.InstallFatalHandlers) {
        if (ZLogManager* log = GlobalLog()) {
            plat::FolderHandle folder;
            std::string why;
            if (log->OpenFolder(folder, why)) {
                plat::OpenFatalSignalFile(folder, FilePrefix + "FATAL.TXT");
            } else if (FHost.Notices) {
                FHost.Notices->Show(Name, "Log folder refused, nothing is written there: " + why);
            }
        }
    }
    FSysLog = std::make_unique<ZSysLogManager>(Name, FHost.ProgramFolder + "VuqMSG.DLL",
                                               XSysLogHost{FHost.Registry, FHost.EventLogFolder, FHost.Notices,
                                                           FHost.JournalSocket, FHost.EventEcho});
    // The registry was read before the log started.
    if (!FRegistryRefusal.empty()) TellRegistryRefusal();
    State = stStartup;
    NextState = stCount;
    SetDeadline(FDeadline, 0);
    ReadProgramSettings();
}

ZMainController::~ZMainController()
{
    // The readers and the USB monitor are ended too, so that no thread calls back into what goes below.
    EndAllThreads();
    {
        std::lock_guard guard(MainCS);
        FBoxes->Closed = true;
        TrayStatusBuf.Clear();
        TrayRxBuf.Clear();
        KwbRxBuf.Clear();
        InvokeBuf.Clear();
        UpdateRxBuf.Clear();
        DriverBuf.Clear();
        AlertQueue.clear();
    }
    for (ZVuqApiBuf* r : {&KwbTxBuf, &UpdateTxBuf}) r->Clear();
    for (ZVuqControlBuf* r : {&TrayTxControl, &TrayRxControl, &KwbTxControl, &KwbRxControl, &FTransaction.ClerkBuf,
                              &FTransaction.CardBuf, &FTransaction.ManageBuf, &FTransaction.ActiveBuf})
        r->Clear();
    FTransaction.FTrack.Clear();
    FTray.TakeSessionKey({});
    FTransaction.EndInjection();
    FBuildManager.reset();
    FSysLog.reset();
    FinalizeGlobals();
    StopLog();
    DoneWinSocketsLock();
}

void ZMainController::NoteRegistryResult(const plat::RegResult& Result)
{
    if (Result.status != plat::RegStatus::Failed || !FRegistryRefusal.empty()) return;
    FRegistryRefusal = Result.error.empty() ? "no reason given" : Result.error;
    // The event-log source is made right after the log has started.
    if (FSysLog) TellRegistryRefusal();
}

void ZMainController::TellRegistryRefusal()
{
    Log(Format("Registry refused: %s - running without the stored settings", FRegistryRefusal.c_str()), llError);
    if (FHost.Notices)
        FHost.Notices->Show("Vuq by Tarvix", "Unable to use the registry: " + FRegistryRefusal +
                                                 "\r\nThe service runs without its stored settings.");
}

// ----- the step driver -----

std::string ZMainController::StateName(int n) { return n >= 0 && n < stCount ? kStateNames[n] : "Unknown"; }

void ZMainController::Log(const std::string& Text, int Level) const { WriteLog("Main", Text, Level); }

void ZMainController::SetState(const std::string& Reason, std::uint8_t New)
{
    if (New == State || New >= stCount) return;
    Log(Format("Changing State from %s to %s \"%s\"", StateName(State).c_str(), StateName(New).c_str(), Reason.c_str()),
        llDetail);
    State = New;
}

void ZMainController::SetNextState(const std::string& Reason, std::uint8_t New)
{
    if (New == NextState || New > stCount) return;
    Log(Format("Changing NextState from %s to %s \"%s\"", StateName(NextState).c_str(), StateName(New).c_str(),
               Reason.c_str()),
        llDetail);
    NextState = New;
}

void ZMainController::ProcessStates()
{
    std::deque<std::pair<plat::EventType, std::string>> events;
    {
        std::lock_guard guard(MainCS);
        events.swap(FBoxes->UpdateEvents);
    }
    for (const auto& [type, text] : events)
        if (FSysLog) FSysLog->Report(text, type);
    for (int i = 0; i < kMaxSteps; ++i)
        if (!StepState()) return;
    Log(Format("ProcessStates  =busy loop detected=  \"%s\"", CurrentStateName().c_str()), llError);
}

void ZMainController::WriteTopLine(const char* label, const std::string& summary, std::string& last)
{
    std::string line = std::string(label) + summary;
    if (line == last) return;
    Log(line, llSensitive);
    last = std::move(line);
}

bool ZMainController::StepState()
{
    if (DeadlinePassed(FFlushDeadline)) {
        FlushLog();
        SetDeadline(FFlushDeadline, 10);
    }
    const struct {
        const ZVuqControlBuf& record;
        const char* label;
        std::string& last;
    } tops[] = {
        {FTransaction.CardBuf, "Top   CardBuf ", FTopCard},
        {FTransaction.ClerkBuf, "Top  ClerkBuf ", FTopClerk},
        {DriverBuf, "Top DriverBuf ", FTopDriver},
        {FTransaction.ManageBuf, "Top  ManageBuf ", FTopManage},
        {FTransaction.ActiveBuf, "Top ActiveBuf ", FTopActive},
    };
    for (const auto& top : tops) {
        std::string summary;
        {
            std::lock_guard guard(MainCS);  // DriverBuf is a mailbox
            if (top.record.FunctionCode == 0) continue;
            summary = top.record.Summary();
        }
        WriteTopLine(top.label, summary, top.last);
    }
    // The track is card data: its line carries only the length.
    if (!FTransaction.FTrack.GetTrack().empty())
        WriteTopLine("Top  RawTrack ",
                     Format("%d bytes (not shown)", static_cast<int>(FTransaction.FTrack.GetTrack().size())),
                     FTopTrack);

    const bool result = Step();

    if (DeadlinePassed(FHeartbeatDeadline)) {
        SendHeartbeat();
        SetDeadline(FHeartbeatDeadline, 300);
    }
    return result;
}

bool ZMainController::Step()
{
    if (FHost.TestStepScript)
        if (const std::optional<bool> answer = FHost.TestStepScript(*this)) return *answer;
    return RunState(State);
}

bool ZMainController::RunState(std::uint8_t state)
{
    switch (state) {
#define VUQ_STATE(number, name, group) \
    case number:                       \
        return Step##name();
#include "service/controller/States.def"
#undef VUQ_STATE
    }
    return false;
}

// ----- threads -----

ZServiceThreadPtr ZMainController::StartOne(ZServiceThreadPtr thread, const char* failedText, const char* name,
                                            bool* started)
{
    if (started) *started = false;
    if (!thread) {
        Log(Format("%s thread not available", name), llDetail);
        return nullptr;
    }
    thread->Resume();
    if (!thread->WaitForStartup()) {
        Log(failedText, llError);
    } else if (started) {
        *started = true;
    }
    return thread;
}

ZThreadFactory& ZMainController::Factory() { return FHost.Threads ? *FHost.Threads : FFallbackFactory; }

ZApiCallback ZMainController::MailboxCallback(void (XMainMailboxes::*receive)(const ZVuqApiBuf&))
{
    std::shared_ptr<XMainMailboxes> boxes = FBoxes;
    return [boxes, receive](const ZVuqApiBuf& r) { ((*boxes).*receive)(r); };
}

void ZMainController::StartThreads()
{
    ZThreadFactory& f = Factory();
    std::shared_ptr<XMainMailboxes> boxes = FBoxes;
    auto api = [this](void (XMainMailboxes::*receive)(const ZVuqApiBuf&)) { return MailboxCallback(receive); };
    ZControlCallback swipe = [boxes](const ZVuqControlBuf& r) { boxes->ReceiveSwipe(r); };

    FKwbClient = StartOne(f.CreateClient(api(&XMainMailboxes::ReceiveKwbReply)), "KwbClient Failed Startup", "Client");
    FTrayClient = StartOne(f.CreateTClient(api(&XMainMailboxes::ReceiveTrayStatus),
                                           api(&XMainMailboxes::ReceiveTrayMessage),
                                           XTrayPeer{FTrayProgram, FTrayAccounts, plat::SeatFile(FHost.MachineRoot)}),
                           "TrayClientEx Failed Startup", "TClient");
    FInvokeServer = StartOne(f.CreateIServer(api(&XMainMailboxes::ReceiveInvokeRequest),
                                             XInvokePeers{FTrayAccounts, FInvokeAccounts,
                                                          plat::SeatFile(FHost.MachineRoot)}),
                             "InvokeServer Failed Startup", "IServer");
    FUpdate = StartOne(f.CreateUpdate(api(&XMainMailboxes::ReceiveUpdateResult)), "UpdateClient Failed Startup",
                       "Update");
    FKeyboard = StartOne(f.CreateKeyboard(swipe), "KeyboardDriver Failed Startup", "Keyboard");
    FSerial = StartOne(f.CreateSerial(swipe), "SerialDriver Failed Startup", "Serial");
    FFujHid = StartOne(f.CreateFUJHID(swipe), "FUJHID Failed Startup", "FUJHID");
    FDeviceMonitor = StartOne(f.CreateDevice(api(&XMainMailboxes::ReceiveAlert)), "DeviceMonitor Failed Startup",
                              "Device");
}

void ZMainController::KillThread(ZServiceThreadPtr& thread)
{
    if (!thread || thread->GetState() == XThreadState::Halted) return;
    if (!thread->Started()) {  // nothing runs on it: nothing to wait for
        thread.reset();
        return;
    }
    if (StopThread(*thread) == XStopResult::Halted) thread.reset();
}

void ZMainController::StopThreads()
{
    KillThread(FKwbClient);
    KillThread(FTrayClient);
    KillThread(FInvokeServer);
    KillThread(FUpdate);
    KillThread(FBroadcast);
    // The readers are only flagged (no event, no wait); they notice at their next step.
    for (ZServiceThreadPtr* reader : {&FSerial, &FKeyboard, &FFujHid})
        if (*reader) (*reader)->plat::Thread::Terminate();
}

void ZMainController::EndAllThreads()
{
    StopThreads();
    KillThread(FSerial);
    KillThread(FKeyboard);
    KillThread(FFujHid);
    KillThread(FDeviceMonitor);
    AbandonUnfinishedThreads();
}

void ZMainController::AbandonUnfinishedThreads()
{
    for (ZServiceThreadPtr* t : {&FKwbClient, &FTrayClient, &FInvokeServer, &FUpdate, &FKeyboard, &FSerial, &FFujHid,
                                 &FDeviceMonitor, &FBroadcast})
        SetAside(*t);
}

void ZMainController::SetAside(ZServiceThreadPtr& thread)
{
    if (!thread) return;
    if (!thread->Started() || thread->Ended()) {
        thread.reset();
        return;
    }
    // Still running (it would not end, or it halted without ending yet): kept, never freed.
    Log(Format("%s left running", thread->GetName().c_str()), llError);
    thread->Terminate();
    plat::KeepAbandonedThread(std::move(thread));
}

// ----- outbound records and replies -----

std::string ZMainController::NextRequestorReference()
{
    FRequestCounter = FRequestCounter >= kRequestCounterLimit ? 1 : FRequestCounter + 1;
    return Format("Vuq-%8.8d", FRequestCounter);
}

void ZMainController::DumpControl(const ZVuqControlBuf& record, const char* tag)
{
    record.Dump(tag, [this](const std::string& t, int l) { Log(t, l); });
}

void ZMainController::SendKwbRequest(ZServiceThread* thread, const char* functionCode, const std::string& reference,
                                     std::uint16_t timeoutSeconds, std::uint8_t waitState, bool broadcast)
{
    FGateway.Prepare(functionCode, reference, broadcast);
    HandKwbRequest(thread, timeoutSeconds, waitState, broadcast);
}

void ZMainController::HandKwbRequest(ZServiceThread* thread, std::uint16_t timeoutSeconds, std::uint8_t waitState,
                                     bool broadcast, const char* reason)
{
    FGateway.Hand(thread, broadcast);
    SetDeadline(FDeadline, timeoutSeconds);
    SetState(reason, waitState);
}

void ZMainController::GatewayTimeoutPath(const std::string& Text, const std::string& NextReason,
                                         const std::string& StateReason)
{
    FGateway.NoteTimeout(Text, Text, false);
    SetNextState(NextReason, stNotAvailable);
    SetState(StateReason, stSendTrayMessage);
}

void ZMainController::GatewayErrorPath(const ZVuqApiBuf& reply, const char* CantConnectReason,
                                       const char* NotAvailableReason, const char* Reason)
{
    FGateway.NoteError(reply);
    if (ZGatewayLink::CouldNotConnect(reply)) {
        SetNextState(CantConnectReason, stCantConnect);
    } else {
        SetNextState(NotAvailableReason, stNotAvailable);
    }
    SetState(Reason, stSendTrayMessage);
}

void ZMainController::SendHeartbeat()
{
    if (FTray.HeartbeatDue()) FTray.Heartbeat(NextRequestorReference());
}

bool ZMainController::RequireTrayLink(bool TellEventLog)
{
    if (FTray.RequireLink(TellEventLog)) return true;
    SetState("NotHandled", stNotReady);
    return false;
}

void ZMainController::SendToTray(const std::string& Tag, bool Sealed, const std::string& Reference, bool LongTrace,
                                 std::uint8_t WaitState, std::uint16_t Seconds)
{
    FTray.Hand(Tag, Sealed, Reference, LongTrace);
    SetDeadline(FDeadline, Seconds);
    SetState("Sent", WaitState);
}

bool ZMainController::WaitForTray(const std::string& Reference, bool Sealed, const std::string& Tag,
                                  std::int32_t Expected, const std::string& From, std::uint8_t TimeoutState,
                                  bool& Answered, ZVuqApiBuf* Answer)
{
    Answered = false;
    const std::string state = CurrentStateName();
    switch (FTray.Await(Reference, Sealed, Tag, Expected, From, FDeadline, Answer)) {
    case ZTrayLink::XAnswer::None: return false;
    case ZTrayLink::XAnswer::TimedOut:
        Log("not ready", llError);
        SetState(state, TimeoutState);
        return true;
    case ZTrayLink::XAnswer::Unexpected: SetState(state, stNotReady); return true;
    case ZTrayLink::XAnswer::Expected: break;
    }
    Answered = true;
    return true;
}

// ----- utilities -----

std::vector<plat::ProcessEntry> ZMainController::Snapshot()
{
    return FHost.Processes ? FHost.Processes->Snapshot() : std::vector<plat::ProcessEntry>{};
}

const plat::ProcessEntry* ZMainController::FindRunning(const std::vector<plat::ProcessEntry>& snapshot,
                                                       const std::string& ExeName, bool LogIt)
{
    const plat::ProcessEntry* p = plat::FindProgram(snapshot, ExeName);
    if (!LogIt) return p;
    if (p) {
        Log(Format("Process found %s %d", p->name.c_str(), p->pid), llDetail);
    } else {
        Log(Format("Process not found %s", plat::LowerAscii(ExeName).c_str()), llDetail);
    }
    return p;
}

bool ZMainController::AnyRunning(const std::vector<std::string>& names, std::string& lastAnswer, bool LogIt)
{
    // One snapshot for all the names. The lines are written only when the answer differs from the last one
    // logged, so a machine waiting for a program does not log them every tick.
    const std::vector<plat::ProcessEntry> snapshot = Snapshot();
    std::string answer = "none";
    for (const std::string& name : names) {
        if (plat::FindProgram(snapshot, name)) {
            answer = name;
            break;
        }
    }
    if (LogIt && answer != lastAnswer) {
        lastAnswer = answer;
        for (const std::string& name : names)
            if (FindRunning(snapshot, name, true)) break;
    }
    return answer != "none";
}

bool ZMainController::ShellRunning(bool LogIt) { return AnyRunning(FShellPrograms, FLastShellAnswer, LogIt); }

bool ZMainController::TrayRunning(bool LogIt)
{
    // The tray is known by the file name of its installed program.
    const std::size_t slash = FTrayProgram.rfind('/');
    return AnyRunning({slash == std::string::npos ? FTrayProgram : FTrayProgram.substr(slash + 1)}, FLastTrayAnswer,
                      LogIt);
}

std::vector<std::string> ZMainController::DefaultShellPrograms()
{
    return {"explorer.exe", "menu21.exe", "store21.exe", "orpos_shell.exe", "Xorg", "Xwayland"};
}

void ZMainController::ReadProgramSettings()
{
    std::string shells, tray, trayAccounts, invokeAccounts;
    if (FHost.Registry) {
        NoteRegistryResult(FHost.Registry->ReadString(kVuqRegistryKey, "ShellPrograms", shells));
        NoteRegistryResult(FHost.Registry->ReadString(kVuqRegistryKey, "TrayProgram", tray));
        NoteRegistryResult(FHost.Registry->ReadString(kVuqRegistryKey, "TrayAccounts", trayAccounts));
        NoteRegistryResult(FHost.Registry->ReadString(kVuqRegistryKey, "InvokeAccounts", invokeAccounts));
    }
    FShellPrograms = SettingParts(shells);
    if (FShellPrograms.empty()) FShellPrograms = DefaultShellPrograms();
    FTrayProgram = tray.empty() ? FHost.ProgramFolder + "vuqtray" : tray;
    FTrayAccounts = SettingAccounts("TrayAccounts", trayAccounts);
    FInvokeAccounts = SettingAccounts("InvokeAccounts", invokeAccounts);
}

std::vector<std::uint32_t> ZMainController::SettingAccounts(const std::string& Name, const std::string& Text)
{
    return AccountsSetting(Text, [&](const std::string& part) {
        Log(Format("%s: \"%s\" is no user id and is left out", Name.c_str(), part.c_str()), llError);
    });
}

bool ZMainController::PumpOneMessage() { return plat::PeekAndDispatch(); }

bool ZMainController::PumpMessagesFor(std::uint16_t Ms)
{
    TDeadline deadline;
    SetDeadlineMs(deadline, Ms);
    for (;;) {
        const bool pumped = PumpOneMessage();
        if (Ms == 0) return pumped;
        FWaitEvent.Wait(50);
        if (DeadlinePassed(deadline)) return true;
    }
}

bool ZMainController::StartHiddenProcess(const std::string& Program, const std::string& Arguments)
{
    const auto trusted = [&](const std::string& commandLine) {
        if (!FHost.TrustedOwner) return true;
        // A privileged start runs only what nobody else could have put in place.
        std::vector<std::string> paths;
        const std::size_t slash = Program.rfind('/');
        paths.push_back(slash == std::string::npos ? std::string(".") : Program.substr(0, slash ? slash : 1));
        paths.push_back(Program);
        if (Arguments.rfind("-file=", 0) == 0) paths.push_back(Arguments.substr(6));
        for (const std::string& path : paths) {
            std::string error;
            if (!plat::TrustedPath(path, *FHost.TrustedOwner, error)) {
                Log(Format("Refused to start \"%s\": %s", commandLine.c_str(), error.c_str()), llError);
                return false;
            }
        }
        return true;
    };
    return ::StartHiddenProcess(
        FHost.Spawner, Program, Arguments, [this](const std::string& t, int l) { Log(t, l); }, trusted);
}

void ZMainController::AddAlert(std::int32_t Code, const std::string& Category, const std::string& Text)
{
    ZVuqApiBuf alert;
    alert.FillAlert(Code, Category, Text);
    std::lock_guard guard(MainCS);
    AlertQueue.push_back(alert.SaveToText());
}

void ZMainController::ResetOnException(const std::string& Message)
{
    SetState(Format("ResetOnException:  %s", Message.c_str()), stWaitExplorer);
}

void ZMainController::InstallFatalExceptionFilter()
{
    // The handler cannot format a log line: its line carries the component name but no time or thread.
    plat::InstallFatalSignalReport("Fatal     \tWin32 Fatal Exception\r\n");
}
