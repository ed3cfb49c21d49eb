#include "core/SuiteRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/VuqContract.h"
#include "platform/Registry.h"
#include "support/TempDir.h"

using plat::RegStatus;

// The values the service, the tray and the invoke library all read, as each of them takes them.
TEST(SuiteRegistry, TheServiceAccountAndTheP2PESwitchAsStored)
{
    using Setup = std::function<void(plat::FileRegistry&)>;
    const auto dword = [](const char* name, std::uint32_t n) {
        return [=](plat::FileRegistry& r) { ASSERT_TRUE(r.WriteDword(kVuqRegistryKey, name, n).Ok()); };
    };
    const auto text = [](const char* name, const char* t) {
        return [=](plat::FileRegistry& r) { ASSERT_TRUE(r.WriteString(kVuqRegistryKey, name, t).Ok()); };
    };
    struct Case {
        const char* name;
        Setup setup;
        bool registry;  // false: no registry at all
        std::uint32_t account;
        bool p2pe;
        RegStatus p2peStatus;
    };
    const Case cases[] = {
        {"no registry", nullptr, false, 0, false, RegStatus::Ok},
        {"nothing stored", nullptr, true, 0, false, RegStatus::NotFound},
        {"an account, P2PE on",
         [&](plat::FileRegistry& r) {
             dword("ServiceAccount", 1234)(r);
             text("P2PEEnabled", "Y")(r);
         },
         true, 1234, true, RegStatus::Ok},
        {"P2PE lower case is off", text("P2PEEnabled", "y"), true, 0, false, RegStatus::Ok},
        {"P2PE with a blank is off", text("P2PEEnabled", "Y "), true, 0, false, RegStatus::Ok},
        {"P2PE as a number is off", dword("P2PEEnabled", 1), true, 0, false, RegStatus::WrongType},
        {"an account as text is root", text("ServiceAccount", "1234"), true, 0, false, RegStatus::NotFound},
        {"a store others may change is refused",
         [&](plat::FileRegistry& r) {
             dword("ServiceAccount", 1234)(r);
             text("P2PEEnabled", "Y")(r);
             ASSERT_EQ(::chmod(r.Path().c_str(), 0666), 0);
         },
         true, 0, false, RegStatus::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        if (c.setup) c.setup(registry);
        if (c.p2peStatus == RegStatus::Failed && ::geteuid() != 0) continue;  // only root refuses such a file
        plat::Registry* r = c.registry ? &registry : nullptr;
        EXPECT_EQ(ReadServiceAccount(r), c.account);
        plat::RegResult result;
        EXPECT_EQ(ReadP2PEEnabled(r, &result), c.p2pe);
        EXPECT_EQ(result.status, c.p2peStatus);
        EXPECT_EQ(ReadP2PEEnabled(r), c.p2pe);  // the same without the result
    }
}
