#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "core/IpHlpApi.h"
#include "platform/NetAdapters.h"

namespace {

const std::vector<std::string> kLoopbackLines = {
    "0001AdapterName=Loopback",  "0001Description=Loopback", "0001MACAddress=FF-FF-FF-FF-FF-FF",
    "0001IPAddress01=127.0.0.1", "0001IPMask01=255.0.0.0",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(AdapterList, LoopbackFirstThenEveryAdapterInOrder)
{
    ASSERT_TRUE(LoadIpHelper());
    plat::ScopedFakeNetAdapters fake({
        {"eth0", "eth0", std::string("\x00\x1A\x2b\xC3\xd4\xFF", 6), {{"192.168.1.10", "255.255.255.0"}}},
        {"eth1",
         "Second port",
         std::string("\x02\x00\x00\x00\x00\x01", 6),
         {{"10.0.0.5", "255.0.0.0"}, {"172.16.4.1", "255.255.252.0"}}},
        {"tun0", "tun0", "", {{"10.8.0.2", "255.255.255.255"}}},
    });
    std::vector<std::string> list{"kept"};
    EXPECT_EQ(GetAdapterList(list, nullptr), 4);
    EXPECT_EQ(list, Concat(Concat({"kept"}, kLoopbackLines), {
                                                                 "0002AdapterName=eth0",
                                                                 "0002Description=eth0",
                                                                 "0002MACAddress=00-1A-2B-C3-D4-FF",
                                                                 "0002IPAddress01=192.168.1.10",
                                                                 "0002IPMask01=255.255.255.0",
                                                                 "0003AdapterName=eth1",
                                                                 "0003Description=Second port",
                                                                 "0003MACAddress=02-00-00-00-00-01",
                                                                 "0003IPAddress01=10.0.0.5",
                                                                 "0003IPMask01=255.0.0.0",
                                                                 "0003IPAddress02=172.16.4.1",
                                                                 "0003IPMask02=255.255.252.0",
                                                                 "0004AdapterName=tun0",
                                                                 "0004Description=tun0",
                                                                 "0004MACAddress=",
                                                                 "0004IPAddress01=10.8.0.2",
                                                                 "0004IPMask01=255.255.255.255",
                                                             }));
}

TEST(AdapterList, LoopbackOnlyLeavesEveryAdapterOut)
{
    plat::ScopedFakeNetAdapters fake({
        {"eth0", "eth0", std::string("\x00\x1A\x2b\xC3\xd4\xFF", 6), {{"192.168.1.10", "255.255.255.0"}}},
    });
    std::vector<std::string> list;
    EXPECT_EQ(GetAdapterList(list, nullptr, true), 1);
    EXPECT_EQ(list, kLoopbackLines);
}

TEST(AdapterList, NoAdaptersOrAFailedEnumerationLeaveTheLoopbackEntry)
{
    {
        plat::ScopedFakeNetAdapters none;
        std::vector<std::string> list;
        EXPECT_EQ(GetAdapterList(list, nullptr), 1);
        EXPECT_EQ(list, kLoopbackLines);
    }
    plat::ScopedFakeNetAdapters failing({}, EACCES);
    std::vector<std::pair<std::string, int>> logged;
    std::vector<std::string> list;
    EXPECT_EQ(GetAdapterList(list, [&](const std::string& text, int level) { logged.emplace_back(text, level); }), 1);
    EXPECT_EQ(list, kLoopbackLines);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, "GetAdaptersInfo returned (13)");
    EXPECT_EQ(logged[0].second, 2);
    list.clear();
    EXPECT_EQ(GetAdapterList(list, nullptr), 1);  // no log target: nothing to say it to
}

namespace {

// An interface chain as getifaddrs hands it over, built from parts the fixture owns.
class InterfaceChain {
public:
    void AddPacket(const char* name, unsigned flags, const std::string& mac)
    {
        sockaddr_ll& ll = packets_.emplace_back();
        ll.sll_family = AF_PACKET;
        ll.sll_halen = static_cast<unsigned char>(mac.size());
        std::copy(mac.begin(), mac.end(), ll.sll_addr);
        Add(name, flags, reinterpret_cast<sockaddr*>(&ll), nullptr);
    }
    void AddInet(const char* name, unsigned flags, const char* address, const char* mask)
    {
        Add(name, flags, Inet(address), Inet(mask));
    }
    void AddInet6(const char* name, unsigned flags)
    {
        sockaddr_in6& a = inet6_.emplace_back();
        a.sin6_family = AF_INET6;
        Add(name, flags, reinterpret_cast<sockaddr*>(&a), nullptr);
    }
    void AddBare(const char* name, unsigned flags) { Add(name, flags, nullptr, nullptr); }
    const ifaddrs* Head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    sockaddr* Inet(const char* text)
    {
        sockaddr_in& a = inet_.emplace_back();
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return reinterpret_cast<sockaddr*>(&a);
    }
    void Add(const char* name, unsigned flags, sockaddr* addr, sockaddr* mask)
    {
        ifaddrs& node = nodes_.emplace_back();
        node.ifa_name = const_cast<char*>(name);
        node.ifa_flags = flags;
        node.ifa_addr = addr;
        node.ifa_netmask = mask;
        if (nodes_.size() > 1) nodes_[nodes_.size() - 2].ifa_next = &node;
    }
    std::deque<ifaddrs> nodes_;  // a deque keeps addresses stable as it grows
    std::deque<sockaddr_ll> packets_;
    std::deque<sockaddr_in> inet_;
    std::deque<sockaddr_in6> inet6_;
};

}  // namespace

TEST(AdapterList, InterfaceChainBecomesTheAdapters)
{
    InterfaceChain chain;
    // getifaddrs lists the link layer of every interface first, then the IPv4 and IPv6 addresses.
    chain.AddPacket("lo", IFF_UP | IFF_LOOPBACK, std::string(6, '\0'));
    chain.AddPacket("eth0", IFF_UP, std::string("\x52\x54\x00\x12\x34\x56", 6));
    chain.AddPacket("eth1", IFF_UP,
                    std::string("\x52\x54\x00\x65\x43\x21", 6));  // no IPv4 address: not an adapter here
    chain.AddBare("wg0", IFF_UP);
    chain.AddInet("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    chain.AddInet("eth0", IFF_UP, "192.168.7.20", "255.255.255.0");
    chain.AddInet("tun0", IFF_UP, "10.8.0.2", "255.255.255.255");  // no link-layer address
    chain.AddInet("eth0", IFF_UP, "192.168.8.20", "255.255.254.0");
    chain.AddInet6("eth0", IFF_UP);
    chain.AddInet6("eth1", IFF_UP);

    std::vector<plat::NetAdapter> adapters = plat::AdaptersFromInterfaceList(chain.Head());
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].name, "eth0");
    EXPECT_EQ(adapters[0].description, "eth0");
    EXPECT_EQ(adapters[0].hardwareAddress, std::string("\x52\x54\x00\x12\x34\x56", 6));
    ASSERT_EQ(adapters[0].addresses.size(), 2u);
    EXPECT_EQ(adapters[0].addresses[0].address, "192.168.7.20");
    EXPECT_EQ(adapters[0].addresses[0].mask, "255.255.255.0");
    EXPECT_EQ(adapters[0].addresses[1].address, "192.168.8.20");
    EXPECT_EQ(adapters[0].addresses[1].mask, "255.255.254.0");
    EXPECT_EQ(adapters[1].name, "tun0");
    EXPECT_EQ(adapters[1].hardwareAddress, "");
    EXPECT_TRUE(plat::AdaptersFromInterfaceList(nullptr).empty());
}

TEST(AdapterList, LabelledAddressesBelongToTheirInterface)
{
    InterfaceChain chain;
    chain.AddPacket("lo", IFF_UP | IFF_LOOPBACK, std::string(6, '\0'));
    chain.AddPacket("eth0", IFF_UP, std::string("\x52\x54\x00\x12\x34\x56", 6));
    chain.AddInet("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    chain.AddInet("lo:1", IFF_UP | IFF_LOOPBACK, "127.0.0.2", "255.0.0.0");
    chain.AddInet("eth0:a", IFF_UP, "10.0.0.9", "255.0.0.0");  // a label may come before the interface's own
    chain.AddInet("eth0", IFF_UP, "192.168.7.20", "255.255.255.0");
    chain.AddInet("eth0:1", IFF_UP, "192.168.9.20", "255.255.255.0");
    chain.AddInet("tun0:x", IFF_UP, "10.8.0.2", "255.255.255.255");

    plat::ScopedFakeNetAdapters fake(plat::AdaptersFromInterfaceList(chain.Head()));
    std::vector<std::string> list;
    EXPECT_EQ(GetAdapterList(list, nullptr), 3);
    EXPECT_EQ(list, Concat(kLoopbackLines, {
                                               "0002AdapterName=eth0",
                                               "0002Description=eth0",
                                               "0002MACAddress=52-54-00-12-34-56",
                                               "0002IPAddress01=10.0.0.9",
                                               "0002IPMask01=255.0.0.0",
                                               "0002IPAddress02=192.168.7.20",
                                               "0002IPMask02=255.255.255.0",
                                               "0002IPAddress03=192.168.9.20",
                                               "0002IPMask03=255.255.255.0",
                                               "0003AdapterName=tun0",
                                               "0003Description=tun0",
                                               "0003MACAddress=",
                                               "0003IPAddress01=10.8.0.2",
                                               "0003IPMask01=255.255.255.255",
                                           }));
}
