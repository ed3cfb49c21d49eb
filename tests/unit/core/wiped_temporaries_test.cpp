// Temporaries that held card data or secrets are wiped before their memory is given back: each case runs
// one operation under a watch of the freed blocks and counts those that still hold the secret.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/Errors.h"
#include "core/SecureWipe.h"
#include "core/StoredText.h"
#include "core/_VuqClasses.h"
#include "core/_VuqStream.h"
#include "support/FreedBlocks.h"
#include "support/StoredTextWriter.h"

namespace {

const std::string kTrack = "%B4111111111111111^CARDHOLDER/TEST^25121010000000000000?";

}  // namespace

TEST(WipedTemporaries, TheWatchSeesAnUnwipedBlock)
{
    // The watch itself: a freed copy of the secret is counted, a wiped one is not.
    auto* copy = new std::string(kTrack);
    auto* wiped = new std::string(kTrack);
    XFreedBlockWatch watch(kTrack);
    delete copy;
    SecureWipe(*wiped);
    delete wiped;
    EXPECT_EQ(watch.Unwiped(), 1);
    EXPECT_GE(watch.Freed(), 4);  // two texts and their two buffers
}

TEST(WipedTemporaries, PeerTokenPhrase)
{
    // The phrase of hour 0 begins with fragment 1; a phrase grown by appends leaves it behind in a freed block.
    const XPeerTokenFragments fragments = {"frag-zero-0", "FRAG-ONE-SECRET", "frag-two-22", "frag-three-",
                                           "frag-four-4", "frag-five-5",     "frag-six-66", "frag-seven-"};
    const std::string expected = BuildPeerToken(2026, 3, 7, 0, 5, fragments);
    XFreedBlockWatch watch(fragments[1]);
    for (std::uint16_t hour = 0; hour < 24; ++hour) BuildPeerToken(2026, 3, 7, hour, 5, fragments);
    EXPECT_EQ(BuildPeerToken(2026, 3, 7, 0, 5, fragments), expected);
    EXPECT_EQ(watch.Unwiped(), 0);
    EXPECT_GT(watch.Freed(), 0);
}

TEST(WipedTemporaries, StoredTextRefusedForItsCountByte)
{
    // Whole blocks of the track, then a last block whose count byte is 9: deciphered, then refused.
    std::string blocks = kTrack + std::string(64 - kTrack.size(), '.');
    blocks += std::string(7, '\0') + '\x09';
    const std::string data = EncipherStoredBlocks("key", blocks);
    XFreedBlockWatch watch(kTrack);
    EXPECT_THROW(DecipherStoredText("key", data), EConvertError);
    EXPECT_EQ(watch.Unwiped(), 0);
}

TEST(WipedTemporaries, ReceiveActionThatRaises)
{
    std::string frame;
    ASSERT_TRUE(BuildLinkFrame("$0" + kTrack, kTrailerService, frame, nullptr));
    ZVuqStream stream;
    stream.Write(frame);
    XFreedBlockWatch watch(kTrack);
    EXPECT_THROW(ProcessRxStream(
                     stream, [](const std::string&) { throw std::runtime_error("not taken"); }, nullptr),
                 std::runtime_error);
    EXPECT_EQ(watch.Unwiped(), 0);
    EXPECT_TRUE(stream.Empty());
}
