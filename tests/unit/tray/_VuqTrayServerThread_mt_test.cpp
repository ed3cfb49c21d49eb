// The tray's server over real loopback sockets: the port it falls back to, the tray's trailer and no echo,
// the check of the connecting account on rows of the kernel's table given to it, a peer that closes before
// it is checked and a refused peer (neither disturbs the connection being served), the end of a connection
// told and records tied to a connection that has ended, and long records in 512-byte sends.
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/_VuqStream.h"
#include "platform/Clock.h"
#include "platform/TcpTable.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/TrayLinkPeer.h"
#include "tray/_VuqTrayServerThread.h"

namespace {

struct XDelivered {
    ZVuqControlBuf Record;
    std::uint64_t Connection;
};

// ----- the check on the kernel's answers -----

plat::DiagSocket Socket(std::uint32_t uid, int state = plat::kTcpEstablished, std::uint64_t inode = 4711)
{
    return {state, uid, inode};
}

TEST(TrayPeerCheck, OnlyTheEstablishedOpenSocketOfTheAccountAtThePeersEndPasses)
{
    constexpr std::uint32_t kService = 1000, kOther = 65534;
    constexpr std::uint16_t kPeerPort = 50000, kTrayPort = 8089;
    constexpr int kFinWait2 = 0x05, kTimeWait = 0x06;
    const TSockAddrIn peer{INADDR_LOOPBACK, kPeerPort}, local{INADDR_LOOPBACK, kTrayPort};
    struct Case {
        const char* what;
        std::uint32_t account;
        std::optional<plat::DiagSocket> socket;
        bool passes;
        const char* why;  // a part of the reason given
    };
    const Case cases[] = {
        {"the service's connection", kService, Socket(kService), true, ""},
        {"another account's", kService, Socket(kOther), false, "belongs to account 65534"},
        {"closed before the check (an orphan shows account 0 and inode 0)", 0, Socket(0, kFinWait2, 0), false,
         "has ended"},
        {"half closed by the account itself", kService, Socket(kService, kFinWait2), false, "has ended"},
        {"time-wait (account 0, no file)", 0, Socket(0, kTimeWait, 0), false, "has ended"},
        {"established but its file closed", 0, Socket(0, plat::kTcpEstablished, 0), false, "no open socket"},
        {"no socket", kService, std::nullopt, false, "unknown"},
    };
    for (const Case& c : cases) {
        TSockAddrIn askedFrom{}, askedTo{};
        const XPeerCheck check = ServiceAccountCheck(c.account, [&](const TSockAddrIn& from, const TSockAddrIn& to) {
            askedFrom = from;
            askedTo = to;
            return c.socket;
        });
        std::string why;
        EXPECT_EQ(check(peer, local, why), c.passes) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        // The socket asked for is the peer's own: the one a packet from the tray's end to the peer reaches.
        EXPECT_EQ(askedFrom.port, kTrayPort);
        EXPECT_EQ(askedTo.port, kPeerPort);
    }
}

// ----- the server -----

class TrayServerTest : public ::testing::Test {
protected:
    void Start(uid_t account, std::vector<std::uint16_t> ports = {})
    {
        if (ports.empty()) ports = {FreeLoopbackPort()};
        // The check asks the kernel, but waits while the test holds it.
        XPipeServerProfile profile = TrayServerProfile(account, ports,
                                                       [this](const TSockAddrIn& from, const TSockAddrIn& to) {
                                                           std::unique_lock<std::mutex> g(lock);
                                                           checking = true;
                                                           released.wait(g, [this] { return !holdCheck; });
                                                           return plat::SocketReceiving(plat::DiagProtocol::Tcp, from,
                                                                                        to);
                                                       });
        profile.ConnectionEnded = [this](std::uint64_t connection) {
            std::lock_guard<std::mutex> g(lock);
            ended.push_back(connection);
        };
        server = std::make_unique<ZTrayServerThread>(
            "TServer",
            [this](const ZVuqApiBuf& r, std::uint64_t connection) {
                ZVuqControlBuf c;
                c.LoadFromText(URLDecode(r.ControlText()));
                std::lock_guard<std::mutex> g(lock);
                delivered.push_back({c, connection});
            },
            std::move(profile));
        server->Resume();
        ASSERT_TRUE(server->WaitForStartup());
        ASSERT_TRUE(WaitUntil([this] { return server->ListeningPort() != 0; }));
        port = server->ListeningPort();
    }
    void TearDown() override
    {
        HoldCheck(false);
        if (!server) return;
        server->Terminate();
        server->WaitFor();
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return delivered.size();
    }
    XDelivered At(std::size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        return delivered.at(i);
    }
    std::vector<std::uint64_t> Ended()
    {
        std::lock_guard<std::mutex> g(lock);
        return ended;
    }
    void HoldCheck(bool hold)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            holdCheck = hold;
            checking = false;
        }
        released.notify_all();
    }
    bool Checking()
    {
        std::lock_guard<std::mutex> g(lock);
        return checking;
    }
    // A server of the root account with a live connection that has sent one record.
    void StartServingRoot(TrayLinkPeer& live)
    {
        Start(0);
        ASSERT_TRUE(live.Connect(port));
        ASSERT_TRUE(live.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
        ASSERT_TRUE(WaitUntil([this] { return Count() == 1; }));
    }
    // The live connection is still the first, and served: its next record arrives on it.
    void ExpectStillServed(TrayLinkPeer& live)
    {
        ASSERT_TRUE(live.SendPlain(TrayLinkPeer::Request(cmtSetHotkeys)));
        ASSERT_TRUE(WaitUntil([this] { return Count() == 2; }));
        EXPECT_EQ(At(1).Connection, 1u);
        EXPECT_EQ(At(1).Record.FunctionCode, cmtSetHotkeys);
        EXPECT_TRUE(server->Serving(1));
        EXPECT_TRUE(Ended().empty());
        EXPECT_FALSE(log.Contains("Recycling"));
    }
    // Whether the kernel's table shows the connecting end of the peer as no longer established.
    static bool EndClosed(std::uint16_t peerPort)
    {
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
            if (e.local.port == peerPort && e.state == plat::kTcpEstablished) return false;
        return true;
    }
    // Connections to the server that the kernel holds for it and it has not accepted yet (no file).
    int WaitingToBeAccepted() const
    {
        constexpr int kCloseWait = 0x08;
        int n = 0;
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
            n += e.local.port == port && e.inode == 0 && (e.state == plat::kTcpEstablished || e.state == kCloseWait);
        return n;
    }
    // The connections the bursts' lines counted rather than logged one by one.
    int CountedConnections()
    {
        int n = 0;
        for (const std::string& text : log.Texts())
            if (text.find(" more connections in ") != std::string::npos) n += std::stoi(text);
        return n;
    }
    static ZVuqApiBuf Answer(std::int32_t type, const std::string& responses = "")
    {
        ZVuqControlBuf c = TrayLinkPeer::Request(type, "REF");
        if (!responses.empty()) c.SetResponses(responses);
        return ZVuqApiBuf::New("00", "", URLEncode(c.SaveToText()));
    }

    LogCapture log{3, "", "VuqTray", "TR"};
    std::mutex lock;
    std::condition_variable released;
    bool holdCheck = false, checking = false;
    std::vector<XDelivered> delivered;
    std::vector<std::uint64_t> ended;
    std::unique_ptr<ZTrayServerThread> server;
    std::uint16_t port = 0;
};

TEST_F(TrayServerTest, ListensOnTheNextPortWhenOneIsTaken)
{
    LoopbackPeer other([](int fd) { LoopbackPeer::ReadToEnd(fd); });
    ASSERT_TRUE(other.Listening());
    const std::uint16_t next = FreeLoopbackPort();
    Start(::getuid(), {other.Port(), next});
    EXPECT_EQ(port, next);
}

TEST_F(TrayServerTest, AnswersCarryTheTraysTrailerAndNothingIsEchoed)
{
    Start(::getuid());
    TrayLinkPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 1; }));
    EXPECT_EQ(At(0).Record.FunctionCode, cmtHeartbeatFromService);
    EXPECT_EQ(At(0).Connection, 1u);

    ASSERT_TRUE(server->SendRecord(Answer(cmtSetHotkeys), 1));
    std::string frame;
    ASSERT_TRUE(peer.ReceiveFrame(frame));
    // Read by position: STX, "$0" and the plain function code, ..., ETX, the tray's trailer.
    ASSERT_GE(frame.size(), 6u);
    EXPECT_EQ(frame[0], '\x02');
    EXPECT_EQ(frame.substr(1, 4), "$000");
    EXPECT_EQ(frame[frame.size() - 2], '\x03');
    EXPECT_EQ(static_cast<unsigned char>(frame.back()), kTrailerTray);
    ZVuqApiBuf api;
    api.LoadFromText(frame.substr(1, frame.size() - 3));
    ZVuqControlBuf c;
    c.LoadFromText(URLDecode(api.ControlText()));
    EXPECT_EQ(c.FunctionCode, cmtSetHotkeys);
    // Only the answer came: the request was not returned.
    EXPECT_FALSE(peer.ReceiveFrame(frame, 300));
}

TEST_F(TrayServerTest, AnotherAccountIsRefusedAtOnce)
{
    Start(::getuid() + 1);
    TrayLinkPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    peer.SendPlain(TrayLinkPeer::Request(cmtHashRequest));
    EXPECT_TRUE(peer.ClosedByTray());
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(WaitUntil([this] { return log.Contains("not to the service's account"); }));
}

TEST_F(TrayServerTest, ARefusedPeerLeavesTheLiveConnectionServing)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    Start(::getuid());
    TrayLinkPeer live;
    ASSERT_TRUE(live.Connect(port));
    ASSERT_TRUE(live.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 1; }));

    EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(port));
    EXPECT_TRUE(WaitUntil([this] { return log.Contains("belongs to account 65534"); }));

    ASSERT_TRUE(live.SendPlain(TrayLinkPeer::Request(cmtSetHotkeys)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 2; }));
    EXPECT_EQ(At(1).Connection, 1u);
    ASSERT_TRUE(server->SendRecord(Answer(cmtSetHotkeys), 1));
    std::string frame;
    EXPECT_TRUE(live.ReceiveFrame(frame));
}

// A peer that connects, sends and closes before the check reads its row leaves an orphaned end: account 0,
// inode 0, no longer established. It must not pass for a service that runs as root, and the connection
// being served stays the one served.
TEST_F(TrayServerTest, APeerThatClosesBeforeItIsCheckedIsDroppedUnread)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root: the service's account is the one of closed sockets");
    TrayLinkPeer live;
    ASSERT_NO_FATAL_FAILURE(StartServingRoot(live));

    HoldCheck(true);
    TrayLinkPeer early;
    ASSERT_TRUE(early.Connect(port));
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ASSERT_EQ(::getsockname(early.Fd(), reinterpret_cast<sockaddr*>(&own), &size), 0);
    ASSERT_TRUE(early.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs())));
    ASSERT_TRUE(WaitUntil([this] { return Checking(); }));
    early.Close();
    ASSERT_TRUE(WaitUntil([&] { return EndClosed(ntohs(own.sin_port)); }));
    HoldCheck(false);
    EXPECT_TRUE(WaitUntil([this] { return log.Contains("has ended before it was taken"); }));
    ExpectStillServed(live);
}

// Many connections of another account that send and close at once, some closed before they are checked:
// not one replaces the live connection.
TEST_F(TrayServerTest, ConnectionsClosingAtOnceNeverDropTheLiveOne)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    TrayLinkPeer live;
    ASSERT_NO_FATAL_FAILURE(StartServingRoot(live));
    const std::string hash = TrayLinkPeer::PlainFrame(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs()));
    constexpr int kPeers = 100;
    for (int i = 0; i < kPeers; ++i) ASSERT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(port, 65534, hash, true));
    ExpectStillServed(live);
    // Once none waits to be accepted, the log tells of each of them as refused: the first of the burst line
    // by line, the others in the burst's count (the live connection was its first).
    ASSERT_TRUE(WaitUntil([this] { return WaitingToBeAccepted() == 0; }, 60000));
    server->Terminate();
    server->WaitFor();
    int refused = 0;
    for (const std::string& text : log.Texts()) refused += text.rfind("Refused 127.0.0.1:", 0) == 0;
    EXPECT_EQ(refused + CountedConnections(), kPeers);
    EXPECT_LE(refused, ZConnectionBurst::kLoggedConnections);
}

TEST_F(TrayServerTest, TheEndOfAConnectionIsToldAndItServesNoLonger)
{
    Start(::getuid());
    TrayLinkPeer first, second, third;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(first.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 1; }));
    EXPECT_TRUE(server->Serving(1));
    EXPECT_FALSE(server->Serving(0));
    // Closed by its peer.
    first.Close();
    ASSERT_TRUE(WaitUntil([this] { return Ended().size() == 1; }));
    EXPECT_EQ(Ended(), std::vector<std::uint64_t>{1});
    EXPECT_FALSE(server->Serving(1));
    // Dropped for a newer one.
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 2; }));
    EXPECT_TRUE(server->Serving(2));
    ASSERT_TRUE(third.Connect(port));
    ASSERT_TRUE(third.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 3; }));
    EXPECT_EQ(Ended(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(server->Serving(2));
    EXPECT_TRUE(server->Serving(3));
}

TEST_F(TrayServerTest, ARecordForAnEndedConnectionIsNotSentOnTheNext)
{
    Start(::getuid());
    TrayLinkPeer first, second;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(first.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 1; }));
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 2; }));
    EXPECT_EQ(At(1).Connection, 2u);
    EXPECT_TRUE(first.ClosedByTray());

    EXPECT_FALSE(server->SendRecord(Answer(cmtInvoke, "Result=OLD"), 1));
    ASSERT_TRUE(server->SendRecord(Answer(cmtInvoke, "Result=NEW"), 2));
    ZVuqApiBuf api;
    ZVuqControlBuf c;
    ASSERT_TRUE(second.Receive(api, c));
    EXPECT_EQ(c.Responses(), "Result=NEW");
}

TEST_F(TrayServerTest, ALongRecordGoesOutIn512ByteSends)
{
    Start(::getuid());
    TrayLinkPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(WaitUntil([this] { return Count() == 1; }));
    const std::string responses(1500, 'r');
    ASSERT_TRUE(server->SendRecord(Answer(cmtInvokeMessage, "Result=" + responses), 1));
    ZVuqApiBuf api;
    ZVuqControlBuf c;
    ASSERT_TRUE(peer.Receive(api, c));
    EXPECT_EQ(c.Responses(), "Result=" + responses);
    EXPECT_TRUE(WaitUntil([this] { return log.Contains("TransmitToVuqService:  512 bytes sent"); }));
    EXPECT_TRUE(log.Contains("new bytes queued for transmit to Vuq Service App"));
}

}  // namespace
