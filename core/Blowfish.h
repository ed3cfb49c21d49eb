// Blowfish (16 rounds, the initial schedule from the hexadecimal digits of pi), with either byte order for
// reading a block as its two 32-bit halves: big-endian as in the published vectors (the session cipher), or
// little-endian (the stored-text decipher).
#pragma once

#include <cstdint>

#include "core/CipherBase.h"

struct XBlowfishSchedule {
    std::uint32_t P[18];
    std::uint32_t S[4][256];
};

// The initial schedule: the fractional hexadecimal digits of pi, 32 bits a word, P first, then S0 to S3.
extern const XBlowfishSchedule BlowfishPiSchedule;

enum class XBlowfishByteOrder { BigEndian, LittleEndian };

class ZBlowfish : public ZBlockCipher {
public:
    explicit ZBlowfish(XBlowfishByteOrder order = XBlowfishByteOrder::BigEndian);
    ~ZBlowfish() override;

    // Raises EVuqError "Blowfish: Invalid key size - n" unless sizeBits is 8..448 and a multiple of 8.
    void InitKey(const void* key, std::int32_t sizeBits, const void* iv = nullptr) override;
    void Wipe() override;
    void RestartChain() override;
    // All of these raise EInvalidOperation "Blowfish: Not initialized" before InitKey.
    void EncryptBlock(const void* in, void* out) override;
    void DecryptBlock(const void* in, void* out) override;
    void EncryptCBCBuffer(const void* in, void* out, std::size_t size) override;
    void DecryptCBCBuffer(const void* in, void* out, std::size_t size) override;
    void EncryptCFB8(const void* in, void* out, std::size_t size) override;
    void DecryptCFB8(const void* in, void* out, std::size_t size) override;

private:
    void CheckInitialized() const;
    void CryptCFB8(const void* in, void* out, std::size_t size, bool decrypt);
    // One block in the cipher's byte order.
    void CryptBytes(const unsigned char* in, unsigned char* out, bool decrypt) const;

    XBlowfishByteOrder FOrder;
    XBlowfishSchedule FKey;
    unsigned char FIV[8];
    unsigned char FCV[8];
};
