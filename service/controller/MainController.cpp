#include "service/controller/MainController.h"

#include <array>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <iterator>

#include "core/Format.h"
#include "core/LogManager.h"
#include "core/GlobalFlags.h"
#include "core/HiddenProcess.h"
#include "core/SecureWipe.h"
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

// ----- mailboxes -----

void XMainMailboxes::ReceiveKwbReply(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (!Closed) CopyRecordByText(KwbRxBuf, record);
}

void XMainMailboxes::ReceiveBroadcastReply(const ZVuqApiBuf& record) { ReceiveKwbReply(record); }

void XMainMailboxes::ReceiveTrayMessage(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (Closed) return;
    WriteLog("Main", record.LongTrace("RxTrayClient"), llError);
    CopyRecordByText(TrayRxBuf, record);
}

void XMainMailboxes::ReceiveTrayStatus(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (Closed) return;
    WriteLog("Main", record.LongTrace("RxTrayStatus"), llError);
    CopyRecordByText(TrayStatusBuf, record);
}

void XMainMailboxes::ReceiveInvokeRequest(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (Closed) return;
    try {
        WriteLog("Main", Format("ReceiveInvokeRequest %s", record.LongTrace("Invoke").c_str()), llDetail);
        CopyRecordByText(InvokeBuf, record);
        SetDeadline(InvokeExpiry, kInvokeMaxAgeSeconds);
    } catch (const std::exception& e) {
        WriteLog("Main", Format("Exception %s occurred", e.what()), llError);
    }
}

void XMainMailboxes::ReceiveUpdateResult(const ZVuqApiBuf& record)
{
    // A refused update comes as an alert, which waits with the others for the gateway; the event log is told
    // at once.
    if (record.FunctionCode == "C5") {
        {
            std::lock_guard guard(Lock);
            if (!Closed) UpdateEvents.emplace_back(plat::EventType::Error, record.AlertText());
        }
        return ReceiveAlert(record);
    }
    int files = 0;
    ForEachLine(record.ControlText(), [&](std::string_view line) { files += line.empty() ? 0 : 1; });
    std::lock_guard guard(Lock);
    if (Closed) return;
    CopyRecordByText(UpdateRxBuf, record);
    UpdateEvents.emplace_back(plat::EventType::Information,
                              Format("An update of %d file%s was received: it is handed to VuqRestart once the tray "
                                     "is closed",
                                     files, files == 1 ? "" : "s"));
}

void XMainMailboxes::ReceiveSwipe(const ZVuqControlBuf& record)
{
    std::lock_guard guard(Lock);
    if (!Closed) CopyRecordByText(DriverBuf, record);
}

void XMainMailboxes::ReceiveAlert(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (!Closed) AlertQueue.push_back(record.SaveToText());
}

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
    P2PEActive = ReadP2PERegistry();
    InitializeGlobals();
    StartLog(Name, FilePrefix, false);
    if (!FHost.LogFolder.empty()) {
        // A log in a folder the host chose (a test's): its day files are kept.
        SetLogRoot(FHost.LogFolder);
        ConfigureLog(true, FHost.LogFolder, llDebug, 3650, "");
    }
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
    for (ZVuqApiBuf* r : {&TrayTxBuf, &KwbTxBuf, &UpdateTxBuf}) r->Clear();
    for (ZVuqControlBuf* r :
         {&TrayTxControl, &TrayRxControl, &KwbTxControl, &KwbRxControl, &ClerkBuf, &CardBuf, &ManageBuf, &ActiveBuf})
        r->Clear();
    FTrack.Clear();
    SecureWipe(FSessionKey);
    SecureWipe(InjectData);
    FBuildManager.reset();
    FSysLog.reset();
    FinalizeGlobals();
    StopLog();
    DoneWinSocketsLock();
}

bool ZMainController::ReadP2PERegistry()
{
    if (!FHost.Registry) return false;
    std::string value;
    const plat::RegResult result = FHost.Registry->ReadString(kVuqRegistryKey, "P2PEEnabled", value);
    NoteRegistryResult(result);
    return result.Ok() && value == "Y";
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
        {CardBuf, "Top   CardBuf ", FTopCard},     {ClerkBuf, "Top  ClerkBuf ", FTopClerk},
        {DriverBuf, "Top DriverBuf ", FTopDriver}, {ManageBuf, "Top  ManageBuf ", FTopManage},
        {ActiveBuf, "Top ActiveBuf ", FTopActive},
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
    if (!FTrack.GetTrack().empty())
        WriteTopLine("Top  RawTrack ", Format("%d bytes (not shown)", static_cast<int>(FTrack.GetTrack().size())),
                     FTopTrack);

    const bool result = Step();

    if (DeadlinePassed(FHeartbeatDeadline)) {
        SendHeartbeat();
        SetDeadline(FHeartbeatDeadline, 300);
    }
    return result;
}

bool ZMainController::Step() { return RunState(State); }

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
    thread->Terminate();
    Log(Format("%s Killed", thread->GetName().c_str()), llDetail);
    TDeadline deadline;
    SetDeadline(deadline, 20);
    for (;;) {
        if (DeadlinePassed(deadline)) {
            Log("Timeout - Thread wouldn't terminate", llError);
            return;
        }
        plat::Event* ended[] = {&thread->EndedEvent()};
        const int r = plat::MsgWait(ended, 30000);
        if (r == 0) {
            Log(Format("%s Halted", thread->GetName().c_str()), llDetail);
            thread.reset();
            return;
        }
        if (r == 1) {
            DispatchAllMessages();
            continue;
        }
        if (r == plat::kWaitTimeout) {
            Log("Timeout", llDetail);
        } else {
            Log(Format("Wait Failed (%d)", errno), llError);
        }
        return;
    }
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

bool ZMainController::TakeAnswer(ZVuqApiBuf& mailbox, const std::string& reference, ZVuqApiBuf* copy)
{
    std::lock_guard guard(MainCS);
    if (mailbox.ApiSignature != "$") return false;
    if (mailbox.RequestorReference == reference) {
        if (copy) *copy = mailbox;
        return true;
    }
    Log(Format("Dropped a stale reply %s (waiting for %s)", mailbox.RequestorReference.c_str(), reference.c_str()),
        llInfo);
    mailbox.Clear();
    return false;
}

bool ZMainController::TakeKwbAnswer(ZVuqApiBuf& reply)
{
    std::lock_guard guard(MainCS);
    if (KwbRxBuf.ApiSignature != "$") return false;
    if (KwbRxBuf.RequestorReference != FKwbReference)
        Log(Format("Reply reference %s differs from %s", KwbRxBuf.RequestorReference.c_str(), FKwbReference.c_str()),
            llInfo);
    reply = KwbRxBuf;
    return true;
}

void ZMainController::DumpControl(const ZVuqControlBuf& record, const char* tag)
{
    record.Dump(tag, [this](const std::string& t, int l) { Log(t, l); });
}

void ZMainController::SendKwbRequest(ZServiceThread* thread, const char* functionCode, const std::string& reference,
                                     std::uint16_t timeoutSeconds, std::uint8_t waitState, bool broadcast,
                                     const ZVuqApiBuf* base)
{
    PrepareKwbRequest(functionCode, reference, broadcast, base);
    HandKwbRequest(thread, timeoutSeconds, waitState, broadcast);
}

void ZMainController::PrepareKwbRequest(const char* functionCode, const std::string& reference, bool broadcast,
                                        const ZVuqApiBuf* base)
{
    Log("TxKwb " + KwbTxControl.Summary(), llInfo);
    DumpControl(KwbTxControl, broadcast ? "Vuq/BroadcastTx" : "Vuq/Transmit");
    FKwbReference = reference;
    if (base) {
        CopyRecordByText(KwbTxBuf, *base);
        KwbTxBuf.FunctionCode = functionCode;
        KwbTxBuf.RequestorReference = FKwbReference;
        KwbTxBuf.SetSenderId(kSenderId);
        KwbTxBuf.SetControlText(URLEncode(KwbTxControl.SaveToText()));
    } else {
        KwbTxBuf = ZVuqApiBuf::New(functionCode, FKwbReference, URLEncode(KwbTxControl.SaveToText()), kSenderId);
    }
}

void ZMainController::HandKwbRequest(ZServiceThread* thread, std::uint16_t timeoutSeconds, std::uint8_t waitState,
                                     bool broadcast, const char* reason)
{
    {
        std::lock_guard guard(MainCS);
        KwbRxBuf.Clear();
    }
    // A build without the thread: the request goes nowhere and the wait runs out.
    if (thread) thread->QueueRequest(KwbTxBuf);
    Log(broadcast ? KwbTxBuf.ShortTrace("Tx") : KwbTxBuf.LongTrace("Tx"), llInfo);
    SetDeadline(FDeadline, timeoutSeconds);
    SetState(reason, waitState);
}

void ZMainController::ListsToTrayControl(std::int32_t type)
{
    TrayTxControl = ZVuqControlBuf::New(type);
    TrayTxControl.SetButtons(ListText(FButtons));
    TrayTxControl.SetFields(ListText(FFields));
    TrayTxControl.SetMessages(ListText(FMessages));
    TrayTxControl.SetControls(ListText(FControls));
    TrayTxControl.SetResponses(ListText(FResponses));
    TrayTxControl.SetActivities(ListText(FActivities));
}

bool ZMainController::DecodeAnswer(const ZVuqApiBuf& reply, ZVuqControlBuf& record, bool sealed, const char* summaryTag,
                                   const char* dumpTag)
{
    std::string text;
    bool opened = true;
    if (sealed) {
        opened = ZTrayEnvelope::Open(reply.ControlText(), FSessionKey, text);
    } else {
        text = ZTrayEnvelope::OpenPlain(reply.ControlText());
    }
    record.LoadFromText(text);
    SecureWipe(text);
    Log(summaryTag + record.Summary(), llInfo);
    DumpControl(record, dumpTag);
    return opened;
}

void ZMainController::GatewayTimeoutPath(const std::string& Text, const std::string& NextReason,
                                         const std::string& StateReason)
{
    Log(Text, llError);
    AddMessage("Timeout");
    AddMessage(Text);
    SetNextState(NextReason, stNotAvailable);
    SetState(StateReason, stSendTrayMessage);
}

void ZMainController::SendHeartbeat()
{
    if (!FTrayClient) return;
    // A record handed over in this step may still wait in the one-record outbox: the heartbeat would replace
    // it. That record's send is the link's next sign of life; the check comes back in 300 s.
    if (FTrayClient->RecordWaiting()) return;
    const std::int64_t silentNs = plat::CurrentClock().SteadyNs() - FTrayClient->LastSendTime();
    if (silentNs / 1000000000LL < 300) {
        SetDeadline(FHeartbeatDeadline, 300);
        return;
    }
    TrayTxControl = ZVuqControlBuf::New(cmtHeartbeatFromService);
    TrayTxControl.SetTrayAddress("127.0.0.1");
    // After a search that failed on all four ports the index stands past the last one: port 0 then.
    TrayTxControl.SetTrayPort(CurrentTrayPort());
    // The tray answers no heartbeat: its mailbox is left as it is.
    HandToTray("TxTrayClient ", false, NextRequestorReference(), true, false);
}

void ZMainController::HandToTray(const std::string& Tag, bool Sealed, const std::string& Reference, bool LongTrace,
                                 bool EmptyAnswers)
{
    Log(Tag + TrayTxControl.Summary(), llInfo);
    DumpControl(TrayTxControl, "Vuq/Transmit");
    const std::string text = TrayTxControl.SaveToText();
    TrayTxBuf = ZVuqApiBuf::New(Sealed ? "01" : "00", Reference,
                                Sealed ? FEnvelope.Seal(text, FSessionKey) : ZTrayEnvelope::SealPlain(text), kSenderId);
    if (EmptyAnswers) {
        std::lock_guard guard(MainCS);
        TrayRxBuf.Clear();
    }
    if (FTrayClient) FTrayClient->QueueRequest(TrayTxBuf);
    Log(LongTrace ? TrayTxBuf.LongTrace("Tx") : TrayTxBuf.ShortTrace("Tx"), llInfo);
}

bool ZMainController::TakeTrayAnswer(const std::string& Reference, bool Sealed, const std::string& Tag,
                                     ZVuqApiBuf* Answer)
{
    ZVuqApiBuf answer;
    if (!TakeAnswer(TrayRxBuf, Reference, &answer)) return false;
    Log(answer.ShortTrace("Rx"), llInfo);
    // A sealed answer too short to be opened reads as an empty record.
    DecodeAnswer(answer, TrayRxControl, Sealed, Tag.c_str());
    if (Answer) *Answer = answer;
    return true;
}

bool ZMainController::TrayConnected() const { return FTrayClient && FTrayClient->IsConnected(); }

bool ZMainController::RequireTrayLink()
{
    if (TrayConnected()) return true;
    Log("not ready", llError);
    SetState("NotHandled", stNotReady);
    return false;
}

void ZMainController::SendToTray(const std::string& Tag, bool Sealed, const std::string& Reference, bool LongTrace,
                                 std::uint8_t WaitState, std::uint16_t Seconds)
{
    HandToTray(Tag, Sealed, Reference, LongTrace);
    SetDeadline(FDeadline, Seconds);
    SetState("Sent", WaitState);
}

bool ZMainController::WaitForTray(const std::string& Reference, bool Sealed, const std::string& Tag,
                                  std::int32_t Expected, const std::string& From, std::uint8_t TimeoutState,
                                  bool& Answered, ZVuqApiBuf* Answer)
{
    Answered = false;
    const std::string state = CurrentStateName();
    if (!TakeTrayAnswer(Reference, Sealed, Tag, Answer)) {
        if (!DeadlinePassed(FDeadline)) return false;
        Log("not ready", llError);
        SetState(state, TimeoutState);
        return true;
    }
    if (TrayRxControl.FunctionCode != Expected) {
        const std::string text = Format("unexpected response(%s) from the %s",
                                        ControlTypeName(TrayRxControl.FunctionCode).c_str(), From.c_str());
        if (FSysLog) FSysLog->ReportError(text);
        Log(text, llError);
        SetState(state, stNotReady);
        return true;
    }
    Answered = true;
    return true;
}

void ZMainController::EmptyTrayStatus()
{
    std::lock_guard guard(MainCS);
    TrayStatusBuf.Clear();
}

// ----- utilities -----

bool ZMainController::ProcessRunning(bool LogIt, const std::string& ExeName)
{
    return FindRunning(Snapshot(), ExeName, LogIt) != nullptr;
}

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
        std::string wanted = ExeName;
        for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Log(Format("Process not found %s", wanted.c_str()), llDetail);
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

void ZMainController::AddHistory(const std::string& Text)
{
    const plat::LocalTime t = plat::ToLocalTime(plat::CurrentClock().WallNs());
    FActivities.push_back(Format("%2.2d:%2.2d:%2.2d ", t.hour, t.minute, t.second) + Text);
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

void ZMainController::OpenFatalExceptionFile(const std::string& path) { plat::OpenFatalSignalFile(path); }
