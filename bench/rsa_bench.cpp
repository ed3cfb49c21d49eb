// RSA operations of the suite against OpenSSL's raw RSA (no padding, no blinding), on the same key pairs, at
// the size the suite meets (510 bits) and at 1024 and 2048 bits. The reference runs three times: in this
// process with every code path it picks for this processor ("RefAsm"), and in child processes started with
// OPENSSL_ia32cap set, which libcrypto reads when it loads: "0:0" keeps it to its baseline code
// ("RefPortable"), ":~0x20200000" takes AVX-512 IFMA and the SHA extensions away ("RefNoIfma"), as on most
// store workstations. The suite runs on its fastest kernel ("Vuq"), on MULX and ADX ("VuqAdx", measured in
// turn with RefNoIfma, operation by operation, for the figure of those workstations) and on portable code
// ("PortableVuq"). Every figure is the time of one operation.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "BenchChild.h"
#include "BenchPercentile.h"
#include "BenchRatio.h"
#include "core/BigIntRsa.h"
#include "support/RsaTestKeys.h"

namespace {

enum XOp { kPublic, kCrt, kPlain };

// The paired figure: each iteration the medians of 5 operations of each side, 20 iterations a round.
constexpr int kPairedBatch = 5;
constexpr int kPairedIterations = 20;

BIGNUM* ToBn(const ZBigInt& x)
{
    const std::string bytes = BinaryTextToBytes(BigToBinaryText(x));
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr);
}

// One key pair with its inputs, in the suite's form and in OpenSSL's.
struct XBenchKey {
    explicit XBenchKey(int bits) : key(TestRsaKey(bits))
    {
        const std::size_t k = std::size_t(bits);
        text.assign((k - 1 - 3) / 8, 'v');  // fills one block
        RsaEncryptBytes(text, key.E, key.N, cipher);
        empty = ZBigInt();

        ZBigInt qInverse;
        BigInverseMod(key.Q, key.P, qInverse);
        withCrt.reset(RSA_new());
        RSA_set0_key(withCrt.get(), ToBn(key.N), ToBn(key.E), ToBn(key.D));
        RSA_set0_factors(withCrt.get(), ToBn(key.P), ToBn(key.Q));
        RSA_set0_crt_params(withCrt.get(), ToBn(key.DP), ToBn(key.DQ), ToBn(qInverse));
        plainD.reset(RSA_new());
        RSA_set0_key(plainD.get(), ToBn(key.N), ToBn(key.E), ToBn(key.D));
        for (RSA* rsa : {withCrt.get(), plainD.get()}) RSA_set_flags(rsa, RSA_FLAG_NO_BLINDING);

        size = std::size_t(RSA_size(withCrt.get()));
        block.assign(size, 'v');
        block[0] = 0;  // below n
        refCipher.resize(size);
        out.resize(size);
        RSA_public_encrypt(int(size), Bytes(block), Bytes(refCipher), withCrt.get(), RSA_NO_PADDING);
    }

    static unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

    void RunSuite(XOp op)
    {
        if (op == kPublic)
            RsaEncryptBytes(text, key.E, key.N, result);
        else if (op == kCrt)
            RsaDecryptBytes(cipher, empty, key.N, key.DP, key.DQ, key.P, key.Q, result);
        else
            RsaDecryptBytes(cipher, key.D, key.N, empty, empty, empty, empty, result);
    }

    bool RunReference(XOp op)
    {
        if (op == kPublic)
            return RSA_public_encrypt(int(size), Bytes(block), Bytes(out), withCrt.get(), RSA_NO_PADDING) > 0;
        RSA* rsa = op == kCrt ? withCrt.get() : plainD.get();
        return RSA_private_decrypt(int(size), Bytes(refCipher), Bytes(out), rsa, RSA_NO_PADDING) > 0;
    }

    struct XRsaFree {
        void operator()(RSA* rsa) const { RSA_free(rsa); }
    };
    const XRsaTestKey& key;
    std::string text, cipher, result;
    ZBigInt empty;
    std::unique_ptr<RSA, XRsaFree> withCrt, plainD;
    std::size_t size = 0;
    std::string block, refCipher, out;
};

XBenchKey& BenchKey(int bits)
{
    static std::map<int, std::unique_ptr<XBenchKey>> keys;
    auto& slot = keys[bits];
    if (!slot) slot = std::make_unique<XBenchKey>(bits);
    return *slot;
}

// The reference in child processes of this program with some of libcrypto's processor-specific paths turned
// off: one operation a run, named as in References.
const char* const kOpNames[] = {"public", "crt", "plain"};

vuqbench::ReferenceChild& PortableReference()
{
    static vuqbench::ReferenceChild child("OPENSSL_ia32cap=0:0");
    return child;
}

// Without the paths that need AVX-512 IFMA or the SHA extensions.
vuqbench::ReferenceChild& ReferenceWithoutIfma()
{
    static vuqbench::ReferenceChild child("OPENSSL_ia32cap=:~0x20200000");
    return child;
}

// What a child serves: each operation on the key of the given size.
vuqbench::ReferenceTable References()
{
    vuqbench::ReferenceTable table;
    for (XOp op : {kPublic, kCrt, kPlain})
        table[kOpNames[op]] = [op](long bits, int count) {
            XBenchKey& key = BenchKey(int(bits));
            bool ok = true;
            const double seconds = vuqbench::SecondsPerRun(count, [&] { ok = key.RunReference(op) && ok; });
            return ok ? seconds : -1;
        };
    return table;
}

// Every benchmark reports its own measured time, so that the child's figures compare with the others.
template <class F>
void Measure(benchmark::State& state, F&& once)
{
    for (auto _ : state) {
        double seconds = once();
        if (seconds < 0) {
            state.SkipWithError("the operation failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void Suite(benchmark::State& state, XOp op)
{
    XBenchKey& key = BenchKey(int(state.range(0)));
    Measure(state, [&] { return vuqbench::SecondsPerRun(1, [&] { key.RunSuite(op); }); });
}

// The suite on the kernels it is allowed (each where the processor has it, the next one down where not).
void SuiteOn(benchmark::State& state, XOp op, bool vectorUnit, bool adx)
{
    BigAllowVectorUnit(vectorUnit);
    BigAllowAdx(adx);
    Suite(state, op);
    BigAllowVectorUnit(true);
    BigAllowAdx(true);
}

// The kernel of processors without the vector unit (most store workstations have MULX and ADX), in the same
// batches as the reference without IFMA, operation by operation in turn: the figure of those workstations.
void SuiteAdx(benchmark::State& state, XOp op)
{
    const int bits = int(state.range(0));
    XBenchKey& key = BenchKey(bits);
    vuqbench::ReferenceChild& reference = ReferenceWithoutIfma();
    BigAllowVectorUnit(false);
    vuqbench::RunPairedTimes(
        state, kPairedBatch, 0.5, [&] { return vuqbench::SecondsPerRun(1, [&] { key.RunSuite(op); }); },
        [&] { return reference.Run(kOpNames[op], bits, 1); }, "RefNoIfma", "the operation failed");
    BigAllowVectorUnit(true);
}

// The portable kernel, to compare with the reference's baseline code.
void SuitePortable(benchmark::State& state, XOp op) { SuiteOn(state, op, false, false); }

void RefAsm(benchmark::State& state, XOp op)
{
    XBenchKey& key = BenchKey(int(state.range(0)));
    Measure(state, [&] {
        bool ok = true;
        double seconds = vuqbench::SecondsPerRun(1, [&] { ok = key.RunReference(op); });
        return ok ? seconds : -1;
    });
}

void RefPortable(benchmark::State& state, XOp op)
{
    Measure(state, [&] { return PortableReference().Run(kOpNames[op], state.range(0), 1); });
}

void Register()
{
    const struct {
        const char* name;
        XOp op;
    } ops[] = {{"BM_RsaPublic", kPublic}, {"BM_RsaPrivateCrt", kCrt}, {"BM_RsaPrivatePlain", kPlain}};
    for (const auto& o : ops) {
        const XOp op = o.op;
        const std::string name = o.name;
        for (auto [suffix, run] : {std::pair{"_Vuq", &Suite},
                                   {"_RefAsm", &RefAsm},
                                   {"_RefPortable", &RefPortable},
                                   {"_PortableVuq", &SuitePortable}})
            benchmark::RegisterBenchmark((name + suffix).c_str(), [op, run](benchmark::State& s) { run(s, op); })
                ->Arg(510)
                ->Arg(1024)
                ->Arg(2048)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "_VuqAdx").c_str(), [op](benchmark::State& s) { SuiteAdx(s, op); })
            ->Arg(510)
            ->Arg(1024)
            ->Arg(2048)
            ->UseManualTime()
            ->Iterations(kPairedIterations)
            ->Unit(benchmark::kMicrosecond);
    }
}

// Adds to the ratios the speed-up of the Chinese-remainder path over the plain one.
class ZRsaReporter : public vuqbench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        std::string name;
        for (const Run& r : runs)
            if (vuqbench::IsFigure(r, name)) times_[name] = r.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nPortable code of both sides (suite without its vector unit / reference baseline):\n");
        PrintRatios("_PortableVuq", "_RefPortable");
        std::printf("\nPlain private time / CRT private time (the CRT speed-up):\n");
        for (const auto& [name, crt] : times_) {
            if (name.rfind("BM_RsaPrivateCrt", 0) != 0 || crt <= 0) continue;
            const std::string plain = "BM_RsaPrivatePlain" + name.substr(std::strlen("BM_RsaPrivateCrt"));
            if (times_.count(plain)) std::printf("  %-48s %8.3f\n", plain.c_str(), times_[plain] / crt);
        }
        std::fflush(stdout);
    }

private:
    // Prints time(name) / time(name with `from` replaced by `to`) for every name that holds `from`.
    void PrintRatios(const std::string& from, const std::string& to)
    {
        for (const auto& [name, t] : times_) {
            const std::size_t at = name.find(from);
            if (at == std::string::npos) continue;
            const std::string other = name.substr(0, at) + to + name.substr(at + from.size());
            if (times_.count(other) && times_[other] > 0)
                std::printf("  %-48s %8.3f\n", name.c_str(), t / times_[other]);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (vuqbench::IsReferenceChild()) return vuqbench::ServeReferences(References());
    vuqbench::HoldToOneProcessor();
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ZRsaReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
