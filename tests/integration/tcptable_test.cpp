// The kernel's TCP table: its text read field by field, and the owner of a real loopback connection's far
// end found through it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/TcpTable.h"
#include "support/LoopbackPeer.h"

namespace {

// Two lines as the kernel writes them (a listener on 127.0.0.1:8089 owned by root, and an established
// connection from 127.0.0.1:51234 owned by account 1000), and one damaged line.
const char* const kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F99 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 40123 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:C822 0100007F:1F99 01 00000000:00000000 00:00000000 00000000  1000        0 40777 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:C8 garbage\n";

TEST(TcpTable, ReadsTheKernelsLines)
{
    const auto entries = plat::ParseTcpTable(kTable);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].local.ip, plat::kLoopback);
    EXPECT_EQ(entries[0].local.port, 8089);
    EXPECT_EQ(entries[0].remote.ip, 0u);
    EXPECT_EQ(entries[0].state, 10);
    EXPECT_EQ(entries[0].uid, 0u);
    EXPECT_EQ(entries[0].inode, 40123u);
    EXPECT_EQ(entries[1].local.port, 51234);
    EXPECT_EQ(entries[1].remote.ip, plat::kLoopback);
    EXPECT_EQ(entries[1].remote.port, 8089);
    EXPECT_EQ(entries[1].state, 1);
    EXPECT_EQ(entries[1].uid, 1000u);
}

plat::InetAddress Local(int fd, bool peer)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    (peer ? getpeername : getsockname)(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return plat::InetAddress{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

TEST(TcpTable, FindsTheOwnerOfALoopbackConnectionsFarEnd)
{
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadToEnd(fd); });
    ASSERT_TRUE(peer.Listening());
    const int fd = ConnectLoopback(peer.Port());
    ASSERT_GE(fd, 0);
    const plat::InetAddress mine = Local(fd, false), theirs = Local(fd, true);

    const auto owner = plat::TcpSocketOwner(mine, theirs);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, ::getuid());
    // No socket has these two ends.
    EXPECT_FALSE(plat::TcpSocketOwner(plat::InetAddress{plat::kLoopback, 1}, theirs).has_value());
    ::close(fd);
}

TEST(TcpTable, UnreadableTableGivesNoOwner)
{
    std::vector<plat::TcpSocketEntry> entries;
    std::string error;
    EXPECT_FALSE(plat::ReadTcpTable(entries, error, "/nonexistent/tcp"));
    EXPECT_NE(error.find("/nonexistent/tcp"), std::string::npos);
    EXPECT_FALSE(plat::TcpSocketOwner({plat::kLoopback, 1}, {plat::kLoopback, 2}, "/nonexistent/tcp").has_value());
}

}  // namespace
