#include "core/bigint/SecretPower.h"

#include <algorithm>
#include <array>

#include "core/Errors.h"
#include "core/bigint/ConstantTimeDigits.h"
#include "core/bigint/KernelChoice.h"
#include "core/bigint/Montgomery.h"
#include "core/bigint/MontgomeryAdx.h"
#include "core/bigint/MontgomeryIfma.h"

namespace bigint {

ZSecretModulus SecretModulus(const ZBigInt& m)
{
    const Mag all = SecretMag(m);
    const std::size_t bits = CtPublicValue(CtBitLength(all));
    const Mag mod{all.p, (bits + kLimbBits - 1) / kLimbBits};
    return {mod, bits, bits > 0 && CtPublicValue(mod.p[0] & 1) != 0};
}

ZSecretModulus CheckedSecretModulus(const ZBigInt& m, const ZBigInt& exp)
{
    const ZSecretModulus mod = SecretModulus(m);
    if (!m.Positive || mod.bits < 2) throw EInvalidOperation("modulus below 2");
    const Mag e = SecretMag(exp);
    if (!exp.Positive && !CtPublicValue(CtAllZeroMask(e.p, e.n))) throw EInvalidOperation("negative exponent");
    return mod;
}

ZBigDigits PaddedExponent(const ZBigInt& exp, std::size_t limbs)
{
    ZBigDigits e(std::max<std::size_t>(1, limbs), 0);
    std::copy(exp.Digits.begin(), exp.Digits.begin() + std::min(limbs, exp.Digits.size()), e.begin());
    return e;
}

namespace {

// Window width of the fixed-window exponentiation for an exponent of the given bit count.
int FixedWindowBits(std::size_t bits) { return bits >= 768 ? 5 : bits >= 128 ? 4 : 3; }

// base^exp mod N in `Lanes` exponentiations that run in step, one per kernel (all of one type), for exponents of
// one digit count. Each lane holds the table of powers base^0 .. base^(2^w - 1), its accumulator and the entry
// selected for a window; mul(r, a, b) forms r[l] := a[l] * b[l] for every lane l (a square where a[l] is
// b[l]). Every window of w exponent bits costs w squarings, a selection that reads the whole table and one
// product, whatever the bits are. The bases are below N; the results come back in [0, N), n digits each.
template <std::size_t Lanes, class Kernel, class MulAll>
std::array<ZBigDigits, Lanes> FixedWindowPowers(const std::array<Kernel*, Lanes>& kernels, MulAll&& mul,
                                                const std::array<ZBigDigits, Lanes>& bases,
                                                const std::array<const ZBigDigits*, Lanes>& exps)
{
    const std::size_t n = kernels[0]->Words(), limbs = exps[0]->size(), bits = kLimbBits * limbs;
    const int w = FixedWindowBits(bits);
    const std::size_t entries = std::size_t(1) << w, acc = entries, selected = entries + 1;
    std::array<ZBigDigits, Lanes> work;
    const Limb one = 1;
    for (std::size_t l = 0; l < Lanes; ++l) {
        work[l].assign((entries + 2) * n, 0);
        kernels[l]->Enter(work[l].data(), {&one, 1});
        kernels[l]->Enter(work[l].data() + n, {bases[l].data(), bases[l].size()});
    }
    std::array<Limb*, Lanes> r;
    std::array<const Limb*, Lanes> a, b;
    auto product = [&](std::size_t into, std::size_t x, std::size_t y) {
        for (std::size_t l = 0; l < Lanes; ++l) {
            r[l] = work[l].data() + into * n;
            a[l] = work[l].data() + x * n;
            b[l] = work[l].data() + y * n;
        }
        mul(r, a, b);
    };
    auto select = [&](std::size_t into, std::size_t window) {
        for (std::size_t l = 0; l < Lanes; ++l) {
            const Limb index = BitsAt(exps[l]->data(), limbs, window * w) & (entries - 1);
            kernels[l]->Select(work[l].data() + into * n, work[l].data(), entries, index);
        }
    };
    for (std::size_t e = 2; e < entries; ++e) product(e, e - 1, 1);
    const std::size_t windows = (bits + w - 1) / w;
    select(acc, windows - 1);
    for (std::size_t k = windows - 1; k-- > 0;) {
        for (int j = 0; j < w; ++j) product(acc, acc, acc);
        select(selected, k);
        product(acc, acc, selected);
    }
    std::array<ZBigDigits, Lanes> results;
    for (std::size_t l = 0; l < Lanes; ++l) results[l] = kernels[l]->Leave(work[l].data() + acc * n);
    return results;
}

// The products of a single lane.
template <class Kernel>
auto SingleLane(Kernel& k)
{
    return
        [&k](const std::array<Limb*, 1>& r, const std::array<const Limb*, 1>& a, const std::array<const Limb*, 1>& b) {
            if (a[0] == b[0])
                k.Sqr(r[0], a[0]);
            else
                k.Mul(r[0], a[0], b[0]);
        };
}

// A base as the constant-time power takes it: base mod N (or its negative, for a negative base) in n digits,
// and `zero` := all ones when that is 0, since the power is then 0 for exp = 0 as well.
template <class Portable>
ZBigDigits SecretBase(Portable& k, const ZBigInt& base, Limb& zero)
{
    ZBigDigits b = k.Residue(SecretMag(base));
    if (!base.Positive) {
        const ZBigDigits none(b.size(), 0);
        k.Sub(b.data(), none.data(), b.data());
    }
    zero = CtAllZeroMask(b.data(), b.size());
    return b;
}

// x := 0 where `zero` is all ones.
void ClearIf(ZBigDigits& x, Limb zero)
{
    for (Limb& digit : x) digit &= ~zero;
}

// base^exp mod N on kernel k in constant time, the base reduced by the portable kernel of the same modulus.
template <class Kernel, class Portable>
ZBigDigits SecretPowerWith(Kernel& k, Portable& portable, const ZBigInt& base, const ZBigDigits& exp)
{
    Limb zero = 0;
    ZBigDigits r = FixedWindowPowers<1>(std::array{&k}, SingleLane(k), {SecretBase(portable, base, zero)}, {&exp})[0];
    ClearIf(r, zero);
    return r;
}

}  // namespace

ZBigDigits SecretPower(const ZBigInt& base, const ZBigDigits& exp, const ZSecretModulus& m)
{
#ifdef VUQ_BIGINT_IFMA
    if (VectorUnitInUse() && IfmaServes(m.mod, m.bits)) {
        return WithIfmaVectors(m.bits, [&](auto v) {
            ZMontgomery<std::size_t> portable(m.mod, m.mod.n, true);
            ZMontgomeryIfma<decltype(v)::value> k(m.mod, portable);
            return SecretPowerWith(k, portable, base, exp);
        });
    }
#endif
    return WithScalarKernel(m.mod.n, [&](auto n, auto adx) {
        ZMontgomery<decltype(n), decltype(adx)::value> k(m.mod, n, true);
        return SecretPowerWith(k, k, base, exp);
    });
}

namespace {

// Garner's recombination in constant time, on a scalar kernel of p: xq + q ((xp - xq) qInverse mod p), the
// number below p q that is xp mod p and xq mod q.
template <class Kernel>
ZBigDigits Garner(Kernel& kp, const ZBigDigits& xp, const ZBigDigits& xq, Mag q, const ZBigInt& qInverse)
{
    // h := (xp - xq) qInverse mod p, in Montgomery form on the way.
    const std::size_t np = kp.Words();
    ZBigDigits x(np), y(np);
    kp.Enter(x.data(), {xp.data(), xp.size()});
    kp.Enter(y.data(), {xq.data(), xq.size()});
    kp.Sub(x.data(), x.data(), y.data());
    kp.Enter(y.data(), SecretMag(qInverse));
    kp.Mul(x.data(), x.data(), y.data());
    const ZBigDigits h = kp.Leave(x.data());
    ZBigDigits result(np + q.n, 0);
    MulInto(result.data(), q.p, q.n, h.data(), np);
    Limb carry = AddN(result.data(), result.data(), xq.data(), q.n);
    for (std::size_t i = q.n; i < np + q.n; ++i) {
        const DLimb s = DLimb(result[i]) + carry;
        result[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    return result;
}

// The two powers of the Chinese-remainder form side by side, on kernels kp and kq whose products runs in pairs,
// then Garner's recombination; the bases are reduced and the results recombined on the scalar kernels of p and
// q (which may be kp and kq themselves).
template <class Kernel, class Scalar, class Products>
ZBigDigits SideBySideCrt(Kernel& kp, Kernel& kq, Scalar& scalarP, Scalar& scalarQ, Products&& products,
                         const ZBigInt& base, const ZBigDigits& dp, const ZBigDigits& dq, Mag q,
                         const ZBigInt& qInverse)
{
    Limb zeroP = 0, zeroQ = 0;
    auto x = FixedWindowPowers<2>(std::array{&kp, &kq}, products,
                                  {SecretBase(scalarP, base, zeroP), SecretBase(scalarQ, base, zeroQ)}, {&dp, &dq});
    ClearIf(x[0], zeroP);
    ClearIf(x[1], zeroQ);
    return Garner(scalarP, x[0], x[1], q, qInverse);
}

}  // namespace

ZBigDigits SecretCrt(const ZBigInt& base, const ZBigDigits& dp, const ZSecretModulus& p, const ZBigDigits& dq,
                     const ZSecretModulus& q, const ZBigInt& qInverse)
{
#ifdef VUQ_BIGINT_IFMA
    if (VectorUnitInUse() && IfmaServes(p.mod, p.bits) && IfmaServes(q.mod, q.bits) &&
        ZMontgomeryIfma<1>::Digits(p.bits) == ZMontgomeryIfma<1>::Digits(q.bits)) {
        return WithIfmaVectors(p.bits, [&](auto v) {
            constexpr int V = decltype(v)::value;
            ZMontgomery<std::size_t> portableP(p.mod, p.mod.n, true), portableQ(q.mod, q.mod.n, true);
            ZMontgomeryIfma<V> kp(p.mod, portableP), kq(q.mod, portableQ);
            auto products = [&](const std::array<Limb*, 2>& r, const std::array<const Limb*, 2>& a,
                                const std::array<const Limb*, 2>& b) {
                ZIfmaProducts<V>::Pair(kp, r[0], a[0], b[0], kq, r[1], a[1], b[1]);
            };
            return SideBySideCrt(kp, kq, portableP, portableQ, products, base, dp, dq, q.mod, qInverse);
        });
    }
#endif
    return WithScalarKernel(p.mod.n, [&](auto n, auto adx) {
        ZMontgomery<decltype(n), decltype(adx)::value> kp(p.mod, n, true);
#ifdef VUQ_BIGINT_ADX
        if constexpr (decltype(adx)::value) {
            if (q.mod.n == p.mod.n) {
                ZMontgomery<decltype(n), true> kq(q.mod, n, true);
                auto products = [&](const std::array<Limb*, 2>& r, const std::array<const Limb*, 2>& a,
                                    const std::array<const Limb*, 2>& b) {
                    const std::array pair{kp.Product(r[0], a[0], b[0]), kq.Product(r[1], a[1], b[1])};
                    if (a[0] == b[0])
                        ZAdxProducts<2, decltype(n)>::Sqr(pair, n);
                    else
                        ZAdxProducts<2, decltype(n)>::Mul(pair, n);
                };
                return SideBySideCrt(kp, kq, kp, kq, products, base, dp, dq, q.mod, qInverse);
            }
        }
#endif
        const ZBigDigits xp = SecretPowerWith(kp, kp, base, dp);
        return Garner(kp, xp, SecretPower(base, dq, q), q.mod, qInverse);
    });
}

}  // namespace bigint
