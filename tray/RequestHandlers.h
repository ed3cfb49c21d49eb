// The tray's handlers of the service's requests: each acts on one request and answers it on the connection
// that brought it. The main form decides when a request is handled and which state the tray is in
// meanwhile (MainForm.h); the handlers act and answer:
//
// - HASH REQUEST: the peer token is checked against the tray's clock (the minute before and after count
//   too); a valid one starts the connection's handshake and is answered with the public key and the
//   tray's build; an invalid one is logged and not answered.
// - KEY REQUEST: after a valid HASH REQUEST on the connection, the session key is taken when it has the
//   link's size and answered; otherwise logged and not answered, and the connection has no key.
// - SET LOGGING REQUEST: the log is configured (its level no higher than 3, the service's own) and answered.
// - INVOKE, INVOKE MANAGER, INVOKE MESSAGE, INVOKE ACTIVE MENU: the prompt forms run over the backdrop and
//   their responses are answered sealed; a form that could not run ends the request as failed (below).
// - INJECT KEYS: the keys are typed into the target (the foreground marker: the window in front when the
//   backdrop was last shown) and answered; text not typed whole is answered as error 9025 with the reason.
// - SET HOTKEYS: the hot keys are set and answered. SHUTDOWN: answered (the form then closes).
// - HEARTBEAT FROM SERVICE: a level-0 line, no answer. Any other type, or a type that came in the other
//   form than it travels in: logged, no answer.
//
// A failed handling (EndFailed): logged, the backdrop hidden, a form request answered "Result=CANCEL".
// Send builds a record of the tray's (an answer, or HOTKEY PRESSED), logs it and sends it plain or sealed
// under the connection's key; what cannot be sealed or sent is dropped with a line. The texts of a record
// are wiped once it is handed over. All on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/BuildManager.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqControlBuf.h"

class XTrayKeys;
class ZPromptForms;
class ZTrayBackdrop;
class ZTraySession;

// A text as the log may show it: its length alone.
std::string NotShown(const std::string& text);
// The types whose answer carries the result of a prompt form.
bool IsFormRequest(std::int32_t type);

// Hands a record to the server for the connection (0: the one served); false when it has ended.
using XRecordSend = std::function<bool(const ZVuqApiBuf& record, std::uint64_t connection)>;

class ZRequestHandlers {
public:
    // All of them outlive the handlers.
    ZRequestHandlers(ZTraySession& session, ZPromptForms& forms, ZTrayBackdrop& backdrop, XTrayKeys& keys,
                     XRecordSend send);

    // Acts on the request of the connection and answers it; inItsForm: it came plain or sealed as its type
    // travels. Throws where the handling fails.
    void Handle(const ZVuqControlBuf& request, std::uint64_t connection, bool inItsForm);
    // A request whose handling failed, as above.
    void EndFailed(const ZVuqControlBuf& request, std::uint64_t connection, bool inItsForm, const std::string& why);
    // Builds a record of the type, lets fill set its fields, and sends it on the connection.
    void Send(std::int32_t type, bool sealed, const std::function<void(ZVuqControlBuf&)>& fill,
              std::uint64_t connection);

private:
    void HashRequest(const ZVuqControlBuf& rx, std::uint64_t connection);
    void KeyRequest(const ZVuqControlBuf& rx, std::uint64_t connection);
    void SetLogging(const ZVuqControlBuf& rx, std::uint64_t connection);
    void FormRequest(const ZVuqControlBuf& rx, std::uint64_t connection);
    void InjectKeys(const ZVuqControlBuf& rx, std::uint64_t connection);
    void SetHotkeys(const ZVuqControlBuf& rx, std::uint64_t connection);
    void Shutdown(const ZVuqControlBuf& rx, std::uint64_t connection);
    void Unknown(const ZVuqControlBuf& rx);
    static void Log(const std::string& text, int level);
    static void LogRequest(const ZVuqControlBuf& rx, const std::string& tag);

    ZTraySession& FSession;
    ZPromptForms& FForms;
    ZTrayBackdrop& FBackdrop;
    XTrayKeys& FKeys;
    XRecordSend FSend;
    ZBuildManager FBuildManager;
    // The service's build from the last HASH REQUEST, its address and MAC from the last SET LOGGING
    // REQUEST: the prompt forms' build line.
    std::int32_t FServiceBuild = 0;
    std::string FServiceIP, FServiceMAC;
    ZVuqControlBuf FTx;
    ZVuqApiBuf FApiTx;
};
