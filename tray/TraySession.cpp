#include "tray/TraySession.h"

#include "core/Base64.h"
#include "core/BigIntPrimes.h"
#include "core/BigIntRsa.h"
#include "core/SecureWipe.h"
#include "platform/Clock.h"
#include "platform/SecureRandom.h"

namespace {

constexpr std::size_t kKeyTextLength = 32;
constexpr std::int64_t kMinuteNs = 60LL * 1000000000LL;

// A character of code 32 to 127 from each random byte below 192 (so that each of the 96 codes is as
// likely as any other); false when the source fails.
bool DrawKeyTexts(std::string& first, std::string& second)
{
    first.clear();
    second.clear();
    unsigned char pool[64];
    std::size_t used = sizeof pool;
    bool ok = true;
    while (ok && second.size() < kKeyTextLength) {
        if (used == sizeof pool) {
            ok = plat::SecureRandomBytes(pool, sizeof pool);
            used = 0;
            continue;
        }
        const unsigned char b = pool[used++];
        if (b >= 192) continue;
        std::string& text = first.size() == second.size() ? first : second;
        text.push_back(static_cast<char>(32 + b % 96));
    }
    SecureWipe(pool, sizeof pool);
    return ok;
}

std::string TrimBlanks(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

ZBigInt PrimeFrom(const std::string& text)
{
    std::string trimmed = TrimBlanks(text);
    ZBigInt n = BigFromBytes(trimmed);
    SecureWipe(trimmed);
    BigNextProbablePrime(n);
    return n;
}

}  // namespace

ZTraySession::~ZTraySession() { ForgetSessionKey(); }

bool ZTraySession::MakeKeyPair()
{
    std::string first, second;
    if (!DrawKeyTexts(first, second)) return false;
    const ZBigInt p = PrimeFrom(first), q = PrimeFrom(second);
    SecureWipe(first);
    SecureWipe(second);

    const ZBigInt one(1), two(2);
    ZBigInt n, pm1, qm1, phi, g, e(65537), d;
    BigMultiply(p, q, n);
    BigSubtract(p, one, pm1);
    BigSubtract(q, one, qm1);
    BigMultiply(pm1, qm1, phi);
    for (;;) {
        BigGcd(e, phi, g);
        if (BigCompareMagnitude(g, one) == 2) break;
        BigAdd(e, two, e);
    }
    BigInverseMod(e, phi, d);

    FPublicExponent = e;
    FPrivateExponent = d;
    FModulus = n;
    FPublicExponentText = BigToDecimal(e);
    FModulusText = BigToDecimal(n);
    return true;
}

std::optional<XPeerTokenMatch> ZTraySession::MatchPeerToken(const std::string& hash, std::int64_t wallNs,
                                                            const XPeerTokenFragments& fragments)
{
    for (int offset : {0, -1, 1}) {
        const plat::LocalTime t = plat::ToLocalTime(wallNs + offset * kMinuteNs);
        std::string token = BuildPeerToken(static_cast<std::uint16_t>(t.year), static_cast<std::uint16_t>(t.month),
                                           static_cast<std::uint16_t>(t.day), static_cast<std::uint16_t>(t.hour),
                                           static_cast<std::uint16_t>(t.minute), fragments);
        const bool same = token == hash;
        SecureWipe(token);
        if (same) return XPeerTokenMatch{offset, t.year, t.month, t.day, t.hour, t.minute};
    }
    return std::nullopt;
}

void ZTraySession::HashValidated(std::uint64_t connection)
{
    if (connection != FConnection) {
        ForgetSessionKey();
        FConnection = connection;
    }
    FHashed = true;
}

bool ZTraySession::MayTakeKey(std::uint64_t connection) const { return FHashed && connection == FConnection; }

bool ZTraySession::TakeKey(std::uint64_t connection, const std::string& encryptedKey, std::size_t& keySize)
{
    keySize = 0;
    // The key before is gone first, so nothing waiting behind a refused request opens under it.
    ForgetSessionKey();
    FConnection = connection;
    FHashed = true;
    std::string cipher = Base64Decode(encryptedKey);
    std::string key;
    const ZBigInt none;
    RsaDecryptBytes(cipher, FPrivateExponent, FModulus, none, none, none, none, key);
    SecureWipe(cipher);
    keySize = key.size();
    if (key.size() != kSessionKeySize) {
        SecureWipe(key);
        return false;
    }
    FSessionKey = std::move(key);
    FKeyed = true;
    return true;
}

bool ZTraySession::Keyed(std::uint64_t connection) const { return FKeyed && connection == FConnection; }

bool ZTraySession::Open(std::uint64_t connection, const std::string& wireText, std::string& controlText) const
{
    if (!Keyed(connection)) return false;
    return ZTrayEnvelope::Open(wireText, FSessionKey, controlText);
}

bool ZTraySession::Seal(std::uint64_t connection, const std::string& controlText, std::string& wireText)
{
    if (!Keyed(connection)) return false;
    wireText = FEnvelope.Seal(controlText, FSessionKey);
    return true;
}

void ZTraySession::ForgetSessionKey()
{
    SecureWipe(FSessionKey);
    FKeyed = false;
    FHashed = false;
}
