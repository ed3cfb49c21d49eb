#include "TrayLinkPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/Base64.h"
#include "core/BigInt.h"
#include "core/BigIntRsa.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"
#include "platform/Clock.h"

namespace {

constexpr char kStx = 0x02, kEtx = 0x03;
constexpr char kServiceTrailer = static_cast<char>(0xBE);

}  // namespace

bool TrayLinkPeer::Connect(std::uint16_t port)
{
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Close();
        return false;
    }
    return true;
}

void TrayLinkPeer::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

namespace {

std::string Framed(const std::string& text) { return std::string(1, kStx) + text + kEtx + kServiceTrailer; }

// All of the bytes, from a child process too (system calls only).
bool SendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ApiFrame(const char* functionCode, const std::string& controlText)
{
    return Framed(ZVuqApiBuf::New(functionCode, "", controlText).SaveToText());
}

}  // namespace

bool TrayLinkPeer::SendFrame(const std::string& text) { return SendBytes(Framed(text)); }

bool TrayLinkPeer::SendBytes(const std::string& bytes) { return SendAll(fd_, bytes); }

std::string TrayLinkPeer::PlainFrame(const ZVuqControlBuf& record)
{
    return ApiFrame("00", ZTrayEnvelope::SealPlain(record.SaveToText()));
}

std::string TrayLinkPeer::SealedFrame(const ZVuqControlBuf& record, const std::string& sessionKey)
{
    ZTrayEnvelope envelope;
    return ApiFrame("01", envelope.Seal(record.SaveToText(), sessionKey));
}

bool TrayLinkPeer::SendPlain(const ZVuqControlBuf& record) { return SendBytes(PlainFrame(record)); }

bool TrayLinkPeer::SendSealed(const ZVuqControlBuf& record, const std::string& sessionKey)
{
    return SendBytes(SealedFrame(record, sessionKey));
}

bool TrayLinkPeer::ReceiveFrame(std::string& frame, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A frame: STX, text, ETX and one trailer byte.
        const std::size_t stx = pending_.find(kStx);
        if (stx != std::string::npos) {
            const std::size_t etx = pending_.find(kEtx, stx);
            if (etx != std::string::npos && etx + 1 < pending_.size()) {
                frame = pending_.substr(stx, etx + 2 - stx);
                pending_.erase(0, etx + 2);
                return true;
            }
        }
        if (ReadMore(deadline) <= 0) return false;
    }
}

int TrayLinkPeer::ReadMore(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

bool TrayLinkPeer::Receive(ZVuqApiBuf& api, ZVuqControlBuf& control, const std::string& sessionKey, int timeoutMs)
{
    std::string frame;
    if (!ReceiveFrame(frame, timeoutMs)) return false;
    api.LoadFromText(frame.substr(1, frame.size() - 3));
    std::string text;
    if (api.FunctionCode == "01") {
        if (!ZTrayEnvelope::Open(api.ControlText(), sessionKey, text)) return false;
    } else {
        text = ZTrayEnvelope::OpenPlain(api.ControlText());
    }
    control.LoadFromText(text);
    return true;
}

bool TrayLinkPeer::ClosedByTray(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int n = ReadMore(deadline);
        if (n < 0) return false;
        if (n == 0) return true;
        pending_.clear();
    }
}

ZVuqControlBuf TrayLinkPeer::HashRequest(std::int64_t wallNs, std::int32_t serviceBuild)
{
    const plat::LocalTime t = plat::ToLocalTime(wallNs);
    ZVuqControlBuf r = Request(cmtHashRequest);
    r.SetHash(BuildPeerToken(static_cast<std::uint16_t>(t.year), static_cast<std::uint16_t>(t.month),
                             static_cast<std::uint16_t>(t.day), static_cast<std::uint16_t>(t.hour),
                             static_cast<std::uint16_t>(t.minute)));
    r.SetServiceBuild(serviceBuild);
    return r;
}

ZVuqControlBuf TrayLinkPeer::KeyRequest(const std::string& sessionKey, const std::string& exponent,
                                        const std::string& modulus)
{
    std::string cipher;
    RsaEncryptBytes(sessionKey, BigFromDecimal(exponent), BigFromDecimal(modulus), cipher);
    ZVuqControlBuf r = Request(cmtKeyRequest);
    r.SetEncryptedKey(Base64Encode(cipher));
    return r;
}

ZVuqControlBuf TrayLinkPeer::Request(std::int32_t type, const std::string& reference)
{
    ZVuqControlBuf r = ZVuqControlBuf::New(type);
    r.RequestorReference = reference;
    return r;
}

std::string TrayLinkPeer::EmptyKeyRequests()
{
    ZVuqControlBuf key = Request(cmtKeyRequest);
    key.SetEncryptedKey(Base64Encode(std::string("\x01")));
    ZVuqControlBuf inject = Request(cmtInjectKeys, "Vuq-00006553");
    inject.SetInjectData("echo typed-by-uid-65534\r");
    ZVuqControlBuf message = Request(cmtInvokeMessage, "Vuq-00006554");
    message.SetButtons("btn24=Close");
    message.SetMessages("call 555-0100");
    return PlainFrame(HashRequest(plat::CurrentClock().WallNs())) + PlainFrame(key) + SealedFrame(inject, "") +
           SealedFrame(message, "") + SealedFrame(Request(cmtShutdown, "Vuq-00006555"), "");
}

bool TrayLinkPeer::ForeignAccountIsClosed(std::uint16_t port, unsigned account, const std::string& bytes,
                                          bool closeFirst)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        if (::setgid(account) != 0 || ::setuid(account) != 0) ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
        // A refused connection may be closed before all is sent: that is no failure here.
        const bool sent = SendAll(fd, bytes);
        if (closeFirst) ::_exit(sent ? 0 : 6);
        char b;
        ::_exit(::recv(fd, &b, 1, 0) <= 0 ? 0 : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
