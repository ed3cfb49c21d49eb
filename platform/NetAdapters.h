// The machine's network adapters as the suite sees them: every interface but loopback that has an IPv4
// address, with its addresses, masks and link-layer address, read with getifaddrs. Tests install a fake
// list instead, so they never depend on the adapters of the machine they run on.
#pragma once

#include <ifaddrs.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct NetAddress4 {
    std::string address;  // dotted text
    std::string mask;
};

struct NetAdapter {
    std::string name;
    std::string description;
    std::string hardwareAddress;  // the raw bytes, as many as the link layer has
    std::vector<NetAddress4> addresses;
};

class NetAdapterSource {
public:
    virtual ~NetAdapterSource() = default;
    // Fills adapters in the system's order and returns 0, or returns an errno value.
    virtual int List(std::vector<NetAdapter>& adapters) = 0;
};

// The source in use: getifaddrs unless a test has installed another one.
NetAdapterSource& CurrentNetAdapterSource();
// Installs a source for the whole process (nullptr restores getifaddrs). Test code only.
void InstallNetAdapterSource(NetAdapterSource* source);

// Whether ip (host byte order) is this machine's own: a loopback address (127.0.0.0/8) or an IPv4 address
// of any of its interfaces, loopback's included. Always read from the system (getifaddrs), whatever list
// a test has installed. When the interfaces cannot be read, every address counts as local, so that a check
// that local peers must pass is never skipped.
bool IsLocalAddress(std::uint32_t ip);

// The adapters of an interface chain, in the order of the chain's first mention of each interface; the
// addresses of an interface's labels ("eth0:1") are its own, in the chain's order.
std::vector<NetAdapter> AdaptersFromInterfaceList(const ifaddrs* list);

// A fixed adapter list (or a failure) installed for the lifetime of the object.
class ScopedFakeNetAdapters : public NetAdapterSource {
public:
    explicit ScopedFakeNetAdapters(std::vector<NetAdapter> adapters = {}, int error = 0);
    ~ScopedFakeNetAdapters() override;
    ScopedFakeNetAdapters(const ScopedFakeNetAdapters&) = delete;
    ScopedFakeNetAdapters& operator=(const ScopedFakeNetAdapters&) = delete;

    int List(std::vector<NetAdapter>& adapters) override;

private:
    std::vector<NetAdapter> adapters_;
    int error_;
};

}  // namespace plat
