#include "ScriptedTray.h"

#include <sys/socket.h>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqApiBuf.h"

namespace {

const ZBigInt kNone;

// A plain frame, or, with a session key, a sealed one.
std::string Frame(const ZVuqControlBuf& control, const std::string& sessionKey = std::string())
{
    const std::string text = control.SaveToText();
    const ZVuqApiBuf api = sessionKey.empty() ? ZVuqApiBuf::New("00", "", ZTrayEnvelope::SealPlain(text))
                                              : ZVuqApiBuf::New("01", "", ZTrayEnvelope().Seal(text, sessionKey));
    return "\x02" + api.SaveToText() + "\x03\xAE";
}

ZVuqControlBuf Answer(std::int32_t type) { return ZVuqControlBuf::New(type); }

}  // namespace

ScriptedTray::ScriptedTray(XScriptedTrayScript script, std::uint16_t port)
    : FScript(std::move(script)),
      FKey(TestRsaKey(512, 5)),
      FPeer(std::make_unique<LoopbackPeer>([this](int fd) { Serve(fd); }, port))
{
}

ScriptedTray::~ScriptedTray()
{
    if (const int fd = FServing.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    FPeer.reset();
}

void ScriptedTray::Serve(int fd)
{
    FServing = fd;
    // Frames cut by hand: STX, the text up to ETX, one trailer byte.
    std::string pending;
    for (std::string part; !(part = LoopbackPeer::ReadSome(fd)).empty();) {
        pending += part;
        for (;;) {
            const std::size_t stx = pending.find('\x02');
            const std::size_t etx = stx == std::string::npos ? std::string::npos : pending.find('\x03', stx);
            if (etx == std::string::npos || etx + 1 >= pending.size()) break;
            const std::string text = pending.substr(stx + 1, etx - stx - 1);
            if (static_cast<unsigned char>(pending[etx + 1]) != 0xBE) {
                std::lock_guard guard(FLock);
                ++FBadTrailers;
            }
            pending.erase(0, etx + 2);
            Handle(fd, text);
        }
    }
    FServing = -1;
}

void ScriptedTray::Handle(int fd, const std::string& text)
{
    ZVuqApiBuf api;
    api.LoadFromText(text);
    const std::string code = text.size() >= 4 ? text.substr(2, 2) : std::string();
    ZVuqControlBuf control;
    std::string reply;
    {
        std::lock_guard guard(FLock);
        FCodes.push_back(code);
        if (code == "01") {
            std::string opened;
            if (!FSessionKeys.empty() && ZTrayEnvelope::Open(api.ControlText(), FSessionKeys.back(), opened))
                control.LoadFromText(opened);
        } else {
            control.LoadFromText(ZTrayEnvelope::OpenPlain(api.ControlText()));
        }
        FReceived.push_back(control);
        if (FScript.AnswerSession && !FSessionKeys.empty()) {
            switch (control.FunctionCode) {
            case cmtSetLoggingRequest: reply = Frame(Answer(cmtSetLoggingResponse)); break;
            case cmtSetHotkeys: reply = Frame(Answer(cmtSetHotkeys)); break;
            case cmtShutdown: {
                ZVuqControlBuf answer = Answer(cmtShutdown);
                answer.RequestorReference = control.RequestorReference;
                reply = Frame(answer, FSessionKeys.back());
                break;
            }
            default: break;
            }
        }
        // The handshake's requests count only plain.
        const bool plain = code == "00";
        if (plain && control.FunctionCode == cmtHashRequest && FScript.AnswerHash) {
            ZVuqControlBuf answer = Answer(cmtHashResponse);
            answer.SetPublicKey(FScript.ReplaceKey ? FScript.PublicKey : FKey.EDecimal);
            answer.SetModulus(FScript.ReplaceKey ? FScript.Modulus : FKey.NDecimal);
            answer.SetTrayBuild(FScript.TrayBuild);
            reply = Frame(answer);
        } else if (plain && control.FunctionCode == cmtKeyRequest) {
            std::string key;
            RsaDecryptBytes(Base64Decode(control.EncryptedKey()), FKey.D, FKey.N, kNone, kNone, kNone, kNone, key);
            FSessionKeys.push_back(key);
            if (FScript.AnswerKey) reply = Frame(Answer(cmtKeyResponse));
        }
    }
    if (!reply.empty()) LoopbackPeer::WriteAll(fd, reply);
}

std::vector<ZVuqControlBuf> ScriptedTray::Received()
{
    std::lock_guard guard(FLock);
    return FReceived;
}

std::vector<std::string> ScriptedTray::FunctionCodes()
{
    std::lock_guard guard(FLock);
    return FCodes;
}

std::vector<std::string> ScriptedTray::SessionKeys()
{
    std::lock_guard guard(FLock);
    return FSessionKeys;
}

int ScriptedTray::BadTrailers()
{
    std::lock_guard guard(FLock);
    return FBadTrailers;
}
