#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "core/ZipCRC.h"

namespace {

// The definition itself, one bit at a time.
std::uint32_t BitwiseCrc(std::uint32_t crc, const std::string& data)
{
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::uint32_t Accumulate(std::uint32_t crc, const std::string& data, std::size_t offset = 0)
{
    AccumulateCRC32(crc, data.data() + offset, static_cast<std::uint16_t>(data.size() - offset));
    return crc;
}

std::string RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace

TEST(ZipCRC, StandardVectorsWithTheCallersStartAndFinalXor)
{
    std::ifstream in(VUQ_TEST_DATA_DIR "/crc32_vectors.txt");
    ASSERT_TRUE(in);
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab), nullptr, 16));
        const std::string message = line.substr(tab + 1);
        EXPECT_EQ(Accumulate(0xFFFFFFFFu, message) ^ 0xFFFFFFFFu, expected) << message;
        ++rows;
    }
    EXPECT_EQ(rows, 6);
}

TEST(ZipCRC, ReturnsTheRawRegister)
{
    EXPECT_EQ(Accumulate(0xFFFFFFFFu, "123456789"), 0x340BC6D9u);  // no final XOR applied
    EXPECT_EQ(Accumulate(0, ""), 0u);
    EXPECT_EQ(Accumulate(0x4257u, ""), 0x4257u);  // no initial value applied either
    EXPECT_EQ(Accumulate(0x4257u, "123456789"), BitwiseCrc(0x4257u, "123456789"));
}

TEST(ZipCRC, EveryLengthAlignmentAndStartMatchesTheDefinition)
{
    const std::string data = RandomBytes(70000, 1);
    std::mt19937 rng(2);
    for (std::size_t len = 0; len <= 1100; ++len) {
        const std::size_t offset = len % 16;
        const std::uint32_t start = rng();
        const std::string piece = data.substr(offset, len);
        ASSERT_EQ(Accumulate(start, data.substr(0, offset + len), offset), BitwiseCrc(start, piece))
            << "len " << len << " offset " << offset;
    }
    const std::string longest = data.substr(3, 65535);  // the largest single call
    EXPECT_EQ(Accumulate(0x4257u, longest), BitwiseCrc(0x4257u, longest));
}

TEST(ZipCRC, BlocksChainLikeOneStream)
{
    const std::string data = RandomBytes(200000, 3);
    std::uint32_t crc = 0x4257u;
    for (std::size_t at = 0; at < data.size(); at += 64000)
        AccumulateCRC32(crc, data.data() + at, static_cast<std::uint16_t>(std::min<std::size_t>(64000, data.size() - at)));
    EXPECT_EQ(crc, BitwiseCrc(0x4257u, data));
}
