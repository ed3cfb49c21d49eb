// A test fixture that runs its cases on each code path of a unit, through the unit's switches (functions
// `void Allow(bool)`, the fastest path's first). The paths are numbered from the portable one up: path p has
// the last p switches on and the others off, so that 0 is the portable path (every switch off) and the switch
// count the fastest (every switch on); each path runs where the processor has it, the next one down where
// not. Every switch is on again after each case:
//   class MyTest : public ZCodePathTest<Crc32AllowCarrylessMultiply> {};
//   INSTANTIATE_TEST_SUITE_P(Paths, MyTest, CodePaths(), CodePathNames("Carryless", "Table"));
//   class MyTest : public ZCodePathTest<Sha1AllowShaExtensions, Sha1AllowVectorSchedule> {};
//   INSTANTIATE_TEST_SUITE_P(Paths, MyTest, CodePaths(2), CodePathNames("Extensions", "VectorSchedule", "Portable"));
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

template <void (*... Allow)(bool)>
class ZCodePathTest : public testing::TestWithParam<int> {
public:
    static constexpr int kFastest = sizeof...(Allow);

    // Turns the switches so that the unit takes path p.
    static void Use(int path)
    {
        int below = kFastest;
        (Allow(below-- <= path), ...);
    }

protected:
    void SetUp() override { Use(GetParam()); }
    void TearDown() override { Use(kFastest); }
};

// The paths from `fastest` down to `slowest`.
inline auto CodePaths(int fastest = 1, int slowest = 0)
{
    std::vector<int> paths;
    for (int path = fastest; path >= slowest; --path) paths.push_back(path);
    return testing::ValuesIn(paths);
}

// Names the instances: one name for each path, the fastest first.
template <class... Names>
auto CodePathNames(Names... names)
{
    return [list = std::array<const char*, sizeof...(Names)>{names...}](const testing::TestParamInfo<int>& info) {
        return std::string(list[list.size() - 1 - std::size_t(info.param)]);
    };
}
