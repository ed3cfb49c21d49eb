// The card readers with the real programs: the service vuq, the tray vuqtray and the gateway emulator
// vuq-gateway as processes in a network namespace of the test's own. A serial D22/D25 reader played by
// vuq-d22sim on a pseudo-terminal, named by a PORT parameter of the gateway and mapped to its COM name by
// the registry, is opened and initialised by the service; a keyboard-wedge reader is fed by vuq-wedgefeed
// through a FIFO at the configured event-device path. On either reader one swipe in Ready is one TRACK READ
// at the controller and runs one card transaction: the tray is asked for the card, the card is stored with
// the gateway and the token typed. No file of the sandbox holds the swiped characters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "service/controller/MainController.h"
#include "support/Pump.h"
#include "support/SuiteEndToEnd.h"

namespace {

const std::string kTools = std::string(VUQ_BINARY_DIR) + "/tools/";
const std::string kReady = "Changing State from WaitTraySetHotkeys to Ready";
// Longer than the logs' flush period.
constexpr int kSettleMs = 12000;
const std::string kAccount = "4111111111111111";
const std::string kSwipe = "%B" + kAccount + "^DOE/JOHN^2512?;" + kAccount + "=2512?";

class ReadersEndToEnd : public SuiteEndToEnd {
protected:
    void TearDown() override
    {
        // Its input ends: the reader simulator leaves by itself.
        if (simInput >= 0) ::close(simInput);
        if (sim.pid > 0) {
            EXPECT_EQ(WaitForExit(sim), 0) << Output(sim);
        }
        SuiteEndToEnd::TearDown();
    }

    void SetRegistry(const char* name, const std::string& value)
    {
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, name, value).Ok()) << name;
    }

    // The gateway on its default port, answering discovery probes, with the logging settings (the highest
    // level) and the hot key, and the parameter lines given.
    void StartGateway(const std::string& parameters)
    {
        TempDir::WriteFile(root / "params", "SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=4\nLOGDAYS=5\nHOTKEY=F9\n"
                                            "HOTKEYMODIFIER=2\n" +
                                                parameters);
        Start(gateway,
              {kTools + "vuq-gateway", "--address", "127.0.0.1", "--params", root / "params", "--discovery", "answer"});
        ASSERT_TRUE(WaitUntil([&] {
            return Output(gateway).find("vuq-gateway listening on 127.0.0.1:17476") != std::string::npos;
        })) << Output(gateway);
    }

    // The whole suite up to Ready.
    void StartToReady(const std::string& parameters)
    {
        ASSERT_NO_FATAL_FAILURE(StartGateway(parameters));
        ASSERT_NO_FATAL_FAILURE(StartTray());
        ASSERT_NO_FATAL_FAILURE(StartService());
        ASSERT_TRUE(Eventually([&] { return ServiceLog().find(kReady) != std::string::npos; }))
            << ServiceLog() << Output(gateway);
    }

    // The swipe started one card transaction from Ready: the tray was asked for the card (the swipe
    // answers its input form at once), the card was stored with the gateway, the token typed, and the
    // service is ready again.
    void ExpectOneCardTransaction(std::size_t from)
    {
        const std::vector<std::string> transaction = {"Changing State from Ready to StartTransactionCard",
                                                      "Changing State from StartTransactionCard to SendCardPrompt",
                                                      "Changing State from SendCardPrompt to WaitCardPrompt",
                                                      "Changing State from WaitCardPrompt to SendKwbStore",
                                                      "Changing State from WaitKwbStore to SendTrayInjectKeys",
                                                      "Changing State from DoneTransaction to Ready"};
        ASSERT_TRUE(Eventually([&] { return InOrder(ServiceLog(), transaction, from) != std::string::npos; }))
            << ServiceLog().substr(from);
        ASSERT_TRUE(Eventually([&] {
            return InOrder(TrayLog(), {"Rx 0010 INVOKE", "Tx 0010 INVOKE", "Rx 0025 INJECT KEYS"}) != std::string::npos;
        })) << TrayLog();
        // Give a second record from the reader the time to show: it would start a second transaction.
        PumpFor(kSettleMs);
        const std::string log = ServiceLog();
        EXPECT_EQ(CountOf(log, "to StartTransactionCard"), 1u) << log.substr(from);
        EXPECT_EQ(CountOf(Output(gateway), "request C9 "), 1u) << Output(gateway);
        EXPECT_EQ(CountOf(TrayLog(), "Rx 0010 INVOKE"), 1u) << TrayLog();
    }

    // Neither the account number nor the name of the swipe is in any file of the sandbox (logs, program
    // outputs, event log, registry) but the gateway's own output.
    void ExpectNoCardDataInFiles()
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path())) {
            if (!entry.is_regular_file() || entry.path().filename() == gateway.name + ".out") continue;
            const std::string text = TempDir::ReadFile(entry.path().string());
            for (const std::string& part : {kAccount, std::string("DOE/JOHN"), std::string("=2512")})
                EXPECT_EQ(text.find(part), std::string::npos) << entry.path() << " holds " << part;
        }
    }

    Program gateway{"vuq-gateway"}, sim{"vuq-d22sim"}, feed{"vuq-wedgefeed"};
    int simInput = -1;
};

TEST_F(ReadersEndToEnd, ASerialSwipeFromAGatewayNamedPortStartsACardTransaction)
{
    // The simulator reads its swipes from a FIFO that the test keeps open for writing.
    const std::string input = root / "d22sim.in";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    simInput = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(simInput, 0);
    Start(sim, {kTools + "vuq-d22sim"}, {}, input);
    std::string device;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = Output(sim);
        device = out.substr(0, out.find('\n'));
        return out.find('\n') != std::string::npos;
    })) << Output(sim);
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    SetRegistry(kComPortMapValue, "COM3=" + device);

    ASSERT_NO_FATAL_FAILURE(StartToReady("PORT1=COM3,9600,8,N,1,H,,,FUJITSU D22/25\n"));
    // Opened as the parameter says, then reset and enabled: the reader received both commands and answered
    // each. (Whether the port's data event is logged before the reader thread has read an answer depends
    // on when the opening thread handles it, so the log is not asked for it.)
    const std::string opened = ServiceLog();
    EXPECT_NE(InOrder(opened, {"Port Opened  COM3 9600 8 N 1 H FujitsuD22or25", "ProcessInit BEGINS COM3",
                               "6 bytes transmitted to MSR (Reset)",
                               "8 bytes transmitted to MSR (Enabled Track 1 and 2)", "ProcessInit ENDS COM3"}),
              std::string::npos)
        << opened;
    EXPECT_NE(InOrder(Output(sim), {"command 02 06 00 01 00 F7, answered 02 06 00 01 00 F7",
                                    "command 02 08 03 01 01 01 03 ED, answered 02 06 03 01 00 F4"}),
              std::string::npos)
        << Output(sim);
    EXPECT_EQ(CountOf(Output(sim), "command "), 2u) << Output(sim);

    const std::string line = kSwipe + "\n";
    ASSERT_EQ(::write(simInput, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(WaitUntil([&] {
        return Output(sim).find("sent swipe of " + std::to_string(kSwipe.size()) + " characters") != std::string::npos;
    })) << Output(sim);
    ASSERT_NO_FATAL_FAILURE(ExpectOneCardTransaction(opened.size()));
    const std::string log = ServiceLog();
    EXPECT_EQ(CountOf(log, "TrackProc both tracks valid"), 1u) << log.substr(opened.size());

    StopCleanly(service);
    ExpectNoCardDataInFiles();
}

TEST_F(ReadersEndToEnd, AWedgeSwipeFedAsKeyEventsStartsACardTransaction)
{
    const std::string events = root / "wedge";
    ASSERT_EQ(::mkfifo(events.c_str(), 0600), 0);
    SetRegistry("KeyboardReaderDevice", events);

    ASSERT_NO_FATAL_FAILURE(StartToReady("PORT1=NONE\n"));
    const std::size_t ready = ServiceLog().size();
    EXPECT_EQ(ServiceLog().find("Unable to open TZWF driver"), std::string::npos) << ServiceLog();

    // The feeder types the line and Enter into the FIFO, then closes it.
    const std::string swipe = root / "swipe.txt";
    TempDir::WriteFile(swipe, kSwipe + "\n");
    Start(feed, {kTools + "vuq-wedgefeed", events}, {}, swipe);
    EXPECT_EQ(WaitForExit(feed), 0) << Output(feed);
    std::filesystem::remove(swipe);
    ASSERT_NO_FATAL_FAILURE(ExpectOneCardTransaction(ready));
    const std::string log = ServiceLog();
    EXPECT_EQ(CountOf(log, "datafound @183 TRUE - driver provided " + std::to_string(kSwipe.size()) + " bytes"), 1u)
        << log.substr(ready);
    // The feeder's close is one failed read; the FIFO, opened again, then waits for the next writer.
    EXPECT_EQ(CountOf(log, "-no data-"), 1u) << log.substr(ready);

    StopCleanly(service);
    ExpectNoCardDataInFiles();
}

}  // namespace
