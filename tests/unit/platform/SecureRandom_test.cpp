// The strong random source of key material.
#include <array>

#include <gtest/gtest.h>

#include "platform/SecureRandom.h"

namespace {

TEST(SecureRandom, FillsBuffersThatDiffer)
{
    std::array<unsigned char, 32> a{}, b{};
    ASSERT_TRUE(plat::SecureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(plat::SecureRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_TRUE(plat::SecureRandomBytes(nullptr, 0));
}

}  // namespace
