#include "platform/ControlGroup.h"

#include <gtest/gtest.h>

TEST(ControlGroup, TheServiceUnitOfAProcess)
{
    const struct {
        const char* cgroup;
        const char* unit;
    } cases[] = {
        {"0::/system.slice/frmVuqService.service\n", "frmVuqService.service"},
        {"0::/system.slice/frmVuqService.service/payload\n", "frmVuqService.service"},  // a delegated subgroup
        {"0::/system.slice/run-r1.scope\n", ""},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-x.scope\n", "user@1000.service"},
        {"0::/\n", ""},
        {"12:cpu,cpuacct:/system.slice/other.service\n1:name=systemd:/system.slice/frmVuqService.service\n"
         "0::/system.slice/frmVuqService.service\n",
         "frmVuqService.service"},
        {"1:name=systemd:/system.slice/a.service\n0::/\n", "a.service"},  // the named hierarchy counts first
        {"12:cpu:/x.service\n", ""},                                      // a controller's hierarchy is not systemd's
        {"0::/.service\n", ""},
        {"", ""},
        {"garbage", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::ServiceUnitOfCgroup(c.cgroup), c.unit) << c.cgroup;
}

TEST(ControlGroup, TheScopeCommandRunsTheProgramWithItsArgumentsUnchanged)
{
    EXPECT_EQ(plat::ScopeCommand("/usr/bin/systemd-run", {"/opt/vuq/VuqRestart", "-file=/opt/vuq/A B.CMD"}),
              (std::vector<std::string>{"/usr/bin/systemd-run", "--scope", "--quiet", "--collect", "--",
                                        "/opt/vuq/VuqRestart", "-file=/opt/vuq/A B.CMD"}));
}

TEST(ControlGroup, AProcessOutsideTheUnitStaysAsItIs)
{
    std::string error;
    EXPECT_TRUE(plat::LeaveServiceUnit("no-such-unit-of-this-test.service", {"x"}, error));
    EXPECT_TRUE(plat::LeaveServiceUnit("", {"x"}, error));
    EXPECT_EQ(error, "");
}
