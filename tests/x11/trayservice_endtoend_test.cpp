// The keyed tray session with the real programs: the service vuq and the tray vuqtray, both installed in
// the program folder of a sandbox machine root and started as processes, in a network namespace of the
// test's own with an Xvfb display and a notification area host. The tray accepts only the test's own
// account, and the service links only to the installed tray program run by the display's operator.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/TcpTable.h"
#include "support/SkipOrFail.h"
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
    // The sockets of the namespace with the port at either end, listeners aside: a connection made to it,
    // or one that ended in the last minute (its closing end waits in TIME_WAIT that long).
    static std::vector<plat::TcpTableEntry> ConnectionsOf(std::uint16_t port)
    {
        std::vector<plat::TcpTableEntry> found;
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
            if (e.state != plat::kTcpListen && (e.local.port == port || e.remote.port == port)) found.push_back(e);
        return found;
    }
    static bool ListensAs(std::uint16_t port, std::uint32_t uid)
    {
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
            if (e.state == plat::kTcpListen && e.local.port == port && e.uid == uid) return true;
        return false;
    }
    // A tray of another account (a member: the fixture's TearDown stops it).
    Program foreign{"vuqtray-65534"};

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

// The attack: a second account runs the installed tray program on the display before the operator's tray
// starts, so it holds the first port. The service never connects to it and keys the operator's tray.
TEST_F(TrayServiceEndToEnd, TheTrayOfAnotherAccountIsNeverConnectedTo)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the tray as a second account");
    Start(foreign, {std::string(VUQ_TEST_HELPER_DIR) + "/platform_child", "as", "65534", programFolder + "/vuqtray"},
          {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display()});
    ASSERT_TRUE(Eventually([&] { return ListensAs(8089, 65534); })) << Output(foreign);
    Start(tray, {programFolder + "/vuqtray"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display()});
    ASSERT_TRUE(Eventually([&] { return ListensAs(12109, ::getuid()); })) << Output(tray);
    StartService();

    ASSERT_TRUE(Eventually([&] { return ServiceLog().find("Tray session keyed on port 12109") != std::string::npos; }))
        << ServiceLog();
    EXPECT_NE(ServiceLog().find("Refused the peer at 127.0.0.1 8089: the listener on 127.0.0.1:8089 belongs to account "
                                "65534, not to an allowed one"),
              std::string::npos)
        << ServiceLog();
    EXPECT_EQ(ServiceLog().find("Connected to Vuq Tray App at 127.0.0.1 8089"), std::string::npos);
    EXPECT_TRUE(ConnectionsOf(8089).empty());
    EXPECT_FALSE(ConnectionsOf(12109).empty());  // the check sees connections where there are some
    StopCleanly(service);
    StopCleanly(tray);
    StopCleanly(foreign);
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
