// The card readers as the controller starts them: the service's thread factory makes the serial reader
// (COM names mapped by the registry's ComPortMap), the controller starts it with the wedge reader among its
// threads, a port definition opens a simulated D22/D25 reader on a pseudo-terminal and runs its reset and
// enable exchange, and a swipe on either reader reaches the controller's swipe mailbox as one TRACK READ.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/readers/DriverThread.h"
#include "service/readers/PortListThread.h"
#include "support/ControllerHarness.h"
#include "support/Pump.h"
#include "tools/readers/D22Simulator.h"
#include "tools/readers/WedgeFeeder.h"

namespace {

const std::string kTrack1 = "%B4111111111111111^DOE/JOHN^2512?";
const std::string kTrack2 = ";4111111111111111=2512?";

// The service's own serial reader; the wedge reader over a pipe of key events, as a grabbed device would
// deliver them (this is the only part that differs from the service's factory). Each counts its swipes.
class ReaderFactory : public FakeThreadFactory {
public:
    ZServiceThreadPtr CreateSerial(ZControlCallback onSwipe) override
    {
        ZServiceThreadPtr thread = ZThreadFactory::CreateSerial(Counted(serialSwipes, std::move(onSwipe)));
        serial = thread.get();
        return thread;
    }
    ZServiceThreadPtr CreateKeyboard(ZControlCallback onSwipe) override
    {
        return std::make_unique<ZDriverThread>("Keyboard", Counted(wedgeSwipes, std::move(onSwipe)),
                                               [fd = wedgeFd] { return plat::WedgeReader::Adopt(fd); });
    }

    int wedgeFd = -1;
    ZServiceThread* serial = nullptr;
    std::atomic<int> serialSwipes{0}, wedgeSwipes{0};

private:
    static ZControlCallback Counted(std::atomic<int>& count, ZControlCallback onSwipe)
    {
        return [&count, onSwipe = std::move(onSwipe)](const ZVuqControlBuf& r) {
            onSwipe(r);
            ++count;
        };
    }
};

// Moves the fake clock on while it lives, so the readers' time-outs pass.
class RunningClock {
public:
    explicit RunningClock(plat::FakeClock& clock)
        : FThread([this, &clock] {
              while (!FStop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  clock.AdvanceMs(2);
              }
          })
    {
    }
    ~RunningClock()
    {
        FStop = true;
        FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class ReadersAtTheController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.Ok()) << reader.Error();
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        factory.wedgeFd = fds[0];
        wedge = fds[1];
        factory.Registry = h.registry.get();
        ASSERT_TRUE(h.registry->WriteString(kVuqRegistryKey, "ComPortMap", "COM3=" + reader.SlavePath()).Ok());
        h.host.Threads = &factory;
    }
    void TearDown() override
    {
        h.Destroy();
        close(wedge);
    }
    // The swipe mailbox's type and track, read as the controller reads it; then emptied, as the
    // controller empties it when it takes the swipe.
    std::pair<std::int32_t, std::string> TakeSwipe(ZMainController& c)
    {
        std::lock_guard guard(Probe(c).MainCS);
        std::pair<std::int32_t, std::string> taken{Probe(c).DriverBuf.FunctionCode, Probe(c).DriverBuf.TrackInfo()};
        Probe(c).DriverBuf.Clear();
        return taken;
    }

    ControllerHarness h;
    ReaderFactory factory;
    D22Simulator reader;
    int wedge = -1;
};

}  // namespace

TEST_F(ReadersAtTheController, ASwipeOnEitherReaderIsOneTrackReadInTheMailbox)
{
    RunningClock running(*h.clock);
    ZMainController& c = h.Create();
    h.Tick();  // the first state starts the threads
    ASSERT_NE(factory.serial, nullptr);

    // What the controller does with a gateway PORT parameter, on its own thread (which then dispatches the
    // port's events).
    // Only the COM names the map lists are opened, never a path.
    EXPECT_FALSE(factory.serial->AddPort(reader.SlavePath() + ",9600,8,N,1,H,,,FUJITSU D22/25"));
    EXPECT_FALSE(factory.serial->AddPort("COM1,9600,8,N,1,H,,,FUJITSU D22/25"));
    ASSERT_TRUE(factory.serial->AddPort("COM3,9600,8,N,1,H,,,FUJITSU D22/25"));
    ASSERT_TRUE(PumpPolling([&] { return reader.Commands().size() == 2; }));
    EXPECT_EQ(reader.Commands(), (std::vector<std::string>{FujitsuResetFrame(), FujitsuEnableFrame()}));
    // The reader has the enable command once it is in the list, but its answer may not have gone yet: the
    // swipe waits until the thread has taken that answer, as a real reader's swipe would come after it.
    ASSERT_TRUE(PumpPolling([&] { return h.Logged("ProcessInit ENDS COM3"); }));

    ASSERT_TRUE(reader.Swipe(kTrack1, kTrack2));
    ASSERT_TRUE(PumpPolling([&] { return factory.serialSwipes == 1; }));
    EXPECT_EQ(TakeSwipe(c), std::make_pair(std::int32_t{cmtTrackRead}, kTrack1 + kTrack2));

    ASSERT_TRUE(FeedWedge(wedge, kTrack2 + "\r"));
    ASSERT_TRUE(WaitUntil([&] { return factory.wedgeSwipes == 1; }));
    EXPECT_EQ(TakeSwipe(c), std::make_pair(std::int32_t{cmtTrackRead}, kTrack2));

    PumpFor(300);
    EXPECT_EQ(factory.serialSwipes, 1);
    EXPECT_EQ(factory.wedgeSwipes, 1);
}
