// The encrypted form of a control text on the tray link (an API record whose function code is "01"), read
// and written the same way by the service and the tray. Sealing: four characters of random codes 32..127
// ahead of the control text, the whole encrypted in CBC mode by Blowfish keyed with the SHA-1 of the
// 32-byte session key (chain from the encryption of eight 0xFF bytes), then URL-encoded. The cipher is
// keyed anew for every message, so every message starts from the same chaining value; the four random
// characters make two equal texts encrypt differently. The plain form (function code "00") is the
// URL-encoded control text.
#pragma once

#include <cstdint>
#include <random>
#include <string>

// How each control message type travels on the tray link: plain ("00") or sealed ("01"). A type outside
// both lists has no form of its own.
enum class XTrayLinkForm { Plain, Sealed, Unknown };
XTrayLinkForm TrayLinkForm(std::int32_t type);

class ZTrayEnvelope {
public:
    // The random characters come from an engine of the envelope's own, seeded from the clock: they only
    // vary the ciphertext, and no other random draw of the program shares the engine.
    ZTrayEnvelope();

    std::string Seal(const std::string& controlText, const std::string& sessionKey);
    // The control text of a sealed text; false (and an empty text) when fewer than the four leading
    // characters arrive. Every buffer that held the plain text is wiped.
    static bool Open(const std::string& wireText, const std::string& sessionKey, std::string& controlText);

    static std::string SealPlain(const std::string& controlText);
    static std::string OpenPlain(const std::string& wireText);

private:
    std::minstd_rand FRandom;
};
