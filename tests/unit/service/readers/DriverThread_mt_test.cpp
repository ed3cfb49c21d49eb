// The wedge reader thread "Keyboard" over a pipe of key events (the same descriptor code as a grabbed
// input device): each swipe reaches the controller's swipe mailbox as exactly one record, the read number
// and its lines, encrypting-reader mode, a missing device, reads that keep failing, and terminate.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "platform/Clock.h"
#include "service/readers/DriverThread.h"
#include "service/controller/MainController.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"
#include "tools/readers/WedgeFeeder.h"

namespace {

const std::string kTrack1 = "%B4111111111111111^DOE/JOHN^2512101?";
const std::string kTrack2 = ";4111111111111111=2512101?";

class WedgeThread : public ::testing::Test {
protected:
    WedgeThread() : log(llSensitive, LogKeyText(key.E, key.N)) {}

    void SetUp() override
    {
        P2PEActive = false;
        P2PEReaderType = 0;
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        writer = fds[1];
        Start([fd = fds[0]] { return plat::WedgeReader::Adopt(fd); });
    }
    void Start(ZDriverDeviceOpener opener)
    {
        thread = std::make_unique<ZDriverThread>(
            "Keyboard",
            [this](const ZVuqControlBuf& r) {
                boxes.ReceiveSwipe(r);
                ++swipes;
            },
            std::move(opener));
        thread->Resume();
        ASSERT_TRUE(thread->WaitForStartup());
    }
    void TearDown() override
    {
        thread.reset();
        if (writer >= 0) close(writer);
        P2PEActive = false;
    }
    // Types the text and Enter; waits until n swipes in all have been handed over.
    void Swipe(const std::string& text, int n)
    {
        ASSERT_TRUE(FeedWedge(writer, text + "\r"));
        ASSERT_TRUE(WaitUntil([&] { return swipes >= n; }));
    }
    ZVuqControlBuf Mailbox()
    {
        std::lock_guard guard(boxes.Lock);
        ZVuqControlBuf copy;
        copy.LoadFromText(boxes.DriverBuf.SaveToText());
        return copy;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const std::string& t : log.Texts()) {
            const std::string clear = DecryptLogText(t, key);
            texts.push_back(clear.empty() ? t : clear);
        }
        return texts;
    }
    int Count(const std::string& text)
    {
        int n = 0;
        for (const std::string& t : Texts()) n += t == text;
        return n;
    }

    const XRsaTestKey& key = TestRsaKey(512, 22);
    LogCapture log;
    int writer = -1;
    XMainMailboxes boxes;
    std::atomic<int> swipes{0};
    std::unique_ptr<ZDriverThread> thread;
};

}  // namespace

TEST_F(WedgeThread, EachSwipeIsOneRecordInTheMailbox)
{
    const struct {
        std::string typed;
        std::int32_t type;
        std::string trackInfo;
        std::string line;
    } cases[] = {
        {kTrack1 + kTrack2, cmtTrackRead, kTrack1 + kTrack2, "Track:  \"62 bytes (not shown)\""},
        {"xx?" + kTrack2, cmtTrackRead, kTrack2, "Track:  \"26 bytes (not shown)\""},
        {"%E?;E?", cmtMsrReadFailed, "%E?;E?", "bad track ignored"},
        {"12345", cmtMsrReadFailed, "12345", "bad track ignored"},
        {"", cmtMsrReadFailed, "", "bad track ignored"},  // Enter alone: a read of 0 bytes
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        const int lines = Count(c.line);
        Swipe(c.typed, ++n);
        ASSERT_TRUE(WaitUntil([&] { return Count(c.line) == lines + 1; }));
        const ZVuqControlBuf mailbox = Mailbox();
        EXPECT_EQ(mailbox.ApiSignature, "4");
        EXPECT_EQ(mailbox.FunctionCode, c.type);
        EXPECT_EQ(mailbox.TrackInfo(), c.trackInfo);
        EXPECT_EQ(Count(Format("%8.8d datafound @183 TRUE - driver provided %d bytes", n,
                               static_cast<int>(c.typed.size()))),
                  1);
    }
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(swipes, n);  // one record per swipe, none more
    for (const std::string& t : Texts()) EXPECT_EQ(t.find("4111111111"), std::string::npos) << t;
}

TEST_F(WedgeThread, EncryptingReaderModeForwardsTheOutputUnsplit)
{
    P2PEActive = true;
    P2PEReaderType = 3;
    Swipe("0201008312AB", 1);
    ZVuqControlBuf mailbox = Mailbox();
    EXPECT_EQ(mailbox.FunctionCode, cmtTrackRead);
    EXPECT_EQ(mailbox.DeviceType(), "03");
    EXPECT_EQ(mailbox.DeviceData(), "0201008312AB");
    EXPECT_EQ(mailbox.DeviceDataLength(), 12);
    EXPECT_EQ(mailbox.TrackInfo(), "");
    Swipe(kTrack2, 2);  // clear text too goes over unsplit
    EXPECT_EQ(Mailbox().DeviceData(), kTrack2);
    Swipe("", 3);
    mailbox = Mailbox();
    EXPECT_EQ(mailbox.FunctionCode, cmtTrackRead);
    EXPECT_EQ(mailbox.DeviceDataLength(), 0);
    EXPECT_EQ(mailbox.DeviceType(), "03");
}

TEST_F(WedgeThread, TheReadNumberGoesFrom99999999To1)
{
    thread->SetReadCount(99999998);
    Swipe(kTrack2, 1);
    Swipe(kTrack2, 2);
    EXPECT_EQ(thread->ReadCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Count("00000001 datafound @183 TRUE - driver provided 26 bytes") == 1; }));
    EXPECT_EQ(Count("99999999 datafound @183 TRUE - driver provided 26 bytes"), 1);
}

TEST_F(WedgeThread, TerminateEndsABlockedReadAlsoByTheFlagAlone)
{
    // The controller only raises the reader threads' flag at shutdown; the read must end on it all the same.
    ASSERT_TRUE(WaitUntil([&] { return thread->GetState() == XThreadState::Waiting; }));
    WaitUntil([] { return false; }, 50);  // inside the read by now
    thread->plat::Thread::Terminate();
    thread->WaitFor();
    EXPECT_EQ(Count("-terminated @131-"), 1);
    EXPECT_EQ(Count("Shutdown"), 1);
}

TEST_F(WedgeThread, ReadsThatKeepFailingAreRetriedOnceASecond)
{
    thread.reset();
    plat::ScopedFakeClock clock;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[1]);  // no writer: every read fails
    Start([fd = fds[0]] { return plat::WedgeReader::Adopt(fd); });
    // The first failure is retried at once, the second waits a second.
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    EXPECT_EQ(Count("-no data-"), 2);
    clock->AdvanceMs(999);
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(Count("-no data-"), 2);
    clock->AdvanceMs(2);
    ASSERT_TRUE(WaitUntil([&] { return Count("-no data-") == 3; }));
    EXPECT_EQ(thread->ReadCount(), 3);  // failed reads count too
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    thread->Terminate();  // ends the wait at once
    thread->WaitFor();
    EXPECT_EQ(Count("-no data-"), 3);
}

TEST_F(WedgeThread, AMissingDeviceHaltsTheReaderAtStartUp)
{
    thread.reset();
    TempDir dir;
    ZThreadFactory factory;  // the service's own: its device setting names a device that is not there
    plat::FileRegistry registry(dir / "registry");
    ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "KeyboardReaderDevice", dir / "no-reader").Ok());
    factory.Registry = &registry;
    ZServiceThreadPtr keyboard = factory.CreateKeyboard([](const ZVuqControlBuf&) {});
    ASSERT_EQ(keyboard->GetName(), "Keyboard");
    keyboard->Resume();
    EXPECT_TRUE(keyboard->WaitForStartup());
    keyboard->WaitFor();  // it ends by itself
    EXPECT_EQ(keyboard->GetState(), XThreadState::Halted);
    EXPECT_EQ(Count("Fatal Error:  Unable to open TZWF driver!"), 1);
    EXPECT_EQ(Count("Error Occurred"), 1);
    EXPECT_EQ(Count("Error: Startup Complete"), 1);  // the controller's wait for the start-up is released
}
