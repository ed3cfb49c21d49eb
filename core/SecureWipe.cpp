#include "core/SecureWipe.h"

#include <cstring>

void SecureWipe(void* data, std::size_t size, unsigned char fill)
{
    if (size == 0) return;
    std::memset(data, fill, size);
    // The optimiser must assume that this reads the memory, so it cannot drop the stores above as dead.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

void SecureWipe(std::string& text)
{
    // The whole capacity: a shorter text may sit in a buffer that once held a longer one.
    text.resize(text.capacity());
    SecureWipe(text.data(), text.size());
    text.clear();
}

void SecureWipe(std::vector<unsigned char>& bytes)
{
    bytes.resize(bytes.capacity());
    SecureWipe(bytes.data(), bytes.size());
    bytes.clear();
}
