#include "support/RsaTestKeys.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

XRandomByte TestRandomByte(std::mt19937_64& random)
{
    return [&random] { return static_cast<std::uint8_t>(random() & 0xFF); };
}

XRsaTestKey MakeTestRsaKey(int bits, std::uint64_t seed)
{
    if (bits < 32 || bits % 2) throw std::invalid_argument("test keys have an even bit count of at least 32");
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + std::uint64_t(bits));
    return MakeRsaKeyPair(bits, TestRandomByte(random));
}

const XRsaTestKey& TestRsaKey(int bits, std::uint64_t seed)
{
    static std::mutex lock;
    static std::map<std::pair<int, std::uint64_t>, std::unique_ptr<XRsaTestKey>> keys;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = keys[{bits, seed}];
    if (!slot) slot = std::make_unique<XRsaTestKey>(MakeTestRsaKey(bits, seed));
    return *slot;
}
