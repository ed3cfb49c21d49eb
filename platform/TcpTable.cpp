#include "platform/TcpTable.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/AtomicFile.h"

namespace plat {

namespace {

constexpr std::size_t kTableLimit = 64u << 20;

// "0100007F:1F99": the address as the kernel prints its network-order word, then the port.
bool ParseEndpoint(const std::string& text, InetAddress& address)
{
    unsigned ip = 0, port = 0;
    char tail = 0;
    if (text.size() != 13 || text[8] != ':' || std::sscanf(text.c_str(), "%8x:%4x%c", &ip, &port, &tail) != 2)
        return false;
    address.ip = ntohl(static_cast<std::uint32_t>(ip));
    address.port = static_cast<std::uint16_t>(port);
    return true;
}

}  // namespace

std::vector<TcpSocketEntry> ParseTcpTable(const std::string& text)
{
    std::vector<TcpSocketEntry> entries;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream words(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long long uid = 0, timeout = 0, inode = 0;
        if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        TcpSocketEntry entry;
        unsigned st = 0;
        if (!ParseEndpoint(local, entry.local) || !ParseEndpoint(remote, entry.remote) ||
            std::sscanf(state.c_str(), "%x", &st) != 1)
            continue;
        entry.state = static_cast<int>(st);
        entry.uid = static_cast<uid_t>(uid);
        entry.inode = inode;
        entries.push_back(entry);
    }
    return entries;
}

bool ReadTcpTable(std::vector<TcpSocketEntry>& entries, std::string& error, const std::string& path)
{
    std::string text;
    if (int e = ReadWholeFile(path, text, kTableLimit)) {
        error = "cannot read " + path + ": " + std::strerror(e);
        return false;
    }
    entries = ParseTcpTable(text);
    return true;
}

std::optional<uid_t> TcpSocketOwner(const InetAddress& local, const InetAddress& remote, const std::string& path)
{
    std::vector<TcpSocketEntry> entries;
    std::string error;
    if (!ReadTcpTable(entries, error, path)) return std::nullopt;
    for (const TcpSocketEntry& e : entries) {
        if (e.local.ip == local.ip && e.local.port == local.port && e.remote.ip == remote.ip &&
            e.remote.port == remote.port)
            return e.uid;
    }
    return std::nullopt;
}

}  // namespace plat
