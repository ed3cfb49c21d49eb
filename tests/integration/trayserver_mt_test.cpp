// The tray's server over real loopback sockets: the port it falls back to, the tray's trailer and no echo,
// the check of the connecting account (a refused peer never disturbs the connection being served), records
// tied to a connection that has ended, and long records in 512-byte sends.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/_VuqStream.h"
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

class TrayServerTest : public ::testing::Test {
protected:
    void Start(uid_t account, std::vector<std::uint16_t> ports = {})
    {
        if (ports.empty()) ports = {FreeLoopbackPort()};
        server = std::make_unique<ZTrayServerThread>(
            "TServer",
            [this](const ZVuqApiBuf& r, std::uint64_t connection) {
                ZVuqControlBuf c;
                c.LoadFromText(URLDecode(r.ControlText()));
                std::lock_guard<std::mutex> g(lock);
                delivered.push_back({c, connection});
            },
            TrayServerProfile(account, ports));
        server->Resume();
        ASSERT_TRUE(server->WaitForStartup());
        ASSERT_TRUE(WaitUntil([this] { return server->ListeningPort() != 0; }));
        port = server->ListeningPort();
    }
    void TearDown() override
    {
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
    static ZVuqApiBuf Answer(std::int32_t type, const std::string& responses = "")
    {
        ZVuqControlBuf c = TrayLinkPeer::Request(type, "REF");
        if (!responses.empty()) c.SetResponses(responses);
        ZVuqApiBuf api;
        api.ApiSignature = "$";
        api.ApiFormat = "0";
        api.FunctionCode = "00";
        api.SetControlText(URLEncode(c.SaveToText()));
        return api;
    }

    LogCapture log{3, "", "VuqTray", "TR"};
    std::mutex lock;
    std::vector<XDelivered> delivered;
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
