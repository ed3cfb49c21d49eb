// Another account of the machine flooding a local port: a child process that runs as the account, holds
// a number of listening sockets of its own (padding the machine's socket tables) and then connects to
// 127.0.0.1:port in a loop, sending the bytes on each connection and closing it at once, until it is
// stopped. Written on plain system calls (the test has threads when it forks); root only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class ForeignFlood {
public:
    ForeignFlood(std::uint16_t port, unsigned account, std::size_t padding = 0, std::string bytes = "");
    // Stops the child and waits for it.
    ~ForeignFlood();
    ForeignFlood(const ForeignFlood&) = delete;
    ForeignFlood& operator=(const ForeignFlood&) = delete;

    // True once the child holds its padding and has begun connecting.
    bool Running() const { return running_; }
    // The padding sockets it holds (fewer than asked where the descriptor limit is lower).
    std::size_t Padding() const { return padding_; }

private:
    pid_t child_ = -1;
    bool running_ = false;
    std::size_t padding_ = 0;
};
