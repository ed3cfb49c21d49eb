#include "core/bigint/Magnitude.h"

#include <utility>

#include "core/Errors.h"

namespace bigint {

void Trim(ZBigDigits& d)
{
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    if (d.empty()) d.push_back(0);
}

void Assign(ZBigInt& r, ZBigDigits&& digits, bool positive)
{
    Trim(digits);
    r.Digits = std::move(digits);
    r.Positive = positive || (r.Digits.size() == 1 && r.Digits[0] == 0);
}

ZBigDigits Digits(Mag a)
{
    if (a.n == 0) return ZBigDigits{0};
    return ZBigDigits(a.p, a.p + a.n);
}

int MagCompare(Mag a, Mag b)
{
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    for (std::size_t i = a.n; i-- > 0;)
        if (a.p[i] != b.p[i]) return a.p[i] < b.p[i] ? -1 : 1;
    return 0;
}

ZBigDigits MagAdd(Mag a, Mag b)
{
    if (a.n < b.n) std::swap(a, b);
    ZBigDigits r(a.n + 1);
    Limb carry = AddN(r.data(), a.p, b.p, b.n);
    for (std::size_t i = b.n; i < a.n; ++i) {
        DLimb s = DLimb(a.p[i]) + carry;
        r[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    r[a.n] = carry;
    return r;
}

ZBigDigits MagSub(Mag a, Mag b)
{
    ZBigDigits r(std::max<std::size_t>(a.n, 1));
    Limb borrow = SubN(r.data(), a.p, b.p, b.n);
    for (std::size_t i = b.n; i < a.n; ++i) {
        DLimb d = DLimb(a.p[i]) - borrow;
        r[i] = Limb(d);
        borrow = Limb(d >> 64) & 1;
    }
    return r;
}

ZBigDigits MagMul(Mag a, Mag b)
{
    if (a.n == 0 || b.n == 0) return ZBigDigits{0};
    ZBigDigits r(a.n + b.n);
    if (a.p == b.p && a.n == b.n)
        SqrInto(r.data(), a.p, a.n);
    else
        MulInto(r.data(), a.p, a.n, b.p, b.n);
    return r;
}

Limb DivideByLimb(ZBigDigits& a, Limb w)
{
    DLimb rem = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        DLimb cur = (rem << 64) | a[i];
        a[i] = Limb(cur / w);
        rem = cur % w;
    }
    Trim(a);
    return Limb(rem);
}

void MagDivMod(Mag u, Mag v, ZBigDigits* q, ZBigDigits* r)
{
    if (v.n == 0) throw EInvalidOperation("division by zero");
    if (MagCompare(u, v) < 0) {
        if (q) *q = ZBigDigits{0};
        if (r) *r = Digits(u);
        return;
    }
    if (v.n == 1) {
        ZBigDigits quotient = Digits(u);
        Limb rem = DivideByLimb(quotient, v.p[0]);
        if (q) *q = std::move(quotient);
        if (r) *r = ZBigDigits{rem};
        return;
    }
    // Normalise so that the divisor's top digit has its top bit set.
    const std::size_t n = v.n, m = u.n - v.n;
    const int s = __builtin_clzll(v.p[n - 1]);
    ZBigDigits vn(n), un(u.n + 1);
    for (std::size_t i = n; i-- > 0;) vn[i] = (v.p[i] << s) | (s && i > 0 ? v.p[i - 1] >> (64 - s) : 0);
    un[u.n] = s ? u.p[u.n - 1] >> (64 - s) : 0;
    for (std::size_t i = u.n; i-- > 0;) un[i] = (u.p[i] << s) | (s && i > 0 ? u.p[i - 1] >> (64 - s) : 0);

    ZBigDigits quotient(m + 1);
    const Limb vTop = vn[n - 1], vNext = vn[n - 2];
    for (std::size_t j = m + 1; j-- > 0;) {
        // Estimate the quotient digit from the top two digits, then correct it with the third.
        DLimb num = (DLimb(un[j + n]) << 64) | un[j + n - 1];
        DLimb qhat = num / vTop, rhat = num % vTop;
        if (qhat >> 64) {
            qhat = ~Limb(0);
            rhat = num - qhat * vTop;
        }
        while (!(rhat >> 64) && qhat * vNext > ((rhat << 64) | un[j + n - 2])) {
            --qhat;
            rhat += vTop;
        }
        // un[j..j+n] -= qhat * vn
        Limb borrow = 0, carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            DLimb p = DLimb(Limb(qhat)) * vn[i] + carry;
            carry = Limb(p >> 64);
            DLimb d = DLimb(un[i + j]) - Limb(p) - borrow;
            un[i + j] = Limb(d);
            borrow = Limb(d >> 64) & 1;
        }
        DLimb d = DLimb(un[j + n]) - carry - borrow;
        un[j + n] = Limb(d);
        if (Limb(d >> 64) & 1) {  // the estimate was one too large: add the divisor back
            --qhat;
            un[j + n] += AddN(un.data() + j, un.data() + j, vn.data(), n);
        }
        quotient[j] = Limb(qhat);
    }
    if (q) *q = std::move(quotient);
    if (r) {
        ZBigDigits rem(n);
        for (std::size_t i = 0; i < n; ++i) rem[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
        Trim(rem);
        *r = std::move(rem);
    }
}

ZBigDigits MagMod(Mag a, Mag m)
{
    ZBigDigits r;
    MagDivMod(a, m, nullptr, &r);
    return r;
}

}  // namespace bigint
