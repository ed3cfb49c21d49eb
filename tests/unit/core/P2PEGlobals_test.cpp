#include <gtest/gtest.h>

#include "core/P2PEGlobals.h"

TEST(P2PEBlock, Test)
{
    struct Case {
        const char* text;
        bool block;
    } cases[] = {
        {"020100C0", true},  {"020100c0", true}, {"02010080AABB", true}, {"02FFFF83", true},
        {"030100C0", false}, {"0201", false},    {"020100C", false},     {"020100cC", false},
        {"02010081", false}, {"", false},        {"020100C1", false},    {"2010080", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsP2PEBlock(c.text), c.block) << c.text;
}
