// The service's end of the tray link: the thread "TClient", a TCP client of the tray program's local server.
//
// The controller talks to it only through its one-record outbox (QueueRequest), two callbacks, the
// connected flag and the time of the last send. The thread looks inside a record only to recognise a plain
// TRAY CONNECT request, which it answers itself: it connects to the address and port the request names
// (closing a connection it holds first) and answers with a copy of the request carrying a fresh TRAY
// CONNECT record, or the error 9077 and the reason when the connection could not be made or the peer is
// not the tray. The peer is the tray when the listener there is held only by processes of the installed
// tray program, run by the display's operator and traced by nobody (see XTrayPeer). That is checked before
// the connection is made, so another listener is never connected to, and once more when it stands.
// Every other record is sent as a frame with the trailer 0xBE; every frame the tray sends goes to the
// message callback. A link that is lost (the tray closed it, a read or a send failed) is reported once
// through the status callback as the "Disconnect" record.
//
// Threads: QueueRequest, IsConnected and LastSendTime from the controller's thread; everything else, the
// callbacks included, on this thread. States: 15, 16 (sockets start-up), 26 (the connection loop), 17, 18, 23.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/_VuqApiBuf.h"
#include "core/_VuqControlBuf.h"
#include "service/links/LinkThread.h"
#include "service/links/TrayPeer.h"

class ZTrayClientThread : public ZLinkThread {
public:
    ZTrayClientThread(const std::string& Name, ZApiCallback OnMessage, ZApiCallback OnStatus, XTrayPeer Tray);
    ~ZTrayClientThread() override;

    // The outbox: a copy of the record (by its text) replaces one still waiting, then the thread wakes.
    void QueueRequest(const ZVuqApiBuf& Record) override;
    bool IsConnected() override { return FConnected.load(); }
    std::int64_t LastSendTime() override { return FLastSend.load(); }

    static constexpr std::int32_t kConnectError = 9077;
    static constexpr std::uint16_t kConnectSeconds = 30;
    static constexpr std::size_t kReadBlock = 16384;

protected:
    std::int32_t InitThread() override;
    void WaitingStep() override;
    void DoneThread() override;

private:
    enum XStep { stIdle, stExamine, stConnect, stWaitConnection, stAnswerSuccess, stAnswerFailure, stSend };

    void ConnectionLoop();
    // The outbox's record moved into FWork; false when the outbox is empty.
    bool TakeOutbox();
    XStep Connect(const ZVuqControlBuf& request, std::string& reason);
    XStep WaitForConnection(std::string& reason);
    // Whether whoever listens at FAddress may have the link; false with the reason. A port where nothing
    // listens passes when nothingIsFine (the connection then fails as it would).
    bool PeerAllowed(bool nothingIsFine, std::string& reason);
    void Answer(const std::string& reason);
    void Send();
    // The "Disconnect" record to the status callback, unless the loss of this link was told already.
    void ReportLostLink();
    void FrameReceived(const std::string& Text) override;

    ZApiCallback FOnMessage;  // every frame from the tray, and the answers to TRAY CONNECT
    ZApiCallback FOnStatus;   // the Disconnect record
    const XTrayPeer FTray;
    std::string FAddressText;
    ZVuqApiBuf FWork;   // the record taken from the outbox
    ZVuqApiBuf FReply;  // what the callbacks are handed
    TDeadline FConnectDeadline = 0;
    std::atomic<std::int64_t> FLastSend{0};
    std::atomic<bool> FConnected{false};
    bool FLossReported = false;  // the Disconnect record went out since the last connection was made
};
