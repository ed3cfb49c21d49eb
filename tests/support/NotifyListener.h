// A datagram socket standing in for systemd's notify socket, at a path or an abstract name ("@...").
#pragma once

#include <string>

class NotifyListener {
public:
    explicit NotifyListener(const std::string& address);
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool Bound() const { return bound_; }
    const std::string& Address() const { return address_; }
    // The next datagram, or "(none)" after timeoutMs.
    std::string Next(int timeoutMs = 5000);

    // An abstract name of this test program's own.
    static std::string UniqueAbstractName();

private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};
