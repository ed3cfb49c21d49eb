#include "service/SecureBlock.h"

#include <array>
#include <exception>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/SecureWipe.h"
#include "platform/SecureRandom.h"

namespace {

// Characters of the codes 32 to 127 from strong random bytes, without bias: bytes of 192 and above are
// drawn again (192 is two times the 96 codes).
bool RandomCharacters(char* out, std::size_t count)
{
    std::array<unsigned char, 16> bytes{};
    ZWipeOnExit wipe(bytes.data(), bytes.size());
    std::size_t made = 0;
    while (made < count) {
        if (!plat::SecureRandomBytes(bytes.data(), bytes.size())) return false;
        for (unsigned char b : bytes) {
            if (made == count) break;
            if (b < 192) out[made++] = static_cast<char>(32 + b % 96);
        }
    }
    return true;
}

}  // namespace

std::string CvvPart(const std::string& indicator, const std::string& code)
{
    return Format("%-1.1s%-4.4s", indicator.c_str(), code.c_str());
}

std::string AddressPart(const std::string& zipCode, const std::string& street)
{
    return Format("%-10.10s%s", zipCode.c_str(), street.c_str());
}

std::string KwbPlaintext(const std::string& track)
{
    std::string plain;
    plain.reserve(kCardMarker.size() + track.size());
    plain.append(kCardMarker);
    plain += track;
    return plain;
}

std::string EngPlaintext(const std::string& track, const std::string& cvvIndicator, const std::string& cvvCode,
                         const std::string& zipCode, const std::string& street)
{
    std::string cvv = CvvPart(cvvIndicator, cvvCode);
    std::string address = AddressPart(zipCode, street);
    std::string plain;
    plain.reserve(kCardMarker.size() + track.size() + 2 + cvv.size() + address.size());
    plain.append(kCardMarker);
    plain += track;
    plain += '\x1C';
    plain += cvv;
    plain += '\x1C';
    plain += address;
    SecureWipe(cvv);
    SecureWipe(address);
    return plain;
}

bool SecureBlock(const std::string& plaintext, const ZBigInt& e, const ZBigInt& n, ZBlowfish& cipher,
                 std::string& block, std::string& problem)
{
    SecureWipe(block);
    problem.clear();
    std::string key(kOneTimeKeySize, '\0');
    std::string body(kRandomPrefixSize + plaintext.size(), '\0');
    std::string sealedKey;
    bool done = false;
    try {
        if (!plat::SecureRandomBytes(key.data(), key.size()) || !RandomCharacters(body.data(), kRandomPrefixSize)) {
            problem = "no random bytes";
        } else {
            body.replace(kRandomPrefixSize, plaintext.size(), plaintext);
            RsaEncryptBytes(key, e, n, sealedKey);
            cipher.InitFromText(key);
            cipher.EncryptCBCBuffer(body.data(), body.data(), body.size());  // in place: ciphertext from here on
            block = Base64Encode(sealedKey) + "|" + Base64Encode(body);
            done = true;
        }
    } catch (const std::exception& x) {
        problem = x.what();
    }
    cipher.Wipe();
    SecureWipe(key);
    SecureWipe(body);
    SecureWipe(sealedKey);
    if (!done) SecureWipe(block);
    return done;
}
