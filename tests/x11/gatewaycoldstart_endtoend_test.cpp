// A cold start with the real programs: the service vuq, the tray vuqtray and the gateway emulator
// vuq-gateway as processes in a network namespace of the test's own. With nothing stored about the gateway
// the service finds it by broadcast, fetches its keys and parameters, passes the logging settings and the
// hot key to the tray and becomes ready, keeping the gateway in the registry; started again it goes to the
// stored gateway without a broadcast. And the attack: another account of the machine runs a gateway of its
// own (the emulator as uid 65534) while the stored gateway is down, answering the probe or listening where
// the stored gateway is; the service takes neither, keeps the stored gateway and sends the impostor nothing.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "service/controller/MainController.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/SuiteEndToEnd.h"

namespace {

const std::string kReady = "Changing State from WaitTraySetHotkeys to Ready";

class GatewayColdStart : public SuiteEndToEnd {
protected:
    void StartGateway()
    {
        SuiteEndToEnd::StartGateway(
            "SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\nHOTKEY=F9\nHOTKEYMODIFIER=2\n");
    }
    std::string Stored(const char* name)
    {
        std::string text;
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        return registry.ReadString(kVuqRegistryKey, name, text).Ok() ? text : "(none)";
    }
    // The gateway stored as the sandbox's emulator (which is not started: the store's gateway is down), and
    // the emulator run as another account at the port with the options.
    void StartImpostor(std::uint16_t port, const std::vector<std::string>& options)
    {
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "KWBAddress", "127.0.0.1").Ok());
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "KWBPort", "4444").Ok());
        std::vector<std::string> argv = {
            std::string(VUQ_TEST_HELPER_DIR) + "/platform_child", "as",     "65534",
            std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway",   "--port", std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        Start(impostor, argv);
        ASSERT_TRUE(Eventually([&] { return Output(impostor).find("listening") != std::string::npos; }))
            << Output(impostor);
    }
    // With no gateway to be had the service asks the operator for one, and keeps the stored one meanwhile.
    void ExpectPromptForAGatewayAndTheStoredOneKept()
    {
        ASSERT_TRUE(Eventually([&] {
            return ServiceLog().find("Changing State from BroadcastFailure to SendTrayPromptKWB") != std::string::npos;
        })) << ServiceLog();
        EXPECT_EQ(Stored("KWBAddress"), "127.0.0.1");
        EXPECT_EQ(Stored("KWBPort"), "4444");
        EXPECT_EQ(CountOf(Output(impostor), "request "), 0u) << Output(impostor);
        EXPECT_EQ(ServiceLog().find("Changing State from WaitBroadcast to BroadcastSuccess"), std::string::npos);
    }

    Program impostor{"vuq-gateway-65534"};
};

TEST_F(GatewayColdStart, DiscoveryKeysAndParametersToReadyThenTheStoredGatewayWithoutABroadcast)
{
    StartGateway();
    StartTray();
    ASSERT_EQ(Stored("KWBAddress"), "(none)");
    StartService();

    ASSERT_TRUE(Eventually([&] { return ServiceLog().find(kReady) != std::string::npos; }))
        << ServiceLog() << Output(gateway);
    std::string log = ServiceLog();
    EXPECT_NE(InOrder(log, {"Tray session keyed on port 8089", "Changing State from FindKwb to InitBroadcast",
                            "Changing State from WaitBroadcast to BroadcastSuccess",
                            "Changing State from BroadcastSuccess to SendKwbKey",
                            "Changing State from WaitKwbKey to SendKwbParameter",
                            "Changing State from WaitKwbParameter to SendTraySetLogging",
                            "Changing State from WaitTraySetLogging to SendTraySetHotkeys", kReady}),
              std::string::npos)
        << log;
    // The gateway heard the probe from the loopback address, then the two requests.
    std::string heard = Output(gateway);
    EXPECT_NE(InOrder(heard, {"probe from 127.0.0.1:16448", "request C8 ", "request C4 "}), std::string::npos) << heard;
    // The tray took the logging settings and the hot key, and answered each.
    ASSERT_TRUE(Eventually([&] {
        return InOrder(TrayLog(), {"Rx 0013 SET LOGGING REQUEST", "Tx 0014 SET LOGGING RESPONSE", "Rx 0026 SET HOTKEYS",
                                   "HotkeyText", "F9", "Tx 0026 SET HOTKEYS"}) != std::string::npos;
    })) << TrayLog();
    // The gateway found is kept (the port as hexadecimal text).
    EXPECT_EQ(Stored("KWBAddress"), "127.0.0.1");
    EXPECT_EQ(Stored("KWBPort"), "4444");

    StopCleanly(service);
    const std::size_t probes = CountOf(Output(gateway), "probe from");
    const std::size_t firstRun = ServiceLog().size();
    StartService();
    ASSERT_TRUE(Eventually([&] { return CountOf(ServiceLog(), kReady) == 2; })) << ServiceLog() << Output(gateway);
    log = ServiceLog();
    EXPECT_NE(InOrder(log,
                      {"Tray session keyed on port 8089", "KWB2 is at 127.0.0.1 on 17476 (4444)",
                       "Changing State from FindKwb to SendKwbKey",
                       "Changing State from WaitKwbKey to SendKwbParameter", kReady},
                      firstRun),
              std::string::npos)
        << log.substr(firstRun);
    EXPECT_EQ(log.find("InitBroadcast", firstRun), std::string::npos) << log.substr(firstRun);
    heard = Output(gateway);
    EXPECT_EQ(CountOf(heard, "probe from"), probes) << heard;
    EXPECT_EQ(CountOf(heard, "request C8 "), 2u) << heard;
    EXPECT_EQ(CountOf(heard, "request C4 "), 2u) << heard;
}

TEST_F(GatewayColdStart, AnImpostorOfAnotherAccountAnsweringTheProbeIsIgnored)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the gateway as a second account");
    StartImpostor(5555, {"--discovery", "answer"});
    StartTray();
    StartService();
    ExpectPromptForAGatewayAndTheStoredOneKept();
    EXPECT_NE(CountOf(Output(impostor), "probe from 127.0.0.1:16448"), 0u) << Output(impostor);
    EXPECT_NE(ServiceLog().find("Broadcast reply from 127.0.0.1 "), std::string::npos) << ServiceLog();
    EXPECT_NE(ServiceLog().find(" ignored: the socket at 127.0.0.1:"), std::string::npos) << ServiceLog();
    EXPECT_NE(ServiceLog().find("belongs to account 65534, not to an allowed one"), std::string::npos);
}

TEST_F(GatewayColdStart, AnImpostorOfAnotherAccountWhereTheStoredGatewayListensIsSentNothing)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the gateway as a second account");
    StartImpostor(17476, {});
    StartTray();
    StartService();
    ExpectPromptForAGatewayAndTheStoredOneKept();
    EXPECT_NE(ServiceLog().find("Refused the gateway at 127.0.0.1 17476: the listener at 127.0.0.1:17476 belongs to "
                                "account 65534, not to an allowed one"),
              std::string::npos)
        << ServiceLog();
}

}  // namespace
