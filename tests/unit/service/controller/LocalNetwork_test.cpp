// The local network on its own: subnets, the walk over the adapters and addresses that discovery probes, and
// the local address chosen in the gateway's subnet.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/controller/LocalNetwork.h"

namespace {

TEST(Subnets, BroadcastAddressesAndSubnetMembership)
{
    struct Case {
        const char *ip, *mask, *broadcast, *other;
        bool same;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255", "192.168.1.7", true},
        {"192.168.1.20", "255.255.255.0", "192.168.1.255", "192.168.2.7", false},
        {"10.1.2.3", "255.0.0.0", "10.255.255.255", "10.200.0.1", true},
        {"10.1.2.3", "255.0.0.0", "10.255.255.255", "11.1.2.3", false},
        {"172.16.5.9", "255.255.240.0", "172.16.15.255", "172.16.14.1", true},
        {"172.16.5.9", "255.255.240.0", "172.16.15.255", "172.16.16.1", false},
        // Parts that are not numbers count 0; numbers keep their low byte; only four parts count.
        {"192.168.x.20", "255.255.255.0", "192.168.0.255", "192.168.0.1", true},
        {"192.168.257.20", "255.255.255.0", "192.168.1.255", "192.168.1.1", true},
        {"192.168.1.20.99", "255.255.255.0", "192.168.1.255", "192.168.1.1", true},
        {"", "", "255.255.255.255", "1.2.3.4", true},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(ZLocalNetwork::BroadcastAddressOf(t.ip, t.mask), t.broadcast) << t.ip << "/" << t.mask;
        EXPECT_EQ(ZLocalNetwork::InSameSubnet(t.ip, t.mask, t.other), t.same) << t.ip << " " << t.other;
    }
}

const std::vector<std::string> kAdapters = {"0001MACAddress=FF-FF-FF-FF-FF-FF", "0001IPAddress01=127.0.0.1",
                                            "0001IPMask01=255.0.0.0",           "0002MACAddress=00-11-22-33-44-55",
                                            "0002IPAddress01=10.20.30.5",       "0002IPMask01=255.255.255.0",
                                            "0002IPAddress02=172.16.0.9",       "0002IPMask02=255.240.0.0",
                                            "0003MACAddress=00-11-22-33-44-66", "0003IPAddress01=192.168.7.20",
                                            "0003IPMask01=255.255.255.0"};

TEST(LocalNetworkWalk, EveryAddressOfEveryCountedAdapterInTurn)
{
    ZLocalNetwork n;
    n.TakeAdapters(kAdapters, 2);  // the third adapter is beyond the count
    n.FirstAdapter();
    std::vector<std::string> probed;
    while (n.NextAdapter())
        while (n.NextAddress()) probed.push_back(n.ProbeAddress() + " " + n.ProbeBroadcast());
    EXPECT_EQ(probed, (std::vector<std::string>{"127.0.0.1 127.255.255.255", "10.20.30.5 10.20.30.255",
                                                "172.16.0.9 172.31.255.255"}));
    EXPECT_TRUE(n.ProbeAddress().empty());
    EXPECT_FALSE(n.NextAdapter());  // past the last one it stays there
    n.FirstAdapter();
    EXPECT_TRUE(n.NextAdapter());
    EXPECT_TRUE(n.NextAddress());
    EXPECT_EQ(n.ProbeAddress(), "127.0.0.1");
}

TEST(LocalNetworkWalk, TheLocalAddressIsTheLastAdaptersInTheGatewaysSubnet)
{
    const struct {
        const char* gateway;
        std::int32_t count;
        const char *ip, *mac;
    } cases[] = {
        {"10.20.30.40", 3, "10.20.30.5", "00-11-22-33-44-55"},   {"172.20.1.1", 3, "172.16.0.9", "00-11-22-33-44-55"},
        {"192.168.7.1", 3, "192.168.7.20", "00-11-22-33-44-66"}, {"192.168.7.1", 2, "0.0.0.0", "00-00-00-00-00-00"},
        {"8.8.8.8", 3, "0.0.0.0", "00-00-00-00-00-00"},
    };
    for (const auto& k : cases) {
        ZLocalNetwork n;
        n.TakeAdapters(kAdapters, k.count);
        n.ChooseLocalAddress(k.gateway);
        EXPECT_EQ(n.LocalIP(), k.ip) << k.gateway << " " << k.count;
        EXPECT_EQ(n.LocalMAC(), k.mac) << k.gateway << " " << k.count;
    }
}

}  // namespace
