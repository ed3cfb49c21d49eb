// The tray's server as the main form runs it, over real loopback sockets: what the connection thread
// receives reaches the form's thread in order, each record with its connection and the connection's end
// last; records beyond the queue's bound are dropped with a line while the end of the connection is kept;
// what is sent goes to the connection served and not to one the next has replaced; stopping frees the port.
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"
#include "support/RecordedNotices.h"
#include "support/TrayLinkPeer.h"
#include "tray/TrayServer.h"
#include "support/tray/QtPump.h"

namespace {

class ZTrayServerTest : public ::testing::Test {
protected:
    // Starts the server for this account on a free port.
    void Start()
    {
        server.Start(::getuid(), {FreeLoopbackPort()}, {});
        ASSERT_TRUE(WaitUntil([this] { return server.ListeningPort() != 0; }));
    }
    // The end of a connection has been taken, last.
    bool Ended() const { return !taken.empty() && taken.back().Ended; }

    LogCapture log{3, "", "VuqTray", "TR"};
    RecordedNotices notices;
    std::vector<XTrayArrival> taken;
    ZTrayServer server{[this](std::deque<XTrayArrival>& arrived) {
                           for (const XTrayArrival& a : arrived) taken.push_back(a);
                       },
                       notices};
};

TEST_F(ZTrayServerTest, WhatArrivesReachesTheFormsThreadInOrderWithItsConnection)
{
    Start();
    TrayLinkPeer peer;
    ASSERT_TRUE(peer.Connect(server.ListeningPort()));
    ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
    ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtSetHotkeys)));
    ASSERT_TRUE(PumpQtUntil([this] { return taken.size() == 2; }));
    std::vector<std::string> codes;
    for (const XTrayArrival& a : taken) {
        EXPECT_FALSE(a.Ended);
        EXPECT_EQ(a.Connection, taken[0].Connection);
        ZVuqApiBuf api;
        api.LoadFromText(a.Text);
        codes.push_back(api.FunctionCode);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"00", "00"}));
    const std::uint64_t connection = taken[0].Connection;
    EXPECT_TRUE(server.Serving(connection));

    // An answer goes to the connection served.
    ASSERT_TRUE(server.SendRecord(ZVuqApiBuf::New("00", "", "text"), connection));
    server.WaitForSent(2000);
    std::string frame;
    EXPECT_TRUE(peer.ReceiveFrame(frame));

    // Its end comes last; once the next connection is served, nothing is sent for it.
    peer.Close();
    ASSERT_TRUE(PumpQtUntil([this] { return Ended(); }));
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.back().Connection, connection);
    EXPECT_FALSE(server.Serving(connection));
    TrayLinkPeer next;
    ASSERT_TRUE(next.Connect(server.ListeningPort()));
    ASSERT_TRUE(next.SendPlain(TrayLinkPeer::Request(cmtSetHotkeys)));
    ASSERT_TRUE(PumpQtUntil([this] { return taken.size() == 4; }));
    EXPECT_NE(taken.back().Connection, connection);
    EXPECT_FALSE(server.SendRecord(ZVuqApiBuf::New("00", "", "text"), connection));
    EXPECT_TRUE(server.SendRecord(ZVuqApiBuf::New("00", "", "text"), taken.back().Connection));
}

TEST_F(ZTrayServerTest, RecordsBeyondTheBoundAreDroppedAndTheEndIsKept)
{
    Start();
    const std::size_t sent = ZTrayServer::kArrivalLimit + 5;
    {
        TrayLinkPeer peer;
        ASSERT_TRUE(peer.Connect(server.ListeningPort()));
        std::string frames;
        for (std::size_t i = 0; i < sent; ++i) frames += TrayLinkPeer::PlainFrame(TrayLinkPeer::Request(cmtSetHotkeys));
        ASSERT_TRUE(peer.SendBytes(frames));
        // Nothing is taken while this thread dispatches no events: the queue fills.
        ASSERT_TRUE(WaitUntil([&] {
            int dropped = 0;
            for (const std::string& text : log.Texts()) dropped += text.rfind("Too many records waiting", 0) == 0;
            return dropped == 5;
        }));
    }
    ASSERT_TRUE(PumpQtUntil([this] { return Ended(); }));
    EXPECT_EQ(taken.size(), ZTrayServer::kArrivalLimit + 1);
}

TEST_F(ZTrayServerTest, StoppingFreesThePort)
{
    EXPECT_EQ(server.ListeningPort(), 0);
    server.Stop();  // not started: nothing
    Start();
    const std::uint16_t port = server.ListeningPort();
    server.Stop();
    EXPECT_EQ(server.ListeningPort(), 0);
    LoopbackPeer again([](int) {}, port);
    EXPECT_TRUE(again.Listening());
}

}  // namespace
