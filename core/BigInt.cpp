#include "core/BigInt.h"

#include <algorithm>
#include <utility>
#include <type_traits>

#include "core/Errors.h"

namespace {

using Limb = std::uint64_t;
using DLimb = unsigned __int128;
constexpr std::size_t kLimbBits = 64;

// Loop bounds are either run-time sizes or compile-time constants (std::integral_constant), so that one
// kernel serves every size and the common RSA sizes get fully unrolled copies.
template <std::size_t N>
using Fixed = std::integral_constant<std::size_t, N>;

// ---- Magnitudes --------------------------------------------------------------------------------------------

// A read-only view of a magnitude without leading zero digits (an empty number reads as zero).
struct Mag {
    const Limb* p;
    std::size_t n;  // 0 for zero
};

Mag MagOf(const ZBigDigits& d)
{
    std::size_t n = d.size();
    while (n > 0 && d[n - 1] == 0) --n;
    return {d.data(), n};
}

Mag MagOf(const ZBigInt& x) { return MagOf(x.Digits); }

void Trim(ZBigDigits& d)
{
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    if (d.empty()) d.push_back(0);
}

// Stores a magnitude and sign into r, normalised (zero is positive).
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

// r[0..n) := a + b + carry; returns the carry out.
template <class Size>
Limb AddN(Limb* r, const Limb* a, const Limb* b, Size n, Limb carry = 0)
{
    for (std::size_t i = 0; i < n; ++i) {
        DLimb s = DLimb(a[i]) + b[i] + carry;
        r[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    return carry;
}

// r[0..n) := a - b; returns the borrow out.
template <class Size>
Limb SubN(Limb* r, const Limb* a, const Limb* b, Size n)
{
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DLimb d = DLimb(a[i]) - b[i] - borrow;
        r[i] = Limb(d);
        borrow = Limb(d >> 64) & 1;
    }
    return borrow;
}

// r[0..n) += a[0..n) * b; returns the carry out of the top digit.
template <class Size>
Limb AddMulRow(Limb* r, const Limb* a, Size n, Limb b)
{
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DLimb p = DLimb(a[i]) * b + r[i] + carry;
        r[i] = Limb(p);
        carry = Limb(p >> 64);
    }
    return carry;
}

// t[0..an+bn) := a * b.
template <class SizeA, class SizeB>
void MulInto(Limb* t, const Limb* a, SizeA an, const Limb* b, SizeB bn)
{
    std::fill(t, t + an, Limb(0));
    for (std::size_t i = 0; i < bn; ++i) t[i + an] = AddMulRow(t + i, a, an, b[i]);
}

// t[0..2n) := a * a: each cross product once, doubled, then the squares of the digits added.
template <class Size>
void SqrInto(Limb* t, const Limb* a, Size n)
{
    std::fill(t, t + 2 * n, Limb(0));
    for (std::size_t i = 0; i + 1 < n; ++i)
        t[i + n] = AddMulRow(t + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    Limb top = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        Limb next = t[i] >> 63;
        t[i] = (t[i] << 1) | top;
        top = next;
    }
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DLimb sq = DLimb(a[i]) * a[i];
        DLimb lo = DLimb(t[2 * i]) + Limb(sq) + carry;
        t[2 * i] = Limb(lo);
        DLimb hi = DLimb(t[2 * i + 1]) + Limb(sq >> 64) + Limb(lo >> 64);
        t[2 * i + 1] = Limb(hi);
        carry = Limb(hi >> 64);
    }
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

// |a| - |b| for |a| >= |b|.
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

// a := a div w in place (a normalised afterwards); returns a mod w.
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

// q := u div v and r := u mod v for v not zero (Knuth's algorithm D on 64-bit digits). Either output may be
// null when it is not wanted.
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
    for (std::size_t i = n; i-- > 0;)
        vn[i] = (v.p[i] << s) | (s && i > 0 ? v.p[i - 1] >> (64 - s) : 0);
    un[u.n] = s ? u.p[u.n - 1] >> (64 - s) : 0;
    for (std::size_t i = u.n; i-- > 0;)
        un[i] = (u.p[i] << s) | (s && i > 0 ? u.p[i - 1] >> (64 - s) : 0);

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
        for (std::size_t i = 0; i < n; ++i)
            rem[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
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

std::size_t BitLength(Mag a)
{
    return a.n == 0 ? 0 : a.n * kLimbBits - __builtin_clzll(a.p[a.n - 1]);
}

bool TestBit(Mag a, std::size_t i)
{
    return i / kLimbBits < a.n && (a.p[i / kLimbBits] >> (i % kLimbBits)) & 1;
}

// ---- Montgomery arithmetic ---------------------------------------------------------------------------------

// Multiplication modulo an odd modulus N of n digits in Montgomery form (x stands for x * 2^(64n) mod N).
// Products are formed in full, then reduced a digit at a time; the scratch space is laid out once per
// exponentiation, so the inner loops never allocate.
class ZMontgomery {
public:
    explicit ZMontgomery(Mag modulus) : n_(modulus.n), mod_(modulus.p, modulus.p + modulus.n)
    {
        // -N^-1 mod 2^64 by Newton's iteration (each step doubles the correct low bits; N0 is right to 3).
        Limb inv = mod_[0];
        for (int i = 0; i < 5; ++i) inv *= 2 - mod_[0] * inv;
        n0_ = Limb(0) - inv;
        // R^2 mod N, for conversion into the Montgomery form.
        ZBigDigits r2(2 * n_ + 1, 0);
        r2[2 * n_] = 1;
        r2_ = MagMod({r2.data(), r2.size()}, modulus);
        r2_.resize(n_, 0);
    }

    std::size_t Size() const { return n_; }
    const Limb* R2() const { return r2_.data(); }

    // r := t * R^-1 mod N for t < N * R held in t[0..2n) (t is overwritten).
    template <class Size>
    void Reduce(Limb* r, Limb* t, Size n) const
    {
        const Limb* mod = mod_.data();
        Limb top = 0;  // the carry that belongs to digit i + n of the next row
        for (std::size_t i = 0; i < n; ++i) {
            Limb carry = AddMulRow(t + i, mod, n, t[i] * n0_);
            DLimb s = DLimb(t[i + n]) + carry + top;
            t[i + n] = Limb(s);
            top = Limb(s >> 64);
        }
        // t[n..2n) + top * R < 2N: subtract N once when it is not below N.
        Limb borrow = SubN(r, t + n, mod, n);
        Limb keep = Limb(0) - Limb(borrow != top);  // all ones: the subtraction went below zero
        for (std::size_t i = 0; i < n; ++i) r[i] = (t[i + n] & keep) | (r[i] & ~keep);
    }

    template <class Size>
    void Mul(Limb* r, const Limb* a, const Limb* b, Limb* t, Size n) const
    {
        MulInto(t, a, n, b, n);
        Reduce(r, t, n);
    }

    template <class Size>
    void Sqr(Limb* r, const Limb* a, Limb* t, Size n) const
    {
        SqrInto(t, a, n);
        Reduce(r, t, n);
    }

private:
    std::size_t n_;
    ZBigDigits mod_;
    Limb n0_ = 0;
    ZBigDigits r2_;
};

// Window width of the sliding-window exponentiation for an exponent of the given bit count.
int WindowBits(std::size_t bits)
{
    return bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : bits > 6 ? 2 : 1;
}

// base^exp mod N for base < N, exp > 0, left to right with a sliding window over the odd powers.
template <class Size>
ZBigDigits MontgomeryPower(const ZMontgomery& mont, Mag base, Mag exp, Size n)
{
    const std::size_t bits = BitLength(exp);
    const int w = WindowBits(bits);
    const std::size_t powers = std::size_t(1) << (w - 1);
    // Layout: the odd powers base^1, base^3, ... (powers * n), the accumulator (n), the square of the base
    // (n), and the product scratch (2n).
    ZBigDigits work((powers + 4) * n, 0);
    Limb* table = work.data();
    Limb* acc = table + powers * n;
    Limb* square = acc + n;
    Limb* t = square + n;

    std::copy(base.p, base.p + base.n, acc);
    mont.Mul(table, acc, mont.R2(), t, n);  // base in Montgomery form
    if (powers > 1) {
        mont.Sqr(square, table, t, n);
        for (std::size_t i = 1; i < powers; ++i) mont.Mul(table + i * n, table + (i - 1) * n, square, t, n);
    }

    bool started = false;
    for (std::size_t i = bits; i-- > 0;) {
        if (!TestBit(exp, i)) {
            mont.Sqr(acc, acc, t, n);
            continue;
        }
        // The longest window of at most w bits that starts at bit i and ends on a 1 bit.
        std::size_t low = i + 1 > std::size_t(w) ? i + 1 - w : 0;
        while (!TestBit(exp, low)) ++low;
        std::size_t value = 0;
        for (std::size_t b = i + 1; b-- > low;) value = (value << 1) | TestBit(exp, b);
        const Limb* power = table + (value >> 1) * n;
        if (started) {
            for (std::size_t k = low; k <= i; ++k) mont.Sqr(acc, acc, t, n);
            mont.Mul(acc, acc, power, t, n);
        } else {
            std::copy(power, power + n, acc);
            started = true;
        }
        i = low;
    }
    // Out of the Montgomery form: reduce acc * 1.
    std::copy(acc, acc + n, t);
    std::fill(t + n, t + 2 * n, Limb(0));
    ZBigDigits result(n);
    mont.Reduce(result.data(), t, n);
    return result;
}

ZBigDigits MontgomeryPower(Mag base, Mag exp, Mag mod)
{
    ZMontgomery mont(mod);
    switch (mod.n) {
        case 4: return MontgomeryPower(mont, base, exp, Fixed<4>());
        case 8: return MontgomeryPower(mont, base, exp, Fixed<8>());
        case 16: return MontgomeryPower(mont, base, exp, Fixed<16>());
        case 32: return MontgomeryPower(mont, base, exp, Fixed<32>());
        default: return MontgomeryPower(mont, base, exp, mod.n);
    }
}

// base^exp mod m by left-to-right square and multiply with full division: the form for even moduli.
ZBigDigits PlainPower(Mag base, Mag exp, Mag mod)
{
    ZBigDigits acc = Digits(base);
    for (std::size_t i = BitLength(exp) - 1; i-- > 0;) {
        ZBigDigits square = MagMul(MagOf(acc), MagOf(acc));
        acc = MagMod(MagOf(square), mod);
        if (TestBit(exp, i)) {
            ZBigDigits product = MagMul(MagOf(acc), base);
            acc = MagMod(MagOf(product), mod);
        }
    }
    return acc;
}

}  // namespace

// ---- Conversions -------------------------------------------------------------------------------------------

std::string BytesToBinaryText(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 8);
    for (unsigned char c : bytes)
        for (int bit = 7; bit >= 0; --bit) text += (c >> bit) & 1 ? '1' : '0';
    return text;
}

std::uint8_t BinaryText8ToByte(std::string_view eight)
{
    std::uint8_t value = 0;
    for (char c : eight.substr(0, 8)) value = std::uint8_t((value << 1) | (c == '1'));
    return value;
}

std::string BinaryTextToBytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve((text.size() + 7) / 8);
    // The first group is the one the left padding shortens.
    std::size_t head = text.size() % 8;
    if (head) bytes += char(BinaryText8ToByte(text.substr(0, head)));
    for (std::size_t i = head; i < text.size(); i += 8) bytes += char(BinaryText8ToByte(text.substr(i, 8)));
    return bytes;
}

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// d := d * mul + add.
void MulAddLimb(ZBigDigits& d, Limb mul, Limb add)
{
    Limb carry = add;
    for (Limb& x : d) {
        DLimb p = DLimb(x) * mul + carry;
        x = Limb(p);
        carry = Limb(p >> 64);
    }
    if (carry) d.push_back(carry);
}

}  // namespace

std::string Base64TextToBytes(std::string_view text)
{
    std::size_t fill = 0;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        fill = 2;
    else if (!text.empty() && text.back() == '=')
        fill = 1;
    std::size_t count = 0;
    for (char c : text) count += Base64Value(c) >= 0;
    const std::size_t bits = 6 * count > 2 * fill ? 6 * count - 2 * fill : 0;

    std::string bytes;
    bytes.reserve(bits / 8);
    std::uint32_t acc = 0;
    int accBits = 0;
    for (char c : text) {
        if (bytes.size() == bits / 8) break;
        int v = Base64Value(c);
        if (v < 0) continue;
        acc = (acc << 6) | std::uint32_t(v);
        accBits += 6;
        if (accBits >= 8) {
            accBits -= 8;
            bytes += char((acc >> accBits) & 0xFF);
        }
    }
    return bytes;
}

ZBigInt BigFromBinaryText(std::string_view text)
{
    ZBigDigits d(text.size() / kLimbBits + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[text.size() - 1 - i] == '1') d[i / kLimbBits] |= Limb(1) << (i % kLimbBits);
    ZBigInt r;
    Assign(r, std::move(d), true);
    return r;
}

std::string BigToBinaryText(const ZBigInt& x)
{
    const Mag a = MagOf(x);
    const std::size_t bits = BitLength(a);
    if (bits == 0) return "0";
    std::string text(bits, '0');
    for (std::size_t i = 0; i < bits; ++i)
        if (TestBit(a, bits - 1 - i)) text[i] = '1';
    return text;
}

ZBigInt BigFromBytes(const std::string& bytes)
{
    ZBigDigits d(bytes.size() / 8 + 1, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d[i / 8] |= Limb(static_cast<unsigned char>(bytes[bytes.size() - 1 - i])) << (8 * (i % 8));
    ZBigInt r;
    Assign(r, std::move(d), true);
    return r;
}

ZBigInt BigFromDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] != '-' && !IsDigit(text[i])) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    // Nineteen digits at a time: 10^19 < 2^64.
    ZBigDigits d{0};
    Limb chunk = 0, scale = 1;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) throw EConvertError("not a decimal number");
        chunk = chunk * 10 + Limb(text[i] - '0');
        scale *= 10;
        if (scale == 10000000000000000000ull) {
            MulAddLimb(d, scale, chunk);
            chunk = 0;
            scale = 1;
        }
    }
    if (scale > 1) MulAddLimb(d, scale, chunk);
    ZBigInt r;
    Assign(r, std::move(d), !negative);
    return r;
}

// ---- Arithmetic --------------------------------------------------------------------------------------------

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

void BigPowerMod(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m, ZBigInt& r)
{
    const Mag mod = MagOf(m);
    if (!m.Positive || BitLength(mod) < 2) throw EInvalidOperation("modulus below 2");
    const Mag e = MagOf(exp);
    if (!exp.Positive && e.n != 0) throw EInvalidOperation("negative exponent");
    ZBigInt b;
    BigMod(base, m, b);
    const Mag bm = MagOf(b);
    if (bm.n == 0)
        Assign(r, ZBigDigits{0}, true);
    else if (e.n == 0)
        Assign(r, ZBigDigits{1}, true);
    else
        Assign(r, (mod.p[0] & 1) ? MontgomeryPower(bm, e, mod) : PlainPower(bm, e, mod), true);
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

void BigInverseMod(const ZBigInt& a, const ZBigInt& m, ZBigInt& r)
{
    if (!m.Positive || MagOf(m).n == 0) throw EInvalidOperation("modulus below 1");
    // Extended Euclid on (m, a mod m), keeping t with t * a = remainder (mod m) for the last two remainders.
    ZBigInt r0 = m, r1, t0(0), t1(1);
    BigMod(a, m, r1);
    while (!r1.IsZero()) {
        ZBigInt q, rem, t2;
        BigDivMod(r0, r1, q, rem);
        BigMultiply(q, t1, t2);
        BigSubtract(t0, t2, t2);
        r0 = std::move(r1);
        r1 = std::move(rem);
        t0 = std::move(t1);
        t1 = std::move(t2);
    }
    const Mag g = MagOf(r0);
    if (g.n != 1 || g.p[0] != 1) return;  // not invertible: r stays as it was
    BigMod(t0, m, r);
}
