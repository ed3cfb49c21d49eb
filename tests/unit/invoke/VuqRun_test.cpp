// The built invoke library as a POS program loads it: exactly three exports, no C++ run-time of its own
// among its dependencies, and its calls on the service's real ports (inside a network namespace).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "invoke/InvokeClient.h"
#include "support/LoopbackPeer.h"
#include "support/NetNamespace.h"
#include "support/SkipOrFail.h"

namespace {

using InvokeFn = std::int32_t (*)(std::int32_t);
using InvokeExFn = std::int32_t (*)(std::int32_t, std::int32_t);

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

class VuqRunLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        handle_ = dlopen(VUQ_INVOKE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        networkReady_ = EnterPrivateNetwork(networkWhy_);
    }
    void SetUp() override
    {
        ASSERT_NE(handle_, nullptr) << dlerror();
        invoke = reinterpret_cast<InvokeFn>(dlsym(handle_, "Invoke"));
        invokeEx = reinterpret_cast<InvokeExFn>(dlsym(handle_, "InvokeEx"));
        invokeExAlt = reinterpret_cast<InvokeExFn>(dlsym(handle_, "InvokeExAlt"));
        ASSERT_TRUE(invoke && invokeEx && invokeExAlt);
    }
    void NeedNetwork()
    {
        if (!networkReady_) VUQ_SKIP_OR_FAIL("needs a private network namespace: " + networkWhy_);
    }

    static inline void* handle_ = nullptr;
    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    InvokeFn invoke = nullptr;
    InvokeExFn invokeEx = nullptr, invokeExAlt = nullptr;
};

TEST_F(VuqRunLibrary, ExportsTheThreeNamesAndNoRuntime)
{
    // The dynamic symbols it defines: the three exports and nothing else.
    std::istringstream defined(Output(std::string("nm -D --defined-only ") + VUQ_INVOKE_LIBRARY_PATH));
    std::set<std::string> names;
    for (std::string address, kind, name; defined >> address >> kind >> name;) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Invoke", "InvokeEx", "InvokeExAlt"}));

    // Only the C library's own parts are needed; the C++ run-time and libgcc are inside.
    std::string dynamic = Output(std::string("readelf -d ") + VUQ_INVOKE_LIBRARY_PATH);
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos);
    for (const char* runtime : {"libstdc++", "libgcc_s"})
        EXPECT_EQ(dynamic.find(runtime), std::string::npos) << runtime;

    // Nothing it uses comes from a C++ library: every strong undefined symbol has a C-library version.
    std::istringstream undefined(Output(std::string("nm -D --undefined-only ") + VUQ_INVOKE_LIBRARY_PATH));
    for (std::string line; std::getline(undefined, line);) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind >> name;
        if (kind == "w") continue;
        EXPECT_NE(name.find("@GLIBC_"), std::string::npos) << name;
    }
}

TEST_F(VuqRunLibrary, CallsOnTheServicePorts)
{
    NeedNetwork();
    std::vector<std::string> received;
    std::mutex lock;
    {
        LoopbackPeer service(EchoRequestScript(&received, &lock), kInvokePort);
        ASSERT_TRUE(service.Listening());
        EXPECT_EQ(invoke(1234567), 0);
        EXPECT_EQ(invokeEx(1234567, 0), 0);
        EXPECT_EQ(invokeEx(-5, 1), 0);
        EXPECT_EQ(invokeExAlt(1, 1), -1);  // nothing on the other port
    }
    {
        LoopbackPeer alternative(EchoRequestScript(&received, &lock), kInvokeAltPort);
        ASSERT_TRUE(alternative.Listening());
        EXPECT_EQ(invokeExAlt(-5, 1), 0);
        EXPECT_EQ(invoke(1), -1);  // nothing on the first port now
    }
    const std::string golden = std::string("\x02$0CC000001234567") + std::string(20, ' ') + "0000000000\x03\xAB";
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0], golden);
    EXPECT_EQ(received[1], golden);
    EXPECT_EQ(received[2], BuildInvokeRequest(-5, 1));
    EXPECT_EQ(received[3], received[2]);
}

}  // namespace
