// The controller with running worker threads: starting them, ending them one by one, callbacks arriving
// from them, and the controller going while they still call back.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/ControllerHarness.h"
#include "support/Pump.h"
#include <chrono>
#include <functional>
#include "platform/AbandonedThreads.h"
#include "platform/Messages.h"

namespace {

const std::vector<std::string> kThreadOrder = {"Client",   "TClient", "IServer", "Update",
                                               "Keyboard", "Serial",  "FUJHID",  "Device"};

// Advances the fake clock by ms once somebody waits on it (the controller inside a wait).
std::thread AdvanceWhenWaited(plat::FakeClock& clock, std::int64_t ms)
{
    return std::thread([&clock, ms] {
        if (WaitForClockWaiters(clock, 1)) clock.AdvanceMs(ms);
    });
}

// Waits in real time (the program's clock is a fake one) until the condition holds, at most 10 s.
bool EventuallyTrue(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(StartThreads, StartsTheEightThreadsInOrderAndSkipsAbsentOnes)
{
    ControllerHarness h;
    h.threads.absent = {"IServer"};
    ZMainController& c = h.Create();
    c.StartThreads();
    EXPECT_EQ(h.threads.Order(), kThreadOrder);
    EXPECT_TRUE(h.Logged("IServer thread not available"));
    EXPECT_EQ(Probe(c).FInvokeServer, nullptr);
    for (ZServiceThreadPtr* t : {&Probe(c).FKwbClient, &Probe(c).FTrayClient, &Probe(c).FUpdate, &Probe(c).FKeyboard,
                                 &Probe(c).FSerial, &Probe(c).FFujHid, &Probe(c).FDeviceMonitor}) {
        ASSERT_NE(*t, nullptr);
        EXPECT_TRUE((*t)->Started()) << (*t)->GetName();
        EXPECT_EQ((*t)->GetState(), XThreadState::Idle) << (*t)->GetName();
    }
    EXPECT_FALSE(h.Logged("Failed Startup"));
    EXPECT_EQ(Probe(c).FBroadcast, nullptr);
}

TEST(StartThreads, AThreadThatNeverSignalsItsStartupIsLoggedAndKept)
{
    ControllerHarness h;
    h.threads.behaviours["Update"].SignalsStartup = false;
    ZMainController& c = h.Create();
    std::thread advancer([&] {
        if (EventuallyTrue([&] { return h.threads.Made("Update") != nullptr; }) && WaitForClockWaiters(*h.clock, 1))
            h.clock->AdvanceMs(10001);
    });
    c.StartThreads();
    advancer.join();
    EXPECT_EQ(h.CountLines("UpdateClient Failed Startup"), 1);
    ASSERT_NE(Probe(c).FUpdate, nullptr);
    EXPECT_EQ(Probe(c).FUpdate->GetState(), XThreadState::Holding);
    EXPECT_EQ(h.threads.Order(), kThreadOrder);  // the ones after it were started all the same
    EXPECT_EQ(h.CountLogged("Failed Startup"), 1);
}

struct KillCase {
    const char* name;
    XFakeThreadBehaviour behaviour;
    bool ownerWindow;              // the thread sends or posts to a window of the controller's thread
    std::int64_t advanceOnWaitMs;  // fake time that passes while the controller waits (0: none)
    std::int64_t advanceOnPumpMs;  // fake time that passes while a message of the thread is dispatched
    std::vector<std::string> lines;
    bool freed;
};

TEST(KillThread, EndsFreesOrKeepsTheThreadAsItAnswers)
{
    const KillCase cases[] = {
        {"ends at once", {XFakeStop::AtOnce}, false, 0, 0, {"Client Killed", "Client Halted"}, true},
        {"ends once messages are pumped", {XFakeStop::AfterPump}, true, 0, 0, {"Client Killed", "Client Halted"}, true},
        {"never ends", {XFakeStop::Never}, false, 30001, 0, {"Client Killed", "Timeout"}, false},
        {"never ends while messages flow",
         {XFakeStop::Never},
         true,
         0,
         21000,
         {"Client Killed", "Timeout - Thread wouldn't terminate"},
         false},
    };
    for (const KillCase& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerHarness h;
        h.threads.behaviours["Client"] = k.behaviour;
        ZMainController& c = h.Create();
        int dispatched = 0;
        plat::Window window([&](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            if (message == plat::kWmUser) {
                ++dispatched;
                if (k.advanceOnPumpMs) h.clock->AdvanceMs(k.advanceOnPumpMs);
            }
            return 0;
        });
        c.StartThreads();
        FakeServiceThread* client = h.threads.Made("Client");
        if (k.ownerWindow) client->ownerWindow = window.Handle();
        std::thread advancer;
        if (k.advanceOnWaitMs) advancer = AdvanceWhenWaited(*h.clock, k.advanceOnWaitMs);
        c.KillThread(Probe(c).FKwbClient);
        if (advancer.joinable()) advancer.join();

        for (const std::string& line : k.lines) EXPECT_EQ(h.CountLines(line), 1) << line;
        EXPECT_EQ(Probe(c).FKwbClient == nullptr, k.freed);
        if (k.ownerWindow) {
            EXPECT_EQ(dispatched, 1);
        }
        if (!k.freed) {
            EXPECT_TRUE(Probe(c).FKwbClient->Terminated());
            client->Release();  // so the controller can end it when it goes
            Probe(c).FKwbClient->WaitFor();
        }
    }
}

TEST(KillThread, LeavesAHaltedThreadAloneAndIgnoresAnAbsentOne)
{
    ControllerHarness h;
    h.threads.behaviours["Client"] = {XFakeStop::AtOnce, true};
    ZMainController& c = h.Create();
    c.StartThreads();
    Probe(c).FKwbClient->WaitFor();  // it halted by itself
    ASSERT_EQ(Probe(c).FKwbClient->GetState(), XThreadState::Halted);
    c.KillThread(Probe(c).FKwbClient);
    ASSERT_NE(Probe(c).FKwbClient, nullptr);
    EXPECT_FALSE(Probe(c).FKwbClient->Terminated());
    c.KillThread(Probe(c).FBroadcast);
    EXPECT_FALSE(h.Logged("Killed"));
}

TEST(StopThreads, EndsTheLinkThreadsAndOnlyFlagsTheReaders)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    c.StartThreads();
    c.StopThreads();
    for (ZServiceThreadPtr* t :
         {&Probe(c).FKwbClient, &Probe(c).FTrayClient, &Probe(c).FInvokeServer, &Probe(c).FUpdate})
        EXPECT_EQ(*t, nullptr);
    for (ZServiceThreadPtr* t : {&Probe(c).FKeyboard, &Probe(c).FSerial, &Probe(c).FFujHid}) {
        ASSERT_NE(*t, nullptr);
        EXPECT_TRUE((*t)->Terminated());
    }
    ASSERT_NE(Probe(c).FDeviceMonitor, nullptr);
    EXPECT_FALSE(Probe(c).FDeviceMonitor->Terminated());
}

TEST(Callbacks, RecordsFromTheThreadsReplaceUnreadOnes)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    c.StartThreads();
    FakeServiceThread* server = h.threads.Made("IServer");
    server->Deliver([](FakeServiceThread& t) { t.OnApi(MakeApiRecord("00", "first")); });
    server->Deliver([](FakeServiceThread& t) { t.OnApi(MakeApiRecord("00", "second")); });
    {
        std::lock_guard guard(Probe(c).MainCS);
        EXPECT_EQ(Probe(c).InvokeBuf.RequestorReference.str(), "second");
    }
    auto swipe = [](const char* reference) {
        return [reference](FakeServiceThread& t) {
            ZVuqControlBuf r = ZVuqControlBuf::New(cmtTrackRead);
            r.RequestorReference = reference;
            t.OnSwipe(r);
        };
    };
    h.threads.Made("Keyboard")->Deliver(swipe("keyboard"));
    h.threads.Made("Serial")->Deliver(swipe("serial"));
    std::lock_guard guard(Probe(c).MainCS);
    EXPECT_EQ(Probe(c).DriverBuf.RequestorReference.str(), "serial");
}

TEST(Destruction, ThreadsCallingBackWhileTheControllerGoesTouchOnlyLiveStorage)
{
    ControllerHarness h;
    for (const std::string& name : kThreadOrder) h.threads.behaviours[name] = {XFakeStop::AtOnce, false, true};
    h.threads.behaviours["Device"] = {XFakeStop::Never, false, true};  // will not stop: left running
    ZMainController& c = h.Create();
    c.StartThreads();
    FakeServiceThread* device = h.threads.Made("Device");
    ASSERT_TRUE(EventuallyTrue([&] { return device->deliveries.load() > 10; }));
    const std::size_t abandoned = plat::AbandonedThreadCount();

    // The monitor is the last thread the controller waits for: let its wait run out.
    std::thread advancer([&] {
        if (EventuallyTrue([&] { return device->Terminated(); }) && WaitForClockWaiters(*h.clock, 1))
            h.clock->AdvanceMs(30001);
    });
    h.Destroy();
    advancer.join();

    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned + 1);
    const int before = device->deliveries.load();
    ASSERT_TRUE(EventuallyTrue([&] { return device->deliveries.load() > before + 10; }));  // still calling back
    device->Release();
    device->WaitFor();
    EXPECT_TRUE(h.Logged("Device left running"));
}

}  // namespace
