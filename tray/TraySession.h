// The tray's half of the keyed link with the service. The RSA key pair is made once per run, so every
// connection of the service within the run receives the same public key. Each connection then runs the
// handshake in order: a HASH REQUEST whose peer token matches the tray's clock, then a KEY REQUEST, whose
// session key alone opens and seals that connection's encrypted messages. A new connection starts over;
// a later KEY REQUEST on the same connection replaces the key, and one that is refused leaves the
// connection with no key. Connections are the server's numbers.
//
// The key's size is what the link carries: two primes of up to 256 bits, a modulus of about 510.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/BigInt.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"

// The moment whose peer token matched: 0 the current minute, -1 the one before, +1 the one after.
struct XPeerTokenMatch {
    int Offset = 0;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;
};

class ZTraySession {
public:
    ZTraySession() = default;
    ~ZTraySession();
    ZTraySession(const ZTraySession&) = delete;
    ZTraySession& operator=(const ZTraySession&) = delete;

    // Two texts of 32 characters (codes 32 to 127, drawn alternately from the strong random source, blanks
    // trimmed at both ends) give the next probable primes p and q; n = p q, e the first of 65537, 65539 ...
    // prime to (p - 1)(q - 1), d its inverse. False when the random source gives nothing.
    bool MakeKeyPair();
    bool HasKeyPair() const { return !FModulusText.empty(); }
    const std::string& PublicExponentText() const { return FPublicExponentText; }
    const std::string& ModulusText() const { return FModulusText; }

    // Which of the local minute of wallNs, the minute before and the minute after (tried in this order)
    // has the peer token given.
    static std::optional<XPeerTokenMatch>
    MatchPeerToken(const std::string& hash, std::int64_t wallNs,
                   const XPeerTokenFragments& fragments = DefaultPeerTokenFragments());

    // A valid HASH REQUEST came on the connection; a connection other than the session's starts a new one.
    void HashValidated(std::uint64_t connection);
    // Whether the connection has passed its HASH REQUEST.
    bool MayTakeKey(std::uint64_t connection) const;
    // The session key of a KEY REQUEST: the Base64 of its RSA ciphertext under the key pair; keySize is
    // the size it decrypts to. Only a key of kSessionKeySize bytes is taken: false for any other size,
    // EConvertError raised for a text that is not Base64, and in both cases the connection has no key.
    static constexpr std::size_t kSessionKeySize = 32;
    bool TakeKey(std::uint64_t connection, const std::string& encryptedKey, std::size_t& keySize);
    bool Keyed(std::uint64_t connection) const;
    std::size_t SessionKeySize() const { return FSessionKey.size(); }

    // The control text of a sealed text of the keyed connection; false when it has no key or the text is
    // too short.
    bool Open(std::uint64_t connection, const std::string& wireText, std::string& controlText) const;
    // The sealed form of a control text under the connection's key; false when it has none.
    bool Seal(std::uint64_t connection, const std::string& controlText, std::string& wireText);

private:
    void ForgetSessionKey();

    ZBigInt FPublicExponent, FPrivateExponent, FModulus;
    std::string FPublicExponentText, FModulusText;
    std::uint64_t FConnection = 0;
    bool FHashed = false, FKeyed = false;
    std::string FSessionKey;
    ZTrayEnvelope FEnvelope;
};
