// The service's end of the tray link, scripted by a test: connects to the tray's server on 127.0.0.1,
// sends records plain or sealed as frames with the service's trailer, and reads the tray's frames back.
// Written on blocking POSIX sockets with poll time-outs, apart from the suite's socket code.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/_VuqApiBuf.h"
#include "core/_VuqControlBuf.h"

class TrayLinkPeer {
public:
    TrayLinkPeer() = default;
    ~TrayLinkPeer() { Close(); }
    TrayLinkPeer(const TrayLinkPeer&) = delete;
    TrayLinkPeer& operator=(const TrayLinkPeer&) = delete;

    bool Connect(std::uint16_t port);
    void Close();
    int Fd() const { return fd_; }

    bool SendFrame(const std::string& text);
    bool SendBytes(const std::string& bytes);
    // The frames as the service sends them.
    static std::string PlainFrame(const ZVuqControlBuf& record);
    static std::string SealedFrame(const ZVuqControlBuf& record, const std::string& sessionKey);
    bool SendPlain(const ZVuqControlBuf& record);
    bool SendSealed(const ZVuqControlBuf& record, const std::string& sessionKey);

    // The next whole frame (STX to trailer) within the time; false on time-out or when the tray closed.
    bool ReceiveFrame(std::string& frame, int timeoutMs = 10000);
    // The next frame's record and, read from its control text plain or sealed (by its function code),
    // the control record; false when no frame came or the control text could not be opened.
    bool Receive(ZVuqApiBuf& api, ZVuqControlBuf& control, const std::string& sessionKey = "", int timeoutMs = 10000);
    // True when the tray closes the connection within the time (anything it sends first is dropped).
    bool ClosedByTray(int timeoutMs = 10000);

    // Requests as the service builds them.
    static ZVuqControlBuf HashRequest(std::int64_t wallNs, std::int32_t serviceBuild = 1234);
    // A KEY REQUEST carrying the key under the tray's public key (decimal texts).
    static ZVuqControlBuf KeyRequest(const std::string& sessionKey, const std::string& exponent,
                                     const std::string& modulus);
    static ZVuqControlBuf Request(std::int32_t type, const std::string& reference = "");
    // What another account would try on the link, as frames: a HASH REQUEST anybody can make, a KEY REQUEST
    // whose key decrypts to no bytes, and, sealed under that empty key, keys to type, a message to show and
    // a SHUTDOWN.
    static std::string EmptyKeyRequests();

    // Connects from a child process of another account (root only), sends the bytes, and tells whether
    // the tray closed that connection without a word. With closeFirst the child closes the connection
    // itself right after sending, and this tells whether it connected and sent.
    static bool ForeignAccountIsClosed(std::uint16_t port, unsigned account = 65534, const std::string& bytes = "",
                                       bool closeFirst = false);

private:
    // One read within the deadline: the bytes read, 0 when the tray closed, -1 on time-out or failure.
    int ReadMore(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;
};
