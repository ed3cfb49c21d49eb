// The gateway client "Client": carries every request of the service to the transaction gateway. The
// controller hands it one transport record at a time; the thread connects to the address and port named in
// the record's control record (section 017), sends the record as a frame with the trailer 0xBE, waits for one
// frame in reply and hands that to the controller's callback. When the connection, the send or the wait fails
// it hands back a copy of the request, section 017 emptied, with error 12001 "CAN'T CONNECT" and the reason.
// A connection that has carried a request stays open for 10 s for the next one, then is closed.
//
// One connection cycle: connect (30 s) -> wait until the connection is seen -> send -> wait for the reply
// (30 s, or until the gateway closes the connection) -> idle with the connection (10 s, the next request is
// sent over it) -> closed. Every request gets exactly one callback, except one that a newer request replaces
// before it is answered: its answer (or its failure) is dropped with a log line and the newer request is sent.
// A request for another address or port than the open connection's closes that connection and makes a new
// one.
//
// The reply is never interpreted: whatever complete frame arrives after the send is the reply.
//
// A connection to a gateway at one of this machine's own addresses is used only when the listener there
// belongs to an account the gateway peer allows (see GatewayPeer.h), judged before anything is sent;
// otherwise it is closed and the request fails as a connection that could not be made, with the reason.
#pragma once

#include <cstdint>
#include <string>

#include "core/_VuqControlBuf.h"
#include "service/links/GatewayPeer.h"
#include "service/links/LinkThread.h"

class ZClientThread : public ZLinkThread {
public:
    static constexpr std::uint16_t kConnectSeconds = 30;
    static constexpr std::uint16_t kAnswerSeconds = 30;
    static constexpr std::uint16_t kIdleSeconds = 10;
    static constexpr std::uint16_t kIdleLogSeconds = 60;
    static constexpr std::int32_t kReadBlock = 16384;
    // How long a wait in the middle of an exchange looks before it sleeps.
    static constexpr std::int32_t kWaitSpinUs = 100;

    ZClientThread(const std::string& Name, ZApiCallback Callback, XGatewayPeer Peer = XGatewayPeer());
    ~ZClientThread() override;

protected:
    std::int32_t InitThread() override;
    void DoneThread() override;
    void ProcessRequest() override;
    void IdleTimeout() override;
    void SocketsStarted() override;

private:
    struct XTarget {
        std::string Address;
        std::int32_t Port = 0;
        bool operator==(const XTarget&) const = default;
    };
    enum XStep { kConnect, kWaitConnection, kSend, kWaitReply, kIdle, kFail, kEnd };

    // The gateway's address and port named in the request's control record (read into FControl).
    XTarget TargetOf(const ZVuqApiBuf& Request);
    XStep Connect(const XTarget& Target, std::string& Reason, TDeadline& Deadline);
    XStep WaitConnection(const XTarget& Target, std::string& Reason, TDeadline Deadline);
    XStep Send(const ZVuqApiBuf& Request, std::string& Reason, TDeadline& Deadline);
    XStep WaitReply(const XTarget& Target, std::uint64_t Serial, std::string& Reason, TDeadline Deadline,
                    TDeadline& Idle);
    XStep Idle(ZVuqApiBuf& Request, std::uint64_t& Serial, XTarget& Target, TDeadline Idle);
    XStep Fail(ZVuqApiBuf& Request, std::uint64_t& Serial, XTarget& Target, const std::string& Reason);

    void SocketFreed() override;
    void FrameReceived(const std::string& Text) override;

    const XGatewayPeer FPeer;
    ZVuqApiBuf FReply;
    ZVuqControlBuf FControl;
    TDeadline FIdleLog = 0;
};
