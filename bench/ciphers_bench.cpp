// SHA-1 and Blowfish (CBC and key set-up) against OpenSSL's libcrypto, both through its EVP interface
// (algorithms fetched once, contexts reused) and through its older direct calls; the reference runs again
// in a child with its assembly paths off, so the ratio to its portable code shows too. SHA-1 runs on each of
// the suite's paths: "_Vuq" on the processor's SHA extensions where it has them, "_VuqSchedule" on the scalar
// rounds with the message schedule in vectors, two blocks at once in AVX2 where the processor has it (the
// path of most store workstations, which have no SHA extensions: measured in turn with EVP's SHA-1 in a
// child without them, "RefEvpNoSha"), "_VuqOneBlockSchedule" on the scalar rounds with the schedule of one
// block at a time in SSSE3, "_VuqPortable" on the portable rounds.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "BenchPercentile.h"
#include "BenchRatio.h"
#include "core/Blowfish.h"
#include "core/SHA1.h"

namespace {

std::vector<unsigned char> Data(std::size_t n)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
const unsigned char kIV[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// Blowfish sits in libcrypto's legacy provider; loading one provider by name stops the default one from
// loading by itself, so both are loaded.
bool LoadProviders()
{
    static bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") && OSSL_PROVIDER_load(nullptr, "default");
    return loaded;
}

// The suite's SHA-1 of the data, as every SHA-1 benchmark of the suite times it.
void Sha1Digest(ZSha1& hash, const std::vector<unsigned char>& data, unsigned char* digest)
{
    hash.StartDigest();
    hash.HashBytes(data.data(), data.size());
    hash.Finish(digest);
    benchmark::DoNotOptimize(digest);
}

void Sha1Suite(benchmark::State& state, bool extensions, bool wideSchedule, bool vectorSchedule)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[20];
    ZSha1 hash;
    Sha1AllowShaExtensions(extensions);
    Sha1AllowWideSchedule(wideSchedule);
    Sha1AllowVectorSchedule(vectorSchedule);
    for (auto _ : state) Sha1Digest(hash, data, digest);
    Sha1AllowShaExtensions(true);
    Sha1AllowWideSchedule(true);
    Sha1AllowVectorSchedule(true);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// EVP's SHA-1, fetched once, its context reused.
class XEvpSha1 {
public:
    XEvpSha1() : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)), ctx_(EVP_MD_CTX_new()) {}
    ~XEvpSha1()
    {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    XEvpSha1(const XEvpSha1&) = delete;
    XEvpSha1& operator=(const XEvpSha1&) = delete;

    void Digest(const std::vector<unsigned char>& data, unsigned char* digest)
    {
        EVP_DigestInit_ex(ctx_, md_, nullptr);
        EVP_DigestUpdate(ctx_, data.data(), data.size());
        EVP_DigestFinal_ex(ctx_, digest, nullptr);
        benchmark::DoNotOptimize(digest);
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

// What the child without the SHA extensions serves: EVP's SHA-1 over the given number of bytes.
double Sha1EvpRuns(long bytes, int count)
{
    static XEvpSha1 evp;
    static std::map<long, std::vector<unsigned char>> inputs;
    std::vector<unsigned char>& data = inputs[bytes];
    if (data.empty()) data = Data(static_cast<std::size_t>(bytes));
    unsigned char digest[20];
    return vuqbench::SecondsPerRun(count, [&] { evp.Digest(data, digest); });
}

void BM_Sha1_Vuq(benchmark::State& state) { Sha1Suite(state, true, true, true); }
void BM_Sha1_VuqOneBlockSchedule(benchmark::State& state) { Sha1Suite(state, false, false, true); }
void BM_Sha1_VuqPortable(benchmark::State& state) { Sha1Suite(state, false, false, false); }

// The path of processors without the SHA extensions, in turn with EVP's SHA-1 in a child without them
// ("RefEvpNoSha"): batches of about 64 KiB a side, so that a turn outlasts the switch between the two.
void BM_Sha1_VuqSchedule(benchmark::State& state)
{
    static vuqbench::ReferenceChild noSha("OPENSSL_ia32cap=:~0x20000000");
    const long bytes = static_cast<long>(state.range(0));
    const auto data = Data(static_cast<std::size_t>(bytes));
    const int count = static_cast<int>(std::max(1L, 65536 / bytes));
    unsigned char digest[20];
    ZSha1 hash;
    Sha1AllowShaExtensions(false);
    vuqbench::RunPairedTimes(
        state, 5, 0.5, [&] { return vuqbench::SecondsPerRun(count, [&] { Sha1Digest(hash, data, digest); }); },
        [&] { return noSha.Run("sha1-evp", bytes, count); }, "RefEvpNoSha", "the reference child failed");
    Sha1AllowShaExtensions(true);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_Sha1_RefEvp(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[20];
    XEvpSha1 evp;
    for (auto _ : state) evp.Digest(data, digest);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sha1_RefLow(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[20];
    SHA_CTX ctx;
    for (auto _ : state) {
        SHA1_Init(&ctx);
        SHA1_Update(&ctx, data.data(), data.size());
        SHA1_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BlowfishCbc_Vuq(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size());
    ZBlowfish bf;
    bf.InitKey(kKey, 128, kIV);
    for (auto _ : state) {
        bf.EncryptCBCBuffer(data.data(), out.data(), data.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BlowfishCbc_RefEvp(benchmark::State& state)
{
    if (!LoadProviders()) return state.SkipWithError("no legacy provider");
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size());
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, kKey, kIV, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BlowfishCbc_RefLow(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size());
    BF_KEY key;
    BF_set_key(&key, sizeof kKey, kKey);
    unsigned char iv[8];
    std::memcpy(iv, kIV, 8);
    for (auto _ : state) {
        BF_cbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &key, iv, BF_ENCRYPT);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BlowfishKeySetup_Vuq(benchmark::State& state)
{
    ZBlowfish bf;
    for (auto _ : state) {
        bf.InitKey(kKey, 128);
        benchmark::ClobberMemory();
    }
}

void BM_BlowfishKeySetup_RefEvp(benchmark::State& state)
{
    if (!LoadProviders()) return state.SkipWithError("no legacy provider");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        EVP_EncryptInit_ex2(ctx, nullptr, kKey, kIV, nullptr);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void BM_BlowfishKeySetup_RefLow(benchmark::State& state)
{
    BF_KEY key;
    for (auto _ : state) {
        BF_set_key(&key, sizeof kKey, kKey);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// The hash texts and key set-ups hash a few dozen bytes; 1 MiB shows the bulk rate.
BENCHMARK(BM_Sha1_Vuq)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Sha1_VuqSchedule)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20)->UseManualTime()->Iterations(40);
BENCHMARK(BM_Sha1_VuqOneBlockSchedule)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Sha1_VuqPortable)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Sha1_RefEvp)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Sha1_RefLow)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_BlowfishCbc_Vuq)->Arg(8192);
BENCHMARK(BM_BlowfishCbc_RefEvp)->Arg(8192);
BENCHMARK(BM_BlowfishCbc_RefLow)->Arg(8192);
BENCHMARK(BM_BlowfishKeySetup_Vuq);
BENCHMARK(BM_BlowfishKeySetup_RefEvp);
BENCHMARK(BM_BlowfishKeySetup_RefLow);

int main(int argc, char** argv)
{
    if (vuqbench::IsReferenceChild()) return vuqbench::ServeReferences({{"sha1-evp", Sha1EvpRuns}});
    vuqbench::HoldToOneProcessor();
    return vuqbench::MainWithChildren(argc, argv, {{"OPENSSL_ia32cap=0:0", "_Ref", "Portable"}});
}
