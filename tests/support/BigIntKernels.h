// A test fixture that runs its cases once on each big-number kernel: the vector unit's and the MULX and ADX
// one (each where the processor has it, the next one down where not) and the portable one:
//   class MyTest : public BigIntKernelTest {};
//   INSTANTIATE_TEST_SUITE_P(Kernels, MyTest, BigIntKernels(), BigIntKernelName);
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/BigInt.h"

class BigIntKernelTest : public testing::TestWithParam<ZBigKernel> {
protected:
    void SetUp() override { BigLimitKernel(GetParam()); }
    void TearDown() override { BigLimitKernel(ZBigKernel::Vector); }
};

inline auto BigIntKernels() { return testing::Values(ZBigKernel::Vector, ZBigKernel::Adx, ZBigKernel::Portable); }

inline const char* BigIntKernelText(ZBigKernel kernel)
{
    switch (kernel) {
        case ZBigKernel::Vector: return "Vector";
        case ZBigKernel::Adx: return "Adx";
        case ZBigKernel::Portable: return "Portable";
    }
    return "Unknown";
}

inline std::string BigIntKernelName(const testing::TestParamInfo<ZBigKernel>& info) { return BigIntKernelText(info.param); }

// How GoogleTest prints a kernel in a test's description.
inline void PrintTo(ZBigKernel kernel, std::ostream* out) { *out << BigIntKernelText(kernel); }
