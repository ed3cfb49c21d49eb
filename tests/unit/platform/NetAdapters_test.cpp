// The adapter list and the machine's own addresses read from the system, inside a network namespace of the
// test's own (never the adapters of the machine the test runs on).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/IpHlpApi.h"
#include "platform/NetAdapters.h"
#include "support/SkipOrFail.h"

extern char** environ;

namespace {

bool WriteText(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool EnterNetworkNamespace()
{
    if (geteuid() == 0) return unshare(CLONE_NEWNET) == 0;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// What a child in a fresh namespace with one veth pair (and one more address on its loopback) tells; none
// when this machine gives no namespaces.
std::optional<std::string> InNamespace(const std::function<std::string()>& tell)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        std::string text = "SKIP";
        if (EnterNetworkNamespace() && Run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) &&
            Run({"ip", "link", "set", "v0", "address", "02:11:22:33:44:55"}) &&
            Run({"ip", "addr", "add", "10.1.2.3/24", "dev", "v0"}) &&
            Run({"ip", "addr", "add", "10.9.9.9/16", "dev", "v0"}) &&
            Run({"ip", "addr", "add", "192.168.5.5/24", "dev", "v0", "label", "v0:1"}) &&
            Run({"ip", "addr", "add", "172.31.0.7/32", "dev", "lo"}) && Run({"ip", "link", "set", "lo", "up"}))
            text = tell();
        ssize_t ignored = write(out[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (text == "SKIP") return std::nullopt;
    return text;
}

}  // namespace

TEST(SystemAdapterList, VethPairInANamespace)
{
    std::optional<std::string> lines = InNamespace([] {
        std::vector<std::string> list;
        std::string text = std::to_string(GetAdapterList(list, nullptr));
        for (const std::string& line : list) text += "\n" + line;
        return text;
    });
    if (!lines) VUQ_SKIP_OR_FAIL("no network namespace available");
    // Loopback is the fixed first entry; the peer without an IPv4 address is not listed; the labelled
    // address is one more address of its interface.
    EXPECT_EQ(*lines, "2\n0001AdapterName=Loopback\n0001Description=Loopback\n0001MACAddress=FF-FF-FF-FF-FF-FF\n"
                      "0001IPAddress01=127.0.0.1\n0001IPMask01=255.0.0.0\n"
                      "0002AdapterName=v0\n0002Description=v0\n0002MACAddress=02-11-22-33-44-55\n"
                      "0002IPAddress01=10.1.2.3\n0002IPMask01=255.255.255.0\n"
                      "0002IPAddress02=10.9.9.9\n0002IPMask02=255.255.0.0\n"
                      "0002IPAddress03=192.168.5.5\n0002IPMask03=255.255.255.0");
}

// The machine's own addresses: all of loopback's range, every address of every interface (loopback's own
// ones too, which the adapter list leaves out); nothing else, a neighbour on a network of its own included.
TEST(SystemAdapterList, LocalAddressesAreThoseOfTheInterfacesAndTheLoopbackRange)
{
    struct Case {
        const char* address;
        bool local;
    };
    const std::vector<Case> cases = {{"127.0.0.1", true}, {"127.255.255.254", true}, {"10.1.2.3", true},
                                     {"10.9.9.9", true},  {"192.168.5.5", true},     {"172.31.0.7", true},
                                     {"10.1.2.4", false}, {"10.1.2.255", false},     {"192.168.5.6", false},
                                     {"8.8.8.8", false},  {"0.0.0.0", false},        {"255.255.255.255", false}};
    std::optional<std::string> seen = InNamespace([&] {
        std::string text;
        for (const Case& c : cases) {
            in_addr a{};
            inet_pton(AF_INET, c.address, &a);
            text += std::string(c.address) + (plat::IsLocalAddress(ntohl(a.s_addr)) ? " local\n" : " other\n");
        }
        return text;
    });
    if (!seen) VUQ_SKIP_OR_FAIL("no network namespace available");
    std::string expected;
    for (const Case& c : cases) expected += std::string(c.address) + (c.local ? " local\n" : " other\n");
    EXPECT_EQ(*seen, expected);
}
