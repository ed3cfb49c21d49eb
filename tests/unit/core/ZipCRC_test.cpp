#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "core/ZipCRC.h"
#include "support/CodePaths.h"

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

// Feeds data in calls of at most 64000 bytes, as the file check reads a file.
std::uint32_t AccumulateInBlocks(std::uint32_t crc, const std::string& data)
{
    for (std::size_t at = 0; at < data.size(); at += 64000)
        AccumulateCRC32(crc, data.data() + at,
                        static_cast<std::uint16_t>(std::min<std::size_t>(64000, data.size() - at)));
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

// Every case runs with the carry-less multiply (where the processor has it) and on the table path alone.
class ZipCRCPaths : public ZCodePathTest<Crc32AllowCarrylessMultiply> {};

INSTANTIATE_TEST_SUITE_P(Paths, ZipCRCPaths, CodePaths(), CodePathNames("Carryless", "Table"));

TEST_P(ZipCRCPaths, StandardVectorsWithTheCallersStartAndFinalXor)
{
    std::ifstream in(VUQ_TEST_DATA_DIR "/crc32_vectors.txt");
    ASSERT_TRUE(in);
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab), nullptr, 16));
        const std::size_t times = std::stoul(line.substr(tab + 1, tab2 - tab - 1));
        std::string message;
        for (std::size_t i = 0; i < times; ++i) message += line.substr(tab2 + 1);
        EXPECT_EQ(AccumulateInBlocks(0xFFFFFFFFu, message) ^ 0xFFFFFFFFu, expected) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 9);
}

TEST(ZipCRC, ReturnsTheRawRegister)
{
    EXPECT_EQ(Accumulate(0xFFFFFFFFu, "123456789"), 0x340BC6D9u);  // no final XOR applied
    EXPECT_EQ(Accumulate(0, ""), 0u);
    EXPECT_EQ(Accumulate(0x4257u, ""), 0x4257u);  // no initial value applied either
    EXPECT_EQ(Accumulate(0x4257u, "123456789"), BitwiseCrc(0x4257u, "123456789"));
}

TEST_P(ZipCRCPaths, EveryLengthAlignmentAndStartMatchesTheDefinition)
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

TEST_P(ZipCRCPaths, BlocksChainLikeOneStream)
{
    const std::string data = RandomBytes(200000, 3);
    EXPECT_EQ(AccumulateInBlocks(0x4257u, data), BitwiseCrc(0x4257u, data));
}
