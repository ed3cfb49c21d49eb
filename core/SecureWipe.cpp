#include "core/SecureWipe.h"

#include <cstring>

void SecureWipe(void* data, std::size_t size, unsigned char fill)
{
    if (size == 0) return;  // an empty buffer may have no storage at all (memset of null is undefined)
    std::memset(data, fill, size);
    // The optimiser must assume the barrier reads the buffer, so the stores above are never dropped as dead;
    // they also stay ordered before anything that follows.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

void SecureWipe(std::string& text)
{
    // The whole capacity: a shorter text may sit in a buffer that once held a longer one. One fill of the
    // buffer in place (the capacity is never exceeded, so nothing moves), kept by the barrier.
    text.assign(text.capacity(), '\0');
    __asm__ __volatile__("" : : "r"(text.data()) : "memory");
    text.clear();
}

void SecureWipe(std::vector<unsigned char>& bytes)
{
    bytes.resize(bytes.capacity());
    SecureWipe(bytes.data(), bytes.size());
    bytes.clear();
}
