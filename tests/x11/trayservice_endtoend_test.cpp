// The keyed tray session with the real programs: the service vuq and the tray vuqtray, both installed in
// the program folder of a sandbox machine root and started as processes, in a network namespace of the
// test's own with an Xvfb display and a notification area host. The tray accepts only the test's own
// account, and the service links only to the installed tray program.
#include <string>

#include <gtest/gtest.h>

#include "support/SuiteEndToEnd.h"

namespace {

class TrayServiceEndToEnd : public SuiteEndToEnd {
protected:
    // The tray's side of one keyed session: a valid HASH REQUEST answered with its key, then the session
    // key taken and its receipt sent, found in that order from the given place; npos when it is not.
    static std::size_t TrayKeyed(const std::string& log, std::size_t from = 0)
    {
        return InOrder(log, {"Rx 0001 HASH REQUEST", "Tx 0002 HASH RESPONSE", "Rx 0003 KEY REQUEST", "Tx 0004 KEY RESPONSE"}, from);
    }
    // How many keyed sessions the tray's log shows.
    static std::size_t TraySessions(const std::string& log)
    {
        std::size_t n = 0;
        for (std::size_t at = TrayKeyed(log); at != std::string::npos; at = TrayKeyed(log, at)) ++n;
        return n;
    }
};

TEST_F(TrayServiceEndToEnd, TheServiceFindsTheInstalledTrayAndKeysTheSession)
{
    StartTray();
    StartService();

    ASSERT_TRUE(Eventually([&] { return ServiceLog().find("Tray session keyed on port 8089") != std::string::npos; }))
        << ServiceLog();
    const std::string log = ServiceLog();
    EXPECT_NE(log.find("Manifest verified for " + programFolder + "/"), std::string::npos);
    // The tray program was found among the processes, its listener checked, then HASH and KEY exchanged.
    EXPECT_NE(InOrder(log, {"Connected to Vuq Tray App at 127.0.0.1 8089", "Changing State from WaitTrayConnect to SendHash",
                            "Changing State from WaitHash to SendTrayKey", "Changing State from WaitTrayKey to FindKwb"}),
              std::string::npos)
        << log;
    // The tray writes its log only between prompts (the service soon asks it for a gateway, there being
    // none), and all of it when it ends: its side is read once it has stopped.
    StopCleanly(service);
    StopCleanly(tray);
    EXPECT_NE(TrayKeyed(TrayLog()), std::string::npos) << TrayLog();
}

TEST_F(TrayServiceEndToEnd, AServiceRestartKeysANewSession)
{
    const std::string keyed = "Tray session keyed on port 8089";
    // With a gateway to find, no prompt for one holds the tray when the service stops.
    StartGateway("SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\n");
    StartTray();
    StartService();
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find(keyed) != std::string::npos; })) << ServiceLog();
    StopCleanly(service);
    const std::string firstRun = ServiceLog();
    const std::size_t sessions = CountOf(firstRun, keyed);

    // The tray serves the next connection of the service: a new HASH and a new KEY on it (its log, written
    // between prompts and at its end, is read once it has stopped).
    StartService();
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find(keyed, firstRun.size()) != std::string::npos; }))
        << ServiceLog().substr(firstRun.size());
    const std::size_t allSessions = CountOf(ServiceLog(), keyed);
    StopCleanly(service);
    StopCleanly(tray);
    EXPECT_GT(allSessions, sessions);
    EXPECT_EQ(TraySessions(TrayLog()), allSessions) << TrayLog();
}

}  // namespace
