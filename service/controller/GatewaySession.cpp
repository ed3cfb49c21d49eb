#include "service/controller/GatewaySession.h"

#include <utility>

#ifndef VUQ_GATEWAY_MODULUS
#define VUQ_GATEWAY_MODULUS ""
#endif

namespace {

constexpr const char* kDefaultExponent = "65537";

// A decimal text as a number; an empty text (no modulus in this build) gives an empty number.
ZBigInt NumberOf(const std::string& decimal) { return decimal.empty() ? ZBigInt() : BigFromDecimal(decimal); }

}  // namespace

XGatewaySession::XGatewaySession()
{
    TakeKey(1, 0, kDefaultExponent, VUQ_GATEWAY_MODULUS);
    TakeKey(2, 0, kDefaultExponent, VUQ_GATEWAY_MODULUS);
}

void XGatewaySession::TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus,
                              ZBigInt e, ZBigInt n)
{
    const bool first = slot == 1;
    (first ? FKey1Id : FKey2Id) = id;
    (first ? FKey1Exponent : FKey2Exponent) = exponent;
    (first ? FKey1Modulus : FKey2Modulus) = modulus;
    (first ? FKey1ExponentBig : FKey2ExponentBig) = std::move(e);
    (first ? FKey1ModulusBig : FKey2ModulusBig) = std::move(n);
}

void XGatewaySession::TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus)
{
    TakeKey(slot, id, exponent, modulus, NumberOf(exponent), NumberOf(modulus));
}
