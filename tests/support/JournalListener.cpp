#include "support/JournalListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

JournalListener::JournalListener(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

JournalListener::~JournalListener()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<JournalFields> JournalListener::Next(int timeoutMs)
{
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    std::string datagram(256 * 1024, '\0');
    const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
    if (n < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(n));
    std::optional<JournalFields> fields = Parse(datagram);
    if (!fields) fields = JournalFields{{"MALFORMED", datagram}};
    return fields;
}

std::vector<JournalFields> JournalListener::Until(const std::string& message, int timeoutMs)
{
    return Until(
        [&](const JournalFields& entry) {
            auto text = entry.find("MESSAGE");
            return text != entry.end() && text->second.find(message) != std::string::npos;
        },
        timeoutMs);
}

std::vector<JournalFields> JournalListener::Until(const std::function<bool(const JournalFields&)>& last, int timeoutMs)
{
    std::vector<JournalFields> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return seen;
        std::optional<JournalFields> entry = Next(static_cast<int>(left.count()));
        if (!entry) return seen;
        seen.push_back(*entry);
        if (last(*entry)) return seen;
    }
}

std::optional<JournalFields> JournalListener::Parse(const std::string& datagram)
{
    JournalFields fields;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t end = datagram.find('\n', at);
        if (end == std::string::npos) return std::nullopt;
        const std::size_t equals = datagram.find('=', at);
        if (equals != std::string::npos && equals < end) {
            fields[datagram.substr(at, equals - at)] = datagram.substr(equals + 1, end - equals - 1);
            at = end + 1;
            continue;
        }
        const std::string name = datagram.substr(at, end - at);
        if (end + 9 > datagram.size()) return std::nullopt;
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(datagram[end + 1 + i]);
        const std::size_t value = end + 9;
        if (size > datagram.size() - value || value + size >= datagram.size() || datagram[value + size] != '\n')
            return std::nullopt;
        fields[name] = datagram.substr(value, size);
        at = value + size + 1;
    }
    return fields;
}
