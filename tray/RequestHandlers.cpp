#include "tray/RequestHandlers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqConsole.h"
#include "platform/Clock.h"
#include "tray/PromptForms.h"
#include "tray/TrayBackdrop.h"
#include "tray/TrayKeys.h"
#include "tray/TraySession.h"

namespace {

constexpr std::int32_t kMaxLogLevel = 3;  // the highest level the service's settings may set
constexpr std::int32_t kForegroundMarker = static_cast<std::int32_t>(0xFFFFBEEFu);
// The error code of an INJECT KEYS answer whose text was not typed whole.
constexpr std::int32_t kKeysNotTyped = 9025;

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

}  // namespace

std::string NotShown(const std::string& text) { return Format("%d bytes (not shown)", static_cast<int>(text.size())); }

bool IsFormRequest(std::int32_t type)
{
    return type == cmtInvoke || type == cmtInvokeManager || type == cmtInvokeMessage || type == cmtInvokeActiveMenu;
}

ZRequestHandlers::ZRequestHandlers(ZTraySession& session, ZPromptForms& forms, ZTrayBackdrop& backdrop, XTrayKeys& keys,
                                   XRecordSend send)
    : FSession(session), FForms(forms), FBackdrop(backdrop), FKeys(keys), FSend(std::move(send))
{
}

void ZRequestHandlers::Log(const std::string& text, int level) { WriteLog("Main", text, level); }

void ZRequestHandlers::LogRequest(const ZVuqControlBuf& rx, const std::string& tag)
{
    Log(tag + " " + rx.Summary(), llInfo);
    rx.Dump(tag, [](const std::string& t, int l) { Log(t, l); });
}

void ZRequestHandlers::Handle(const ZVuqControlBuf& request, std::uint64_t connection, bool inItsForm)
{
    switch (inItsForm ? request.FunctionCode : -1) {
    case cmtHashRequest: HashRequest(request, connection); break;
    case cmtKeyRequest: KeyRequest(request, connection); break;
    case cmtSetLoggingRequest: SetLogging(request, connection); break;
    case cmtInvoke:
    case cmtInvokeManager:
    case cmtInvokeMessage:
    case cmtInvokeActiveMenu: FormRequest(request, connection); break;
    case cmtInjectKeys: InjectKeys(request, connection); break;
    case cmtSetHotkeys: SetHotkeys(request, connection); break;
    case cmtShutdown: Shutdown(request, connection); break;
    case cmtHeartbeatFromService: WriteLog("Heartbeat", "Heartbeat from Service", llError); break;
    default: Unknown(request); break;
    }
}

void ZRequestHandlers::HashRequest(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    FServiceBuild = rx.ServiceBuild();
    LogRequest(rx, "Rx");
    const auto match = ZTraySession::MatchPeerToken(rx.Hash(), plat::CurrentClock().WallNs());
    if (!match) {
        Log("NOT VALIDATED", llError);
        Log("Hash failed validation", llError);
        return;
    }
    Log(Format("MyHash%+d %4.4d %2.2d %2.2d %2.2d %2.2d %s", match->Offset, match->Year, match->Month, match->Day,
               match->Hour, match->Minute, NotShown(rx.Hash()).c_str()),
        llSensitive);
    FSession.HashValidated(connection);
    Send(
        cmtHashResponse, false,
        [this](ZVuqControlBuf& tx) {
            tx.SetPublicKey(FSession.PublicExponentText());
            tx.SetModulus(FSession.ModulusText());
            tx.SetTrayBuild(FBuildManager.Build());
        },
        connection);
}

void ZRequestHandlers::KeyRequest(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    LogRequest(rx, "Rx");
    if (!FSession.MayTakeKey(connection)) {
        Log("KEY REQUEST before a valid HASH REQUEST on this connection - ignored", llError);
        return;
    }
    Log("Rx EncKey " + NotShown(rx.EncryptedKey()), llSensitive);
    std::size_t size = 0;
    const bool taken = FSession.TakeKey(connection, rx.EncryptedKey(), size);
    Log(Format("PlainKey === %d Bytes (not shown)", static_cast<int>(size)), llSensitive);
    if (!taken) {
        // A key of another size is none the service makes (an empty one is anybody's guess).
        Log(Format("KEY REQUEST refused: its session key has %d bytes, not %d; this connection has no key",
                   static_cast<int>(size), static_cast<int>(ZTraySession::kSessionKeySize)),
            llError);
        return;
    }
    Send(cmtKeyResponse, false, nullptr, connection);
}

void ZRequestHandlers::SetLogging(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    FServiceIP = rx.IPAddress();
    FServiceMAC = rx.MACAddress();
    LogRequest(rx, "Rx");
    // No higher than the service's own log may go.
    ConfigureLog(rx.LogEnabled(), rx.LogDirectory(), std::clamp(rx.LogLevel(), 0, kMaxLogLevel), rx.LogDays(),
                 rx.LogPublicKey());
    Send(cmtSetLoggingResponse, false, nullptr, connection);
}

void ZRequestHandlers::FormRequest(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    LogRequest(rx, "Rx");
    const std::int32_t type = rx.FunctionCode;
    XFormLists lists;
    lists.Buttons = SplitLines(rx.Buttons());
    if (type == cmtInvokeMessage) {
        lists.Messages = SplitLines(rx.Messages());
    } else {
        lists.Fields = SplitLines(rx.Fields());
        lists.Controls = SplitLines(rx.Controls());
    }
    lists.Responses = SplitLines(rx.Responses());
    lists.Activities = SplitLines(rx.Activities());

    FBackdrop.Show();
    const std::string failure = FForms.RunForm(type, lists,
                                               XFormBuild{FServiceBuild, FBuildManager.Build(), FServiceIP,
                                                          FServiceMAC});
    if (!failure.empty()) return EndFailed(rx, connection, true, failure);
    FBackdrop.Hide();

    for (const std::string& line : lists.Responses)
        Log(Format("Response \"%s\"", ShownResponse(line).c_str()), type == cmtInvoke ? llSensitive : llDebug);
    std::string responses = JoinLines(lists.Responses);
    Send(
        type, true,
        [&](ZVuqControlBuf& tx) {
            tx.RequestorReference = rx.RequestorReference;
            tx.SetResponses(responses);
        },
        connection);
    SecureWipe(responses);
}

void ZRequestHandlers::EndFailed(const ZVuqControlBuf& request, std::uint64_t connection, bool inItsForm,
                                 const std::string& why)
{
    Log("EXCEPT " + why, llError);
    FBackdrop.Hide();
    // Answered as cancelled where the answer carries a result.
    if (!inItsForm || !IsFormRequest(request.FunctionCode)) return;
    Send(
        request.FunctionCode, true,
        [&](ZVuqControlBuf& tx) {
            tx.RequestorReference = request.RequestorReference;
            tx.SetResponses("Result=CANCEL");
        },
        connection);
}

void ZRequestHandlers::InjectKeys(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    LogRequest(rx, "Rx");
    const std::int32_t target = rx.InjectTarget();
    const std::string failure = FKeys.InjectKeys(target == kForegroundMarker ? FBackdrop.CapturedTarget()
                                                                             : static_cast<std::uint32_t>(target),
                                                 rx.InjectData());
    // Text not typed whole is answered as an error, with the reason for the operator.
    Send(
        cmtInjectKeys, true,
        [&](ZVuqControlBuf& tx) {
            tx.RequestorReference = rx.RequestorReference;
            if (!failure.empty()) tx.SetError(kKeysNotTyped, failure);
        },
        connection);
}

void ZRequestHandlers::SetHotkeys(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    LogRequest(rx, "Rx");
    FKeys.SetHotkeys(rx.HotkeyText(), rx.HotkeyModifier());
    Send(cmtSetHotkeys, false, nullptr, connection);
}

void ZRequestHandlers::Shutdown(const ZVuqControlBuf& rx, std::uint64_t connection)
{
    LogRequest(rx, "Rx");
    Send(
        cmtShutdown, true, [&](ZVuqControlBuf& tx) { tx.RequestorReference = rx.RequestorReference; }, connection);
}

void ZRequestHandlers::Unknown(const ZVuqControlBuf& rx) { LogRequest(rx, "??Rx"); }

void ZRequestHandlers::Send(std::int32_t type, bool sealed, const std::function<void(ZVuqControlBuf&)>& fill,
                            std::uint64_t connection)
{
    FTx = ZVuqControlBuf::New(type);
    if (fill) fill(FTx);
    LogRequest(FTx, "Tx");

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
    if (!FSend(FApiTx, connection))
        Log(ControlTypeName(type) + " not sent: the connection it answers has ended", llError);
    FApiTx.Clear();
}
