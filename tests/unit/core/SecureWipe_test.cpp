#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/SecureWipe.h"

TEST(SecureWipe, OverwritesAndEmpties)
{
    std::string text = "4111111111111111";
    const char* bytes = text.data();
    const std::size_t capacity = text.capacity();
    SecureWipe(text);
    EXPECT_TRUE(text.empty());
    for (std::size_t i = 0; i < 16 && i < capacity; ++i) EXPECT_EQ(bytes[i], '\0') << i;

    // A text shortened in place keeps its old bytes behind its end, in its buffer: they go too.
    std::string shortened = "4111111111111111";
    shortened.resize(4);
    const char* buffer = shortened.data();
    SecureWipe(shortened);
    EXPECT_TRUE(shortened.empty());
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], '\0') << i;

    std::vector<unsigned char> key(32, 0xA5);
    SecureWipe(key);
    EXPECT_TRUE(key.empty());
}

TEST(SecureWipe, EmptyBuffersWithoutStorage)
{
    // An empty vector has no storage; wiping it must be a plain no-op.
    std::vector<unsigned char> none;
    SecureWipe(none);
    EXPECT_TRUE(none.empty());
    SecureWipe(nullptr, 0);
    std::string empty;
    SecureWipe(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(SecureWipe, FillsWithTheGivenByte)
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
