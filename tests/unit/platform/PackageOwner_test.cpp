// The package manager's database under a machine root: which package lists a file, by whole lines only.
#include "platform/PackageOwner.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

TEST(PackageOwner, APackageOwnsTheFilesItsListNamesAsTheMachineSeesThem)
{
    TempDir root;
    const std::string info = root / "var/lib/dpkg/info";
    std::filesystem::create_directories(info);
    TempDir::WriteFile(info + "/coreutils.list", "/.\n/usr/bin/ls\n/opt/vuq/vuqx\n/opt/vuq/vu");
    TempDir::WriteFile(info + "/vuq.list", "/opt/vuq/vuq\n/opt/vuq/vuqtray");  // first line, no last line feed
    TempDir::WriteFile(info + "/vuq.md5sums", "0123 /opt/vuq/other\n");
    TempDir::WriteFile(info + "/other.list", "/opt/vuq/other\n");
    std::filesystem::create_directories(info + "/folder.list");
    const struct {
        std::string root, path, package;
    } cases[] = {
        {root.Path(), root / "opt/vuq/vuq", "vuq"},
        {root.Path() + "/", root / "opt/vuq/vuqtray", "vuq"},
        {root.Path(), root / "usr/bin/ls", "coreutils"},
        {root.Path(), root / "opt/vuq/other", "other"},
        {root.Path(), root / "opt/vuq/v", ""},         // a part of a line is no line
        {root.Path(), "/opt/vuq/vuq", ""},             // outside the machine root
        {root / "var", root / "var/opt/vuq/vuq", ""},  // a root without a database
    };
    for (const auto& c : cases) EXPECT_EQ(plat::PackageOwning(c.root, c.path), c.package) << c.root << " " << c.path;
}

}  // namespace
