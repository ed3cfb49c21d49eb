// A test fixture that runs its cases once with the big-number vector-unit kernel (where the processor has
// one) and once with the portable kernel:
//   class MyTest : public BigIntKernelTest {};
//   INSTANTIATE_TEST_SUITE_P(Kernels, MyTest, BigIntKernels(), BigIntKernelName);
#pragma once

#include <gtest/gtest.h>

#include "core/BigInt.h"

class BigIntKernelTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { BigAllowVectorUnit(GetParam()); }
    void TearDown() override { BigAllowVectorUnit(true); }
};

inline auto BigIntKernels() { return testing::Values(true, false); }

inline std::string BigIntKernelName(const testing::TestParamInfo<bool>& info)
{
    return info.param ? "Vector" : "Portable";
}
