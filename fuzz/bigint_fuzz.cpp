// Feeds outside input to the big-number conversions and the RSA block scheme: decimal key texts, Base64 key
// texts and ciphertexts. Checks that decimal parsing agrees with a digit-by-digit remainder, that decryption
// never fails on garbage (and that both private paths agree on it), and that encryption round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/BigIntRsa.h"
#include "core/Errors.h"

namespace {

struct XFuzzKey {
    ZBigInt e{65537}, d, n, p, q, dp, dq;
    XFuzzKey()
    {
        // Two public Mersenne primes, 2^89 - 1 and 2^107 - 1: a key for checking the scheme, not a secret.
        p = BigFromDecimal("618970019642690137449562111");
        q = BigFromDecimal("162259276829213363391578010288127");
        BigMultiply(p, q, n);
        ZBigInt pMinus1, qMinus1, phi;
        BigSubtract(p, ZBigInt(1), pMinus1);
        BigSubtract(q, ZBigInt(1), qMinus1);
        BigMultiply(pMinus1, qMinus1, phi);
        BigInverseMod(e, phi, d);
        BigMod(d, pMinus1, dp);
        BigMod(d, qMinus1, dq);
    }
};

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const XFuzzKey key;
    static const ZBigInt none;
    const std::string input(reinterpret_cast<const char*>(data), size);

    try {
        const ZBigInt x = BigFromDecimal(input);
        // The remainder by a prime, digit by digit over the text as parsed.
        const std::uint64_t prime = 1000000007;
        std::uint64_t want = 0;
        std::size_t i = input.find_first_of("-0123456789");
        if (i != std::string::npos && input[i] == '-') ++i;
        for (; i < input.size(); ++i) want = (want * 10 + std::uint64_t(input[i] - '0')) % prime;
        ZBigInt got;
        BigMod(x, ZBigInt(prime), got);
        if (!x.Positive && want != 0) want = prime - want;
        Check(got.Digits.size() == 1 && got.Digits[0] == want);
    } catch (const EConvertError&) {
    }

    Check(Base64TextToBytes(input).size() <= input.size() * 3 / 4);

    std::string plain, crt, back;
    RsaDecryptBytes(input, key.d, key.n, none, none, none, none, plain);
    RsaDecryptBytes(input, none, key.n, key.dp, key.dq, key.p, key.q, crt);
    Check(plain == crt);

    std::string cipher;
    RsaEncryptBytes(input, key.e, key.n, cipher);
    RsaDecryptBytes(cipher, key.d, key.n, none, none, none, none, back);
    Check(back == input);
    return 0;
}
