// Card data must not outlive the records in freed memory: every heap block that loading, saving, setting
// or dumping a record frees is searched for a known account number before it goes back to the allocator
// (support/FreedBlocks.h, whose counting operator new and delete only this test program links).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/SecureWipe.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "support/FreedBlocks.h"

namespace {

// The account number every case carries; no other data of the tests holds these digits.
constexpr char kPan[] = "4000123412341234";
const std::string kNeedle = kPan;

const std::string FS = "\x1c";
std::string Blanks(std::size_t n) { return std::string(n, ' '); }
const std::string kTrack = std::string(";") + kPan + "=25121011234567890123?";

// A control record text with the account number in every section that carries card data.
std::string ControlText()
{
    return "40"
           "0021"
           "Vuq-00000042"
           "N"
           "000000" +
           FS +
           "010"
           "1"
           "123 " +
           Blanks(30) + "12345    " + kTrack + FS +
           "014"
           "CardNumber=" +
           kPan + "\r\nExpiration=1225\r\nTrackInfo=" + kTrack + FS + "020" + "00FFFFBEEF" + kPan + FS +
           "042"
           "01"
           "0040"
           "02" +
           kPan + kPan + "0303";
}

// A transport record text: the account number in the header, the track in 001, the control record in
// 017 and the reader's block in 076.
std::string ApiText()
{
    return "$0C9"
           "Vuq-00000042"
           "N"
           "000000"
           "000"
           "0000000000"
           "0000000000"
           "          " +
           std::string(kPan) + "   " + FS +
           "000"
           "TzC/Vuq.revA" +
           FS +
           "001"
           "    1225"
           "00000" +
           Blanks(12) + " " + std::string(28, '0') + " " + Blanks(6) + "    " + kTrack + FS + "017" +
           URLEncode(ControlText()) + FS +
           "041"
           "01"
           "0001" +
           kPan + FS +
           "076"
           "01"
           "0020" +
           std::string(kPan) +
           "\x03\x1c\x02"
           "0" +
           FS +
           "999"
           "short           ";
}

}  // namespace

// Loads a text, saves it again and clears the record; the number of unwiped blocks freed meanwhile.
template <class TRecord>
int UnwipedThroughLoadAndSave(const std::string& text)
{
    TRecord rec;
    XFreedBlockWatch watch(kNeedle);
    rec.LoadFromText(text);
    std::string saved = rec.SaveToText();
    EXPECT_EQ(saved, text);
    SecureWipe(saved);
    saved.shrink_to_fit();
    rec.Clear();
    return watch.Unwiped();
}

TEST(RecordWipe, LoadAndSave)
{
    EXPECT_EQ(UnwipedThroughLoadAndSave<ZVuqControlBuf>(ControlText()), 0);
    EXPECT_EQ(UnwipedThroughLoadAndSave<ZVuqApiBuf>(ApiText()), 0);
}

// The keyed track that the transport record writes for an account number without a track.
TEST(RecordWipe, ApiRecordKeyedTrack)
{
    const std::string keyed = std::string("M") + kPan + "=2612?";
    ZVuqApiBuf rec;
    XFreedBlockWatch watch(kNeedle);
    rec.AccountNumber = kPan;
    rec.SetCardExpiration(1226);
    std::string saved = rec.SaveToText();
    EXPECT_NE(saved.find(keyed), std::string::npos);
    SecureWipe(saved);
    saved.shrink_to_fit();
    std::string track = rec.GetCardTrack();
    SecureWipe(track);
    track.shrink_to_fit();
    rec.Clear();
    EXPECT_EQ(watch.Unwiped(), 0);
}

// A setter that replaces a value, a copy of a record and its destruction leave no copy behind.
TEST(RecordWipe, SettersCopiesAndDestruction)
{
    const std::string track = kTrack;
    const std::string other = "%B" + std::string(40, '0');
    const std::string response = "CardNumber=" + std::string(kPan);
    XFreedBlockWatch watch(kNeedle);
    {
        ZVuqControlBuf rec;
        rec.SetTrackInfo(track);
        rec.SetTrackInfo(other);  // replaces the first track
        rec.SetResponses(response);
        ZVuqControlBuf copy = rec;
        ZVuqApiBuf api;
        api.AccountNumber = kPan;
        api.SetCardTrack(track);
        api.SetCardTrack(other);
        api.SetDeviceData(track);
        api.SetControlText(track);
        ZVuqApiBuf apiCopy = api;
    }
    EXPECT_EQ(watch.Unwiped(), 0);
}

// A dump shows no card data and keeps no copy of it either.
TEST(RecordWipe, ControlRecordDump)
{
    const std::string text = ControlText();
    ZVuqControlBuf rec;
    rec.LoadFromText(text);
    std::vector<std::string> lines;
    lines.reserve(64);
    XFreedBlockWatch watch(kNeedle);
    rec.Dump("T", [&](const std::string& line, int) { lines.push_back(line); });
    EXPECT_EQ(watch.Unwiped(), 0);
    for (const std::string& line : lines) EXPECT_EQ(line.find(kPan), std::string::npos) << line;
}
