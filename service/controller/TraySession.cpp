#include "service/controller/TraySession.h"

#include <utility>

std::int32_t XTraySession::CurrentTrayPort() const
{
    return FTrayPortIndex >= 0 && FTrayPortIndex < kTrayPortCount ? FTrayPorts[FTrayPortIndex] : 0;
}

void XTraySession::TakeTrayKey(const std::string& exponent, const std::string& modulus, ZBigInt e, ZBigInt n)
{
    FTrayExponent = exponent;
    FTrayModulus = modulus;
    FTrayExponentBig = std::move(e);
    FTrayModulusBig = std::move(n);
}
