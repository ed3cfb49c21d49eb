// The public arithmetic of BigInt.h on signed numbers, over the magnitudes of core/bigint/Magnitude.h.
#include "core/BigInt.h"

#include <utility>

#include "core/Errors.h"
#include "core/bigint/Magnitude.h"

using namespace bigint;

void BigRelease(ZBigInt& x)
{
    ZBigDigits().swap(x.Digits);
    x.Positive = true;
}

void BigCopy(const ZBigInt& x, ZBigInt& y) { y = x; }

int BigCompareMagnitude(const ZBigInt& a, const ZBigInt& b)
{
    int c = MagCompare(MagOf(a), MagOf(b));
    return c > 0 ? 0 : c < 0 ? 1 : 2;
}

void BigNegate(ZBigInt& x) { x.Positive = !x.Positive || x.IsZero(); }

void BigMakePositive(ZBigInt& x) { x.Positive = true; }

namespace {

// r := a + b, where b counts with the sign bPositive.
void AddSigned(const ZBigInt& a, const ZBigInt& b, bool bPositive, ZBigInt& r)
{
    const Mag x = MagOf(a), y = MagOf(b);
    const bool aPositive = a.Positive;
    if (aPositive == bPositive)
        Assign(r, MagAdd(x, y), aPositive);
    else if (MagCompare(x, y) >= 0)
        Assign(r, MagSub(x, y), aPositive);
    else
        Assign(r, MagSub(y, x), bPositive);
}

}  // namespace

void BigAdd(const ZBigInt& a, const ZBigInt& b, ZBigInt& r) { AddSigned(a, b, b.Positive, r); }

void BigSubtract(const ZBigInt& a, const ZBigInt& b, ZBigInt& r) { AddSigned(a, b, !b.Positive, r); }

void BigMultiply(const ZBigInt& a, const ZBigInt& b, ZBigInt& r)
{
    const bool positive = a.Positive == b.Positive;
    Assign(r, MagMul(MagOf(a), MagOf(b)), positive);
}

void BigSquare(const ZBigInt& a, ZBigInt& r) { Assign(r, MagMul(MagOf(a), MagOf(a)), true); }

void BigDivideByWord(ZBigInt& a, std::uint32_t w, std::uint32_t& rem)
{
    if (w == 0) throw EInvalidOperation("division by zero");
    ZBigDigits d = Digits(MagOf(a));
    rem = std::uint32_t(DivideByLimb(d, w));
    Assign(a, std::move(d), true);
}

void BigDivMod(const ZBigInt& a, const ZBigInt& b, ZBigInt& q, ZBigInt& r)
{
    const Mag x = MagOf(a), y = MagOf(b);
    ZBigDigits qd, rd;
    MagDivMod(x, y, &qd, &rd);
    if (!a.Positive && MagOf(rd).n != 0) {
        // a = -(|q| + 1) * |b| + (|b| - |r|), so that the remainder is not negative.
        const ZBigDigits one{1};
        qd = MagAdd(MagOf(qd), MagOf(one));
        rd = MagSub(y, MagOf(rd));
    }
    const bool qPositive = a.Positive == b.Positive;
    Assign(q, std::move(qd), qPositive);
    Assign(r, std::move(rd), true);
}

void BigMod(const ZBigInt& a, const ZBigInt& m, ZBigInt& r)
{
    const Mag y = MagOf(m);
    ZBigDigits rd = MagMod(MagOf(a), y);
    if (!a.Positive && MagOf(rd).n != 0) rd = MagSub(y, MagOf(rd));
    Assign(r, std::move(rd), true);
}

void BigAddMod(const ZBigInt& a, const ZBigInt& b, const ZBigInt& m, ZBigInt& r)
{
    ZBigInt sum;
    BigAdd(a, b, sum);
    BigMod(sum, m, r);
}

void BigMulMod(const ZBigInt& a, const ZBigInt& b, const ZBigInt& m, ZBigInt& r)
{
    ZBigInt product;
    BigMultiply(a, b, product);
    BigMod(product, m, r);
}

void BigGcd(const ZBigInt& a, const ZBigInt& b, ZBigInt& g)
{
    ZBigDigits x = Digits(MagOf(a)), y = Digits(MagOf(b));
    while (MagOf(y).n != 0) {
        ZBigDigits rem = MagMod(MagOf(x), MagOf(y));
        x = std::move(y);
        y = std::move(rem);
    }
    Assign(g, std::move(x), true);
}
