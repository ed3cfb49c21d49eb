#include "tray/MainForm.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <utility>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/SecureWipe.h"
#include "core/SuiteRegistry.h"
#include "core/StoredText.h"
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
const char* const kIconFiles[3] = {"Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"};

const char* const kStateNames[] = {
#define VUQ_TRAY_STATE(number, name) #name,
#include "tray/TrayStates.def"
#undef VUQ_TRAY_STATE
};
constexpr int kStateCount = sizeof kStateNames / sizeof kStateNames[0];

// How the step acts on a request: the state the tray is in meanwhile and the reasons the log gives for
// going into it and back to Ready. The prompts of an INVOKE and the typing of INJECT KEYS dispatch events,
// so what arrives meanwhile sees the state (a swipe goes to the input form only in InputActive); any other
// request is acted on in Process.
struct XActing {
    std::int32_t Type;
    XTrayState During;
    const char* Enter;
    const char* Leave;
};
constexpr XActing kActing[] = {
    {cmtInvoke, tsInputActive, "Invoke", "Process"},
    {cmtInjectKeys, tsInjectKeys, "InjectKeys", "Inject"},
    {cmtSetHotkeys, tsSetHotkeys, "SetHotkeys", "SetHotkeys"},
};

XActing ActingOn(std::int32_t type)
{
    for (const XActing& a : kActing)
        if (a.Type == type) return a;
    return XActing{type, tsProcess, "Process", "Process"};
}

}  // namespace

// ----- start and end -----

TfrmMain::TfrmMain(XTrayHost host)
    : FHost(std::move(host)),
      FForms(FHost.ModalHost),
      FBackdrop([this] { EndSession(); }),
      FServer([this](std::deque<XTrayArrival>& arrived) { TakeArrivals(arrived); }, FNotices)
{
    FAdmin = CheckAdminSwitch();
    P2PEActive = ReadP2PEEnabled(FHost.Registry);
    InitializeGlobals();
    StartLog("VuqTray", "TR", FAdmin);
    UseHostLogFolder(FHost.LogFolder);
    InitWinSocketsLock();
    FProgramFolder = FHost.ProgramFolder;
    if (FProgramFolder.empty() || FProgramFolder.back() != '/') FProgramFolder += '/';
    XTrayKeys* keys = FHost.Keys ? FHost.Keys : &FNoKeys;
    if (QGuiApplication::platformName() == "xcb") {
        plat::InstallXErrorHandler([](const std::string& line) { WriteLog("Main", line, llError); });
        if (!FHost.Keys) {
            FKeyboard = std::make_unique<ZTrayKeyboard>(
                FNotices, [this](bool parameter) { parameter ? ParameterHotKeyPressed() : HotKeyPressed(); },
                &TfrmMain::PumpFor);
            if (FKeyboard->Ready())
                keys = FKeyboard.get();
            else
                Log("The display has no test extension: keys are not typed and hot keys not set", llError);
        }
    }
    FHandlers = std::make_unique<ZRequestHandlers>(FSession, FForms, FBackdrop, *keys,
                                                   [this](const ZVuqApiBuf& record, std::uint64_t connection) {
                                                       return FServer.SendRecord(record, connection);
                                                   });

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

    // The key pair exists before the server listens, so the first HASH REQUEST can be answered.
    if (!MakeKeyPair()) return;
    FServer.Start(ReadServiceAccount(FHost.Registry), FHost.Ports, FHost.PeerLookup);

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
    FServer.Stop();
    FKeyboard.reset();
    FRx.Clear();
    FRxRaw.Clear();
    FApiRx.Clear();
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
        FHandlers->Send(parameter ? cmtParameterHotkeyPressed : cmtHotkeyPressed, false, nullptr, 0);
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

void TfrmMain::TakeArrivals(std::deque<XTrayArrival>& arrived)
{
    for (const XTrayArrival& a : arrived) {
        if (a.Ended)
            ConnectionEnded(a.Connection);
        else
            ReceiveRecord(a);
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
    if (FServer.Serving(connection)) return true;
    Log(what + " dropped: the connection it came on has ended", llError);
    return false;
}

// A record that arrives before the first step is kept like any other: the key pair exists before the server
// listens, and the first step takes the waiting requests (a dropped HASH REQUEST would leave the service
// waiting for its time-out before it tried again).
void TfrmMain::ReceiveRecord(const XTrayArrival& arrival)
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
    const std::int32_t type = FRxInItsForm ? FRx.FunctionCode : -1;
    // Checked again just before the request is acted on (keys typed, a SHUTDOWN carried out).
    if (!ConnectionServes(FRxConnection, "Request " + FRx.Summary())) {
        SetState("Process", tsReady);
        return FinishRequest();
    }
    const XActing acting = ActingOn(type);
    try {
        SetState(acting.Enter, acting.During);
        FHandlers->Handle(FRx, FRxConnection, FRxInItsForm);
        if (type == cmtShutdown) return CloseForShutdown();
        SetState(acting.Leave, tsReady);
        if (type == cmtSetHotkeys) P2PEActive = ReadP2PEEnabled(FHost.Registry);
    } catch (const std::exception& e) {
        FHandlers->EndFailed(FRx, FRxConnection, FRxInItsForm, e.what());
        SetState("Process", tsReady);
    }
    FinishRequest();
}

// SHUTDOWN has been answered: the tray closes within this step, once the answer has left (for at most a
// short while).
void TfrmMain::CloseForShutdown()
{
    SetState("Shutdown Now", tsShutdownNow);
    FServer.WaitForSent(kShutdownDrainMs);
    FRx.Clear();
    Log("Closed", llInfo);
    CloseForm();
}

void TfrmMain::FinishRequest()
{
    FRx.Clear();
    // Track data parked for an INVOKE lives no longer than the INVOKE's wait.
    if (!InvokeWaiting()) FForms.DropParkedSwipe();
    TakeNextRequest();
}
