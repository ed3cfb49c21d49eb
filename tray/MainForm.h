// The tray's main form: it owns the notification icon, the local server the service connects to
// (TrayServer.h), the session with the service, the 1000 ms timer that drives the tray's state machine
// (TrayStates.def), the full-screen backdrop with the frozen snapshot of the screen behind every prompt
// (TrayBackdrop.h) and the handlers that act on the service's requests and answer them
// (RequestHandlers.h).
//
// Everything here runs on the user-interface thread. The server hands over what it has received in the
// form's own event loop (also while a prompt form runs modally); the form decodes each record, passes a
// swipe straight to the open input form, and keeps each other request in a small queue. A request is handled only from
// Ready, one at a time, inside one step of the state machine, and every answer goes back on the connection that brought
// its request. While the step acts on a request the tray is in Process, or in the state that says what it does:
// InputActive for an INVOKE's prompts, InjectKeys, SetHotkeys; events dispatched meanwhile see that state.
//
// The form requests (INVOKE, INVOKE MANAGER, INVOKE MESSAGE, INVOKE ACTIVE MENU) run the prompt forms
// (PromptForms.h) over the backdrop. TRACK DATA while an INVOKE's sequence runs is the input form's swipe;
// while an INVOKE has been received and is not shown yet it is parked for that INVOKE's first prompt; at
// any other time it is dropped, so a swipe never outlives the INVOKE it came for.
//
// A request is acted on only while the connection it came on is still served: the requests of a
// connection that has ended are dropped, and when the connection a prompt answers ends, the prompt ends
// as cancelled and the next request has its turn.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QObject>

#include "core/VuqContract.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "platform/OperatorNotices.h"
#include "tray/PromptForms.h"
#include "tray/RequestHandlers.h"
#include "tray/TrayBackdrop.h"
#include "tray/TrayKeyboard.h"
#include "tray/TrayKeys.h"
#include "tray/TraySession.h"
#include "tray/TrayServer.h"

namespace plat {
class Registry;
}  // namespace plat

enum XTrayState : std::uint8_t {
#define VUQ_TRAY_STATE(number, name) ts##name = number,
#include "tray/TrayStates.def"
#undef VUQ_TRAY_STATE
};

// The application's title, also the tip of the notification icon.
extern const char* const kApplicationTitle;

// What the form runs on; the owner keeps it alive as long as the form.
struct XTrayHost {
    plat::Registry* Registry = nullptr;  // the machine registry; none: every value is missing
    std::string ProgramFolder;           // the icons' folder, ending in '/'
    std::string LogFolder;               // not empty: the log root and folder (otherwise the log's default)
    std::vector<std::uint16_t> Ports{kTrayPorts.begin(), kTrayPorts.end()};
    XPeerSocketLookup PeerLookup;     // where the server's peer check looks; none: the kernel
    int TickMs = 1000;                // the state machine's step
    XModalHost* ModalHost = nullptr;  // how the prompt forms are shown; none: their own modal loops
    // None: the tray's own keys on an X display (ZTrayKeyboard), elsewhere unavailable (ZUnavailableKeys).
    XTrayKeys* Keys = nullptr;
    // Tells the operator something; none: a message box. Called on the form's thread.
    std::function<void(const std::string& title, const std::string& text)> ShowMessage;
    // Called when the form has closed (the program then ends).
    std::function<void()> OnClosed;
};

class TfrmMain : public QObject {
public:
    static constexpr std::size_t kRequestLimit = 16;  // requests waiting for their step

    // The start-up sequence. When an icon cannot be loaded the operator is told and the form does not
    // run (Running() is false): no icon, server or timer exists.
    explicit TfrmMain(XTrayHost host);
    // The end sequence: timer, icon, server (its threads stopped and joined), log.
    ~TfrmMain() override;

    bool Running() const { return FRunning; }
    // The end of the operator's session: the form closes at once (an open prompt ends as cancelled).
    void EndSession();

    // Waits about the given time dispatching events (0: one round).
    static void PumpFor(int milliseconds);

private:
    // What the tests watch and drive (tests/support/tray/TrayFormProbe.h).
    friend class ZTrayFormProbe;

    struct XRequest {
        std::uint64_t Connection = 0;
        bool InItsForm = true;  // arrived plain or sealed as its type travels
        ZVuqControlBuf Record;
        // A sealed text that came behind a KEY REQUEST not yet handled: opened when its turn comes, under
        // the key of that request.
        std::string Sealed;
        XRequest() = default;
        XRequest(XRequest&&) = default;
        XRequest& operator=(XRequest&&) = default;
        ~XRequest();
    };
    class XNotices : public plat::OperatorNotices {
    public:
        explicit XNotices(TfrmMain& form) : FForm(form) {}
        void Show(const std::string& title, const std::string& text) override;

    private:
        TfrmMain& FForm;
    };

    static std::string StateName(int state);
    // Writes the change at level 2; nothing when the state stays.
    void SetState(const std::string& reason, XTrayState state);
    // The timer's handler every TickMs: the icon moves on, then one step of the state machine.
    void tmrMainTimer();
    void StepStates();
    // The menu item "Shutdown".
    void mnuMainShutdownClick();
    // The presses of the two hot keys: they count only in Ready, where the next step tells the service.
    void HotKeyPressed();
    void ParameterHotKeyPressed();

    void Log(const std::string& text, int level) const;
    void ShowMessage(const std::string& title, const std::string& text);
    bool CheckAdminSwitch();
    bool LoadIcons();
    bool MakeKeyPair();
    void CloseForm();

    // The receive side: what the server has received, oldest first.
    void TakeArrivals(std::deque<XTrayArrival>& arrived);
    void ConnectionEnded(std::uint64_t connection);
    // Whether the connection is still served; when not, what came on it is dropped with a line.
    bool ConnectionServes(std::uint64_t connection, const std::string& what);
    void ReceiveRecord(const XTrayArrival& arrival);
    // Opens a sealed text of the connection into FRxRaw and passes on what it holds: a swipe to the input
    // form, anything else to the request queue (or, with queue false, to FRx for its step at once).
    bool ReceiveSealed(std::uint64_t connection, const std::string& sealed, bool queue);
    bool KeyRequestWaiting(std::uint64_t connection) const;
    // An INVOKE has been received and its form is not shown yet.
    bool InvokeWaiting() const;
    // Track data: the running sequence's swipe, parked for the INVOKE waiting, or dropped.
    void ReceiveTrackData(const std::string& track);
    void QueueRequest(XRequest request);
    void TakeNextRequest();

    // The step in Process: the request acted on (RequestHandlers.h) in its state.
    void ProcessRequest();
    void CloseForShutdown();
    void FinishRequest();

    XTrayHost FHost;
    ZUnavailableKeys FNoKeys;
    ZPromptForms FForms;
    bool FRunning = false;
    bool FClosing = false;
    XTrayState FState = tsStartup;
    TDeadline FFlushDeadline = 0;
    TDeadline FHeartbeatDeadline = 0;
    bool FAdmin = false;
    std::string FProgramFolder;
    std::array<QIcon, 3> FIcons;
    int FIconIndex = 0;
    std::array<int, 3> FIconOrder{0, 1, 2};
    std::unique_ptr<QSystemTrayIcon> FNotifyIcon;
    std::unique_ptr<QMenu> mnuMainPopup;
    QTimer tmrMain;
    ZVuqControlBuf FRxRaw, FRx;
    ZVuqApiBuf FApiRx;
    std::uint64_t FRxConnection = 0;
    bool FRxInItsForm = true;
    std::string FLastStateText;
    ZTraySession FSession;
    ZTrayBackdrop FBackdrop;

    std::deque<XRequest> FRequests;

    XNotices FNotices{*this};
    std::unique_ptr<ZTrayKeyboard> FKeyboard;
    std::unique_ptr<ZRequestHandlers> FHandlers;
    // Last: stopped first, so nothing it calls back into is gone.
    ZTrayServer FServer;
};
