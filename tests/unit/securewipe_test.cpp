#include <gtest/gtest.h>

#include <stdexcept>

#include "core/SecureWipe.h"

TEST(SecureWipe, FillsAndToleratesEmptyBuffers)
{
    unsigned char buf[5] = {1, 2, 3, 4, 5};
    SecureWipe(buf, sizeof buf, 0xFF);
    for (unsigned char c : buf) EXPECT_EQ(c, 0xFF);
    SecureWipe(buf, sizeof buf);
    for (unsigned char c : buf) EXPECT_EQ(c, 0);
    SecureWipe(nullptr, 0);  // an empty string or vector may hand over no address
    std::string empty;
    SecureWipe(empty);
    std::string text = "4111111111111111";
    SecureWipe(text);
    EXPECT_TRUE(text.empty());
}

TEST(SecureWipe, WipeOnExitAlsoWhenAnErrorLeaves)
{
    unsigned char key[4] = {9, 9, 9, 9};
    try {
        ZWipeOnExit wipe(key, sizeof key, 0xFF);
        throw std::runtime_error("fails");
    } catch (const std::runtime_error&) {
    }
    for (unsigned char c : key) EXPECT_EQ(c, 0xFF);
}
