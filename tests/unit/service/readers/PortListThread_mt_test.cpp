// The serial reader thread over pseudo-terminals, with simulated readers on the master sides: which port
// parameters open a port and the lines they give, the D22/D25 initialisation exchange, swipes that reach
// the controller's swipe mailbox as exactly one TRACK READ, the generic ASCII reader, and shutting down.
// The test's thread plays the controller's: it adds the ports and dispatches their events.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ComPortMap.h"
#include "service/controller/MainController.h"
#include "service/readers/PortListThread.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "support/RsaTestKeys.h"
#include "tools/readers/D22Simulator.h"

namespace {

const std::string kTrack1 = "%B4111111111111111^DOE/JOHN^2512?";
const std::string kTrack2 = ";4111111111111111=2512?";
const std::string kFujitsu = "COM3,9600,8,N,1,H,,,FUJITSU D22/25";

class SerialReaders : public ::testing::Test {
protected:
    SerialReaders() : log(llSensitive, LogKeyText(key.E, key.N)) {}

    void SetUp() override
    {
        for (int com : {3, 4, 5, 6}) {
            auto reader = std::make_unique<D22Simulator>();
            ASSERT_TRUE(reader->Ok()) << reader->Error();
            map += "COM" + std::to_string(com) + "=" + reader->SlavePath() + ";";
            readers[com] = std::move(reader);
        }
        thread = std::make_unique<ZPortListThread>(
            "Serial",
            [this](const ZVuqControlBuf& r) {
                ++swipes;
                boxes.ReceiveSwipe(r);
            },
            [this](const std::string& port) { return plat::ComPortDevice(port, map); });
        thread->Resume();
        ASSERT_TRUE(thread->WaitForStartup());
    }
    void TearDown() override { thread.reset(); }

    // The clear texts of the log lines so far, level-4 lines decrypted (each once).
    const std::vector<std::string>& Texts()
    {
        const std::vector<std::string> all = log.Texts();
        for (std::size_t i = clear.size(); i < all.size(); ++i) {
            const std::string text = DecryptLogText(all[i], key);
            clear.push_back(text.empty() ? all[i] : text);
        }
        return clear;
    }
    int Count(const std::string& fragment)
    {
        int n = 0;
        for (const std::string& t : Texts()) n += t.find(fragment) != std::string::npos;
        return n;
    }
    // Dispatches the ports' events (the serial thread reads a port only once told) until the line has come
    // n times.
    bool PumpUntilLine(const std::string& fragment, int n = 1)
    {
        return PumpPolling([&] { return Count(fragment) >= n; });
    }
    // Adds the Fujitsu reader on COM3 and waits for its initialisation to end.
    void AddFujitsu()
    {
        ASSERT_TRUE(thread->AddPort(kFujitsu));
        ASSERT_TRUE(PumpUntilLine("ProcessInit ENDS COM3"));
    }
    // The swipes handed over after a little more dispatching.
    int SwipesAfterPumping()
    {
        PumpFor(300);
        return swipes;
    }
    ZVuqControlBuf Mailbox()
    {
        std::lock_guard guard(boxes.Lock);
        ZVuqControlBuf copy;
        copy.LoadFromText(boxes.DriverBuf.SaveToText());
        return copy;
    }

    const XRsaTestKey& key = TestRsaKey(512, 21);
    LogCapture log;
    std::string map;
    std::map<int, std::unique_ptr<D22Simulator>> readers;
    XMainMailboxes boxes;
    std::atomic<int> swipes{0};
    std::unique_ptr<ZPortListThread> thread;
    std::vector<std::string> clear;
};

}  // namespace

TEST_F(SerialReaders, PortParametersAndTheirLines)
{
    const struct {
        std::string value;
        bool added;
        std::string line;  // empty: none
    } cases[] = {
        {kFujitsu, true, "Port Opened  COM3 9600 8 N 1 H FujitsuD22or25"},
        {"NONE", false, ""},
        {"none,9600", false, ""},
        {kFujitsu, false, "Failed to open Port COM3 9600 8 N 1 H FujitsuD22or25"},  // already open
        {"COM4,19200,7,E,2", true, "Port Opened  COM4 19200 7 E 2 H Generic"},      // five fields: hardware flow
        {"COM5,9600,8,N,1,X", true, "Port Opened  COM5 9600 8 N 1 N Generic"},      // unmatched: no handshake at all
        {"COM6,fast,9,Q,3,s,a,b,fujitsu d22/25,more", true, "Port Opened  COM6 9600 8 N 1 S FujitsuD22or25"},
        {"COM9,9600", false, "Failed to open Port COM9 9600 8 N 1 H Generic"},  // no such port here
        {readers[5]->SlavePath() + ",9600", false,
         "Failed to open Port " + readers[5]->SlavePath() + " 9600 8 N 1 H Generic"},
        {" COM3,9600", false, "Failed to open Port  COM3 9600 8 N 1 H Generic"},  // not trimmed
        {"COM5,Custom", false, "Failed to open Port COM5 Custom 8 N 1 H Generic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thread->AddPort(c.value), c.added) << c.value;
        if (!c.line.empty()) {
            EXPECT_TRUE(PumpUntilLine(c.line)) << c.line;
        }
    }
    EXPECT_EQ(Count("Port Opened"), 4);
    EXPECT_EQ(Count("Failed to open Port"), 5);
}

TEST_F(SerialReaders, EveryAddedPortReinitialisesTheFujitsuReaders)
{
    AddFujitsu();
    const std::vector<std::string> once{FujitsuResetFrame(), FujitsuEnableFrame()};
    EXPECT_EQ(readers[3]->Commands(), once);
    for (const char* line : {"ProcessInit BEGINS COM3", "6 bytes transmitted to MSR (Reset)",
                             "8 bytes transmitted to MSR (Enabled Track 1 and 2)", "True Rx === BEGINS  6 Bytes"})
        EXPECT_EQ(Count(line), line[0] == 'T' ? 2 : 1) << line;

    EXPECT_FALSE(thread->AddPort("NONE"));
    ASSERT_TRUE(PumpUntilLine("ProcessInit ENDS COM3", 2));
    EXPECT_TRUE(thread->AddPort("COM4,9600"));  // a generic reader gets no commands
    ASSERT_TRUE(PumpUntilLine("ProcessInit ENDS COM3", 3));
    EXPECT_EQ(readers[3]->Commands().size(), 6u);
    EXPECT_TRUE(readers[4]->Commands().empty());
}

TEST_F(SerialReaders, ASilentReaderDelaysItsInitialisationOnly)
{
    readers[3]->SetAnswering(false);
    thread->SetAnswerAttempts(3);
    AddFujitsu();
    EXPECT_EQ(readers[3]->Commands().size(), 2u);
    readers[3]->Swipe(kTrack1, kTrack2);
    ASSERT_TRUE(PumpUntilLine("TrackProc both tracks valid"));
    EXPECT_EQ(SwipesAfterPumping(), 1);
}

TEST_F(SerialReaders, AFujitsuSwipeIsOneTrackRead)
{
    AddFujitsu();
    const struct {
        const char* name;
        std::string track1, track2;
        std::uint8_t status1, status2;
        std::string trackInfo;  // empty: nothing handed over
        std::string line;
    } cases[] = {
        {"both tracks", kTrack1, kTrack2, 0, 0, kTrack1 + kTrack2, "TrackProc both tracks valid"},
        {"track 2 alone", "", kTrack2, 0, 0, kTrack2, "TrackProc track 2 valid"},
        {"track 1 alone", kTrack1, "", 0, 0, kTrack1, "TrackProc track 1 valid"},
        {"track 1 failed", kTrack1, kTrack2, 0x21, 0, kTrack2, "TrackProc track 2 valid"},
        {"both failed", kTrack1, kTrack2, 0x21, 0x22, "",
         "Tracks:  \"33 bytes (not shown)\" and \"23 bytes (not shown)\" discarded"},
        {"track 1 of 10", "%B1234567?", kTrack2, 0, 0, kTrack2, "Track1Data only 10 bytes - discarded"},
        {"track 2 of 6", kTrack1, ";1234?", 0, 0, kTrack1, "Track2Data only 6 bytes - discarded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = swipes, lines = Count(c.line);
        {
            std::lock_guard guard(boxes.Lock);
            boxes.DriverBuf.Clear();
        }
        ASSERT_TRUE(readers[3]->Swipe(c.track1, c.track2, c.status1, c.status2));
        ASSERT_TRUE(PumpUntilLine(c.line, lines + 1));
        EXPECT_EQ(SwipesAfterPumping() - before, c.trackInfo.empty() ? 0 : 1);
        const ZVuqControlBuf mailbox = Mailbox();
        if (c.trackInfo.empty()) {
            EXPECT_EQ(mailbox.FunctionCode, 0);
        } else {
            EXPECT_EQ(mailbox.ApiSignature, "4");
            EXPECT_EQ(mailbox.FunctionCode, cmtTrackRead);
            EXPECT_EQ(mailbox.TrackInfo(), c.trackInfo);
        }
    }
}

TEST_F(SerialReaders, AMalformedFrameEndsItsParse)
{
    AddFujitsu();
    const std::string frame = D22Simulator::SwipeFrame(kTrack1, kTrack2);
    ASSERT_TRUE(readers[3]->Send(frame.substr(0, 4) + "\x07" + frame.substr(5)));
    ASSERT_TRUE(PumpUntilLine("swipe read failed  \"response code is not success (07)\""));
    EXPECT_EQ(SwipesAfterPumping(), 0);
}

TEST_F(SerialReaders, AGenericReaderSendsItsTextAsTyped)
{
    ASSERT_TRUE(thread->AddPort("COM4,9600,8,N,1,N"));
    const struct {
        std::string sent;
        std::string trackInfo;  // empty: nothing handed over
    } cases[] = {
        // The mailbox reads the record back as text, which drops the line end at the end of a field.
        {kTrack2 + "\r", kTrack2},
        {kTrack1 + kTrack2 + "\r\n", kTrack1 + kTrack2},
        {";12345678?", ""},                                             // 10 bytes: never forwarded
        {"4111111111111111=2512?", ""},                                 // no sentinel first: discarded
        {std::string("\x80\x81\x00\xFF\x90\xA0;1234?", 12), ";1234?"},  // dropped bytes count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const int before = swipes, bursts = Count("bytes read 0");
        ASSERT_TRUE(readers[4]->Send(c.sent));
        ASSERT_TRUE(PumpUntilLine("bytes read 0", bursts + 1));
        EXPECT_EQ(SwipesAfterPumping() - before, c.trackInfo.empty() ? 0 : 1);
        if (!c.trackInfo.empty()) {
            EXPECT_EQ(Mailbox().FunctionCode, cmtTrackRead);
            EXPECT_EQ(Mailbox().TrackInfo(), c.trackInfo);
        }
    }
    EXPECT_EQ(Count("Track:  \"22 bytes (not shown)\" discarded"), 1);
    EXPECT_TRUE(readers[4]->Commands().empty());
}

TEST_F(SerialReaders, SwipedCharactersReachTheLogOnlyAsLengths)
{
    AddFujitsu();
    ASSERT_TRUE(thread->AddPort("COM4,9600,8,N,1,N"));
    ASSERT_TRUE(PumpUntilLine("ProcessInit ENDS COM3", 2));
    readers[3]->Swipe(kTrack1, kTrack2);
    readers[4]->Send(kTrack1 + "\r");
    ASSERT_TRUE(PumpPolling([&] { return swipes == 2; }));
    EXPECT_EQ(SwipesAfterPumping(), 2);
    EXPECT_GE(Count("RawData === "), 1);
    EXPECT_EQ(Count("Track1+00 === 33 bytes (not shown)"), 1);
    EXPECT_EQ(Count("Track2+00 === 23 bytes (not shown)"), 1);
    for (const std::string& t : Texts()) {
        EXPECT_EQ(t.find("4111111111"), std::string::npos) << t;
        EXPECT_EQ(t.find("DOE/JOHN"), std::string::npos) << t;
    }
}

TEST_F(SerialReaders, TerminateClosesEveryPort)
{
    AddFujitsu();
    ASSERT_TRUE(thread->AddPort("COM4,9600"));
    ASSERT_TRUE(PumpUntilLine("ProcessInit ENDS COM3", 2));
    thread->Terminate();
    thread->WaitFor();
    EXPECT_EQ(Count("Close port COM3"), 1);
    EXPECT_EQ(Count("Close port COM4"), 1);
    // Closed for good: another port opens the same devices.
    for (const char* name : {"COM3", "COM4"}) {
        TCustomComPort port;
        port.SetPort(name);
        port.DeviceResolver = [this](const std::string& p) { return plat::ComPortDevice(p, map); };
        EXPECT_NO_THROW(port.Open()) << name;
    }
}

TEST_F(SerialReaders, AReaderThatHasGoneLeavesTheOthersRead)
{
    AddFujitsu();
    readers[3]->HangUp();
    // The next initialisation (every added port asks for one) cannot reach the reader that has gone. A read
    // of what came during the first one may meet it first, when the thread gets there before the hang-up.
    ASSERT_TRUE(thread->AddPort("COM4,9600,8,N,1,N"));
    ASSERT_TRUE(PumpUntilLine("COM3: EXCEPTION: "));
    EXPECT_EQ(Count("Close port COM3"), 1);
    readers[4]->Send(kTrack2 + "\r");
    ASSERT_TRUE(PumpPolling([&] { return swipes == 1; }));
    EXPECT_EQ(Mailbox().TrackInfo(), kTrack2);
    // Closed: no longer initialised, and the thread still serves the ports that are there.
    const int waits = Count("-waiting for swipe-"), inits = Count("ProcessInit BEGINS COM3");
    EXPECT_LE(inits, 2);
    EXPECT_FALSE(thread->AddPort("NONE"));
    ASSERT_TRUE(PumpUntilLine("-waiting for swipe-", waits + 1));
    EXPECT_EQ(Count("ProcessInit BEGINS COM3"), inits);
    EXPECT_EQ(Count("EXCEPTION"), 1);
    EXPECT_NE(thread->GetState(), XThreadState::Halted);
    thread->Terminate();
    thread->WaitFor();
    EXPECT_EQ(Count("Close port COM3"), 1);
    EXPECT_EQ(Count("Close port COM4"), 1);
}
