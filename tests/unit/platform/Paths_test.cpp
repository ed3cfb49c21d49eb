#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/Paths.h"

TEST(Paths, ProgramFolderIsTheFolderOfTheRunningProgram)
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string exe(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(plat::ProgramFolder(), exe.substr(0, exe.rfind('/')));
}

TEST(Paths, MachineRootComesFromTheEnvironment)
{
    struct Case {
        const char* value;  // nullptr: unset
        const char* root;
        const char* path;  // MachinePath("etc/vuq/registry")
    } cases[] = {
        {nullptr, "/", "/etc/vuq/registry"},
        {"", "/", "/etc/vuq/registry"},
        {"/tmp/sandbox", "/tmp/sandbox", "/tmp/sandbox/etc/vuq/registry"},
        {"/tmp/sandbox/", "/tmp/sandbox", "/tmp/sandbox/etc/vuq/registry"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("VUQ_ROOT", c.value, 1);
        else
            unsetenv("VUQ_ROOT");
        EXPECT_EQ(plat::MachineRoot(), c.root) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(plat::MachinePath("etc/vuq/registry"), c.path);
    }
    unsetenv("VUQ_ROOT");
}

TEST(Paths, PathTextsMapOntoThisMachineOrAreRefused)
{
    const std::string prog = plat::ProgramFolder();
    struct Case {
        const char* text;
        std::string mapped;  // empty: refused
    } cases[] = {
        {"c:\\tarvix\\vuq\\trace", prog + "/trace"},
        {"C:\\TARVIX\\Vuq\\Trace\\", prog + "/Trace"},
        {"C:/Tarvix/Vuq/trace/", prog + "/trace"},
        {"c:\\tarvix\\vuq", prog},
        {"c:\\tarvix\\vuq\\.\\trace\\\\sub\\", prog + "/trace/sub"},
        {"c:\\tarvix\\vuqx\\trace", ""},
        {"c:\\tarvix", ""},
        {"d:\\tarvix\\vuq\\trace", ""},
        {"C:\\Windows\\System32", ""},
        {"c:\\tarvix\\vuq\\..\\..\\Windows", ""},
        {"c:tarvix\\vuq", ""},
        {"\\\\server\\share\\vuq", ""},
        {"\\", ""},
        {"", ""},
        {"trace", ""},
        {"/var/log/vuq/", "/var/log/vuq"},
        {"/var/log\\vuq\\", "/var/log/vuq"},
        {"/var/log/../../etc", ""},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = plat::MapPathText(c.text);
        if (c.mapped.empty())
            EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
        else
            EXPECT_EQ(got.value_or("(refused)"), c.mapped) << c.text;
    }
}

TEST(Paths, UnderAFolder)
{
    struct Case {
        const char* path;
        const char* folder;
        bool under;
    } cases[] = {
        {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},  {"/x", "/", true},        {"/", "/", true},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::IsPathUnder(c.path, c.folder), c.under) << c.path << " " << c.folder;
}
