// The kernel's device-event socket against the real kernel, inside a network namespace of the test's own:
// a network device made and removed there is announced into that namespace alone, by the kernel (sender
// port 0); a datagram another socket of the namespace sends straight to ours carries that socket's port and
// is never read as an event.
#include "platform/UEvents.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/NetNamespace.h"
#include "support/Pump.h"

namespace {

using namespace std::string_literals;

constexpr char kDeviceName[] = "vuqev0";

// The next event of the source that names the device, waiting up to 10 s.
std::optional<plat::UEvent> NextEventOf(plat::UEventSource& source, const std::string& action)
{
    std::optional<plat::UEvent> found;
    WaitUntil(
        [&] {
            std::string datagram;
            std::uint32_t sender = 1;
            while (source.Receive(datagram, sender)) {
                std::optional<plat::UEvent> event = plat::ParseKernelUEvent(datagram, sender);
                if (event && event->action == action && event->devpath.ends_with("/net/"s + kDeviceName)) {
                    found = std::move(event);
                    return true;
                }
            }
            return false;
        },
        10000);
    return found;
}

}  // namespace

TEST(KernelUEvents, TheKernelsAnnouncementsAreReadAndAProcesssDatagramIsNot)
{
    std::string why;
    VUQ_REQUIRE_PRIVATE_NETWORK(EnterPrivateNetwork(why), why);
    std::string error;
    std::unique_ptr<plat::UEventSource> source = plat::OpenKernelUEvents(error);
    ASSERT_TRUE(source) << error;

    // A network device of the namespace: its arrival is the kernel's.
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) VUQ_SKIP_OR_FAIL("no /dev/net/tun here: "s + std::strerror(errno));
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, kDeviceName, IFNAMSIZ - 1);
    ASSERT_EQ(::ioctl(tun, TUNSETIFF, &ifr), 0) << std::strerror(errno);
    std::optional<plat::UEvent> added = NextEventOf(*source, "add");
    ASSERT_TRUE(added) << "the kernel's arrival never came";
    EXPECT_EQ(added->subsystem, "net");
    EXPECT_EQ(added->Value("INTERFACE"), kDeviceName);

    // The same words sent by a process, straight to our socket (the first one of this process in the
    // namespace, so its port id is the process id): they arrive, with the sender's port, and are refused.
    const int forger = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(forger, 0) << std::strerror(errno);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-9";
    const std::string forged = "add@" + usb + "\0ACTION=add\0DEVPATH="s + usb +
                               "\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0SEQNUM=1\0"s;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = static_cast<std::uint32_t>(::getpid());
    ASSERT_EQ(::sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(forged.size()))
        << std::strerror(errno);
    std::string datagram;
    std::uint32_t sender = 0;
    // (The kernel's further announcements of the device come first.)
    ASSERT_TRUE(WaitUntil([&] { return source->Receive(datagram, sender) && datagram == forged; }, 10000));
    EXPECT_NE(sender, 0u);
    EXPECT_FALSE(plat::ParseKernelUEvent(datagram, sender));
    ::close(forger);

    // Its removal when the device goes.
    ::close(tun);
    std::optional<plat::UEvent> removed = NextEventOf(*source, "remove");
    ASSERT_TRUE(removed) << "the kernel's removal never came";
    EXPECT_EQ(removed->devpath, added->devpath);
}
