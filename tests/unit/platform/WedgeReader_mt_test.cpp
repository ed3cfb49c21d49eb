// The wedge reader's device code over a pipe of input_event records (this machine has no input devices):
// key decoding, what ends a swipe, lost events, records that arrive in pieces, cancel and a vanished writer;
// and what Open refuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/WedgeReader.h"
#include "support/Pump.h"
#include "support/TempDir.h"
#include "tools/readers/WedgeFeeder.h"

namespace {

input_event Event(unsigned short type, unsigned short code, int value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

class WedgePipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        writer = fds[1];
        reader = plat::WedgeReader::Adopt(fds[0]);
    }
    void TearDown() override
    {
        if (writer >= 0) close(writer);
    }
    void Write(const std::vector<input_event>& events)
    {
        const auto* bytes = reinterpret_cast<const char*>(events.data());
        ASSERT_EQ(write(writer, bytes, events.size() * sizeof(input_event)),
                  static_cast<ssize_t>(events.size() * sizeof(input_event)));
    }
    // One read; the swipe's text, or "<failed>" / "<cancelled>".
    std::string Read(const plat::Event* cancel = nullptr)
    {
        unsigned char out[plat::WedgeReader::kMaxSwipe + 8];
        std::size_t count = 99;
        switch (reader->ReadSwipe(out, sizeof out, count, cancel)) {
        case plat::WedgeReader::Result::Swipe: return std::string(reinterpret_cast<char*>(out), count);
        case plat::WedgeReader::Result::Failed: return count == 0 ? "<failed>" : "<failed with a count>";
        case plat::WedgeReader::Result::Cancelled: return count == 0 ? "<cancelled>" : "<cancelled with a count>";
        }
        return "";
    }

    int writer = -1;
    std::unique_ptr<plat::WedgeReader> reader;
};

}  // namespace

TEST(WedgeKeys, UsLayoutWithShift)
{
    struct Case {
        unsigned short code;
        char plain, shifted;
    } cases[] = {
        {KEY_A, 'a', 'A'},     {KEY_Z, 'z', 'Z'},     {KEY_1, '1', '!'},           {KEY_5, '5', '%'},
        {KEY_6, '6', '^'},     {KEY_0, '0', ')'},     {KEY_SEMICOLON, ';', ':'},   {KEY_SLASH, '/', '?'},
        {KEY_EQUAL, '=', '+'}, {KEY_MINUS, '-', '_'}, {KEY_APOSTROPHE, '\'', '"'}, {KEY_BACKSLASH, '\\', '|'},
        {KEY_GRAVE, '`', '~'}, {KEY_SPACE, ' ', ' '}, {KEY_ENTER, '\r', '\r'},     {KEY_KPENTER, '\r', '\r'},
        {KEY_KP7, '7', '7'},   {KEY_KPDOT, '.', '.'}, {KEY_DOT, '.', '>'},         {KEY_BACKSPACE, 0, 0},
        {KEY_F1, 0, 0},        {KEY_LEFTSHIFT, 0, 0}, {KEY_CAPSLOCK, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::WedgeKeyCharacter(c.code, false), c.plain) << c.code;
        EXPECT_EQ(plat::WedgeKeyCharacter(c.code, true), c.shifted) << c.code;
    }
}

TEST_F(WedgePipe, ASwipeEndsAtEnter)
{
    const std::string swipe = "%B4111111111111111^DOE/JOHN^2512101?;4111111111111111=2512101?";
    ASSERT_TRUE(FeedWedge(writer, swipe + "\r" + swipe + "\r\r"));
    EXPECT_EQ(Read(), swipe);
    EXPECT_EQ(Read(), swipe);  // the events after the first Enter were kept for the next read
    EXPECT_EQ(Read(), "");     // Enter alone: an empty swipe
}

TEST_F(WedgePipe, EveryPrintableCharacterTypedComesBack)
{
    std::string all;
    for (char c = ' '; c <= '~'; ++c) all += c;
    ASSERT_TRUE(FeedWedge(writer, all + "\t\r"));
    EXPECT_EQ(Read(), all + "\t");
}

TEST_F(WedgePipe, ShiftFromEitherKeyRepeatsAndReleasesAndUnknownKeys)
{
    Write({Event(EV_KEY, KEY_RIGHTSHIFT, 1), Event(EV_KEY, KEY_B, 1), Event(EV_KEY, KEY_B, 2),  // repeat: once
           Event(EV_KEY, KEY_B, 0), Event(EV_KEY, KEY_RIGHTSHIFT, 0), Event(EV_KEY, KEY_B, 1), Event(EV_KEY, KEY_F5, 1),
           Event(EV_REL, REL_X, 1), Event(EV_MSC, MSC_SCAN, 30), Event(EV_KEY, KEY_LEFTSHIFT, 1),
           Event(EV_KEY, KEY_RIGHTSHIFT, 1), Event(EV_KEY, KEY_LEFTSHIFT, 0),
           Event(EV_KEY, KEY_C, 1),  // the right Shift is still down
           Event(EV_KEY, KEY_RIGHTSHIFT, 0), Event(EV_KEY, KEY_C, 1), Event(EV_KEY, KEY_ENTER, 1),
           Event(EV_KEY, KEY_ENTER, 0)});
    EXPECT_EQ(Read(), "BbCc");
}

TEST_F(WedgePipe, EventsLostByTheKernelAreDroppedUpToTheNextReport)
{
    Write({Event(EV_KEY, KEY_LEFTSHIFT, 1), Event(EV_KEY, KEY_A, 1), Event(EV_SYN, SYN_DROPPED, 0),
           Event(EV_KEY, KEY_B, 1), Event(EV_SYN, SYN_REPORT, 0), Event(EV_KEY, KEY_C, 1),  // Shift counts as up
           Event(EV_KEY, KEY_ENTER, 1)});
    EXPECT_EQ(Read(), "Ac");
}

TEST_F(WedgePipe, RecordsThatArriveInPieces)
{
    const std::vector<input_event> events = WedgeKeyEvents(";1?\r");
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    const std::size_t size = events.size() * sizeof(input_event);
    auto result = std::async(std::launch::async, [&] { return Read(); });
    for (std::size_t at = 0; at < size; at += 5) {
        const std::size_t n = std::min<std::size_t>(5, size - at);
        ASSERT_EQ(write(writer, bytes + at, n), static_cast<ssize_t>(n));
    }
    EXPECT_EQ(result.get(), ";1?");
}

TEST_F(WedgePipe, ASwipeWithoutEnterEndsWhenTheKeysPause)
{
    plat::ScopedFakeClock clock;
    ASSERT_TRUE(FeedWedge(writer, ";123?"));
    auto result = std::async(std::launch::async, [&] { return Read(); });
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(plat::WedgeReader::kDefaultGapMs - 1);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock->AdvanceMs(2);
    EXPECT_EQ(result.get(), ";123?");
}

TEST_F(WedgePipe, AFullBufferEndsTheSwipe)
{
    // More events than a pipe holds: written while the reader reads.
    const std::string typed(plat::WedgeReader::kMaxSwipe + 3, '7');
    auto fed = std::async(std::launch::async, [&] { return FeedWedge(writer, typed + "\r"); });
    EXPECT_EQ(Read(), std::string(plat::WedgeReader::kMaxSwipe, '7'));
    EXPECT_EQ(Read(), "777");
    EXPECT_TRUE(fed.get());
}

TEST_F(WedgePipe, CancelEndsAWaitAndKeepsWhatWasTyped)
{
    plat::ScopedFakeClock clock;  // the pause that would end the swipe never comes
    plat::Event cancel(plat::Event::ManualReset);
    ASSERT_TRUE(FeedWedge(writer, "%B1"));
    auto result = std::async(std::launch::async, [&] { return Read(&cancel); });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    cancel.Set();
    EXPECT_EQ(result.get(), "<cancelled>");
    cancel.Reset();
    ASSERT_TRUE(FeedWedge(writer, "?\r"));
    EXPECT_EQ(Read(&cancel), "%B1?");
}

TEST_F(WedgePipe, AWriterThatHasGoneFailsEveryRead)
{
    ASSERT_TRUE(FeedWedge(writer, ";9?\r"));
    close(writer);
    writer = -1;
    EXPECT_EQ(Read(), ";9?");
    EXPECT_EQ(Read(), "<failed>");
    EXPECT_EQ(Read(), "<failed>");  // an adopted descriptor is not opened again
}

TEST(WedgeOpen, RefusesWhatIsNoInputDevice)
{
    TempDir dir;
    const std::string file = dir.Path() + "/events";
    {
        const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        close(fd);
    }
    // A FIFO that others may write into would let them type swipes.
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0622), 0);
    const std::string groupFifo = dir.Path() + "/group-fifo";
    ASSERT_EQ(mkfifo(groupFifo.c_str(), 0600), 0);
    ASSERT_EQ(chmod(groupFifo.c_str(), 0660), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir.Path() + "/missing", ENOENT},
        {file, ENOTTY},
        {fifo, EACCES},
        {groupFifo, EACCES},
        {"/dev/null", ENOTTY},  // a character device, but not an input device
    };
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_EQ(plat::WedgeReader::Open(c.path, error), nullptr) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST(WedgeOpen, AnOwnedFifoIsReadAndOpenedAgainForEachWriter)
{
    TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int error = 0;
    const std::unique_ptr<plat::WedgeReader> reader = plat::WedgeReader::Open(fifo, error);
    ASSERT_NE(reader, nullptr) << error;
    const auto read = [&] {
        unsigned char out[plat::WedgeReader::kMaxSwipe];
        std::size_t count = 0;
        const plat::WedgeReader::Result result = reader->ReadSwipe(out, sizeof out, count, nullptr);
        return result == plat::WedgeReader::Result::Swipe ? std::string(reinterpret_cast<char*>(out), count)
                                                          : std::string("<failed>");
    };
    // One writer after the other, as one feeding program per swipe: each opens, types and closes.
    const auto feed = [&](const std::string& text) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader's open
        const bool fed = fd >= 0 && FeedWedge(fd, text);
        if (fd >= 0) close(fd);
        return fed;
    };
    ASSERT_TRUE(feed(";1234567?\r"));
    EXPECT_EQ(read(), ";1234567?");
    EXPECT_EQ(read(), "<failed>");  // the writer has gone; the FIFO is closed
    std::future<bool> second = std::async(std::launch::async, feed, "%B1?\r");
    EXPECT_EQ(read(), "%B1?");  // opened again, and the next writer's swipe comes
    EXPECT_TRUE(second.get());
}
