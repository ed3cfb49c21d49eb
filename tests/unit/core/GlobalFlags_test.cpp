#include <gtest/gtest.h>

#include "core/GlobalFlags.h"

TEST(GlobalFlags, InitializeLeavesP2PEActive)
{
    for (bool active : {false, true}) {
        P2PEActive = active;
        P2PEReaderType = 7;
        AlphaKeysAllowed = false;
        InitializeGlobals();
        EXPECT_EQ(P2PEActive.load(), active);
        EXPECT_EQ(P2PEReaderType.load(), 0);
        EXPECT_TRUE(AlphaKeysAllowed.load());
        FinalizeGlobals();
    }
}
