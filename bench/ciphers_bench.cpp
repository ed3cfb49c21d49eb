// SHA-1 and Blowfish (CBC and key set-up) against OpenSSL's libcrypto, both through its EVP interface
// (algorithms fetched once, contexts reused) and through its older direct calls; the reference runs again
// in a child with its assembly paths off, so the ratio to its portable code shows too, and its SHA-1 in a
// child without the SHA extensions ("NoSha"), as on most store workstations. SHA-1 runs on each of the
// suite's paths: "_Vuq" on the processor's SHA extensions where it has them, "_VuqSchedule" on the scalar
// rounds with the message schedule in vectors, two blocks at once in AVX2 where the processor has it (the
// path of those workstations, which pairs with RefEvpNoSha), "_VuqOneBlockSchedule" on the scalar rounds
// with the schedule of one block at a time in SSSE3, "_VuqPortable" on the portable rounds.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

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

void Sha1Suite(benchmark::State& state, bool extensions, bool wideSchedule, bool vectorSchedule)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[20];
    ZSha1 hash;
    Sha1AllowShaExtensions(extensions);
    Sha1AllowWideSchedule(wideSchedule);
    Sha1AllowVectorSchedule(vectorSchedule);
    for (auto _ : state) {
        hash.StartDigest();
        hash.HashBytes(data.data(), data.size());
        hash.Finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    Sha1AllowShaExtensions(true);
    Sha1AllowWideSchedule(true);
    Sha1AllowVectorSchedule(true);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sha1_Vuq(benchmark::State& state) { Sha1Suite(state, true, true, true); }
void BM_Sha1_VuqSchedule(benchmark::State& state) { Sha1Suite(state, false, true, true); }
void BM_Sha1_VuqOneBlockSchedule(benchmark::State& state) { Sha1Suite(state, false, false, true); }
void BM_Sha1_VuqPortable(benchmark::State& state) { Sha1Suite(state, false, false, false); }

void BM_Sha1_RefEvp(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[20];
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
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
BENCHMARK(BM_Sha1_VuqSchedule)->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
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

VUQ_BENCH_MAIN_WITH_CHILDREN({"OPENSSL_ia32cap=0:0", "_Ref", "Portable"},
                             {"OPENSSL_ia32cap=:~0x20000000", "BM_Sha1_RefEvp", "NoSha"})
