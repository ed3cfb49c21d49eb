// The service's session with the tray program: the ports it is looked for on, the one that answered, the
// tray's build and public key, and the session key agreed with it (with the envelope that seals records
// under that key). One of the controller's private parts (its states use these fields as their own; the
// tray's key only through TakeTrayKey and the readers below).
#pragma once

#include <cstdint>
#include <string>

#include "core/BigInt.h"
#include "core/TrayEnvelope.h"
#include "core/VuqContract.h"

class XTraySession {
public:
    static constexpr int kTrayPortCount = 4;

    // The port at FTrayPortIndex; 0 when the index stands outside the ports (past the last one after a
    // search that failed on all of them).
    std::int32_t CurrentTrayPort() const;

    // The tray's public key := the key of these decimal texts, already read as the numbers e and n. The
    // ...Big fields always hold the numbers of the texts beside them.
    void TakeTrayKey(const std::string& exponent, const std::string& modulus, ZBigInt e, ZBigInt n);
    const std::string& TrayModulus() const { return FTrayModulus; }
    const ZBigInt& TrayExponentBig() const { return FTrayExponentBig; }
    const ZBigInt& TrayModulusBig() const { return FTrayModulusBig; }

    std::int32_t FTrayPorts[kTrayPortCount] = {kTrayPorts[0], kTrayPorts[1], kTrayPorts[2], kTrayPorts[3]};
    std::int32_t FTrayPortIndex = 0;
    std::int32_t FTrayBuild = 0;
    std::string FSessionKey;
    std::string FTrayReference;  // the reference of the last TRAY CONNECT
    ZTrayEnvelope FEnvelope;

private:
    std::string FTrayExponent, FTrayModulus;  // decimal texts
    ZBigInt FTrayExponentBig, FTrayModulusBig;
};
