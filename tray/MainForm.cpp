#include "tray/MainForm.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <utility>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/SecureWipe.h"
#include "core/SuiteRegistry.h"
#include "core/StoredText.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqConsole.h"
#include "core/_VuqWinSockets.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "platform/X11Desktop.h"

const char* const kApplicationTitle = "Vuq\u2122 by Tarvix";

namespace {

// The administrator switch: the registry value whose name is kept enciphered, and the access code that
// turns it on. Both are settings of the build.
const char* const kSwitchValueName = VUQ_TRAY_SWITCH_NAME;
const char* const kAccessCode = VUQ_TRAY_ACCESS_CODE;

constexpr int kFlushSeconds = 10;
constexpr int kHeartbeatSeconds = 300;
constexpr int kShutdownDrainMs = 2000;
constexpr std::int32_t kMaxLogLevel = 3;  // the highest level the service's settings may set
constexpr std::int32_t kForegroundMarker = static_cast<std::int32_t>(0xFFFFBEEFu);
// The error code of an INJECT KEYS answer whose text was not typed whole.
constexpr std::int32_t kKeysNotTyped = 9025;
const char* const kIconFiles[3] = {"Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"};

const char* const kStateNames[] = {
#define VUQ_TRAY_STATE(number, name) #name,
#include "tray/TrayStates.def"
#undef VUQ_TRAY_STATE
};
constexpr int kStateCount = sizeof kStateNames / sizeof kStateNames[0];

std::string NotShown(const std::string& text) { return Format("%d bytes (not shown)", static_cast<int>(text.size())); }

// A response line as the log may show it: the result in full, any other value only by its length.
std::string ShownResponse(const std::string& line)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || line.compare(0, equals, "Result") == 0) return line;
    return line.substr(0, equals + 1) + NotShown(line.substr(equals + 1));
}

// The lines joined by line breaks, built in room reserved up front: the responses carry what the operator
// typed, and no partial copy of them is left behind in freed memory.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

bool IsFormRequest(std::int32_t type)
{
    return type == cmtInvoke || type == cmtInvokeManager || type == cmtInvokeMessage || type == cmtInvokeActiveMenu;
}

}  // namespace

// ----- start and end -----

TfrmMain::TfrmMain(XTrayHost host)
    : FHost(std::move(host)),
      FKeys(FHost.Keys ? FHost.Keys : &FNoKeys),
      FForms(FHost.ModalHost),
      FBackdrop([this] { EndSession(); })
{
    FAdmin = CheckAdminSwitch();
    P2PEActive = ReadP2PEEnabled(FHost.Registry);
    InitializeGlobals();
    StartLog("VuqTray", "TR", FAdmin);
    UseHostLogFolder(FHost.LogFolder);
    InitWinSocketsLock();
    FProgramFolder = FHost.ProgramFolder;
    if (FProgramFolder.empty() || FProgramFolder.back() != '/') FProgramFolder += '/';
    if (QGuiApplication::platformName() == "xcb") {
        plat::InstallXErrorHandler([](const std::string& line) { WriteLog("Main", line, llError); });
        if (!FHost.Keys) {
            FKeyboard = std::make_unique<ZTrayKeyboard>(
                FNotices, [this](bool parameter) { parameter ? ParameterHotKeyPressed() : HotKeyPressed(); },
                &TfrmMain::PumpFor);
            if (FKeyboard->Ready())
                FKeys = FKeyboard.get();
            else
                Log("The display has no test extension: keys are not typed and hot keys not set", llError);
        }
    }

    if (!LoadIcons()) return;
    FIconOrder = {0, 1, 2};
    FNotifyIcon = std::make_unique<QSystemTrayIcon>(FIcons[0]);
    FNotifyIcon->setToolTip(QString::fromUtf8(kApplicationTitle).left(63));
    if (FAdmin) {
        // Only the administrator is offered a way to end the tray.
        mnuMainPopup = std::make_unique<QMenu>();
        QAction* shutdown = mnuMainPopup->addAction("Shutdown");
        QObject::connect(shutdown, &QAction::triggered, this, [this] { mnuMainShutdownClick(); });
        FNotifyIcon->setContextMenu(mnuMainPopup.get());
    }
    FNotifyIcon->show();
    FIconIndex = 0;
    FLastStateText.clear();

    FArrivalNotifier = std::make_unique<QSocketNotifier>(FArrivalEvent.Fd(), QSocketNotifier::Read);
    QObject::connect(FArrivalNotifier.get(), &QSocketNotifier::activated, this, [this] { TakeArrivals(); });
    // The key pair exists before the server listens, so the first HASH REQUEST can be answered.
    if (!MakeKeyPair()) return;
    StartServer();

    FServiceBuild = 0;
    FServiceIP.clear();
    FServiceMAC.clear();
    SetDeadline(FFlushDeadline, kFlushSeconds);
    SetDeadline(FHeartbeatDeadline, kHeartbeatSeconds);
    QObject::connect(&tmrMain, &QTimer::timeout, this, [this] { tmrMainTimer(); });
    tmrMain.start(FHost.TickMs);
    FState = tsStartup;
    FRunning = true;
}

TfrmMain::~TfrmMain()
{
    tmrMain.stop();
    if (FNotifyIcon) FNotifyIcon->hide();
    FNotifyIcon.reset();
    mnuMainPopup.reset();
    StopServerThread();
    FKeyboard.reset();
    FArrivalNotifier.reset();
    FRx.Clear();
    FRxRaw.Clear();
    FTx.Clear();
    FApiRx.Clear();
    FApiTx.Clear();
    for (XArrival& a : FArrivals) SecureWipe(a.Text);
    FRequests.clear();
    DoneWinSocketsLock();
    FinalizeGlobals();
    StopLog();
}

void TfrmMain::Log(const std::string& text, int level) const { WriteLog("Main", text, level); }

void TfrmMain::ShowMessage(const std::string& title, const std::string& text)
{
    if (FHost.ShowMessage) return FHost.ShowMessage(title, text);
    QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
}

// Told from the server's thread or the form's own: logged, shown on the form's thread without blocking
// anyone.
void TfrmMain::XNotices::Show(const std::string& title, const std::string& text)
{
    WriteLog(title, text, llError);
    QPointer<TfrmMain> form(&FForm);
    QMetaObject::invokeMethod(
        &FForm,
        [form, title, text] {
            if (!form) return;
            if (form->FHost.ShowMessage) return form->FHost.ShowMessage(title, text);
            auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title),
                                        QString::fromStdString(text));
            box->setAttribute(Qt::WA_DeleteOnClose);
            // Beside the tray's forms, not over them: a prompt stays usable while the notice shows.
            box->setWindowModality(Qt::NonModal);
            box->show();
        },
        Qt::QueuedConnection);
}

bool TfrmMain::CheckAdminSwitch()
{
    if (!FHost.Registry) return false;
    std::string value;
    const bool on =
        FHost.Registry->ReadString(kVuqRegistryKey, DecipherStoredTextDefault(kSwitchValueName), value).Ok() &&
        value == kAccessCode;
    SecureWipe(value);
    return on;
}

bool TfrmMain::LoadIcons()
{
    for (int i = 0; i < 3; ++i) {
        const QString path = QString::fromStdString(FProgramFolder + kIconFiles[i]);
        QImageReader reader(path);
        QImage image;
        if (!reader.device() || !reader.device()->open(QIODevice::ReadOnly)) {
            ShowMessage(kApplicationTitle,
                        Format("Unable to open %s.  Make sure the file exists and is in the %s directory.",
                               kIconFiles[i], FProgramFolder.c_str()));
            return false;
        }
        if (!reader.read(&image)) {
            ShowMessage(kApplicationTitle, reader.errorString().toStdString());
            return false;
        }
        FIcons[i] = QIcon(QPixmap::fromImage(image));
    }
    return true;
}

bool TfrmMain::MakeKeyPair()
{
    if (!FSession.MakeKeyPair()) {
        Log("The key pair cannot be made: the random source gives nothing", llError);
        ShowMessage(kApplicationTitle, "The tray cannot make its key: the system's random source is unavailable.");
        return false;
    }
    Log("Public Key:  " + FSession.PublicExponentText(), llSensitive);
    Log("Modulus:     " + FSession.ModulusText(), llSensitive);
    return true;
}

void TfrmMain::StartServer()
{
    XPipeServerProfile profile = TrayServerProfile(ReadServiceAccount(FHost.Registry), FHost.Ports, FHost.PeerLookup);
    profile.ConnectionEnded = [this](std::uint64_t connection) { QueueConnectionEnded(connection); };
    FServer = std::make_unique<ZTrayServerThread>(
        "TServer", [this](const ZVuqApiBuf& record, std::uint64_t connection) { QueueArrival(record, connection); },
        std::move(profile), &FNotices);
    FServer->Resume();
    if (!FServer->WaitForStartup()) Log("TrayServer Failed Startup", llError);
}

void TfrmMain::StopServerThread()
{
    if (!FServer) return;
    ZTrayServerThread& thread = *FServer;
    if (thread.Started() && thread.GetState() != XThreadState::Halted && !thread.Ended()) StopThread(thread);
    // Joined before it is freed (it stops and joins the connection thread first), however the wait ended.
    thread.WaitFor();
    FServer.reset();
}

// ----- states -----

std::string TfrmMain::StateName(int state)
{
    return state >= 0 && state < kStateCount ? kStateNames[state] : "Unknown";
}

void TfrmMain::SetState(const std::string& reason, XTrayState state)
{
    if (state == FState) return;
    Log(Format("Changing from %s to %s \"%s\"", StateName(FState).c_str(), StateName(state).c_str(), reason.c_str()),
        llDetail);
    FState = state;
}

void TfrmMain::tmrMainTimer()
{
    FIconIndex = FIconIndex == 2 ? 0 : FIconIndex + 1;
    if (FNotifyIcon)
        FNotifyIcon->setIcon(FIcons[static_cast<std::size_t>(FIconOrder[static_cast<std::size_t>(FIconIndex)])]);
    StepStates();
}

void TfrmMain::StepStates()
{
    if (DeadlinePassed(FFlushDeadline)) {
        FlushLog();
        SetDeadline(FFlushDeadline, kFlushSeconds);
    }
    if (DeadlinePassed(FHeartbeatDeadline)) {
        WriteLog("Heartbeat", "Heartbeat", llError);
        SetDeadline(FHeartbeatDeadline, kHeartbeatSeconds);
    }
    const std::string name = StateName(FState);
    if (name != FLastStateText) {
        Log(name, llDetail);
        FLastStateText = name;
    }
    switch (FState) {
    case tsStartup:
        SetState("Init", tsReady);
        TakeNextRequest();
        break;
    case tsProcess:
        tmrMain.stop();
        ProcessRequest();
        if (!FClosing) tmrMain.start(FHost.TickMs);
        break;
    case tsSendHotkeyPressed:
    case tsSendParameterHotkeyPressed: {
        const bool parameter = FState == tsSendParameterHotkeyPressed;
        SendAnswer(parameter ? cmtParameterHotkeyPressed : cmtHotkeyPressed, false, nullptr, 0);
        SetState(parameter ? "SendParameterHotkeyPressed" : "SendHotkeyPressed", tsReady);
        tmrMain.start(FHost.TickMs);
        TakeNextRequest();
        break;
    }
    case tsPrepareShutdown: SetState("PrepareDone", tsShutdown); break;
    case tsShutdown:
        Log("Closed", llInfo);
        CloseForm();
        break;
    default: break;
    }
}

void TfrmMain::mnuMainShutdownClick() { SetState("Shutdown Click", tsPrepareShutdown); }

void TfrmMain::HotKeyPressed()
{
    if (FState == tsReady) SetState("HotKeyPressed", tsSendHotkeyPressed);
}

void TfrmMain::ParameterHotKeyPressed()
{
    if (FState == tsReady) SetState("ParameterHotKeyPressed", tsSendParameterHotkeyPressed);
}

void TfrmMain::EndSession()
{
    if (FClosing) return;
    Log("Closed", llInfo);
    CloseForm();
}

void TfrmMain::CloseForm()
{
    if (FClosing) return;
    FClosing = true;
    tmrMain.stop();
    FForms.EndShowing();
    FBackdrop.hide();
    if (FHost.OnClosed) FHost.OnClosed();
}

void TfrmMain::PumpFor(int milliseconds)
{
    if (milliseconds <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    TDeadline deadline;
    SetDeadlineMs(deadline, static_cast<std::uint16_t>(milliseconds));
    while (!DeadlinePassed(deadline)) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
}

// ----- receiving -----

void TfrmMain::QueueArrival(const ZVuqApiBuf& record, std::uint64_t connection)
{
    XArrival arrival{connection, record.SaveToText()};
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(FArrivalLock);
        full = FArrivals.size() >= kArrivalLimit;
        if (!full) FArrivals.push_back(std::move(arrival));
    }
    if (full) {
        Log("Too many records waiting: " + record.ShortTrace("Rx") + " dropped", llError);
        SecureWipe(arrival.Text);
    }
    FArrivalEvent.Set();
}

void TfrmMain::QueueConnectionEnded(std::uint64_t connection)
{
    {
        // Kept however many records wait: the end of a connection is never dropped.
        std::lock_guard<std::mutex> guard(FArrivalLock);
        FArrivals.push_back(XArrival{connection, std::string(), true});
    }
    FArrivalEvent.Set();
}

void TfrmMain::TakeArrivals()
{
    FArrivalEvent.TryTake();
    std::deque<XArrival> arrived;
    {
        std::lock_guard<std::mutex> guard(FArrivalLock);
        arrived.swap(FArrivals);
    }
    for (XArrival& a : arrived) {
        if (a.Ended)
            ConnectionEnded(a.Connection);
        else
            ReceiveRecord(a);
        SecureWipe(a.Text);
    }
    TakeNextRequest();
}

// Nobody is left to answer the prompt of the request taken from that connection: it ends as cancelled, so
// the next request (the HASH REQUEST of a service started again, say) is not held behind it.
void TfrmMain::ConnectionEnded(std::uint64_t connection)
{
    if (connection != FRxConnection || (FState != tsProcess && FState != tsInputActive) ||
        !IsFormRequest(FRx.FunctionCode))
        return;
    Log(Format("The connection of %s %s has ended: its prompt ends as cancelled",
               ControlTypeName(FRx.FunctionCode).c_str(), std::string(FRx.RequestorReference).c_str()),
        llError);
    FForms.EndRequest();
}

bool TfrmMain::ConnectionServes(std::uint64_t connection, const std::string& what)
{
    if (FServer && FServer->Serving(connection)) return true;
    Log(what + " dropped: the connection it came on has ended", llError);
    return false;
}

// A record that arrives before the first step is kept like any other: the key pair exists before the server
// listens, and the first step takes the waiting requests (a dropped HASH REQUEST would leave the service
// waiting for its time-out before it tried again).
void TfrmMain::ReceiveRecord(const XArrival& arrival)
{
    try {
        FApiRx.LoadFromText(arrival.Text);
        const std::string code = FApiRx.FunctionCode;
        if (code == "00") {
            XRequest request;
            request.Connection = arrival.Connection;
            request.Record.LoadFromText(ZTrayEnvelope::OpenPlain(FApiRx.ControlText()));
            request.InItsForm = TrayLinkForm(request.Record.FunctionCode) != XTrayLinkForm::Sealed;
            QueueRequest(std::move(request));
        } else if (code == "01") {
            if (KeyRequestWaiting(arrival.Connection)) {
                // Its key is the one of the KEY REQUEST ahead of it: opened after that has been handled.
                XRequest request;
                request.Connection = arrival.Connection;
                request.Sealed = FApiRx.ControlText();
                QueueRequest(std::move(request));
            } else {
                ReceiveSealed(arrival.Connection, FApiRx.ControlText(), true);
            }
        } else {
            Log(Format("Unhandled functioncode %s", code.c_str()), llError);
        }
    } catch (const std::exception& e) {
        Log(Format("Exception %s occurred", e.what()), llError);
    }
    FApiRx.Clear();
}

bool TfrmMain::ReceiveSealed(std::uint64_t connection, const std::string& sealed, bool queue)
{
    std::string text;
    if (!FSession.Open(connection, sealed, text)) {
        Log("Encrypted message before this connection's session key - ignored", llError);
        return false;
    }
    FRxRaw.LoadFromText(text);
    SecureWipe(text);
    const bool request = FRxRaw.FunctionCode != cmtTrackData;
    if (!request) {
        ReceiveTrackData(FRxRaw.TrackInfo());
    } else if (queue) {
        XRequest next;
        next.Connection = connection;
        next.Record = FRxRaw;
        next.InItsForm = TrayLinkForm(FRxRaw.FunctionCode) != XTrayLinkForm::Plain;
        QueueRequest(std::move(next));
    } else {
        FRx = FRxRaw;
        FRxInItsForm = TrayLinkForm(FRxRaw.FunctionCode) != XTrayLinkForm::Plain;
    }
    FRxRaw.Clear();
    return request;
}

void TfrmMain::ReceiveTrackData(const std::string& track)
{
    if (FState == tsInputActive) {
        FForms.TakeSwipe(track);
    } else if (InvokeWaiting()) {
        Log("fnTRACKDATA received and not InputActive - store the track data and process it while processing the INVOKE",
            llError);
        FForms.ParkSwipe(track);
    } else {
        Log("fnTRACKDATA received and no INVOKE waiting - " + NotShown(track) + " dropped", llError);
    }
}

bool TfrmMain::InvokeWaiting() const
{
    if (FState == tsProcess && FRxInItsForm && FRx.FunctionCode == cmtInvoke) return true;
    for (const XRequest& r : FRequests)
        if (r.Sealed.empty() && r.InItsForm && r.Record.FunctionCode == cmtInvoke) return true;
    return false;
}

bool TfrmMain::KeyRequestWaiting(std::uint64_t connection) const
{
    // The request taken for the next step counts as waiting too.
    if (FState == tsProcess && FRxConnection == connection && FRx.FunctionCode == cmtKeyRequest) return true;
    for (const XRequest& r : FRequests)
        if (r.Connection == connection && r.Sealed.empty() && r.Record.FunctionCode == cmtKeyRequest) return true;
    return false;
}

void TfrmMain::QueueRequest(XRequest request)
{
    if (FRequests.size() >= kRequestLimit) {
        Log("Too many requests waiting: " +
                (request.Sealed.empty() ? request.Record.Summary() : std::string("an encrypted request")) + " dropped",
            llError);
        return;
    }
    FRequests.push_back(std::move(request));
}

TfrmMain::XRequest::~XRequest() { SecureWipe(Sealed); }

void TfrmMain::TakeNextRequest()
{
    while (FState == tsReady && !FRequests.empty()) {
        XRequest next = std::move(FRequests.front());
        FRequests.pop_front();
        if (!ConnectionServes(next.Connection,
                              next.Sealed.empty() ? "Request " + next.Record.Summary() : "An encrypted request"))
            continue;
        FRxConnection = next.Connection;
        if (!next.Sealed.empty()) {
            try {
                if (!ReceiveSealed(next.Connection, next.Sealed, false)) continue;
            } catch (const std::exception& e) {
                Log(Format("Exception %s occurred", e.what()), llError);
                continue;
            }
        } else {
            FRx = next.Record;
            FRxInItsForm = next.InItsForm;
        }
        SetState("Receive", tsProcess);
    }
}

// ----- handling -----

void TfrmMain::ProcessRequest()
{
    const std::int32_t type = FRx.FunctionCode;
    // Checked again just before the request is acted on (keys typed, a SHUTDOWN carried out).
    if (!ConnectionServes(FRxConnection, "Request " + FRx.Summary())) {
        SetState("Process", tsReady);
        return FinishRequest();
    }
    try {
        switch (FRxInItsForm ? type : -1) {
        case cmtHashRequest:
            FServiceBuild = FRx.ServiceBuild();
            HandleHashRequest();
            SetState("Process", tsReady);
            break;
        case cmtKeyRequest:
            HandleKeyRequest();
            SetState("Process", tsReady);
            break;
        case cmtInvoke:
            SetState("Invoke", tsInputActive);
            HandleFormRequest();
            SetState("Process", tsReady);
            break;
        case cmtShutdown: HandleShutdown(); return;
        case cmtSetLoggingRequest:
            FServiceIP = FRx.IPAddress();
            FServiceMAC = FRx.MACAddress();
            HandleSetLogging();
            SetState("Process", tsReady);
            break;
        case cmtInvokeManager:
        case cmtInvokeMessage:
        case cmtInvokeActiveMenu:
            HandleFormRequest();
            SetState("Process", tsReady);
            break;
        case cmtInjectKeys:
            SetState("InjectKeys", tsInjectKeys);
            HandleInjectKeys();
            SetState("Inject", tsReady);
            break;
        case cmtSetHotkeys:
            SetState("SetHotkeys", tsSetHotkeys);
            HandleSetHotkeys();
            SetState("SetHotkeys", tsReady);
            P2PEActive = ReadP2PEEnabled(FHost.Registry);
            break;
        case cmtHeartbeatFromService:
            WriteLog("Heartbeat", "Heartbeat from Service", llError);
            SetState("Process", tsReady);
            break;
        default:
            HandleUnknown();
            SetState("Process", tsReady);
            break;
        }
    } catch (const std::exception& e) {
        EndFailedRequest(type, e.what());
        SetState("Process", tsReady);
    }
    FinishRequest();
}

void TfrmMain::FinishRequest()
{
    FRx.Clear();
    // Track data parked for an INVOKE lives no longer than the INVOKE's wait.
    if (!InvokeWaiting()) FForms.DropParkedSwipe();
    TakeNextRequest();
}

void TfrmMain::LogRequest(const std::string& tag)
{
    Log(tag + " " + FRx.Summary(), llInfo);
    FRx.Dump(tag, [this](const std::string& t, int l) { Log(t, l); });
}

void TfrmMain::HandleHashRequest()
{
    LogRequest("Rx");
    const auto match = ZTraySession::MatchPeerToken(FRx.Hash(), plat::CurrentClock().WallNs());
    if (!match) {
        Log("NOT VALIDATED", llError);
        Log("Hash failed validation", llError);
        return;
    }
    Log(Format("MyHash%+d %4.4d %2.2d %2.2d %2.2d %2.2d %s", match->Offset, match->Year, match->Month, match->Day,
               match->Hour, match->Minute, NotShown(FRx.Hash()).c_str()),
        llSensitive);
    FSession.HashValidated(FRxConnection);
    SendAnswer(
        cmtHashResponse, false,
        [this](ZVuqControlBuf& tx) {
            tx.SetPublicKey(FSession.PublicExponentText());
            tx.SetModulus(FSession.ModulusText());
            tx.SetTrayBuild(FBuildManager.Build());
        },
        FRxConnection);
}

void TfrmMain::HandleKeyRequest()
{
    LogRequest("Rx");
    if (!FSession.MayTakeKey(FRxConnection)) {
        Log("KEY REQUEST before a valid HASH REQUEST on this connection - ignored", llError);
        return;
    }
    Log("Rx EncKey " + NotShown(FRx.EncryptedKey()), llSensitive);
    std::size_t size = 0;
    const bool taken = FSession.TakeKey(FRxConnection, FRx.EncryptedKey(), size);
    WriteLog("Main", Format("PlainKey === %d Bytes (not shown)", static_cast<int>(size)), llSensitive);
    if (!taken) {
        // A key of another size is none the service makes (an empty one is anybody's guess).
        Log(Format("KEY REQUEST refused: its session key has %d bytes, not %d; this connection has no key",
                   static_cast<int>(size), static_cast<int>(ZTraySession::kSessionKeySize)),
            llError);
        return;
    }
    SendAnswer(cmtKeyResponse, false, nullptr, FRxConnection);
}

void TfrmMain::HandleSetLogging()
{
    LogRequest("Rx");
    // No higher than the service's own log may go.
    ConfigureLog(FRx.LogEnabled(), FRx.LogDirectory(), std::clamp(FRx.LogLevel(), 0, kMaxLogLevel), FRx.LogDays(),
                 FRx.LogPublicKey());
    SendAnswer(cmtSetLoggingResponse, false, nullptr, FRxConnection);
}

void TfrmMain::HandleFormRequest()
{
    LogRequest("Rx");
    const std::int32_t type = FRx.FunctionCode;
    XFormLists lists;
    lists.Buttons = SplitLines(FRx.Buttons());
    if (type == cmtInvokeMessage) {
        lists.Messages = SplitLines(FRx.Messages());
    } else {
        lists.Fields = SplitLines(FRx.Fields());
        lists.Controls = SplitLines(FRx.Controls());
    }
    lists.Responses = SplitLines(FRx.Responses());
    lists.Activities = SplitLines(FRx.Activities());

    FBackdrop.Show();
    const std::string failure = FForms.RunForm(type, lists,
                                               XFormBuild{FServiceBuild, FBuildManager.Build(), FServiceIP,
                                                          FServiceMAC});
    if (!failure.empty()) return EndFailedRequest(type, failure);
    FBackdrop.Hide();

    for (const std::string& line : lists.Responses)
        Log(Format("Response \"%s\"", ShownResponse(line).c_str()), type == cmtInvoke ? llSensitive : llDebug);
    std::string responses = JoinLines(lists.Responses);
    SendAnswer(
        type, true,
        [&](ZVuqControlBuf& tx) {
            tx.RequestorReference = FRx.RequestorReference;
            tx.SetResponses(responses);
        },
        FRxConnection);
    SecureWipe(responses);
}

void TfrmMain::EndFailedRequest(std::int32_t type, const std::string& why)
{
    Log("EXCEPT " + why, llError);
    FBackdrop.Hide();
    // Answered as cancelled where the answer carries a result.
    if (!FRxInItsForm || !IsFormRequest(type)) return;
    SendAnswer(
        type, true,
        [this](ZVuqControlBuf& tx) {
            tx.RequestorReference = FRx.RequestorReference;
            tx.SetResponses("Result=CANCEL");
        },
        FRxConnection);
}

void TfrmMain::HandleInjectKeys()
{
    LogRequest("Rx");
    const std::int32_t target = FRx.InjectTarget();
    const std::string failure = FKeys->InjectKeys(target == kForegroundMarker ? FBackdrop.CapturedTarget()
                                                                              : static_cast<std::uint32_t>(target),
                                                  FRx.InjectData());
    // Text not typed whole is answered as an error, with the reason for the operator.
    SendAnswer(
        cmtInjectKeys, true,
        [&](ZVuqControlBuf& tx) {
            tx.RequestorReference = FRx.RequestorReference;
            if (!failure.empty()) tx.SetError(kKeysNotTyped, failure);
        },
        FRxConnection);
}

void TfrmMain::HandleSetHotkeys()
{
    LogRequest("Rx");
    FKeys->SetHotkeys(FRx.HotkeyText(), FRx.HotkeyModifier());
    SendAnswer(cmtSetHotkeys, false, nullptr, FRxConnection);
}

void TfrmMain::HandleShutdown()
{
    LogRequest("Rx");
    SendAnswer(
        cmtShutdown, true, [this](ZVuqControlBuf& tx) { tx.RequestorReference = FRx.RequestorReference; },
        FRxConnection);
    SetState("Shutdown Now", tsShutdownNow);
    // The answer leaves before the tray does (for at most a short while).
    TDeadline deadline;
    SetDeadlineMs(deadline, kShutdownDrainMs);
    while (FServer && FServer->PendingTxBytes() > 0 && !DeadlinePassed(deadline)) QThread::msleep(10);
    FRx.Clear();
    Log("Closed", llInfo);
    CloseForm();
}

void TfrmMain::HandleUnknown()
{
    Log("??Rx " + FRx.Summary(), llInfo);
    FRx.Dump("??Rx", [this](const std::string& t, int l) { Log(t, l); });
}

void TfrmMain::SendAnswer(std::int32_t type, bool sealed, const std::function<void(ZVuqControlBuf&)>& fill,
                          std::uint64_t connection)
{
    FTx = ZVuqControlBuf::New(type);
    if (fill) fill(FTx);
    Log("Tx " + FTx.Summary(), llInfo);
    FTx.Dump("Tx", [this](const std::string& t, int l) { Log(t, l); });

    std::string text = FTx.SaveToText();
    std::string wire;
    const bool encoded = sealed ? FSession.Seal(connection, text, wire) : (wire = ZTrayEnvelope::SealPlain(text), true);
    SecureWipe(text);
    FTx.Clear();
    if (!encoded) {
        Log(ControlTypeName(type) + " not sent: the connection it answers has no session key", llError);
        return;
    }
    FApiTx = ZVuqApiBuf::New(sealed ? "01" : "00", "", wire);
    SecureWipe(wire);
    if (!FServer || !FServer->SendRecord(FApiTx, connection))
        Log(ControlTypeName(type) + " not sent: the connection it answers has ended", llError);
    FApiTx.Clear();
}
