#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/_VuqStream.h"

namespace {

const std::string STX = "\x02";
const std::string ETX = "\x03";

std::string Frame(const std::string& text, char trailer = '\xBE') { return STX + text + ETX + trailer; }

// What one scan did: the frame texts handed over, the log lines and their levels.
struct Scan {
    std::vector<std::string> texts;
    std::vector<std::string> lines;
    std::vector<int> levels;
    int cut = 0;

    template <class TStream>
    void Run(TStream& stream)
    {
        cut += ProcessRxStream(
            stream, [this](const std::string& text) { texts.push_back(text); },
            [this](const std::string& text, int level) {
                lines.push_back(text);
                levels.push_back(level);
            });
    }
};

}  // namespace

template <class TStream>
class RxStream : public ::testing::Test {
protected:
    TStream stream;
    Scan scan;
    void Feed(const std::string& bytes)
    {
        stream.Write(bytes);
        scan.Run(stream);
    }
};

using StreamKinds = ::testing::Types<ZVuqStream, ZPlainStream>;
TYPED_TEST_SUITE(RxStream, StreamKinds);

TYPED_TEST(RxStream, SmallestFrame)
{
    this->Feed(STX + "$0" + ETX + "\xAB");
    EXPECT_EQ(this->scan.texts, std::vector<std::string>{"$0"});
    EXPECT_EQ(this->scan.cut, 1);
    EXPECT_TRUE(this->stream.Empty());
    EXPECT_TRUE(this->scan.lines.empty());
}

TYPED_TEST(RxStream, ErrorsEmptyTheStream)
{
    struct Case {
        std::string bytes, line;
    } cases[] = {
        {STX + ETX + "\xBE", "Second char is not $"},
        {STX + "$X" + ETX + "\xBE", "3rd char is not (0 thru 9)"},
        {STX + "X0abc" + ETX + "\xBE" + Frame("$0later"), "Second char is not $"},
    };
    for (const Case& c : cases) {
        TypeParam stream;
        EXPECT_TRUE(stream.CheckEtxFound() == false);
        stream.Write(c.bytes);
        EXPECT_TRUE(stream.CheckEtxFound());
        Scan scan;
        scan.Run(stream);
        EXPECT_EQ(scan.cut, 0);
        EXPECT_TRUE(stream.Empty());
        EXPECT_EQ(scan.lines,
                  (std::vector<std::string>{c.line, "Error occurred during LoadFromStream - Stream reset to empty"}));
        EXPECT_EQ(scan.levels, (std::vector<int>{0, 0}));
    }
}

TYPED_TEST(RxStream, StrayBytesBeforeStx)
{
    this->Feed("A" + Frame("$0x"));
    EXPECT_EQ(this->scan.lines,
              std::vector<std::string>{"ProcessRxStream:  First char is not STX (41) #65 (1 byte dropped)"});
    EXPECT_EQ(this->scan.texts, std::vector<std::string>{"$0x"});

    Scan scan;
    this->stream.Write("\xFE\x07" + Frame("$1y"));
    scan.Run(this->stream);
    EXPECT_EQ(scan.lines,
              std::vector<std::string>{"ProcessRxStream:  First char is not STX (FE) #254 (2 bytes dropped)"});
    EXPECT_EQ(scan.texts, std::vector<std::string>{"$1y"});
}

TYPED_TEST(RxStream, EachRunOfStrayBytesGivesOneLine)
{
    const std::string junk(1024 * 1024, 'J');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines, texts;
        std::string left;  // what stays in the stream
    } cases[] = {
        // A megabyte of junk in front of a frame: one line, then the frame.
        {junk + Frame("$0x"),
         {"ProcessRxStream:  First char is not STX (4A) #74 (1048576 bytes dropped)"},
         {"$0x"},
         ""},
        // Two runs, each before its own frame.
        {"ab" + Frame("$0x") + "\x03" + Frame("$1y"),
         {"ProcessRxStream:  First char is not STX (61) #97 (2 bytes dropped)",
          "ProcessRxStream:  First char is not STX (03) #03 (1 byte dropped)"},
         {"$0x", "$1y"},
         ""},
        // No STX at all: the last two bytes stay, as they would when dropped one at a time.
        {junk + "\x03z", {"ProcessRxStream:  First char is not STX (4A) #74 (1048576 bytes dropped)"}, {}, "\x03z"},
        // A run, then a frame that is not one: the rest is discarded.
        {"q" + Frame("X0bad") + Frame("$0lost"),
         {"ProcessRxStream:  First char is not STX (71) #113 (1 byte dropped)", "Second char is not $",
          "Error occurred during LoadFromStream - Stream reset to empty"},
         {},
         ""},
    };
    for (const Case& c : cases) {
        TypeParam stream;
        stream.Write(c.bytes);
        Scan scan;
        scan.Run(stream);
        EXPECT_EQ(scan.lines, c.lines);
        EXPECT_EQ(scan.texts, c.texts);
        EXPECT_EQ(stream.Bytes(), c.left);
        for (int level : scan.levels) EXPECT_EQ(level, 0);
    }
}

TYPED_TEST(RxStream, TheActionRunsWhileItsFrameIsStillInTheStream)
{
    const std::string first = Frame("$0one"), second = Frame("$0two");
    this->stream.Write(first + second);
    std::vector<std::string> seen;
    ProcessRxStream(
        this->stream, [&](const std::string& text) { seen.push_back(text + " " + std::string(this->stream.Bytes())); },
        nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"$0one " + first + second, "$0two " + second}));
    EXPECT_TRUE(this->stream.Empty());
}

TYPED_TEST(RxStream, AFrameWhoseActionRaisesLeavesTheStreamAllTheSame)
{
    this->stream.Write(Frame("$0bad") + Frame("$0good"));
    std::vector<std::string> seen;
    auto action = [&](const std::string& text) {
        seen.push_back(text);
        if (text == "$0bad") throw std::runtime_error("cannot take it");
    };
    EXPECT_THROW(ProcessRxStream(this->stream, action, nullptr), std::runtime_error);
    EXPECT_EQ(this->stream.Bytes(), Frame("$0good"));
    // The next scan goes on with the next frame instead of meeting the raising one again.
    EXPECT_EQ(ProcessRxStream(this->stream, action, nullptr), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"$0bad", "$0good"}));
    EXPECT_TRUE(this->stream.Empty());
}

TYPED_TEST(RxStream, FramesTogetherAndApart)
{
    // Two whole frames in one read: both, in order.
    this->Feed(Frame("$0one") + Frame("$0two", '\xAE'));
    EXPECT_EQ(this->scan.texts, (std::vector<std::string>{"$0one", "$0two"}));
    EXPECT_EQ(this->scan.cut, 2);
    EXPECT_TRUE(this->stream.Empty());

    // A whole frame and three bytes of the next: nothing until the next is complete.
    const std::string next = Frame("$0four");
    this->Feed(Frame("$0three") + next.substr(0, 3));
    EXPECT_EQ(this->scan.cut, 2);
    this->Feed(next.substr(3, next.size() - 4));  // up to ETX: the trailer is still missing
    EXPECT_EQ(this->scan.cut, 2);
    this->Feed(next.substr(next.size() - 1));
    EXPECT_EQ(this->scan.texts, (std::vector<std::string>{"$0one", "$0two", "$0three", "$0four"}));
    EXPECT_TRUE(this->stream.Empty());
}

TYPED_TEST(RxStream, NothingHappensUntilTheStreamEndsLikeAFrame)
{
    for (const std::string& bytes :
         {std::string("\x02$"), std::string("\x02\x03"), std::string("\x02$0abc"), std::string("xyz\x03"),
          std::string("\x02$0\x03\xBE"
                      "a")}) {
        TypeParam stream;
        stream.Write(bytes);
        Scan scan;
        scan.Run(stream);
        EXPECT_EQ(scan.cut, 0);
        EXPECT_TRUE(scan.lines.empty());
        EXPECT_EQ(stream.Size(), bytes.size());
    }
}

TYPED_TEST(RxStream, InvokeRequestFrame)
{
    const std::string text = "$0CC"
                             "000001234567" +
                             std::string(20, ' ') + "0000000000";
    std::string frame;
    ASSERT_TRUE(BuildLinkFrame(text, kTrailerInvoke, frame, nullptr));
    ASSERT_EQ(frame.size(), 49u);
    EXPECT_EQ(frame.front(), '\x02');
    EXPECT_EQ(frame[47], '\x03');
    EXPECT_EQ(static_cast<unsigned char>(frame[48]), 0xAB);
    // An answer that arrives in two reads counts once the byte after ETX is there.
    this->Feed(frame.substr(0, 48));
    EXPECT_EQ(this->scan.cut, 0);
    this->Feed(frame.substr(48));
    EXPECT_EQ(this->scan.texts, std::vector<std::string>{text});
}

TYPED_TEST(RxStream, ManyFramesByteByByte)
{
    std::string all;
    std::vector<std::string> sent;
    for (int i = 0; i < 500; ++i) {
        sent.push_back("$" + std::to_string(i % 10) + std::string(static_cast<std::size_t>(i % 37), 'a' + i % 26));
        all += Frame(sent.back());
    }
    for (char c : all) this->Feed(std::string(1, c));
    EXPECT_EQ(this->scan.texts, sent);
    EXPECT_TRUE(this->stream.Empty());
}

TYPED_TEST(RxStream, ResetPastTheLimitWithoutAFrame)
{
    this->stream.Write(std::string(kRxStreamLimit, 'A'));
    this->scan.Run(this->stream);
    EXPECT_EQ(this->stream.Size(), kRxStreamLimit);
    EXPECT_TRUE(this->scan.lines.empty());
    this->Feed("A");
    EXPECT_TRUE(this->stream.Empty());
    EXPECT_EQ(this->scan.lines,
              std::vector<std::string>{"Error occurred during LoadFromStream - Stream reset to empty"});
    // The stream works on after the reset.
    this->Feed(Frame("$0after"));
    EXPECT_EQ(this->scan.texts, std::vector<std::string>{"$0after"});
}

TYPED_TEST(RxStream, RemoveXBytes)
{
    this->stream.Write("abcdef");
    try {
        this->stream.RemoveXBytes(7);
        FAIL() << "no error";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Not enough data in buffer");
    }
    EXPECT_EQ(this->stream.Bytes(), "abcdef");
    this->stream.RemoveXBytes(2);
    EXPECT_EQ(this->stream.Bytes(), "cdef");
    this->stream.Write("gh");
    EXPECT_EQ(this->stream.Bytes(), "cdefgh");
    this->stream.RemoveXBytes(6);
    EXPECT_TRUE(this->stream.Empty());
    this->stream.RemoveXBytes(0);
    EXPECT_TRUE(this->stream.Empty());
}

TEST(RxStreamLock, Names)
{
    EXPECT_EQ(ZVuqStream().LockName(), "VuqStream.cs");
    EXPECT_EQ(ZVuqStream("Client").LockName(), "Client.csLS");
    ZVuqStream stream("TClient");
    stream.Lock();
    stream.Lock();  // recursive for the holder
    stream.Unlock();
    stream.Unlock();
}

TEST(LinkFrame, Build)
{
    std::string frame;
    std::vector<std::string> lines;
    ZLogProc log = [&](const std::string& text, int level) {
        lines.push_back(text);
        EXPECT_EQ(level, 0);
    };
    EXPECT_TRUE(BuildLinkFrame("$0abc", kTrailerService, frame, log));
    EXPECT_EQ(frame, "\x02$0abc\x03\xBE");
    EXPECT_TRUE(BuildLinkFrame("40", kTrailerBroadcast, frame, log));
    EXPECT_EQ(frame, "\x02"
                     "40\x03\xAD");
    EXPECT_TRUE(lines.empty());

    // A text holding ETX would end early at the receiver: refused, with an error line.
    EXPECT_FALSE(BuildLinkFrame("$0ab\x03"
                                "cd",
                                kTrailerTray, frame, log));
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"LinkFrame:  record text holds ETX at offset 4 - not sent"});
}
