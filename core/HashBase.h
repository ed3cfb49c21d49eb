// The base class of the suite's message digests, and the rotation their rounds share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A message digest: StartDigest, any number of HashBytes, then Finish.
class ZHashBase {
public:
    virtual ~ZHashBase() = default;
    ZHashBase(const ZHashBase&) = delete;
    ZHashBase& operator=(const ZHashBase&) = delete;

    const std::string& Algorithm() const { return FAlgorithm; }
    std::int32_t HashSize() const { return FHashSize; }  // digest size in bits
    bool Initialized() const { return FInitialized; }

    // Wipes, loads the initial chaining values and makes the hash ready.
    virtual void StartDigest() = 0;
    // Clears every count, chaining word and buffered byte; the hash is no longer ready.
    virtual void Wipe() = 0;
    virtual void HashBytes(const void* buffer, std::size_t size) = 0;
    // Writes HashSize / 8 bytes of digest, then wipes.
    virtual void Finish(void* digest) = 0;

protected:
    ZHashBase(std::string algorithm, std::int32_t hashSize) : FAlgorithm(std::move(algorithm)), FHashSize(hashSize) {}

    bool FInitialized = false;

private:
    std::string FAlgorithm;
    std::int32_t FHashSize;
};

// x rotated left by n bits.
constexpr std::uint32_t RotateLeft32(std::uint32_t x, unsigned n) { return x << (n & 31) | x >> (-n & 31); }
