// The tray's key pair, made once at every start, against OpenSSL's RSA key generation at the same size
// (512 bits; the tray's modulus is the product of two primes of up to 256 bits). Key generation time
// varies with where the next primes lie, so each figure is the median of many key pairs.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "BenchRatio.h"
#include "tray/TraySession.h"

namespace {

constexpr int kPairs = 41;

// Times kPairs runs of make and reports their median as the iteration's time.
template <class Make>
void MedianOf(benchmark::State& state, Make make)
{
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int i = 0; i < kPairs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!make()) state.SkipWithError("key generation failed");
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(seconds.begin(), seconds.begin() + kPairs / 2, seconds.end());
        state.SetIterationTime(seconds[kPairs / 2]);
    }
}

void BM_TrayKeyPair_Vuq(benchmark::State& state)
{
    MedianOf(state, [] {
        ZTraySession session;
        return session.MakeKeyPair();
    });
}

void BM_TrayKeyPair_RefOpenSSL(benchmark::State& state)
{
    MedianOf(state, [] {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY* key = nullptr;
        const bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 512) > 0 &&
                        EVP_PKEY_keygen(ctx, &key) > 0;
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
        return ok;
    });
}

}  // namespace

BENCHMARK(BM_TrayKeyPair_Vuq)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrayKeyPair_RefOpenSSL)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

VUQ_BENCH_MAIN()
