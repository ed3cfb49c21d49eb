#include "tools/gateway/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/gateway/GatewayText.h"

namespace {

constexpr int kKwbBroadcast = 9;
constexpr std::size_t kMaxDatagram = 65536;

}  // namespace

std::string DiscoveryAnswer(const std::string& address, int port, int type, char first)
{
    std::string text = ControlHeader(type, "", false, 0) + Section(0, Printf("%-16.16s%5.5d", address.c_str(), port));
    std::string datagram = GatewayFrame(text);
    datagram[0] = first;
    return datagram;
}

DiscoveryResponder::DiscoveryResponder(DiscoveryOptions options) : FOptions(std::move(options))
{
    FScript = ScriptOf(DiscoveryMode::Answer);
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

std::vector<DiscoveryDatagram> DiscoveryResponder::ScriptOf(DiscoveryMode mode) const
{
    const std::string answer = DiscoveryAnswer(FOptions.gatewayAddress, FOptions.gatewayPort, kKwbBroadcast);
    switch (mode) {
    case DiscoveryMode::Silent: return {};
    case DiscoveryMode::Unusable: return {{DiscoveryAnswer(FOptions.gatewayAddress, 0, kKwbBroadcast), 0}};
    case DiscoveryMode::Late: return {{answer, FOptions.lateMs}};
    case DiscoveryMode::TwoAnswers:
        return {{answer, 0}, {DiscoveryAnswer(FOptions.secondAddress, FOptions.secondPort, kKwbBroadcast), 0}};
    case DiscoveryMode::JunkThenAnswer: return {{std::string("\x02\x03", 2), 0}, {answer, 0}};
    case DiscoveryMode::Answer: break;
    }
    return {{answer, 0}};
}

bool DiscoveryResponder::Start(std::string& why)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(FOptions.port);
    if (inet_pton(AF_INET, FOptions.bindAddress.c_str(), &a.sin_addr) != 1) {
        why = "not an IPv4 address: " + FOptions.bindAddress;
        return false;
    }
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FAnswerSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || FAnswerSocket < 0 ||
        ::bind(FAnswerSocket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::pipe2(FStopPipe, O_CLOEXEC) != 0) {
        why = "cannot bind " + FOptions.bindAddress + ":" + std::to_string(FOptions.port) + ": " + std::strerror(errno);
        for (int* fd : {&FSocket, &FAnswerSocket}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        return false;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void DiscoveryResponder::Stop()
{
    if (FStopPipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] ssize_t n = ::write(FStopPipe[1], &byte, 1);
    }
    if (FThread.joinable()) FThread.join();
    for (int* fd : {&FSocket, &FAnswerSocket, &FStopPipe[0], &FStopPipe[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void DiscoveryResponder::SetMode(DiscoveryMode mode) { SetScript(ScriptOf(mode)); }

void DiscoveryResponder::SetScript(std::vector<DiscoveryDatagram> script)
{
    std::lock_guard<std::mutex> g(FLock);
    FScript = std::move(script);
}

std::vector<DiscoveryProbe> DiscoveryResponder::Probes()
{
    std::lock_guard<std::mutex> g(FLock);
    return FProbes;
}

bool DiscoveryResponder::WaitProbes(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return FProbes.size() >= n; });
}

bool DiscoveryResponder::Pause(int ms)
{
    if (ms <= 0) return true;
    pollfd p{FStopPipe[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
}

void DiscoveryResponder::Run()
{
    std::string buffer(kMaxDatagram, '\0');
    for (;;) {
        pollfd p[2] = {{FSocket, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &len);
        if (n < 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        std::vector<DiscoveryDatagram> script;
        {
            std::lock_guard<std::mutex> g(FLock);
            FProbes.push_back({text, ntohs(from.sin_port), buffer.substr(0, static_cast<std::size_t>(n))});
            script = FScript;
        }
        FChanged.notify_all();
        if (Trace)
            Trace(std::string(text) + ":" + std::to_string(ntohs(from.sin_port)) + " (" + std::to_string(n) +
                  " bytes)");
        sockaddr_in to = from;
        to.sin_port = htons(FOptions.answerPort);
        for (const DiscoveryDatagram& d : script) {
            if (!Pause(d.delayMs)) return;
            ::sendto(FAnswerSocket, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
    }
}
