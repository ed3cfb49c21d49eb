#include "core/SecureWipe.h"

void SecureWipe(void* data, std::size_t size, unsigned char fill)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = fill;
    // Keeps the stores ordered before anything that follows (and visible as used to the optimiser).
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
