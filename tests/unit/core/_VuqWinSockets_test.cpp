#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/Sockets.h"

namespace {

struct Line {
    std::string text;
    int level;
    bool operator==(const Line&) const = default;
};

struct Lines {
    std::vector<Line> lines;
    ZLogProc Proc()
    {
        return [this](const std::string& text, int level) { lines.push_back(Line{text, level}); };
    }
};

std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.level << " \"" << l.text << "\""; }

// Every name resolves to two addresses, so no test reaches DNS.
plat::ScopedHostResolver TwoAddresses()
{
    return plat::ScopedHostResolver([](const std::string&, std::vector<std::uint32_t>& out) {
        out = {0x0A000105, 0xC0A80002};
        return 0;
    });
}

}  // namespace

TEST(WinSockets, AttachStartsOnceAndTheLastDetachStops)
{
    auto resolver = TwoAddresses();
    InitWinSocketsLock();
    Lines client, tray;
    const std::string host = plat::HostName();

    EXPECT_EQ(AttachWinSockets("Client", 0, client.Proc()), lsSuccess);
    const std::vector<Line> started = {
        {"Windows Sockets Started. Attached(0) Client", 1},
        {"POSIX sockets Running == HighVersion(0202) HostName(" + host + ")", 2},
        {"[0] Available IP Address \"10.0.1.5\"", 2},
        {"[1] Available IP Address \"192.168.0.2\"", 2},
        {"Default Address assigned to \"10.0.1.5\"", 2},
    };
    EXPECT_EQ(client.lines, started);
    ZWinSockets* first = WinSockets();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetWSAData().version, 0x0101);  // the first attach chose the version
    EXPECT_EQ(first->GetHostName(), host);
    EXPECT_EQ(first->GetDescription(), "POSIX sockets Running");

    EXPECT_EQ(AttachWinSockets("Listen", 1, tray.Proc()), lsSuccess);
    EXPECT_EQ(tray.lines, (std::vector<Line>{{"Windows Sockets Started. Attached(1) Listen", 1}}));
    EXPECT_EQ(WinSockets(), first);
    EXPECT_EQ(WinSockets()->GetWSAData().version, 0x0101);

    client.lines.clear();
    tray.lines.clear();
    DetachWinSockets("Client", client.Proc());
    EXPECT_EQ(client.lines, (std::vector<Line>{{"Windows Sockets Detached. Attached(1) Client", 1}}));
    DetachWinSockets("Listen", tray.Proc());
    EXPECT_EQ(tray.lines, (std::vector<Line>{{"Windows Sockets Shutdown. Attached(0) Listen", 1}}));
    EXPECT_EQ(WinSockets(), nullptr);

    // A detach with nothing attached changes nothing; a new attach starts again, here on 2.2.
    DetachWinSockets("Stray", client.Proc());
    tray.lines.clear();
    EXPECT_EQ(AttachWinSockets("Listen", 1, tray.Proc()), lsSuccess);
    EXPECT_EQ(tray.lines.front(), (Line{"Windows Sockets Started. Attached(0) Listen", 1}));
    EXPECT_EQ(WinSockets()->GetWSAData().version, 0x0202);
    DetachWinSockets("Listen", nullptr);
    EXPECT_EQ(WinSockets(), nullptr);
    DoneWinSocketsLock();
}

TEST(WinSockets, WithoutLogProcNothingIsWritten)
{
    auto resolver = TwoAddresses();
    ZWinSockets sockets;
    EXPECT_EQ(sockets.GetLanStatus(), lsStartup);
    EXPECT_EQ(sockets.Startup(0, nullptr), lsSuccess);
    EXPECT_EQ(sockets.GetLanStatus(), lsSuccess);
}

TEST(WinSockets, UnresolvedHostKeepsTheStartUp)
{
    plat::ScopedHostResolver none(
        [](const std::string&, std::vector<std::uint32_t>&) { return plat::kWsaHostNotFound; });
    Lines log;
    ZWinSockets sockets;
    EXPECT_EQ(sockets.Startup(0, log.Proc()), lsSuccess);
    ASSERT_EQ(log.lines.size(), 1u);  // the description line only
}

TEST(WinSockets, ErrorTexts)
{
    struct Case {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {10060, "WSAETIMEDOUT: a connection attempt timed out; no connection was established"},
        {10061, "WSAECONNREFUSED: the connection was refused"},
        {10004, "WSAEINTR: the call was cancelled via WSACancelBlockingCall()"},
        {10035, "WSAEWOULDBLOCK: this is a non-blocking socket and no connections are present"},
        {10059, "WSAETOOMANYREFS:"},
        {11004, "WSANO_DATA: no data record of the type has been requested"},
        {10100, "unknown error occurred (10100)"},
        {0, "unknown error occurred (0)"},
        {-5, "unknown error occurred (-5)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZWinSockets::GetSocketErrorTextNo(c.code), c.text) << c.code;
}

TEST(WinSockets, AddressTextAndForwardingCalls)
{
    EXPECT_EQ(ZWinSockets::GetAddressText(TSockAddrIn{0x7F000001, 9187}), "127.0.0.1");
    TSocket s = WSockSocket(plat::SocketKind::Tcp);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(WSockAccept(s, nullptr), INVALID_SOCKET);  // not listening
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSockCloseSocket(s), 0);
    EXPECT_EQ(WSockCloseSocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetSelectEvent((10054 << 16) | FD_CLOSE), FD_CLOSE);
    EXPECT_EQ(WSAGetSelectError((10054 << 16) | FD_CLOSE), 10054);
    EXPECT_EQ(WM_SOCKET_EVENT, 1468u);
}
