// Who may be the gateway from this machine, over real loopback sockets of the test's own account (the
// service's account here): the setting's accounts, a listener and an answering socket of its own, nothing
// listening, a socket that is gone, and a host elsewhere, which is never asked about. Sockets of another
// account are the thread tests' (BroadcastThread_mt_test, ClientThread_mt_test).
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "platform/UniqueFd.h"
#include "service/links/GatewayPeer.h"
#include "support/LoopbackPeer.h"

namespace {

// A UDP socket bound on loopback at a port the system chose, and its end.
plat::UniqueFd BoundUdp(plat::InetAddress& end)
{
    plat::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(plat::kLoopback);
    socklen_t size = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return plat::UniqueFd();
    end = {plat::kLoopback, ntohs(a.sin_port)};
    return s;
}

TEST(GatewayPeer, TheSettingsPartsThatAreNoUserIdAreLeftOut)
{
    EXPECT_TRUE(XGatewayPeer().LeftOut().empty());
    const XGatewayPeer peer(" 1000;;0 ; gateway;4294967295;12345678901;-1");
    EXPECT_EQ(peer.LeftOut(), (std::vector<std::string>{"gateway", "4294967295", "12345678901", "-1"}));
}

TEST(GatewayPeer, SocketsOfTheServicesAccountOnThisMachineCount)
{
    const XGatewayPeer peer;
    std::string why;
    LoopbackPeer listener([](int) {});
    ASSERT_TRUE(listener.Listening());
    EXPECT_TRUE(peer.ListenerAllowed({plat::kLoopback, listener.Port()}, why)) << why;
    plat::InetAddress sender;
    plat::UniqueFd answering = BoundUdp(sender);
    ASSERT_TRUE(answering);
    EXPECT_TRUE(peer.AnswerAllowed(sender, {plat::kLoopback, 16448}, why)) << why;
    // At another address of the loopback range nothing is bound at that port.
    EXPECT_FALSE(peer.AnswerAllowed({0x7F000002, sender.port}, {plat::kLoopback, 16448}, why));
}

TEST(GatewayPeer, NothingAtALocalAddressIsRefusedWithTheReason)
{
    const XGatewayPeer peer;
    std::string why;
    const std::uint16_t port = FreeLoopbackPort();
    EXPECT_FALSE(peer.ListenerAllowed({plat::kLoopback, port}, why));
    EXPECT_EQ(why, Format("no listener of this machine's is found at 127.0.0.1:%d", port));
    plat::InetAddress sender;
    {
        plat::UniqueFd gone = BoundUdp(sender);
        ASSERT_TRUE(gone);
    }
    EXPECT_FALSE(peer.AnswerAllowed(sender, {plat::kLoopback, 16448}, why));
    EXPECT_EQ(why, Format("no socket of this machine's is bound at 127.0.0.1:%d", sender.port));
}

// A host elsewhere is unauthenticated, as the gateway protocol is: taken as it comes.
TEST(GatewayPeer, AddressesOfOtherHostsAreTakenAsTheyCome)
{
    const XGatewayPeer peer;
    std::string why;
    const plat::InetAddress elsewhere{0xC0000201, 17476};  // 192.0.2.1, a documentation address
    EXPECT_TRUE(peer.ListenerAllowed(elsewhere, why));
    EXPECT_TRUE(peer.AnswerAllowed(elsewhere, {plat::kLoopback, 16448}, why));
    EXPECT_EQ(why, "");
}

}  // namespace
