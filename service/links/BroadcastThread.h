// The discovery thread "BCast", which exists only while the controller looks for the gateway. For each
// request (one per adapter address) it binds a UDP socket to the adapter's address on port 16448, sends one
// datagram (STX, the discovery control record, ETX, 0xAD) to the adapter's directed broadcast address on port
// 16388, and reads answers for up to 8 s. The first answer that names a usable gateway (a dotted IPv4
// address and a port 1 to 65535) is handed to the controller as a copy of the request whose section 017
// holds the answer's control record; datagrams that name no usable gateway are passed over and the reading
// goes on. A failure (socket, setting, bind, or no usable answer in time) is handed back as a copy of the
// request with error 1002 "BCAST FAIL" and the reason. A thread told to end while it discovers closes its
// socket and hands back nothing.
//
// The socket is never made reusable: an address whose port 16448 is taken fails its bind at once.
//
// An answer sent from one of this machine's own addresses is taken only when its sending socket belongs to
// an account the gateway peer allows (see GatewayPeer.h); otherwise it is passed over with a line in the
// log and the reading goes on.
#pragma once

#include <cstdint>
#include <string>

#include "core/_VuqWSockTomes.h"
#include "service/links/GatewayPeer.h"
#include "service/links/LinkThread.h"

class ZBroadcastThread : public ZLinkThread {
public:
    static constexpr std::uint16_t kRemotePort = 16388;
    static constexpr std::uint16_t kLocalPort = 16448;
    static constexpr std::uint16_t kAnswerSeconds = 8;
    static constexpr std::int32_t kMaxDatagram = 6144;

    ZBroadcastThread(const std::string& Name, ZApiCallback Callback, XGatewayPeer Peer = XGatewayPeer());
    ~ZBroadcastThread() override;

protected:
    void ProcessRequest() override;
    std::int32_t InitThread() override;
    void IdleTimeout() override;
    void DoneThread() override;

private:
    // Sends the probe and reads the answers on a bound socket; true with the answer, false with the reason
    // (or, when the thread is told to end, false with no reason).
    bool Discover(TSocket Socket, const std::string& BroadcastAddress, const std::string& Datagram,
                  ZVuqControlBuf& Answer, std::string& Reason);
    bool BindTo(TSocket Socket, const std::string& ListenAddress);

    const XGatewayPeer FPeer;
    const std::uint16_t FRemotePort = kRemotePort;
    const std::uint16_t FLocalPort = kLocalPort;
    ZVuqApiBuf FReply;
};
