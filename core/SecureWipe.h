// Overwrites memory that held card data or key material in a way the compiler cannot drop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

void SecureWipe(void* data, std::size_t size, unsigned char fill = 0);
// Overwrites the text's bytes, then empties it.
void SecureWipe(std::string& text);
void SecureWipe(std::vector<unsigned char>& bytes);

// Wipes a buffer when the scope ends, also when an error leaves it.
class ZWipeOnExit {
public:
    ZWipeOnExit(void* data, std::size_t size, unsigned char fill = 0) : FData(data), FSize(size), FFill(fill) {}
    ~ZWipeOnExit() { SecureWipe(FData, FSize, FFill); }
    ZWipeOnExit(const ZWipeOnExit&) = delete;
    ZWipeOnExit& operator=(const ZWipeOnExit&) = delete;

private:
    void* FData;
    std::size_t FSize;
    unsigned char FFill;
};
