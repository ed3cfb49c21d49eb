// The keyed tray session with the real programs: the service vuq and the tray vuqtray, both installed in
// the program folder of a sandbox machine root and started as processes, in a network namespace of the
// test's own with an Xvfb display and a notification area host. The tray accepts only the test's own
// account, and the service links only to the installed tray program run by the display's operator;
// connections of another account, some closed before the tray takes them, are refused unread while the
// session goes on.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TcpTable.h"
#include "support/ForeignFlood.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/SuiteEndToEnd.h"
#include "support/TrayLinkPeer.h"

namespace {

class TrayServiceEndToEnd : public SuiteEndToEnd {
protected:
    // The tray's side of one keyed session: a valid HASH REQUEST answered with its key, then the session
    // key taken and its receipt sent, found in that order from the given place; npos when it is not.
    static std::size_t TrayKeyed(const std::string& log, std::size_t from = 0)
    {
        return InOrder(log,
                       {"Rx 0001 HASH REQUEST", "Tx 0002 HASH RESPONSE", "Rx 0003 KEY REQUEST", "Tx 0004 KEY RESPONSE"},
                       from);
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
    // The connections a log's burst lines counted rather than logged one by one.
    static std::size_t CountedConnections(const std::string& log)
    {
        std::size_t n = 0;
        const std::string counted = " more connections in ";
        for (std::size_t at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1)) {
            std::size_t start = at;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(log[start - 1]))) --start;
            n += std::stoul(log.substr(start, at - start));
        }
        return n;
    }
    static constexpr int kCloseWait = 0x08;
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
    EXPECT_NE(InOrder(log,
                      {"Connected to Vuq Tray App at 127.0.0.1 8089", "Changing State from WaitTrayConnect to SendHash",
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

// An operator who may not write in the installed trace folder (root's, 0750): the tray says so once on its
// standard error, which is the session's journal, and writes nothing of its trace there, not at its end.
TEST_F(TrayServiceEndToEnd, ATrayRefusedItsLogFolderSaysSoOnceAndNothingMore)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the tray as a second account");
    const std::string trace = programFolder + "/trace";
    std::filesystem::create_directories(trace);
    ASSERT_EQ(::chmod(trace.c_str(), 0750), 0);
    ASSERT_EQ(::chown(trace.c_str(), 0, 0), 0);
    Start(foreign, {std::string(VUQ_TEST_HELPER_DIR) + "/platform_child", "as", "65534", programFolder + "/vuqtray"},
          {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display()});
    ASSERT_TRUE(Eventually([&] { return ListensAs(8089, 65534); })) << Output(foreign);
    StopCleanly(foreign);
    const std::string output = Output(foreign);
    EXPECT_EQ(CountOf(output, "VuqTray: log folder refused, nothing is written there: " + trace), 1u) << output;
    EXPECT_EQ(CountOf(output, "LogManager"), 0u) << output;
    EXPECT_EQ(CountOf(output, "\tClosed"), 0u) << output;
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

// Listening sockets of the test's own on 127.0.0.2 (in the test's namespace), as many as the descriptor
// limit allows up to the number asked: each is a line more in the kernel's TCP table, which the tray reads
// for every connection, so a connection has longer to close before its line is read.
class TableFiller {
public:
    explicit TableFiller(std::size_t count)
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::getrlimit(RLIMIT_NOFILE, &limit);
        count = std::min<std::size_t>(count, limit.rlim_cur > 512 ? limit.rlim_cur - 512 : 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        while (fds_.size() < count) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            fds_.push_back(fd);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) break;
        }
    }
    ~TableFiller()
    {
        for (int fd : fds_) ::close(fd);
    }
    TableFiller(const TableFiller&) = delete;
    TableFiller& operator=(const TableFiller&) = delete;

private:
    std::vector<int> fds_;
};

// Another account's connections, with a HASH anybody can make, a key that decrypts to nothing and requests
// sealed under it: most send and close before the tray takes them (what is left of their end belongs to no
// account, shown as root's, the service's here), one stays silent, one sends and stays. Every one is refused
// unread; the tray types nothing, shows nothing, does not end, and its one session with the service goes on.
TEST_F(TrayServiceEndToEnd, ConnectionsOfAnotherAccountAreRefusedWhileTheSessionGoesOn)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    const std::string keyed = "Tray session keyed on port 8089";
    const std::string ready = "Changing State from WaitTraySetHotkeys to Ready";
    StartGateway("SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\n");
    StartTray();
    StartService();
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find(ready) != std::string::npos; })) << ServiceLog();

    const std::string requests = TrayLinkPeer::EmptyKeyRequests();
    const TableFiller filler(15000);
    constexpr int kClosingFirst = 40;
    for (int i = 0; i < kClosingFirst; ++i)
        EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(8089, 65534, requests, true));
    EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(8089));
    EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(8089, 65534, requests));
    // Once the tray has taken every one of them (none waits unaccepted, without a file, on its port).
    EXPECT_TRUE(Eventually([&] {
        for (const plat::TcpTableEntry& e : ConnectionsOf(8089))
            if (e.local.port == 8089 && e.inode == 0 && (e.state == plat::kTcpEstablished || e.state == kCloseWait))
                return false;
        return true;
    }));
    int status = 0;
    EXPECT_EQ(::waitpid(tray.pid, &status, WNOHANG), 0) << "the tray has ended";

    StopCleanly(service);
    StopCleanly(tray);
    const std::string log = TrayLog();
    // Each is refused: the first of the burst line by line, the others in the burst's count.
    EXPECT_EQ(CountOf(log, "\tRefused 127.0.0.1:") + CountedConnections(log), kClosingFirst + 2u) << log;
    EXPECT_EQ(TraySessions(log), 1u) << log;
    EXPECT_EQ(CountOf(ServiceLog(), keyed), 1u) << ServiceLog();
    for (const char* acted : {"Rx 0025 INJECT KEYS", "Rx 0020 INVOKE MESSAGE", "Rx 0012 SHUTDOWN", "Recycling"})
        EXPECT_EQ(log.find(acted), std::string::npos) << acted << "\n" << log;
}

// Another account holds 15,000 listening sockets and connects to the tray's port in a loop while the
// service starts: each of its connections is judged by the kernel's answer for that one socket and dropped
// before the next is taken, so the service's own connection is taken and the service is Ready in time.
TEST_F(TrayServiceEndToEnd, AFloodOfTheTraysPortFromAnAccountWithManySocketsLeavesTheServiceReady)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    const std::string ready = "Changing State from WaitTraySetHotkeys to Ready";
    StartGateway("SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\n");
    StartTray();
    ForeignFlood flood(8089, 65534, 15000, TrayLinkPeer::EmptyKeyRequests());
    ASSERT_TRUE(flood.Running());
    ASSERT_EQ(flood.Padding(), 15000u) << "the descriptor limit is too low for the padding";
    const auto start = std::chrono::steady_clock::now();
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return ServiceLog().find(ready) != std::string::npos; }, 30000))
        << "not Ready within 30 s\n"
        << ServiceLog();
    std::printf(
        "Ready %lld ms after the start under the flood\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    int status = 0;
    EXPECT_EQ(::waitpid(tray.pid, &status, WNOHANG), 0) << "the tray has ended";
    StopCleanly(service);
    StopCleanly(tray);
    EXPECT_EQ(TraySessions(TrayLog()), 1u);
    EXPECT_NE(TrayLog().find("Refused 127.0.0.1:"), std::string::npos);
}

}  // namespace
