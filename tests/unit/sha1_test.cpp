#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/SHA1.h"
#include "support/VectorFile.h"

namespace {

std::string Digest(const std::string& message)
{
    unsigned char out[20];
    SHA1Digest(message.data(), message.size(), out);
    return std::string(reinterpret_cast<char*>(out), 20);
}

// Every case runs on the processor's SHA extensions (where it has them) and on the portable rounds.
class Sha1Paths : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { Sha1AllowShaExtensions(GetParam()); }
    void TearDown() override { Sha1AllowShaExtensions(true); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Paths, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Extensions" : "Portable"; });

TEST_P(Sha1Paths, StandardVectors)
{
    auto vectors = ReadVectorFile("sha1_vectors.txt");
    ASSERT_GE(vectors.size(), 5u);
    for (const XVectorLine& v : vectors) {
        SCOPED_TRACE("sha1_vectors.txt line " + std::to_string(v.Line));
        std::string part = FieldBytes(v.Fields.at(0));
        std::size_t times = std::stoul(v.Fields.at(1));
        std::string message;
        for (std::size_t i = 0; i < times; ++i) message += part;
        EXPECT_EQ(BytesToHex(Digest(message)), v.Fields.at(2));
    }
}

// Any split of the message into HashBytes calls gives the same digest, around every block and padding edge.
TEST_P(Sha1Paths, SplitFeedingMatchesOneCall)
{
    std::string message;
    for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 1);
    for (std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 300}) {
        std::string m = message.substr(0, length);
        std::string whole = Digest(m);
        for (std::size_t step : {1, 3, 63, 64, 65}) {
            unsigned char out[20];
            ZSha1 hash;
            hash.StartDigest();
            for (std::size_t at = 0; at < m.size(); at += step) hash.HashBytes(m.data() + at, std::min(step, m.size() - at));
            hash.Finish(out);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 20), whole) << length << " by " << step;
        }
    }
}

TEST(Sha1, NotInitializedUntilStartedAndAfterFinish)
{
    ZSha1 hash;
    EXPECT_EQ(hash.Algorithm(), "SHA1");
    EXPECT_EQ(hash.HashSize(), 160);
    unsigned char out[20];
    auto expectError = [&](auto call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EInvalidOperation& e) {
            EXPECT_STREQ(e.what(), "SHA1: Not initialized");
        }
    };
    expectError([&] { hash.HashBytes("a", 1); });
    expectError([&] { hash.Finish(out); });
    hash.StartDigest();
    EXPECT_TRUE(hash.Initialized());
    hash.Finish(out);
    EXPECT_FALSE(hash.Initialized());
    expectError([&] { hash.Finish(out); });
    // A restarted hash forgets what it was given before.
    hash.StartDigest();
    hash.HashBytes("xyz", 3);
    hash.StartDigest();
    hash.HashBytes("abc", 3);
    hash.Finish(out);
    EXPECT_EQ(BytesToHex(std::string(reinterpret_cast<char*>(out), 20)), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}
