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
    ASSERT_TRUE(Eventually([&] { return TrayKeyed(TrayLog()) != std::string::npos; })) << TrayLog();
}

TEST_F(TrayServiceEndToEnd, AServiceRestartKeysANewSession)
{
    const std::string keyed = "Tray session keyed on port 8089";
    StartTray();
    StartService();
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find(keyed) != std::string::npos; })) << ServiceLog();
    StopCleanly(service);
    // Without a gateway the service may have keyed the session more than once before it was stopped.
    const std::string firstRun = ServiceLog();
    const std::size_t sessions = CountOf(firstRun, keyed);
    ASSERT_TRUE(Eventually([&] { return TraySessions(TrayLog()) >= sessions; })) << TrayLog();

    // The tray serves the next connection of the service: a new HASH and a new KEY on it.
    StartService();
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find(keyed, firstRun.size()) != std::string::npos; }))
        << ServiceLog().substr(firstRun.size());
    ASSERT_TRUE(Eventually([&] { return TraySessions(TrayLog()) > sessions; })) << TrayLog();
}

}  // namespace
