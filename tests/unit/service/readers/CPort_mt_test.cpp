// The serial port over a pseudo-terminal: the test plays the device on the master side (the simulator keeps
// the slave open). Which names open, exclusive use, the line settings as the kernel holds them, reads and
// writes with their time-outs, data events on the opening thread, software flow, a hang-up, and Close.
#include <gtest/gtest.h>

// The line settings are read back through termios2, which the kernel's own header defines.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/ComPortMap.h"
#include "platform/Messages.h"
#include "service/readers/CPort.h"
#include "support/Pump.h"
#include "tools/readers/D22Simulator.h"

namespace {

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.Ok()) << reader.Error();
        reader.SetAnswering(false);
        map = "COM3=" + reader.SlavePath();
        Prepare(port);
    }
    void Prepare(TCustomComPort& p)
    {
        p.SetPort("COM3");
        p.DeviceResolver = [this](const std::string& name) { return plat::ComPortDevice(name, map); };
        p.Timeouts.ReadTotalConstant = 100;
    }
    termios2 Line()
    {
        termios2 t{};
        EXPECT_EQ(ioctl(reader.SlaveFd(), TCGETS2, &t), 0);
        return t;
    }
    static std::int32_t OpenFailure(TCustomComPort& p)
    {
        try {
            p.Open();
        } catch (const EComPort& e) {
            EXPECT_STREQ(e.what(), "");  // a failure with a system error carries no text
            EXPECT_FALSE(p.Connected());
            return e.ErrorCode * 1000 + e.SystemError;
        }
        return 0;
    }
    std::string ReadAll(std::int32_t count)
    {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        bytes.resize(static_cast<std::size_t>(port.Read(bytes.data(), count)));
        return bytes;
    }

    D22Simulator reader;
    std::string map;
    TCustomComPort port;
};

}  // namespace

TEST_F(PtyPort, OnlyAMappedComNameOpens)
{
    const struct {
        std::string name;
        std::int32_t failure;
    } cases[] = {
        {"COM4", 1000 + ENOENT},              // not in the map
        {reader.SlavePath(), 1000 + ENOENT},  // a path is no COM name
        {"NONE", 1000 + ENOENT},
        {"", 1000 + ENOENT},
        {"com3", 0},
    };
    for (const auto& c : cases) {
        TCustomComPort p;
        Prepare(p);
        p.SetPort(c.name);
        EXPECT_EQ(OpenFailure(p), c.failure) << c.name;
        EXPECT_EQ(p.Connected(), c.failure == 0) << c.name;
    }
}

TEST_F(PtyPort, ADeviceThatIsNoTerminalDoesNotOpen)
{
    map = "COM3=/dev/null";
    EXPECT_EQ(OpenFailure(port), 1000 + ENOTTY);
    map = "COM3=" + reader.SlavePath();  // the same port object opens once the name is right
    EXPECT_EQ(OpenFailure(port), 0);
    EXPECT_TRUE(port.Connected());
}

TEST_F(PtyPort, ASecondOpenOfTheDeviceFailsUntilTheFirstCloses)
{
    ASSERT_EQ(OpenFailure(port), 0);
    TCustomComPort second;
    Prepare(second);
    EXPECT_EQ(OpenFailure(second), 1000 + EBUSY);
    EXPECT_EQ(OpenFailure(second), 1000 + EBUSY);  // and again
    ASSERT_TRUE(reader.Send("x"));
    EXPECT_EQ(ReadAll(4), "x");  // the first one is not disturbed
    port.Close();
    EXPECT_EQ(OpenFailure(second), 0);
}

TEST_F(PtyPort, LineSettingsAsTheKernelHoldsThem)
{
    const struct {
        TComBaudRate baud;
        TComDataBits data;
        TParityBits parity;
        TComStopBits stop;
        TFlowControl flow;
        speed_t speed;
        tcflag_t cflags;  // of PARODD | CMSPAR | CSTOPB | CRTSCTS
        tcflag_t iflags;  // of IXON | IXOFF | INPCK
    } cases[] = {
        {br9600, dbEight, prNone, sbOneStopBit, fcNone, 9600, 0, 0},
        {brCustom, dbEight, prNone, sbOneStopBit, fcNone, 9600, 0, 0},
        {br14400, dbSeven, prEven, sbTwoStopBits, fcHardware, 14400, CSTOPB | CRTSCTS, 0},
        {br256000, dbFive, prOdd, sbOne5StopBits, fcSoftware, 256000, PARODD | CSTOPB, IXON | IXOFF},
        {br115200, dbSix, prMark, sbOneStopBit, fcNone, 115200, PARODD | CMSPAR, 0},
        {br110, dbEight, prSpace, sbOneStopBit, fcCustom, 110, CMSPAR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BaudRateText(c.baud) + " " + DataBitsText(c.data) + ParityText(c.parity) + StopBitsText(c.stop) +
                     " " + FlowControlText(c.flow));
        TCustomComPort p;
        Prepare(p);
        p.SetBaudRate(c.baud);
        p.SetDataBits(c.data);
        p.Parity.SetBits(c.parity);
        p.SetStopBits(c.stop);
        p.Flow.SetFlowControl(c.flow);
        if (c.flow == fcHardware) p.Flow.SetControlDTR(dtrHandshake);  // a pseudo-terminal has no DTR: no failure
        ASSERT_EQ(OpenFailure(p), 0);
        const termios2 t = Line();
        EXPECT_EQ(t.c_ospeed, c.speed);
        // A pseudo-terminal always holds 8 data bits without parity (its driver sets CS8 and clears PARENB), so
        // those two are only seen on a real line; the rest is kept as set.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS), c.cflags);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), c.iflags);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP), 0u);
    }
}

TEST_F(PtyPort, ASettingChangedWhileOpenIsAppliedAtOnce)
{
    ASSERT_EQ(OpenFailure(port), 0);
    port.SetBaudRate(br19200);
    EXPECT_EQ(Line().c_ospeed, 19200u);
    port.Parity.SetBits(prEven);
    port.Parity.SetCheck(true);
    EXPECT_EQ(Line().c_iflag & INPCK, static_cast<tcflag_t>(INPCK));
    port.Parity.SetBits(prOdd);
    EXPECT_EQ(Line().c_cflag & PARODD, static_cast<tcflag_t>(PARODD));
    port.Flow.SetFlowControl(fcSoftware);
    EXPECT_EQ(Line().c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    port.Close();
    port.SetBaudRate(br38400);  // closed: kept for the next Open
    EXPECT_EQ(Line().c_ospeed, 19200u);
    ASSERT_EQ(OpenFailure(port), 0);
    EXPECT_EQ(Line().c_ospeed, 38400u);
}

TEST_F(PtyPort, ReadsAndWritesReachTheOtherSide)
{
    ASSERT_EQ(OpenFailure(port), 0);
    const std::string command("\x02\x06\x00\x01\x00\xF7", 6);
    EXPECT_EQ(port.Write(command.data(), 6), 6);
    ASSERT_TRUE(reader.WaitForReceived(6, 5000));
    EXPECT_EQ(reader.Received(), command);
    const std::string bytes("\x02\x00\r\n\x11\x13\xFF", 7);  // raw: nothing translated or taken
    ASSERT_TRUE(reader.Send(bytes));
    EXPECT_EQ(ReadAll(64), bytes);
    EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(PtyPort, ReadTimeOutsRunOnTheProgramClockAndAChangeAppliesAtOnce)
{
    plat::ScopedFakeClock clock;
    ASSERT_EQ(OpenFailure(port), 0);
    for (std::int32_t constant : {100, 300}) {
        port.Timeouts.ReadTotalConstant = constant;
        auto read = std::async(std::launch::async, [&] { return ReadAll(8); });
        ASSERT_TRUE(WaitForClockWaiters(*clock));
        clock->AdvanceMs(constant - 1);
        EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << constant;
        clock->AdvanceMs(2);
        EXPECT_EQ(read.get(), "") << constant;  // nothing arrived
    }
    // No interval limit and no totals: what waits, at once.
    port.Timeouts.ReadTotalConstant = 0;
    EXPECT_EQ(ReadAll(8), "");
    ASSERT_TRUE(reader.Send("ab"));
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 2; }));
    EXPECT_EQ(ReadAll(8), "ab");
}

TEST_F(PtyPort, ReceivedDataIsReportedOnTheOpeningThreadOnce)
{
    std::thread::id where;
    int calls = 0;
    std::int32_t first = 0;
    port.OnDataReceived = [&](TCustomComPort& p, std::int32_t count) {
        EXPECT_EQ(&p, &port);
        where = std::this_thread::get_id();
        if (++calls == 1) first = count;
    };
    ASSERT_EQ(OpenFailure(port), 0);
    ASSERT_TRUE(reader.Send("hello"));
    ASSERT_TRUE(reader.Send(" there"));
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 11; }));
    EXPECT_TRUE(PumpUntil([&] { return calls > 0; }));
    PumpFor(100);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_EQ(first, 11);  // the report counts every byte that waited
    // No report is posted again while one waits and the bytes stay unread: at most one per arrival (the
    // second arrival's wake-up may come after the first report was handled, on a loaded machine).
    EXPECT_LE(calls, 2);
    EXPECT_EQ(ReadAll(16), "hello there");
    const int before = calls;
    ASSERT_TRUE(reader.Send("!"));
    EXPECT_TRUE(PumpUntil([&] { return calls == before + 1; }));
}

TEST_F(PtyPort, SoftwareFlowControlConsumesXonAndXoff)
{
    // Inherent in software flow control: the kernel takes the two characters, a reader's data cannot carry them.
    port.Flow.SetFlowControl(fcSoftware);
    ASSERT_EQ(OpenFailure(port), 0);
    ASSERT_TRUE(reader.Send("a\x11"
                            "b\x13"
                            "c\x11"));
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 3; }));
    EXPECT_EQ(ReadAll(8), "abc");
}

TEST_F(PtyPort, AHangUpIsReportedOnceAndCloseCompletes)
{
    int calls = 0;
    port.OnDataReceived = [&](TCustomComPort&, std::int32_t) { ++calls; };
    ASSERT_EQ(OpenFailure(port), 0);
    reader.HangUp();
    EXPECT_EQ(PumpFor(300), 1);  // the error event, once: no stream of events from a dead line
    EXPECT_EQ(calls, 0);
    try {
        char byte;
        port.Read(&byte, 1);
        ADD_FAILURE() << "a read of a hung-up line succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_EQ(e.SystemError, EIO);
    }
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_F(PtyPort, CloseDropsEventsTheOpenerHasNotDispatched)
{
    int calls = 0;
    port.OnDataReceived = [&](TCustomComPort&, std::int32_t) { ++calls; };
    ASSERT_EQ(OpenFailure(port), 0);
    ASSERT_TRUE(reader.Send("late"));
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 4; }));
    // Closed from another thread while the opener does not dispatch: Close does not wait for it.
    std::thread([&] { port.Close(); }).join();
    PumpFor(100);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(port.Connected());
}
