// A test fixture that runs its cases once on a unit's processor-specific path (where the processor has it)
// and once on its portable path, through the unit's switch; Allow(true), the default, is restored after
// each case:
//   class MyTest : public ZCodePathTest<Crc32AllowCarrylessMultiply> {};
//   INSTANTIATE_TEST_SUITE_P(Paths, MyTest, CodePaths(), CodePathNames("Carryless", "Table"));
#pragma once

#include <gtest/gtest.h>

#include <string>

template <void (*Allow)(bool)>
class ZCodePathTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { Allow(GetParam()); }
    void TearDown() override { Allow(true); }
};

inline auto CodePaths() { return testing::Values(true, false); }

// Names the two instances.
inline auto CodePathNames(const char* special, const char* portable)
{
    return [special, portable](const testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? special : portable);
    };
}
