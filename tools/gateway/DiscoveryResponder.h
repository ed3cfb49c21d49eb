// The gateway's side of discovery: a UDP socket on port 16388 that answers each probe with datagrams naming
// the gateway's address and port, sent to the prober's address on port 16448. Bound to a broadcast address
// (127.255.255.255 by default) it hears the probes broadcast there; a socket bound to 127.0.0.1 would not.
// The answers go out from a second socket, on a port of its own on every address, open while the responder
// runs: a service on the same machine finds the socket an answer came from (and its account) by the
// answer's source address and port, which it could not with a socket bound to a broadcast address.
//
// What each probe is answered with is a script: datagrams, each after its own delay. The modes give the usual
// scripts; SetScript gives any other. Every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class DiscoveryMode {
    Answer,          // one answer naming the gateway
    Silent,          // none
    Unusable,        // one answer without a port
    Late,            // one answer after lateMs
    TwoAnswers,      // the answer, then one naming the second gateway
    JunkThenAnswer,  // two bytes of junk, then the answer
};

struct DiscoveryDatagram {
    std::string bytes;
    int delayMs = 0;  // after the probe (or the datagram before)
};

struct DiscoveryOptions {
    std::string bindAddress = "127.255.255.255";
    std::uint16_t port = 16388;
    std::uint16_t answerPort = 16448;
    std::string gatewayAddress = "127.0.0.1";  // what the answers name
    int gatewayPort = 17476;
    std::string secondAddress = "127.0.0.2";  // the second gateway of TwoAnswers
    int secondPort = 17477;
    int lateMs = 9000;
};

// One answer datagram: STX, a control record of the type with section 000, ETX and a trailer. The first
// byte can be given (the service skips it unread).
std::string DiscoveryAnswer(const std::string& address, int port, int type = 9, char first = '\x02');

struct DiscoveryProbe {
    std::string from;  // the sender's dotted address
    std::uint16_t fromPort = 0;
    std::string bytes;  // the datagram as received
};

class DiscoveryResponder {
public:
    explicit DiscoveryResponder(DiscoveryOptions options = {});
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    bool Start(std::string& why);
    void Stop();

    void SetMode(DiscoveryMode mode);
    void SetScript(std::vector<DiscoveryDatagram> script);
    std::vector<DiscoveryProbe> Probes();
    // Waits (real time) until at least n probes have come; false after timeoutMs.
    bool WaitProbes(std::size_t n, int timeoutMs = 20000);

    // A line per probe (its sender and length), called on the responder's thread; set before Start.
    std::function<void(const std::string&)> Trace;

private:
    void Run();
    std::vector<DiscoveryDatagram> ScriptOf(DiscoveryMode mode) const;
    bool Pause(int ms);

    DiscoveryOptions FOptions;
    int FSocket = -1, FAnswerSocket = -1;
    int FStopPipe[2] = {-1, -1};
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<DiscoveryDatagram> FScript;
    std::vector<DiscoveryProbe> FProbes;
};
