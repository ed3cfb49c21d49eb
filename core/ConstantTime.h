// Helpers for code that handles secrets in constant time, that is without a branch or a memory address that
// depends on a secret, and the marks that let valgrind's memcheck check it (the "ctgrind" technique):
//
// - A test marks a secret as undefined memory (CtSecret). Memcheck then reports every branch, every address
//   and every system call whose outcome depends on it, as a use of an uninitialised value.
// - The code marks as public (CtPublic, CtPublicValue) the few values that are public by design: the sizes of
//   the numbers, whether a key is sound, the result it hands back. Each such mark is a claim a reviewer checks.
//
// Outside valgrind the marks do nothing (a few instructions each); without valgrind's headers they are empty.
#pragma once

#include <cstddef>
#include <cstdint>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VUQ_CT_MARKS 1
#endif

inline void CtSecret(const void* data, std::size_t size)
{
#ifdef VUQ_CT_MARKS
    (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size);
#else
    (void)data, (void)size;
#endif
}

inline void CtPublic(const void* data, std::size_t size)
{
#ifdef VUQ_CT_MARKS
    (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
#else
    (void)data, (void)size;
#endif
}

// The value, marked as public (it passes through memory so that the mark applies to what is read back).
template <class T>
T CtPublicValue(T value)
{
    CtPublic(&value, sizeof value);
    return value;
}

// The value, which the optimiser can no longer reason about: masks built from it stay masks instead of
// becoming branches again.
inline std::uint64_t CtBarrier(std::uint64_t x)
{
    __asm__("" : "+r"(x));
    return x;
}

// All ones when x is zero, else zero.
inline std::uint64_t CtZeroMask(std::uint64_t x) { return CtBarrier(((x | (0 - x)) >> 63) - 1); }

// All ones when a < b (unsigned), else zero.
inline std::uint64_t CtLessMask(std::uint64_t a, std::uint64_t b)
{
    return CtBarrier(0 - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> 63));
}
