#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/SHA1.h"
#include "support/CodePaths.h"
#include "support/VectorFile.h"

namespace {

std::string Digest(const std::string& message)
{
    unsigned char out[20];
    SHA1Digest(message.data(), message.size(), out);
    return std::string(reinterpret_cast<char*>(out), 20);
}

// One block's message schedule (FIPS 180-1).
std::array<std::uint32_t, 80> ScheduleWords(const unsigned char* block)
{
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = std::uint32_t(block[4 * t]) << 24 | std::uint32_t(block[4 * t + 1]) << 16 |
               std::uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
    for (int t = 16; t < 80; ++t) {
        const std::uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
        w[t] = x << 1 | x >> 31;
    }
    std::array<std::uint32_t, 80> all;
    std::copy(w, w + 80, all.begin());
    return all;
}

// The pieces of the schedule that the scalar rounds keep in the object while they hash, as words in memory:
// the last sixteen words (the portable ring) and the words with their rounds' constants added (the vector
// schedule).
std::vector<std::array<unsigned char, 4>> KeptSchedule(const unsigned char* block)
{
    const std::array<std::uint32_t, 80> w = ScheduleWords(block);
    static const std::uint32_t kConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    std::vector<std::array<unsigned char, 4>> pieces;
    auto add = [&pieces](std::uint32_t word) {
        std::array<unsigned char, 4> bytes;
        std::memcpy(bytes.data(), &word, 4);
        pieces.push_back(bytes);
    };
    for (int t = 64; t < 80; ++t) add(w[t]);
    for (int t = 0; t < 80; ++t) add(w[t] + kConstants[t / 20]);
    return pieces;
}

// Whether any of the four-byte pieces lies anywhere in the bytes.
bool HoldsAny(const unsigned char* bytes, std::size_t size, const std::vector<std::array<unsigned char, 4>>& pieces)
{
    for (std::size_t at = 0; at + 4 <= size; ++at)
        for (const auto& piece : pieces)
            if (std::memcmp(bytes + at, piece.data(), 4) == 0) return true;
    return false;
}

}  // namespace

// The compression function's paths, through its switches: the processor's SHA extensions, the scalar rounds
// with the message schedules of two blocks at once in wide vectors, the scalar rounds with the schedule of one
// block in vectors, the portable rounds.
class Sha1Paths : public ZCodePathTest<Sha1AllowShaExtensions, Sha1AllowWideSchedule, Sha1AllowVectorSchedule> {};

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Paths, CodePaths(3),
                         CodePathNames("Extensions", "WideSchedule", "VectorSchedule", "Portable"));

// Each path against the portable one over random messages of random lengths, fed in random pieces.
TEST_P(Sha1Paths, AgreesWithThePortablePathOnRandomMessages)
{
    std::mt19937_64 random(71);
    for (int i = 0; i < 300; ++i) {
        const std::size_t length = i < 200 ? random() % 300 : random() % 20000;
        std::string message(length, '\0');
        for (char& c : message) c = static_cast<char>(random());
        Use(0);
        const std::string want = Digest(message);
        Use(GetParam());
        ZSha1 hash;
        hash.StartDigest();
        for (std::size_t at = 0; at < length;) {
            const std::size_t piece = std::min<std::size_t>(length - at, random() % 200);
            hash.HashBytes(message.data() + at, piece);
            at += piece;
        }
        unsigned char got[20];
        hash.Finish(got);
        ASSERT_EQ(BytesToHex(std::string(reinterpret_cast<char*>(got), 20)), BytesToHex(want)) << length << " bytes";
    }
}

// Each path against the portable one where the message starts at any offset from an aligned address and comes
// in pieces of many blocks, so that runs of whole blocks are hashed straight from the caller's bytes with odd
// and even counts, after and before bytes that wait in the buffer.
TEST_P(Sha1Paths, AgreesWithThePortablePathOnUnalignedMultiBlockPieces)
{
    std::mt19937_64 random(113);
    std::vector<unsigned char> storage(40000 + 64);
    for (int i = 0; i < 200; ++i) {
        const std::size_t offset = random() % 64;
        const std::size_t length = random() % 40000;
        unsigned char* message = storage.data() + offset;
        for (std::size_t at = 0; at < length; ++at) message[at] = static_cast<unsigned char>(random());
        Use(0);
        unsigned char want[20];
        SHA1Digest(message, length, want);
        Use(GetParam());
        ZSha1 hash;
        hash.StartDigest();
        for (std::size_t at = 0; at < length;) {
            // Whole blocks (one to twelve), or whole blocks and a tail, or a tail alone.
            const std::size_t blocks = random() % 13;
            const std::size_t tail = random() % 3 == 0 ? 0 : random() % 64;
            const std::size_t piece = std::min<std::size_t>(length - at, blocks * 64 + tail);
            hash.HashBytes(message + at, piece);
            at += piece;
        }
        unsigned char got[20];
        hash.Finish(got);
        ASSERT_EQ(std::memcmp(got, want, 20), 0) << length << " bytes at offset " << offset;
    }
}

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
            for (std::size_t at = 0; at < m.size(); at += step)
                hash.HashBytes(m.data() + at, std::min(step, m.size() - at));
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

// What held the message (the buffered bytes, and the rounds' schedule) is wiped when the digest is
// finished, wiped, restarted or destroyed.
TEST_P(Sha1Paths, NoMessageStateLeftAfterFinishWipeRestartOrDestruction)
{
    // Two whole blocks (which the wide schedule works out together) and 20 bytes that wait in the buffer.
    unsigned char message[148];
    for (std::size_t i = 0; i < sizeof message; ++i) message[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<std::array<unsigned char, 4>> buffered;
    for (std::size_t at = 128; at + 4 <= sizeof message; ++at)
        buffered.push_back({message[at], message[at + 1], message[at + 2], message[at + 3]});
    std::vector<std::array<unsigned char, 4>> schedule = KeptSchedule(message);
    const std::vector<std::array<unsigned char, 4>> second = KeptSchedule(message + 64);
    schedule.insert(schedule.end(), second.begin(), second.end());
    enum class XEnd { Finish, Wipe, Restart, Destroy };
    for (XEnd end : {XEnd::Finish, XEnd::Wipe, XEnd::Restart, XEnd::Destroy}) {
        SCOPED_TRACE(static_cast<int>(end));
        alignas(ZSha1) unsigned char storage[sizeof(ZSha1)];
        ZSha1* hash = new (storage) ZSha1;
        hash->StartDigest();
        hash->HashBytes(message, sizeof message);
        // The scan sees the state while it is there.
        EXPECT_TRUE(HoldsAny(storage, sizeof storage, buffered));
        if (GetParam() != kFastest) {
            EXPECT_TRUE(HoldsAny(storage, sizeof storage, schedule));
        }
        unsigned char digest[20];
        switch (end) {
        case XEnd::Finish: hash->Finish(digest); break;
        case XEnd::Wipe: hash->Wipe(); break;
        case XEnd::Restart: hash->StartDigest(); break;
        case XEnd::Destroy: hash->~ZSha1(); break;
        }
        EXPECT_FALSE(HoldsAny(storage, sizeof storage, buffered));
        EXPECT_FALSE(HoldsAny(storage, sizeof storage, schedule));
        if (end != XEnd::Destroy) hash->~ZSha1();
    }
}
