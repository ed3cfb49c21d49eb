// The heart of the service: the worker threads, the mailboxes their callbacks fill (MainMailboxes.h), the
// records exchanged with the gateway and the tray (through their links, GatewayLink.h and TrayLink.h), the
// invoke library, the update thread and the readers, and the 76-state machine that the service frame steps
// on every tick of its timer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/BigInt.h"
#include "core/Blowfish.h"
#include "core/BuildManager.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "core/_VuqTrackHandler.h"
#include "platform/Event.h"
#include "platform/OperatorNotices.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"
#include "platform/Registry.h"
#include "service/ServiceSettings.h"
#include "service/controller/GatewayParameters.h"
#include "service/controller/GatewayLink.h"
#include "service/controller/MainMailboxes.h"
#include "service/controller/LineList.h"
#include "service/controller/LocalNetwork.h"
#include "service/controller/Transaction.h"
#include "service/controller/TrayLink.h"
#include "service/SysLogManager.h"
#include "service/ThreadFactory.h"

// The state numbers, from the one table of states.
enum XMainState : std::uint8_t {
#define VUQ_STATE(number, name, group) st##name = number,
#include "service/controller/States.def"
#undef VUQ_STATE
    stCount = 76,  // also "no next state"
};

// The machine facilities the controller works with; the owner keeps them alive as long as the controller.
class ZMainController;

struct XControllerHost {
    ZThreadFactory* Threads = nullptr;        // none: no thread is ever started
    plat::ProcessTable* Processes = nullptr;  // none: no process is ever found
    plat::ProcessSpawner* Spawner = nullptr;  // none: no program is ever started
    plat::Registry* Registry = nullptr;       // the machine registry (also where the event source is described)
    plat::OperatorNotices* Notices = nullptr;
    std::string EventLogFolder;
    std::string JournalSocket;  // where the journal takes the events; empty: the event-log file only
    std::function<void(const std::string&)> EventEcho;  // where each event is also shown; none: nowhere
    std::string MachineRoot;                            // where machine files such as the seat's are read ("": "/")
    std::string ProgramFolder;                          // the running program's folder, ending in '/'
    std::string LogFolder;             // not empty: the log root and folder (otherwise the log's default)
    bool InstallFatalHandlers = true;  // the process-wide handlers of fatal signals and exceptions
    // When set, StartHiddenProcess starts a program only when its folder and the command file named by a
    // "-file=" argument belong to this account and nobody else may change them (set when running as root).
    std::optional<uid_t> TrustedOwner;
    // The manifest key as decimal texts; empty: the key the build was given (tests sign with their own).
    std::string ManifestExponent, ManifestModulus;
    // The release key (hexadecimal) a folder's Release.sig must verify under; empty: the build's.
    std::string ReleaseKey;
    // Tests only: asked at each step; an answer replaces the step of the current state (none, or no
    // answer: the state steps itself).
    std::function<std::optional<bool>(ZMainController&)> TestStepScript;
};

class ZControllerProbe;

// The controller keeps the state table and one Step<Name> per state (States.def; the steps in one
// States<group>.cpp per group), which decide the next state; what each exchange does is its collaborators':
// the gateway link FGateway (GatewayLink.h), the tray link FTray (TrayLink.h), the transaction FTransaction
// (Transaction.h), the local network FNetwork (LocalNetwork.h) and the parameters FParams
// (GatewayParameters.h). Its state is private; tests reach it only through ZControllerProbe.
class ZMainController {
    friend class ZControllerProbe;

public:
    ZMainController(const std::string& Name, std::int32_t Mode, const std::string& FilePrefix, XControllerHost host);
    virtual ~ZMainController();
    ZMainController(const ZMainController&) = delete;
    ZMainController& operator=(const ZMainController&) = delete;

    // The step driver.
    void ProcessStates();
    bool StepState();
    void SetState(const std::string& Reason, std::uint8_t New);
    void SetNextState(const std::string& Reason, std::uint8_t New);
    static std::string StateName(int n);
    std::string CurrentStateName() const { return StateName(State); }
    // The final Error state: only the service's stop leaves it.
    bool InFinalError() const { return State == stError; }
    // The event-log source, for the service frame's start and stop events.
    ZSysLogManager* SysLog() { return FSysLog.get(); }
    void Log(const std::string& Text, int Level) const;

    // Threads.
    void StartThreads();
    void KillThread(ZServiceThreadPtr& thread);
    void StopThreads();

    // Utilities.
    // Whether one of the shell programs (FShellPrograms) runs / the tray program runs. Their "Process
    // found/not found" lines are written only when the answer differs from the last one logged.
    bool ShellRunning(bool LogIt);
    bool TrayRunning(bool LogIt);
    bool PumpMessagesFor(std::uint16_t Ms);
    // Whether the program was started.
    bool StartHiddenProcess(const std::string& Program, const std::string& Arguments);
    void AddAlert(std::int32_t Code, const std::string& Category, const std::string& Text);
    void ResetOnException(const std::string& Message);

    // A registry the service cannot use (unreadable, malformed, or open to change by others) leaves it
    // without its stored settings: the first such result is written at level 0 with its reason and told to
    // the operator (during construction, once the log has started). Every other result passes unnoticed.
    void NoteRegistryResult(const plat::RegResult& Result);

    // The next "Vuq-%8.8d" requestor reference (1 to 999,999, then 1 again).
    std::string NextRequestorReference();

    // An exchange with the gateway, or a discovery (broadcast), as the states start it: KwbTxControl prepared
    // with the function code and the reference (ZGatewayLink::Prepare) and handed to the thread
    // (HandKwbRequest).
    void SendKwbRequest(ZServiceThread* thread, const char* functionCode, const std::string& reference,
                        std::uint16_t timeoutSeconds, std::uint8_t waitState, bool broadcast = false);

    // ----- clerk management and the active menu (StatesManage.cpp) -----
    // The CLERK COMMAND record of the type in KwbTxControl: the gateway and this terminal, and in section
    // 009 the clerk's number, PIN hash and whether a PIN is asked.
    void BuildClerkCommand(std::int32_t type, const ZVuqControlBuf& clerk);

    // ----- configuration: the registry values and the gateway parameters -----
    // Empties the gateway address and port and reads them from the registry; with both present, also the
    // other stored values of the table (XGatewayParameters::ReadStored). 1 when both are present, else 0.
    int ReadRegistry();
    // Writes the table's stored values in its order, creating the key when missing; stops at the first
    // value that cannot be written.
    void WriteRegistry();
    // Applies line n (from 1) of a parameter reply through the table (GatewayParameters.h); a port
    // definition goes to OfferPort.
    void ApplyParameter(int n, const std::string& Line);

    // ----- the transaction's prompts: card classes and the prompt exchanges with the tray -----
    // The class of a number (service/CardIdentification.h) with the controller's state: a type-1 encrypting
    // reader's block is classified by the account number of its clear part (assigned to FTrack); a block of a
    // card keyed on the reader sets FKeyedBlock.
    // ClearTrack: the number was parsed from a clear track, which is classified as such in every mode.
    std::uint8_t IdentifyCard(const std::string& Number, bool ClearTrack = false);

    // The process-wide handlers (installed by the constructor when the host asks for them). The fatal-signal
    // handler writes its line to standard error and, once the log is started, to a file beside the log.
    static void InstallFatalExceptionFilter();

    static constexpr std::int32_t kRequestCounterLimit = 999999;
    static constexpr int kMaxSteps = 1001;
    static constexpr const char* kSenderId = ZTrayLink::kSenderId;
    // The error code of a gateway request the gateway client could not deliver.
    static constexpr std::int32_t kCantConnectCode = ZGatewayLink::kCantConnectCode;
    // The restart hand-off: the program in the program folder and its command file there.
    static constexpr const char* kRestartProgram = "VuqRestart";
    static constexpr const char* kRestartCommandFile = "VUQRESTART.CMD";
    // An alert that failed (not delivered, refused or not answered) is sent again, at most this often in all.
    static constexpr int kAlertAttempts = 3;
    // The alert of an update that was received but could not be handed to VuqRestart, or that VuqRestart
    // did not install: it did not stop the service within kRestartWaitSeconds.
    static constexpr std::int32_t kRestartFailedAlertCode = 3;
    static constexpr std::uint16_t kRestartWaitSeconds = 300;

    const XControllerHost& Host() const { return FHost; }

private:
    // The step of the current state (StepState runs it between its log flush and its heartbeat): the
    // host's TestStepScript when it answers, else the state's own step.
    bool Step();
    // State and timing.
    std::uint8_t State = stStartup;
    std::uint8_t NextState = stCount;
    TDeadline FDeadline = 0;
    TDeadline FFlushDeadline = 0;
    TDeadline FErrorLogDeadline = 0;
    TDeadline FHeartbeatDeadline = 0;
    bool FShellAtStart = false;
    std::int32_t FRequestCounter = 0;
    plat::Event FWaitEvent{plat::Event::AutoReset};
    std::int32_t Mode;

    // Mailboxes (in the shared block above).
    std::shared_ptr<XMainMailboxes> FBoxes;
    ZCriticalSection& MainCS;
    ZVuqApiBuf& TrayStatusBuf;
    ZVuqApiBuf& TrayRxBuf;
    ZVuqApiBuf& KwbRxBuf;
    ZVuqApiBuf& InvokeBuf;
    TDeadline& InvokeExpiry;
    ZVuqApiBuf& UpdateRxBuf;
    ZVuqControlBuf& DriverBuf;
    std::deque<std::string>& AlertQueue;
    // The alert being sent, how often it has been tried, and whether it went back to the queue.
    std::string FAlertText;
    int FAlertAttempts = 0;
    bool FAlertRequeued = false;

    // Working records.
    ZVuqApiBuf UpdateTxBuf;
    ZBlowfish FCipher;

    // Threads.
    ZServiceThreadPtr FKwbClient, FTrayClient, FInvokeServer, FUpdate, FKeyboard, FSerial, FFujHid, FDeviceMonitor,
        FBroadcast;

    // Programs the start-up looks for.
    std::vector<std::string> FShellPrograms;
    std::string FTrayProgram;
    std::vector<std::uint32_t> FTrayAccounts, FInvokeAccounts;

    // The gateway's parameters and the stored settings (the logging values among them).
    XGatewayParameters FParams;
    // The last "Top" lines written.
    std::string FTopCard, FTopClerk, FTopDriver, FTopManage, FTopActive, FTopTrack;

    // Other owned objects.
    std::unique_ptr<ZSysLogManager> FSysLog;
    std::unique_ptr<ZBuildManager> FBuildManager;

    // The transaction under way.
    ZTransaction FTransaction;
    // This machine's adapters and addresses as the gateway search walks them.
    ZLocalNetwork FNetwork;

    // The link to the gateway (through FKwbClient or FBroadcast), and its records by the names the states use.
    ZGatewayLink FGateway;
    ZVuqApiBuf& KwbTxBuf;
    ZVuqControlBuf& KwbTxControl;
    ZVuqControlBuf& KwbRxControl;
    // The link to the tray (through FTrayClient), and its records by the names the states use.
    ZTrayLink FTray;
    ZVuqControlBuf& TrayTxControl;
    ZVuqControlBuf& TrayRxControl;

    // SHUTDOWN to the tray, sealed under the session key, its answer's mailbox emptied first.
    void SendTrayShutdown(std::uint8_t WaitState);
    // The alert that failed back to the front of AlertQueue, unless it has had all its attempts (then dropped).
    void RequeueAlert();
    void TellRegistryRefusal();
    std::string FRegistryRefusal;  // the reason of the first refused registry result; empty while none
    // One bool Step<Name>() per state, defined in the States<group>.cpp file of the state.
#define VUQ_STATE(number, name, group) bool Step##name();
#include "service/controller/States.def"
#undef VUQ_STATE
    bool RunState(std::uint8_t state);
    void WriteTopLine(const char* label, const std::string& summary, std::string& last);
    void AbandonUnfinishedThreads();
    // Every worker thread stopped and joined (or set aside when it would not end), none left.
    void EndAllThreads();
    // Frees a thread that has ended (or never ran); one still running is told to end and kept for good.
    void SetAside(ZServiceThreadPtr& thread);
    // Starts a thread the factory made and waits for its start-up; started tells whether it came up.
    ZServiceThreadPtr StartOne(ZServiceThreadPtr thread, const char* failedText, const char* name,
                               bool* started = nullptr);
    ZThreadFactory& Factory();
    // A callback that copies into the shared mailboxes, so it stays valid while a thread outlives the controller.
    ZApiCallback MailboxCallback(void (XMainMailboxes::*receive)(const ZVuqApiBuf&));
    // The port definition of a PORT parameter, offered to the serial reader when its port is a serial port of
    // this machine.
    void OfferPort(const std::string& Value);
    // The plain answer of the tray to its settings, decoded into TrayRxControl: true when it came with the type
    // expected. Otherwise result tells whether the step did work: a time-out (timeoutLine) or an answer of
    // another type is told to the event log and the log and leads to NotReady; a wait still running did none.
    bool TraySettingsAnswer(std::int32_t type, const char* timeoutLine, bool& result);
    ZThreadFactory FFallbackFactory;
    // The running processes (none without a process table), and the one of them running ExeName, with its
    // "Process found/not found" line when LogIt.
    std::vector<plat::ProcessEntry> Snapshot();
    const plat::ProcessEntry* FindRunning(const std::vector<plat::ProcessEntry>& snapshot, const std::string& ExeName,
                                          bool LogIt);
    // Whether one of the names runs (the first in order); the lines as FindRunning writes them, but only
    // when the answer differs from lastAnswer, which then remembers it.
    bool AnyRunning(const std::vector<std::string>& names, std::string& lastAnswer, bool LogIt);
    // ----- the transaction's prompts (private helpers) -----
    // A swipe in Ready, under Main.cs.
    void TakeReadySwipe();
    // The common part of the start states: Label (none for an invoke request) sets the foreground target
    // with its line; the clerk prompt or the card prompt next.
    void StartTransaction(const char* Label, const char* Reason, bool ClerkFirst);
    // The swipe handling of the prompt waits.
    void ClerkPromptSwipe(const ZVuqControlBuf& Swipe);
    void CardPromptSwipe(const ZVuqControlBuf& Swipe);
    // The card record from the prompt's answer (TrackInfo, or the keyed text from the number and the MMYY
    // expiry), assigned to FTrack; then STORE.
    void FinishCardRecord(const std::string& CardNumber, const std::string& Expiration, const char* Reason);

    XControllerHost FHost;
    std::string FName;
    std::string FFilePrefix;
    // The last answers of the shell and tray searches, so their lines come only when they change.
    std::string FLastShellAnswer, FLastTrayAnswer;

    // ----- what the states share -----
    bool PumpOneMessage();
    // The heartbeat to a tray link silent for 300 s, unless a record still waits to be sent to the tray.
    void SendHeartbeat();
    // The shell programs and the tray program from the service's key (values "ShellPrograms": names
    // separated by ";", and "TrayProgram": a path; a missing or empty value gives the default), and the
    // accounts whose tray may have the link when no session is active on the seat ("TrayAccounts": user ids
    // separated by ";"; none by default), and the accounts besides root and the operator that may start a
    // transaction through the invoke server ("InvokeAccounts": user ids separated by ";"; none by default).
    void ReadProgramSettings();
    // The user ids of an accounts setting; a part that is none is logged and left out.
    std::vector<std::uint32_t> SettingAccounts(const std::string& Name, const std::string& Text);
    // The shell wait's default: the POS shells, and the X servers of an operator's display (a virtual
    // server such as Xvfb, which anyone may start, only where the setting names it).
    static std::vector<std::string> DefaultShellPrograms();
    // Checks the program folder's manifest under the manifest key; on failure Message is the text for
    // the operator (the failure is logged and queued as an alert).
    bool ValidateManifest(std::string& Message);
    // The send-and-wait pattern on the tray link (ZTrayLink). A send state first asks RequireTrayLink:
    // without a link it writes "not ready" (after the event-log entry "no connection to the Tray
    // Application" when TellEventLog) and goes to NotReady ("NotHandled"). SendToTray hands TrayTxControl
    // over (ZTrayLink::Hand), sets FDeadline to now + Seconds and goes to the wait state ("Sent"). The wait
    // state runs WaitForTray, which returns whether it did work and sets Answered once TrayRxControl holds the
    // answer of the expected type: with no answer by FDeadline it writes "not ready" and goes to
    // TimeoutState; with an answer of another type (told by the link) it goes to NotReady; both with the wait
    // state's name as the reason.
    bool RequireTrayLink(bool TellEventLog = false);
    void SendToTray(const std::string& Tag, bool Sealed, const std::string& Reference, bool LongTrace,
                    std::uint8_t WaitState, std::uint16_t Seconds = 5);
    bool WaitForTray(const std::string& Reference, bool Sealed, const std::string& Tag, std::int32_t Expected,
                     const std::string& From, std::uint8_t TimeoutState, bool& Answered, ZVuqApiBuf* Answer = nullptr);
    // A control record's dump through the controller's log.
    void DumpControl(const ZVuqControlBuf& record, const char* tag);
    // The hand-over half of SendKwbRequest, for a request prepared with sections of its own: the link hands
    // KwbTxBuf over (ZGatewayLink::Hand), FDeadline := now + timeoutSeconds, and the wait state with the reason.
    void HandKwbRequest(ZServiceThread* thread, std::uint16_t timeoutSeconds, std::uint8_t waitState,
                        bool broadcast = false, const char* reason = "Sent");

    // ----- storing the card with the gateway (STORE SECURE DATA) -----
    // Builds the STORE request from FTrack and the card record in FCardRecord, each protected block under a
    // fresh one-time key, and hands it to the gateway client (wait state, 30 s). When the card cannot be
    // protected the request is not sent: the reason goes to the log, the event log and the operator, and
    // the machine continues in NotAvailable.
    void SendStoreRequest(std::uint8_t waitState, const char* reason);
    // The token of a successful STORE reply, with its log lines (the first tells the attempt).
    std::string StoreToken(const ZVuqApiBuf& reply, bool secondAttempt);
    // A successful STORE: the token to be typed into the target, then DoneTransaction. An answer without a
    // token is a failure (StoreFailed): nothing is typed.
    void TakeStoreAnswer(const ZVuqApiBuf& reply, bool secondAttempt, const char* reason);
    // A STORE that failed in the service: the text to the log (level 0), the event log and the operator
    // ("Error" and the text); the card record is emptied and the machine continues in NotAvailable.
    void StoreFailed(const std::string& text, const char* reason);

    // ----- messages, key injection, the end of a transaction -----
    // The end of a message or an injection: NextState (NotAvailable when none was set) becomes the state,
    // and NextState is none again.
    void ContinueWithNextState(const char* reason);
    // A swipe in DriverBuf (taken out: the buffer is emptied); false when there is none.
    bool TakeStraySwipe();
    // The tray's answer to a message or an injection (of that Type), when it has come: its Responses kept,
    // FMessages and TrayRxBuf emptied, the 10 s of NotAvailable, and on with NextState. False while there
    // is none.
    bool TakeClosingAnswer(std::int32_t Type, const char* reason);
    // Empties FResponses and TrayRxControl, wiping what the operator typed.
    void WipeAnswers();
    // A menu's answer (the manager menu, the active menu, sent as menuType): true with its Result value, the
    // answers wiped. A swipe meanwhile is dropped with swipeLine and the menu sent again (menuState, reason);
    // without an answer false, and work tells whether the step did work (a time-out). Called holding "Main.cs".
    bool TakeMenuAnswer(std::int32_t menuType, const char* swipeLine, const char* reason, std::uint8_t menuState,
                        std::string& result, bool& work);
    // The restart hand-off: writes the restart command file for the files UpdateRxBuf lists (and empties
    // it), pauses 10 s with messages flowing and starts VuqRestart with "-file=" and the file's path.
    // False when VuqRestart could not be started (an event-log error entry and an alert then tell it); an
    // unwritable command file raises, leaving UpdateRxBuf full.
    bool WriteRestartCommand();
    // VuqRestart's word on an update it did not install (core/RestartResult.h), taken from the program folder:
    // logged and queued as an UPDATE alert. True when there was one.
    bool QueueRestartResult();
    // The class of a swipe as Ready reads it: a clear track (every swipe outside encrypting-reader mode, and
    // in it a reader's swipe without device data) is assigned to FTrack and classified by its account
    // number; anything else by the reader's device data. ClearTrack tells which it was.
    std::uint8_t ClassifySwipe(const ZVuqControlBuf& Swipe, bool& ClearTrack);
    // A keyed card text in the form the MANUALTRACK parameter asks for (service/CardIdentification.h).
    std::string ManualTrackText(const std::string& Text) const;
    // Sends the six prompt lists as a sealed control record of the type and goes to the wait state with its
    // time-out; without a tray link, "not ready" and NotReady. FActivities is emptied either way.
    void SendPrompt(std::int32_t Type, std::uint16_t Seconds, std::uint8_t WaitState);
    // The tray's answer to the prompt sent (ZTrayLink::TakeAnswerOfType), with FResponses set from it. Without an
    // answer by FDeadline: "not ready", the card records wiped, NotReady, and Result set (the step did
    // work). A lost tray link ends the transaction at once, with Result set: DoneTransaction, from whose
    // Ready the tray is looked for again.
    bool TakePromptAnswer(std::int32_t Type, bool& Result);
    // A swipe taken out of DriverBuf (emptied under Main.cs); false when there is none.
    bool TakeSwipe(ZVuqControlBuf& Swipe);
    // Hands a swipe to the open prompt as TRACK DATA: the reader's block in encrypting-reader mode, unless
    // ClearTrack asks for the swipe's track in every mode.
    void ForwardTrackData(const ZVuqControlBuf& Swipe, bool ClearTrack = false);
    // KwbTxControl as a new request of the type naming this workstation to the gateway: KwbAddress, KwbPort,
    // Serial 0, Slot 0, IPAddress, MACAddress, ServiceBuild, TrayBuild.
    void NewKwbIdentity(std::int32_t Type);
    // The states after a failed gateway exchange (what it leaves is the link's, ZGatewayLink::NoteTimeout
    // and NoteError), both ending in SendTrayMessage. The time-out without an event-log entry: Text at level
    // 0 and in the messages, NextState NotAvailable. An error answer: NextState CantConnect when the request
    // could not be delivered (error 12001), else NotAvailable, with their reasons.
    void GatewayTimeoutPath(const std::string& Text, const std::string& NextReason, const std::string& StateReason);
    void GatewayErrorPath(const ZVuqApiBuf& reply, const char* CantConnectReason, const char* NotAvailableReason,
                          const char* Reason);
    // Record B := record A, by its text (wiped afterwards: it may hold card data).
    static void CopyRecord(const ZVuqControlBuf& A, ZVuqControlBuf& B);
};
