// A TCP peer on 127.0.0.1 for tests of socket clients: it accepts connections one at a time on its own
// thread and runs the test's script on each. Written on plain POSIX sockets, apart from the suite's code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer {
public:
    // The script gets the connected socket; the peer closes it when the script returns.
    using Script = std::function<void(int fd)>;
    // Port 0: a free port chosen by the system.
    explicit LoopbackPeer(Script script, std::uint16_t port = 0);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // False when the port could not be bound.
    bool Listening() const { return listener_ >= 0; }
    std::uint16_t Port() const { return port_; }
    int Connections() const { return connections_.load(); }

    // Helpers for scripts. ReadSome returns what one read gives ("" at the end or on failure).
    static std::string ReadExactly(int fd, std::size_t n);
    static std::string ReadSome(int fd);
    static bool WriteAll(int fd, const std::string& bytes);
    // Reads until the other end closes; returns what came.
    static std::string ReadToEnd(int fd);

private:
    void Run();

    Script script_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A script that returns each request as it came (one 49-byte request per connection).
LoopbackPeer::Script EchoRequestScript(std::vector<std::string>* received = nullptr, std::mutex* lock = nullptr);

// A free loopback port at the time of the call, none of the last 64 this process was given.
std::uint16_t FreeLoopbackPort();

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(std::uint16_t port);
