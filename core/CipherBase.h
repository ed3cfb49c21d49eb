// The base class of the suite's block cipher, with the key set-up from a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A block cipher with CBC (the last partial block is not padded) and 8-bit CFB modes.
class ZBlockCipher {
public:
    virtual ~ZBlockCipher() = default;
    ZBlockCipher(const ZBlockCipher&) = delete;
    ZBlockCipher& operator=(const ZBlockCipher&) = delete;

    const std::string& Algorithm() const { return FAlgorithm; }
    std::int32_t BlockSize() const { return FBlockSize; }    // bits
    std::int32_t MaxKeySize() const { return FMaxKeySize; }  // bits
    bool Initialized() const { return FInitialized; }

    // Sets up the key schedule from sizeBits / 8 key bytes. iv: one block, or nullptr for the encryption of
    // a block of 0xFF bytes under the new key. The chain starts at the IV.
    virtual void InitKey(const void* key, std::int32_t sizeBits, const void* iv = nullptr) = 0;
    // Overwrites the key schedule, IV and chain with 0xFF bytes; the cipher is no longer keyed.
    virtual void Wipe() = 0;
    // The chain starts again at the IV.
    virtual void RestartChain() = 0;
    virtual void EncryptBlock(const void* in, void* out) = 0;
    virtual void DecryptBlock(const void* in, void* out) = 0;
    // CBC over size bytes; a last partial block is XORed with the encryption of the chain, which it leaves
    // as it is. The output has exactly size bytes; in and out may be the same buffer.
    virtual void EncryptCBCBuffer(const void* in, void* out, std::size_t size) = 0;
    virtual void DecryptCBCBuffer(const void* in, void* out, std::size_t size) = 0;
    // 8-bit cipher feedback.
    virtual void EncryptCFB8(const void* in, void* out, std::size_t size) = 0;
    virtual void DecryptCFB8(const void* in, void* out, std::size_t size) = 0;

    // Keys the cipher with the SHA-1 digest of the text (at most MaxKeySize bits of it), IV by default.
    void InitFromText(const std::string& text);

protected:
    ZBlockCipher(std::string algorithm, std::int32_t blockSize, std::int32_t maxKeySize)
        : FAlgorithm(std::move(algorithm)), FBlockSize(blockSize), FMaxKeySize(maxKeySize)
    {
    }

    bool FInitialized = false;

private:
    std::string FAlgorithm;
    std::int32_t FBlockSize;
    std::int32_t FMaxKeySize;
};

// Out[i] := A[i] XOR B[i] for n bytes.
void XorBytes(const void* a, const void* b, void* out, std::size_t n);
