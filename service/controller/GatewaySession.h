// What the service knows of its gateway besides its place and parameters (GatewayParameters.h): its two
// public keys and the reference its next answer must carry. One of the controller's private parts (its
// states read and write these fields as their own; the key slots only through TakeKey and the readers
// below).
#pragma once

#include <cstdint>
#include <string>

#include "core/BigInt.h"

class XGatewaySession {
public:
    // Both key slots hold the build's default key (exponent 65537 and the built-in modulus; no modulus in
    // a build without one), with id 0.
    XGatewaySession();

    // Key slot n (1 or 2) := the key of these decimal texts, already read as the numbers e and n. The
    // ...Big fields always hold the numbers of the texts beside them.
    void TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus, ZBigInt e,
                 ZBigInt n);
    // Key slot n := the key of these decimal texts (an empty text gives an empty number).
    void TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus);

    // The two public keys: exponent and modulus as decimal texts, and as numbers (the ...Big readers).
    std::int32_t Key1Id() const { return FKey1Id; }
    std::int32_t Key2Id() const { return FKey2Id; }
    const std::string& Key1Exponent() const { return FKey1Exponent; }
    const std::string& Key1Modulus() const { return FKey1Modulus; }
    const std::string& Key2Exponent() const { return FKey2Exponent; }
    const std::string& Key2Modulus() const { return FKey2Modulus; }
    const ZBigInt& Key1ExponentBig() const { return FKey1ExponentBig; }
    const ZBigInt& Key1ModulusBig() const { return FKey1ModulusBig; }
    const ZBigInt& Key2ExponentBig() const { return FKey2ExponentBig; }
    const ZBigInt& Key2ModulusBig() const { return FKey2ModulusBig; }

    // The reference of the last gateway request or discovery, which its answer must carry.
    std::string FKwbReference;
    // Both key slots hold keys the gateway sent in this run (not the built-in default).
    bool FKeysFromGateway = false;

private:
    std::int32_t FKey1Id = 0, FKey2Id = 0;
    std::string FKey1Exponent, FKey1Modulus, FKey2Exponent, FKey2Modulus;
    ZBigInt FKey1ExponentBig, FKey1ModulusBig, FKey2ExponentBig, FKey2ModulusBig;
};
