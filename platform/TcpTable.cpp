#include "platform/TcpTable.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/ProcessStatus.h"

namespace plat {

namespace {

constexpr std::size_t kTableLimit = 64 * 1024 * 1024;

bool HexValue(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
}

bool DecimalValue(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// "0100007F:1F99": the address as the kernel's in-memory (network order) word in hex, the port in hex. An
// IPv6 address (tcp6: four such words) parses only where an IPv4 peer reaches it: the wildcard address
// (as 0.0.0.0) and an IPv4-mapped one (as that IPv4 address).
bool ParseEndpoint(const std::string& text, InetAddress& address)
{
    const std::size_t colon = text.find(':');
    std::uint64_t port = 0;
    if ((colon != 8 && colon != 32) || !HexValue(text.substr(colon + 1), port) || port > 0xFFFF) return false;
    std::uint32_t words[4] = {};
    for (std::size_t i = 0; i < colon / 8; ++i) {
        std::uint64_t word = 0;
        if (!HexValue(text.substr(i * 8, 8), word)) return false;
        words[i] = ntohl(static_cast<std::uint32_t>(word));
    }
    if (colon == 32) {
        const bool wildcard = (words[0] | words[1] | words[2] | words[3]) == 0;
        if (!wildcard && (words[0] != 0 || words[1] != 0 || words[2] != 0xFFFF)) return false;
        words[0] = words[3];
    }
    address.ip = words[0];
    address.port = static_cast<std::uint16_t>(port);
    return true;
}

bool ParsePid(const char* text, std::int32_t& pid)
{
    std::uint64_t v = 0;
    if (!DecimalValue(text, v) || v == 0 || v > 0x7FFFFFFF) return false;
    pid = static_cast<std::int32_t>(v);
    return true;
}

std::vector<std::int32_t> AllPids(const std::string& procRoot)
{
    std::vector<std::int32_t> pids;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return pids;
    while (dirent* d = ::readdir(dir)) {
        std::int32_t pid = 0;
        if (ParsePid(d->d_name, pid)) pids.push_back(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string ProgramNameOf(std::int32_t pid, const std::string& procRoot)
{
    char target[4096];
    const std::string link = procRoot + "/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("(unknown program)");
}

// Whether /proc/PID/exe is the program file (same device and inode).
bool RunsProgram(std::int32_t pid, const struct stat& program, const std::string& procRoot)
{
    struct stat exe {};
    const std::string link = procRoot + "/" + std::to_string(pid) + "/exe";
    return ::stat(link.c_str(), &exe) == 0 && exe.st_dev == program.st_dev && exe.st_ino == program.st_ino;
}

std::string EndpointText(const InetAddress& a) { return AddressText(a.ip) + ":" + std::to_string(a.port); }

}  // namespace

std::vector<TcpTableEntry> ParseTcpTable(const std::string& text)
{
    std::vector<TcpTableEntry> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; w.size() < 10 && words >> word;) w.push_back(word);
        // sl, local, remote, st, tx:rx, tr:when, retransmits, uid, timeout, inode
        if (w.size() < 10 || w[0].empty() || w[0].back() != ':') continue;
        TcpTableEntry e;
        std::uint64_t state = 0, uid = 0, inode = 0;
        if (!ParseEndpoint(w[1], e.local) || !ParseEndpoint(w[2], e.remote) || !HexValue(w[3], state) || state > 0xFF ||
            !DecimalValue(w[7], uid) || uid > 0xFFFFFFFFu || !DecimalValue(w[9], inode))
            continue;
        e.state = static_cast<int>(state);
        e.uid = static_cast<std::uint32_t>(uid);
        e.inode = inode;
        entries.push_back(e);
    }
    return entries;
}

std::vector<TcpTableEntry> ReadTcpTable(const std::string& procRoot)
{
    std::string text;
    if (ReadWholeFile(procRoot + "/net/tcp", text, kTableLimit) != 0) return {};
    return ParseTcpTable(text);
}

std::vector<TcpTableEntry> ReadTcp6Table(const std::string& procRoot)
{
    std::string text;
    if (ReadWholeFile(procRoot + "/net/tcp6", text, kTableLimit) != 0) return {};
    return ParseTcpTable(text);
}

std::vector<std::uint64_t> SocketInodesOf(std::int32_t pid, const std::string& procRoot)
{
    std::vector<std::uint64_t> inodes;
    const std::string folder = procRoot + "/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return inodes;
    static const std::string kPrefix = "socket:[";
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), d->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string link(target, static_cast<std::size_t>(n));
        std::uint64_t inode = 0;
        if (link.size() > kPrefix.size() + 1 && link.compare(0, kPrefix.size(), kPrefix) == 0 && link.back() == ']' &&
            DecimalValue(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), inode))
            inodes.push_back(inode);
    }
    ::closedir(dir);
    return inodes;
}

std::vector<std::int32_t> ProcessesRunning(const std::string& programPath, const std::string& procRoot)
{
    std::vector<std::int32_t> pids;
    struct stat program {};
    if (programPath.empty() || ::stat(programPath.c_str(), &program) != 0) return pids;
    for (std::int32_t pid : AllPids(procRoot))
        if (RunsProgram(pid, program, procRoot)) pids.push_back(pid);
    return pids;
}

std::vector<TcpTableEntry> ListenersAt(const InetAddress& address)
{
    const std::optional<DiagSocket> found = ListenerAt(address);
    if (!found) return {};
    TcpTableEntry e;
    e.local = address;
    e.state = found->state;
    e.uid = found->uid;
    e.inode = found->inode;
    return {e};
}

std::vector<TcpTableEntry> ListenersInTable(const InetAddress& address, const std::string& procRoot)
{
    // An IPv6 socket on the wildcard address takes IPv4 connections too, where no IPv4 socket does.
    std::vector<TcpTableEntry> listeners, table = ReadTcpTable(procRoot), table6 = ReadTcp6Table(procRoot);
    table.insert(table.end(), table6.begin(), table6.end());
    for (const TcpTableEntry& e : table)
        if (e.state == kTcpListen && e.local.port == address.port && (e.local.ip == address.ip || e.local.ip == 0))
            listeners.push_back(e);
    return listeners;
}

ListenerCheck CheckListener(const InetAddress& address, const ListenerRule& rule, std::string& why)
{
    return CheckListeners(ListenersAt(address), address, rule, why);
}

ListenerCheck CheckListeners(const std::vector<TcpTableEntry>& listeners, const InetAddress& address,
                             const ListenerRule& rule, std::string& why, const std::string& procRoot)
{
    why.clear();
    if (listeners.empty()) {
        why = "nothing listens on " + EndpointText(address);
        return ListenerCheck::NoListener;
    }
    struct stat program {};
    if (::stat(rule.programPath.c_str(), &program) != 0) {
        why = "the program " + rule.programPath + " cannot be found (" + std::strerror(errno) + ")";
        return ListenerCheck::Refused;
    }
    const auto allowedAccount = [&](std::uint32_t uid) {
        return std::find(rule.accounts.begin(), rule.accounts.end(), uid) != rule.accounts.end();
    };
    const std::string where = "the listener on " + EndpointText(address);
    for (const TcpTableEntry& listener : listeners) {
        if (listener.inode == 0 || !allowedAccount(listener.uid)) {
            why = where + " belongs to account " + std::to_string(listener.uid) + ", not to an allowed one";
            return ListenerCheck::Refused;
        }
        // Every process that holds it could take the connection, so every one of them must pass.
        std::vector<std::int32_t> holders;
        for (std::int32_t pid : AllPids(procRoot)) {
            const std::vector<std::uint64_t> inodes = SocketInodesOf(pid, procRoot);
            if (std::find(inodes.begin(), inodes.end(), listener.inode) != inodes.end()) holders.push_back(pid);
        }
        if (holders.empty()) {
            why = where + " is held by no process this program may inspect";
            return ListenerCheck::Refused;
        }
        for (std::int32_t pid : holders) {
            const std::string holder = where + " is held by process " + std::to_string(pid) + " " +
                                       ProgramNameOf(pid, procRoot);
            if (!RunsProgram(pid, program, procRoot)) {
                why = holder + ", not by " + rule.programPath;
                return ListenerCheck::Refused;
            }
            ProcessStatus status;
            if (!ReadProcessStatus(pid, status, procRoot)) {
                why = holder + ", whose status cannot be read";
                return ListenerCheck::Refused;
            }
            for (std::uint32_t uid : status.uids) {
                if (allowedAccount(uid)) continue;
                why = holder + " running as account " + std::to_string(uid) + ", not as an allowed one";
                return ListenerCheck::Refused;
            }
            if (status.traced) {
                why = holder + ", which is being traced";
                return ListenerCheck::Refused;
            }
        }
    }
    return ListenerCheck::Allowed;
}

}  // namespace plat
