#include "core/TrayEnvelope.h"

#include <chrono>

#include "core/Blowfish.h"
#include "core/SecureWipe.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"

namespace {

constexpr std::size_t kRandomPrefix = 4;

void CryptText(std::string& text, const std::string& sessionKey, bool decrypt)
{
    ZBlowfish cipher;
    cipher.InitFromText(sessionKey);
    if (decrypt)
        cipher.DecryptCBCBuffer(text.data(), text.data(), text.size());
    else
        cipher.EncryptCBCBuffer(text.data(), text.data(), text.size());
}

}  // namespace

XTrayLinkForm TrayLinkForm(std::int32_t type)
{
    switch (type) {
    case cmtHashRequest:
    case cmtHashResponse:
    case cmtKeyRequest:
    case cmtKeyResponse:
    case cmtSetLoggingRequest:
    case cmtSetLoggingResponse:
    case cmtTrayConnect:
    case cmtSetHotkeys:
    case cmtHotkeyPressed:
    case cmtParameterHotkeyPressed:
    case cmtHeartbeatFromService: return XTrayLinkForm::Plain;
    case cmtInvoke:
    case cmtShutdown:
    case cmtInvokeManager:
    case cmtInvokeMessage:
    case cmtTrackData:
    case cmtInvokeActiveMenu:
    case cmtInjectKeys: return XTrayLinkForm::Sealed;
    default: return XTrayLinkForm::Unknown;
    }
}

ZTrayEnvelope::ZTrayEnvelope()
    : FRandom(static_cast<std::minstd_rand::result_type>(std::chrono::system_clock::now().time_since_epoch().count()))
{
}

std::string ZTrayEnvelope::Seal(const std::string& controlText, const std::string& sessionKey)
{
    std::uniform_int_distribution<int> code(32, 127);
    std::string plain;
    plain.reserve(kRandomPrefix + controlText.size());
    for (std::size_t i = 0; i < kRandomPrefix; ++i) plain.push_back(static_cast<char>(code(FRandom)));
    plain += controlText;
    CryptText(plain, sessionKey, false);  // in place: the buffer holds only ciphertext from here on
    std::string sealed = URLEncode(plain);
    SecureWipe(plain);
    return sealed;
}

bool ZTrayEnvelope::Open(const std::string& wireText, const std::string& sessionKey, std::string& controlText)
{
    SecureWipe(controlText);
    std::string plain = URLDecode(wireText);
    if (plain.size() < kRandomPrefix) {
        SecureWipe(plain);
        return false;
    }
    CryptText(plain, sessionKey, true);
    controlText.assign(plain, kRandomPrefix, std::string::npos);
    SecureWipe(plain);
    return true;
}

std::string ZTrayEnvelope::SealPlain(const std::string& controlText) { return URLEncode(controlText); }

std::string ZTrayEnvelope::OpenPlain(const std::string& wireText) { return URLDecode(wireText); }
