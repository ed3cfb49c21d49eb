// The gateway session's key slots: each text beside the number it stands for.
#include <gtest/gtest.h>

#include "core/BigInt.h"
#include "service/controller/GatewaySession.h"

namespace {

bool Same(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2; }

TEST(GatewaySession, BothSlotsStartWithTheBuildsKey)
{
    const XGatewaySession s;
    EXPECT_EQ(s.Key1Id(), 0);
    EXPECT_EQ(s.Key2Id(), 0);
    EXPECT_EQ(s.Key1Exponent(), "65537");
    EXPECT_EQ(s.Key2Exponent(), "65537");
    EXPECT_EQ(s.Key1Modulus(), s.Key2Modulus());
    EXPECT_TRUE(Same(s.Key1ExponentBig(), BigFromDecimal("65537")));
    EXPECT_TRUE(Same(s.Key2ExponentBig(), BigFromDecimal("65537")));
    EXPECT_FALSE(s.FKeysFromGateway);
}

TEST(GatewaySession, ATakenKeyFillsItsSlotOnly)
{
    XGatewaySession s;
    s.TakeKey(2, 31, "3", "3233");
    EXPECT_EQ(s.Key2Id(), 31);
    EXPECT_EQ(s.Key2Exponent(), "3");
    EXPECT_EQ(s.Key2Modulus(), "3233");
    EXPECT_TRUE(Same(s.Key2ExponentBig(), BigFromDecimal("3")));
    EXPECT_TRUE(Same(s.Key2ModulusBig(), BigFromDecimal("3233")));
    EXPECT_EQ(s.Key1Id(), 0);
    EXPECT_EQ(s.Key1Exponent(), "65537");

    s.TakeKey(1, 7, "17", "", BigFromDecimal("17"), ZBigInt());
    EXPECT_EQ(s.Key1Id(), 7);
    EXPECT_TRUE(Same(s.Key1ExponentBig(), BigFromDecimal("17")));
    EXPECT_TRUE(s.Key1Modulus().empty());
    EXPECT_TRUE(Same(s.Key1ModulusBig(), ZBigInt()));
    EXPECT_EQ(s.Key2Modulus(), "3233");
}

}  // namespace
