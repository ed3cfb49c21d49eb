// The TCP table of /proc/net/tcp and the holders of a listener: the kernel's text read line by line, a
// laid-out /proc tree, and the machine's own /proc with a listener of this test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/TcpTable.h"
#include "support/LoopbackPeer.h"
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

TEST(TcpTable, ReadsEachLineOfTheKernelsTable)
{
    const std::vector<plat::TcpTableEntry> entries = plat::ParseTcpTable(kTable);
    ASSERT_EQ(entries.size(), 4u);  // the heading and the two broken lines are skipped
    const struct {
        const char* local;
        std::uint16_t localPort;
        const char* remote;
        std::uint16_t remotePort;
        int state;
        std::uint32_t uid;
        std::uint64_t inode;
    } expected[] = {
        {"127.0.0.1", 8089, "0.0.0.0", 0, plat::kTcpListen, 1000, 45678},
        {"0.0.0.0", 12109, "0.0.0.0", 0, plat::kTcpListen, 0, 777},
        {"127.0.0.1", 50000, "127.0.0.1", 8089, plat::kTcpEstablished, 1000, 0},
        {"192.168.1.10", 22, "192.168.1.5", 54321, plat::kTcpEstablished, 0, 91011},
    };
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

// A /proc tree of two processes: 100 runs the tray program and holds the socket 45678, 200 runs another
// program and holds 777.
class LaidOutProc : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        TempDir::WriteFile(dir / "tray", "tray program");
        TempDir::WriteFile(dir / "other", "other program");
        fs::create_directories(proc + "/net");
        TempDir::WriteFile(proc + "/net/tcp", kTable);
        Process(100, dir / "tray", {"socket:[45678]", "/dev/null", "pipe:[5]"});
        Process(200, dir / "other", {"socket:[777]"});
        fs::create_directories(proc + "/self");  // not a process id
    }
    void Process(int pid, const std::string& exe, const std::vector<std::string>& fds)
    {
        namespace fs = std::filesystem;
        const std::string base = proc + "/" + std::to_string(pid);
        fs::create_directories(base + "/fd");
        fs::create_symlink(exe, base + "/exe");
        int n = 3;
        for (const std::string& target : fds) fs::create_symlink(target, base + "/fd/" + std::to_string(n++));
    }
    static plat::InetAddress Loopback(std::uint16_t port) { return {plat::kLoopback, port}; }

    TempDir dir;
    const std::string proc = dir / "proc";
};

TEST_F(LaidOutProc, FindsTheSocketsAndTheProgramsOfEachProcess)
{
    EXPECT_EQ(plat::SocketInodesOf(100, proc), (std::vector<std::uint64_t>{45678}));
    EXPECT_EQ(plat::SocketInodesOf(200, proc), (std::vector<std::uint64_t>{777}));
    EXPECT_TRUE(plat::SocketInodesOf(300, proc).empty());
    EXPECT_EQ(plat::ProcessesRunning(dir / "tray", proc), (std::vector<std::int32_t>{100}));
    // Another path to the same file is the same program; a copy is not.
    std::filesystem::create_symlink(dir / "tray", dir / "link");
    EXPECT_EQ(plat::ProcessesRunning(dir / "link", proc), (std::vector<std::int32_t>{100}));
    std::filesystem::copy_file(dir / "tray", dir / "copy");
    EXPECT_TRUE(plat::ProcessesRunning(dir / "copy", proc).empty());
    EXPECT_TRUE(plat::ProcessesRunning(dir / "missing", proc).empty());
}

TEST_F(LaidOutProc, AListenerCountsOnlyWhenTheProgramHoldsIt)
{
    const struct {
        std::uint16_t port;
        const char* program;
        bool held;
        const char* why;
    } cases[] = {
        {8089, "tray", true, ""},
        // A listener on every address is reached through the loopback address too.
        {12109, "tray", false, "is held by process 200 "},
        {12109, "other", true, ""},
        {42312, "tray", false, "nothing listens on 127.0.0.1:42312"},
        // The established connection on 50000 is no listener.
        {50000, "tray", false, "nothing listens on 127.0.0.1:50000"},
        {8089, "missing", false, "cannot be found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + c.program);
        std::string why;
        EXPECT_EQ(plat::ListenerHeldByProgram(Loopback(c.port), dir / c.program, why, proc), c.held);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.held) {
            EXPECT_TRUE(why.empty()) << why;
        }
    }
}

std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

TEST(TcpTableOfThisMachine, ThisTestHoldsItsOwnListenerAndNoOtherProgramDoes)
{
    LoopbackPeer peer([](int) {});
    ASSERT_TRUE(peer.Listening());
    std::string why;
    EXPECT_TRUE(plat::ListenerHeldByProgram({plat::kLoopback, peer.Port()}, SelfProgram(), why)) << why;
    EXPECT_FALSE(plat::ListenerHeldByProgram({plat::kLoopback, peer.Port()}, "/bin/sh", why));
    EXPECT_NE(why.find("is held by process " + std::to_string(::getpid()) + " " + SelfProgram()), std::string::npos)
        << why;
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
