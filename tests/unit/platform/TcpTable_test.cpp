// The TCP table of /proc/net/tcp and the holders of a listener: the kernel's text read line by line, a
// laid-out /proc tree, and the machine's own /proc with a listener of this test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/TcpTable.h"
#include "support/LoopbackPeer.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"

namespace {

// As the kernel writes it (x86: the address word little-endian), heading line included.
const char* const kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F99 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 45678 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:2F4D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:C350 0100007F:1F99 01 00000000:00000000 02:000A7B2C 00000000  1000        0 0 2 "
    "0000000000000000 20 4 30 10 -1\n"
    "   3: 0A01A8C0:0016 0501A8C0:D431 01 00000024:00000000 01:00000015 00000000     0        0 91011 4 "
    "0000000000000000 20 4 31 10 19\n"
    "   4: 0100007F:XYZW 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5 1\n"
    "   5: 0100007F:1F99\n";

// As the kernel writes tcp6: a listener on the wildcard address, one on an IPv4-mapped address, one on ::1
// (no IPv4 peer reaches it), a connection between IPv4-mapped ends and one between IPv6 ends.
const char* const kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:1F9D 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 4321 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:1F9E 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 4322 1 0000000000000000 100 0 0 10 0\n"
    "   2: 00000000000000000000000001000000:1F9F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 4323 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:1F9E 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 4324 1 0000000000000000 100 0 0 10 0\n"
    "   4: 00000000000000000000000001000000:C351 00000000000000000000000001000000:1F9F 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 4325 1 0000000000000000 100 0 0 10 0\n";

struct XEntry {
    const char* local;
    std::uint16_t localPort;
    const char* remote;
    std::uint16_t remotePort;
    int state;
    std::uint32_t uid;
    std::uint64_t inode;
};

void ExpectEntries(const char* table, const std::vector<XEntry>& expected)
{
    const std::vector<plat::TcpTableEntry> entries = plat::ParseTcpTable(table);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plat::AddressText(entries[i].local.ip), expected[i].local);
        EXPECT_EQ(entries[i].local.port, expected[i].localPort);
        EXPECT_EQ(plat::AddressText(entries[i].remote.ip), expected[i].remote);
        EXPECT_EQ(entries[i].remote.port, expected[i].remotePort);
        EXPECT_EQ(entries[i].state, expected[i].state);
        EXPECT_EQ(entries[i].uid, expected[i].uid);
        EXPECT_EQ(entries[i].inode, expected[i].inode);
    }
}

TEST(TcpTable, ReadsEachLineOfTheKernelsTable)
{
    // The heading and the two broken lines are skipped.
    ExpectEntries(kTable, {
                              {"127.0.0.1", 8089, "0.0.0.0", 0, plat::kTcpListen, 1000, 45678},
                              {"0.0.0.0", 12109, "0.0.0.0", 0, plat::kTcpListen, 0, 777},
                              {"127.0.0.1", 50000, "127.0.0.1", 8089, plat::kTcpEstablished, 1000, 0},
                              {"192.168.1.10", 22, "192.168.1.5", 54321, plat::kTcpEstablished, 0, 91011},
                          });
}

TEST(TcpTable, ReadsTheLinesOfTheIpv6TableThatAnIpv4PeerReaches)
{
    ExpectEntries(kTable6, {
                               {"0.0.0.0", 8093, "0.0.0.0", 0, plat::kTcpListen, 0, 4321},
                               {"127.0.0.1", 8094, "0.0.0.0", 0, plat::kTcpListen, 1000, 4322},
                               {"127.0.0.1", 50000, "127.0.0.1", 8094, plat::kTcpEstablished, 1000, 4324},
                           });
}

// Listeners of the laid-out tree beside those of kTable: 8090 held by a tray whose thread is traced, 8091
// by a tray whose effective account is another, 8092 by the tray and another program, all of account 1000.
const char* const kMoreListeners =
    "   6: 0100007F:1F9A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 888 1\n"
    "   7: 0100007F:1F9B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 999 1\n"
    "   8: 0100007F:1F9C 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1234 1\n";

// A /proc tree: 100 runs the tray program as account 1000 and holds the sockets 45678 and 1234, 200 runs
// another program as root and holds 777 and 1234, 300 runs the tray with a traced thread 301 and holds
// 888, 400 runs the tray with the effective account 65534 and holds 999. The tcp6 listener 4321 on
// the wildcard address is 200's, 4322 and 4323 are the tray's.
class LaidOutProc : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        TempDir::WriteFile(dir / "tray", "tray program");
        TempDir::WriteFile(dir / "other", "other program");
        fs::create_directories(proc + "/net");
        TempDir::WriteFile(proc + "/net/tcp", std::string(kTable) + kMoreListeners);
        TempDir::WriteFile(proc + "/net/tcp6", kTable6);
        Process(100, dir / "tray",
                {"socket:[45678]", "/dev/null", "pipe:[5]", "socket:[1234]", "socket:[4322]", "socket:[4323]"},
                "1000\t1000\t1000\t1000");
        Process(200, dir / "other", {"socket:[777]", "socket:[1234]", "socket:[4321]"}, "0\t0\t0\t0");
        Process(300, dir / "tray", {"socket:[888]"}, "1000\t1000\t1000\t1000", {{300, 0}, {301, 4242}});
        Process(400, dir / "tray", {"socket:[999]"}, "1000\t65534\t1000\t1000");
        fs::create_directories(proc + "/self");  // not a process id
    }
    // uids: the ids of the status file's Uid line; tasks: each thread's id and its tracer.
    void Process(int pid, const std::string& exe, const std::vector<std::string>& fds,
                 const std::string& uids = "0\t0\t0\t0", const std::vector<std::pair<int, int>>& tasks = {})
    {
        namespace fs = std::filesystem;
        const std::string base = proc + "/" + std::to_string(pid);
        fs::create_directories(base + "/fd");
        fs::create_symlink(exe, base + "/exe");
        int n = 3;
        for (const std::string& target : fds) fs::create_symlink(target, base + "/fd/" + std::to_string(n++));
        const auto status = [&](int tracer) {
            return "Name:\tprogram\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + std::to_string(pid) +
                   "\nTracerPid:\t" + std::to_string(tracer) + "\nUid:\t" + uids + "\nGid:\t0\t0\t0\t0\n";
        };
        TempDir::WriteFile(base + "/status", status(0));
        for (const auto& [tid, tracer] : tasks) {
            fs::create_directories(base + "/task/" + std::to_string(tid));
            TempDir::WriteFile(base + "/task/" + std::to_string(tid) + "/status", status(tracer));
        }
    }
    static plat::InetAddress Loopback(std::uint16_t port) { return {plat::kLoopback, port}; }

    TempDir dir;
    const std::string proc = dir / "proc";
};

TEST_F(LaidOutProc, FindsTheSocketsAndTheProgramsOfEachProcess)
{
    const auto sorted = [](std::vector<std::uint64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(plat::SocketInodesOf(100, proc)), (std::vector<std::uint64_t>{1234, 4322, 4323, 45678}));
    EXPECT_EQ(sorted(plat::SocketInodesOf(200, proc)), (std::vector<std::uint64_t>{777, 1234, 4321}));
    EXPECT_TRUE(plat::SocketInodesOf(500, proc).empty());
    EXPECT_EQ(plat::ProcessesRunning(dir / "tray", proc), (std::vector<std::int32_t>{100, 300, 400}));
    // Another path to the same file is the same program; a copy is not.
    std::filesystem::create_symlink(dir / "tray", dir / "link");
    EXPECT_EQ(plat::ProcessesRunning(dir / "link", proc), (std::vector<std::int32_t>{100, 300, 400}));
    std::filesystem::copy_file(dir / "tray", dir / "copy");
    EXPECT_TRUE(plat::ProcessesRunning(dir / "copy", proc).empty());
    EXPECT_TRUE(plat::ProcessesRunning(dir / "missing", proc).empty());
}

TEST_F(LaidOutProc, AListenerCountsOnlyWhenTheAllowedProgramAloneHoldsIt)
{
    using plat::ListenerCheck;
    const struct {
        std::uint16_t port;
        const char* program;
        std::vector<std::uint32_t> accounts;
        ListenerCheck check;
        const char* why;
    } cases[] = {
        {8089, "tray", {1000}, ListenerCheck::Allowed, ""},
        {8089, "tray", {0, 1000}, ListenerCheck::Allowed, ""},
        // The socket, and its process, are another account's.
        {8089,
         "tray",
         {0},
         ListenerCheck::Refused,
         "the listener on 127.0.0.1:8089 belongs to account 1000, not to an allowed one"},
        {8089, "tray", {}, ListenerCheck::Refused, "belongs to account 1000"},
        // A listener on every address is reached through the loopback address too.
        {12109, "tray", {0}, ListenerCheck::Refused, "is held by process 200 "},
        {12109, "other", {0}, ListenerCheck::Allowed, ""},
        {42312, "tray", {1000}, ListenerCheck::NoListener, "nothing listens on 127.0.0.1:42312"},
        // The established connection on 50000 is no listener.
        {50000, "tray", {1000}, ListenerCheck::NoListener, "nothing listens on 127.0.0.1:50000"},
        {8089, "missing", {1000}, ListenerCheck::Refused, "cannot be found"},
        {8090, "tray", {1000}, ListenerCheck::Refused, "is held by process 300 "},
        {8090, "tray", {1000}, ListenerCheck::Refused, ", which is being traced"},
        {8091, "tray", {1000}, ListenerCheck::Refused, "is held by process 400 "},
        {8091, "tray", {1000}, ListenerCheck::Refused, "running as account 65534, not as an allowed one"},
        {8091, "tray", {1000, 65534}, ListenerCheck::Allowed, ""},
        // Every holder could take the connection: the tray's and the other program's.
        {8092, "tray", {0, 1000}, ListenerCheck::Refused, "is held by process 200 "},
        // IPv6 listeners that take IPv4 connections; one on ::1 takes none.
        {8093, "tray", {0, 1000}, ListenerCheck::Refused, "is held by process 200 "},
        {8093, "other", {0}, ListenerCheck::Allowed, ""},
        {8094, "tray", {1000}, ListenerCheck::Allowed, ""},
        {8095, "tray", {1000}, ListenerCheck::NoListener, "nothing listens on 127.0.0.1:8095"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + c.program + " " + c.why);
        std::string why;
        const plat::InetAddress address = Loopback(c.port);
        EXPECT_EQ(plat::CheckListeners(plat::ListenersInTable(address, proc), address, {dir / c.program, c.accounts},
                                       why, proc),
                  c.check);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.check == ListenerCheck::Allowed) {
            EXPECT_TRUE(why.empty()) << why;
        }
    }
}

std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

// A listener on the IPv6 wildcard address, which takes IPv4 connections where no IPv4 socket listens.
TEST(TcpTableOfThisMachine, AnIpv6ListenerOnEveryAddressIsSeenFromLoopback)
{
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) VUQ_SKIP_OR_FAIL("this machine has no IPv6");
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    int off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
    const plat::InetAddress address{plat::kLoopback, ntohs(a.sin6_port)};
    std::string why;
    EXPECT_EQ(plat::CheckListener(address, {SelfProgram(), {static_cast<std::uint32_t>(::getuid())}}, why),
              plat::ListenerCheck::Allowed)
        << why;
    EXPECT_EQ(plat::CheckListener(address, {"/bin/sh", {static_cast<std::uint32_t>(::getuid())}}, why),
              plat::ListenerCheck::Refused);
    ::close(s);
}

TEST(TcpTableOfThisMachine, ThisTestHoldsItsOwnListenerAndNoOtherProgramDoes)
{
    LoopbackPeer peer([](int) {});
    ASSERT_TRUE(peer.Listening());
    std::string why;
    const plat::InetAddress address{plat::kLoopback, peer.Port()};
    const std::uint32_t self = ::getuid();
    EXPECT_EQ(plat::CheckListener(address, {SelfProgram(), {self}}, why), plat::ListenerCheck::Allowed) << why;
    EXPECT_EQ(plat::CheckListener(address, {"/bin/sh", {self}}, why), plat::ListenerCheck::Refused);
    EXPECT_NE(why.find("is held by process " + std::to_string(::getpid()) + " " + SelfProgram()), std::string::npos)
        << why;
    EXPECT_EQ(plat::CheckListener(address, {SelfProgram(), {self + 1}}, why), plat::ListenerCheck::Refused);
    EXPECT_NE(why.find("belongs to account " + std::to_string(self)), std::string::npos) << why;
    // Its socket's owner in the table is this test's user.
    bool found = false;
    for (const plat::TcpTableEntry& e : plat::ReadTcpTable()) {
        if (e.state != plat::kTcpListen || e.local.port != peer.Port()) continue;
        found = true;
        EXPECT_EQ(e.uid, ::getuid());
        EXPECT_NE(e.inode, 0u);
    }
    EXPECT_TRUE(found);
}

}  // namespace
