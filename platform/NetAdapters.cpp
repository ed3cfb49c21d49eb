#include "platform/NetAdapters.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat {

namespace {

std::string Dotted(const sockaddr* sa)
{
    if (!sa || sa->sa_family != AF_INET) return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    return text;
}

class SystemNetAdapters : public NetAdapterSource {
public:
    int List(std::vector<NetAdapter>& adapters) override
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return errno ? errno : EIO;
        adapters = AdaptersFromInterfaceList(list);
        freeifaddrs(list);
        return 0;
    }
};

std::atomic<NetAdapterSource*> installed{nullptr};

}  // namespace

NetAdapterSource& CurrentNetAdapterSource()
{
    static SystemNetAdapters system;
    NetAdapterSource* s = installed.load(std::memory_order_acquire);
    return s ? *s : system;
}

void InstallNetAdapterSource(NetAdapterSource* source) { installed.store(source, std::memory_order_release); }

bool IsLocalAddress(std::uint32_t ip)
{
    if ((ip >> 24) == 127) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next)
        found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
                ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == ip;
    freeifaddrs(list);
    return found;
}

std::vector<NetAdapter> AdaptersFromInterfaceList(const ifaddrs* list)
{
    // A labelled address ("eth0:1") belongs to the interface before the colon, which no interface name
    // may hold.
    auto interfaceOf = [](const char* name) {
        const char* colon = std::strchr(name, ':');
        return colon ? std::string(name, colon) : std::string(name);
    };
    std::vector<NetAdapter> all;
    auto find = [&all](const std::string& name) {
        auto it = std::find_if(all.begin(), all.end(), [&](const NetAdapter& a) { return a.name == name; });
        if (it != all.end()) return it;
        all.push_back(NetAdapter{name, name, {}, {}});
        return all.end() - 1;
    };
    std::vector<std::string> loopback;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_name) continue;
        const std::string name = interfaceOf(i->ifa_name);
        auto adapter = find(name);
        if (i->ifa_flags & IFF_LOOPBACK) loopback.push_back(name);
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            adapter->addresses.push_back({Dotted(i->ifa_addr), Dotted(i->ifa_netmask)});
        } else if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            const std::size_t n = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
            adapter->hardwareAddress.assign(reinterpret_cast<const char*>(ll->sll_addr), n);
        }
    }
    std::erase_if(all, [&](const NetAdapter& a) {
        return a.addresses.empty() || std::find(loopback.begin(), loopback.end(), a.name) != loopback.end();
    });
    return all;
}

ScopedFakeNetAdapters::ScopedFakeNetAdapters(std::vector<NetAdapter> adapters, int error)
    : adapters_(std::move(adapters)), error_(error)
{
    InstallNetAdapterSource(this);
}

ScopedFakeNetAdapters::~ScopedFakeNetAdapters() { InstallNetAdapterSource(nullptr); }

int ScopedFakeNetAdapters::List(std::vector<NetAdapter>& adapters)
{
    if (error_ != 0) return error_;
    adapters = adapters_;
    return 0;
}

}  // namespace plat
