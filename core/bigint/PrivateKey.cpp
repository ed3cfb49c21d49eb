// The private-key routines of BigInt.h, in constant time in the digits of their arguments.
#include "core/BigInt.h"

#include <algorithm>
#include <utility>

#include "core/Errors.h"
#include "core/bigint/ConstantTimeDigits.h"
#include "core/bigint/Inverse.h"
#include "core/bigint/Magnitude.h"
#include "core/bigint/Montgomery.h"
#include "core/bigint/SecretPower.h"

using namespace bigint;

void BigPowerModSecret(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m, ZBigInt& r)
{
    const ZSecretModulus mod = CheckedSecretModulus(m, exp);
    if (!mod.odd) {
        BigPowerMod(base, exp, m, r);
        return;
    }
    r.Digits = SecretPower(base, PaddedExponent(exp, exp.Digits.size()), mod);
    r.Positive = true;
}

void BigInverseModSecret(const ZBigInt& a, const ZBigInt& m, ZBigInt& r)
{
    const ZSecretModulus mod = SecretModulus(m);
    if (!m.Positive || mod.bits == 0) throw EInvalidOperation("modulus below 1");
    if (!mod.odd || mod.bits < 2) {
        BigInverseMod(a, m, r);
        return;
    }
    const std::size_t n = mod.mod.n;
    ZBigDigits y(a.Digits), inverse;
    if (y.size() > n) {
        ZMontgomery<std::size_t> k(mod.mod, n, true);
        y = k.Residue(SecretMag(a));
    }
    if (!OddModulusInverse({y.data(), y.size()}, mod.mod, mod.bits, inverse)) return;
    if (!a.Positive) SubN(inverse.data(), mod.mod.p, inverse.data(), n);  // -(a^-1), the inverse being nonzero
    r.Digits = std::move(inverse);
    r.Positive = true;
}

void BigPowerModCrt(const ZBigInt& base, const ZBigInt& dp, const ZBigInt& p, const ZBigInt& dq, const ZBigInt& q,
                    const ZBigInt& qInverse, ZBigInt& r)
{
    const ZSecretModulus mp = CheckedSecretModulus(p, dp), mq = CheckedSecretModulus(q, dq);
    if (!mp.odd || !mq.odd) throw EInvalidOperation("even factor");
    const std::size_t limbs = std::max(dp.Digits.size(), dq.Digits.size());
    r.Digits = SecretCrt(base, PaddedExponent(dp, limbs), mp, PaddedExponent(dq, limbs), mq, qInverse);
    r.Positive = true;
}

bool BigIsProduct(const ZBigInt& n, const ZBigInt& p, const ZBigInt& q)
{
    const Mag a = SecretMag(p), b = SecretMag(q), c = MagOf(n);
    if (a.n == 0 || b.n == 0) return c.n == 0;
    ZBigDigits product(a.n + b.n);
    MulInto(product.data(), a.p, a.n, b.p, b.n);
    Limb difference = 0;
    for (std::size_t i = 0; i < std::max(product.size(), c.n); ++i)
        difference |= (i < product.size() ? product[i] : 0) ^ (i < c.n ? c.p[i] : 0);
    return CtPublicValue(CtZeroMask(difference)) != 0;
}
