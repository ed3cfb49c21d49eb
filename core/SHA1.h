// SHA-1 (FIPS 180-1).
#pragma once

#include <cstdint>

#include "core/HashBase.h"

class ZSha1 : public ZHashBase {
public:
    ZSha1();
    ~ZSha1() override;

    void StartDigest() override;
    void Wipe() override;
    // Raises EInvalidOperation "SHA1: Not initialized" before StartDigest.
    void HashBytes(const void* buffer, std::size_t size) override;
    // 20 bytes, the five chaining words big-endian; then wipes. Same error as HashBytes.
    void Finish(void* digest) override;

private:
    void CheckInitialized() const;
    void Compress(const unsigned char* blocks, std::size_t count);

    std::uint64_t FLengthBits = 0;  // message length so far
    std::uint32_t FIndex = 0;       // bytes waiting in FBuffer
    std::uint32_t FHash[5] = {};
    unsigned char FBuffer[64] = {};
    // The message schedule (the portable rounds' ring of 16 words, the 80 words with their constants that
    // the vector schedule works out ahead of the rounds, or the 160 of two blocks that the wide schedule works
    // out together), kept with the rest of the state that holds message bytes so that Wipe clears it too.
    std::uint32_t FSchedule[160] = {};
};

// Whether ZSha1 may use the processor's SHA extensions where it has them (tests turn them off to check the
// portable rounds); on by default.
void Sha1AllowShaExtensions(bool allow);
// Whether, without the SHA extensions, ZSha1 may work out the message schedule in SSSE3 vectors ahead of the
// rounds, where the processor also has BMI1 and BMI2 (tests turn it off to check the portable schedule); on by
// default.
void Sha1AllowVectorSchedule(bool allow);
// Whether, without the SHA extensions, ZSha1 may work out the message schedules of two blocks at once in AVX2
// vectors where a message has two blocks or more, the processor has AVX2, BMI1 and BMI2 and the operating
// system saves the wide registers (tests turn it off to check the one-block schedule); on by default.
void Sha1AllowWideSchedule(bool allow);

// The digest of one buffer: StartDigest, HashBytes and Finish in one call.
void SHA1Digest(const void* data, std::size_t size, unsigned char digest[20]);
