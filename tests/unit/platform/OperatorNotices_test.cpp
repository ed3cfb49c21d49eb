#include "platform/OperatorNotices.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/MachineFolders.h"
#include "support/RecordedNotices.h"
#include "support/TempDir.h"

namespace {

class OperatorNoticesTest : public ::testing::Test {
protected:
    plat::FileOperatorNotices Sink(const std::string& path)
    {
        return plat::FileOperatorNotices(path, [this](const std::string& line) { logged.push_back(line); });
    }

    plat::ScopedFakeClock clock;  // wall time 2013-03-15 10:00:00 UTC
    TempDir root;
    std::vector<std::string> logged;
};

TEST_F(OperatorNoticesTest, EachNoticeIsLoggedAndRecordedAsOneLine)
{
    const std::string path = plat::OperatorNoticeFile(plat::RunFolder(root.Path()));
    EXPECT_EQ(path, root.Path() + "/run/vuq/operator-notices");
    auto sink = Sink(path);  // the run folder does not exist yet
    sink.Show("Vuq by Tarvix", "Unable to register with the Windows Event Log\r\nCheck permissions and try again.");
    clock->AdvanceMs(61000);
    sink.Show("Vuq", "tab\there \\ back");
    EXPECT_EQ(TempDir::ReadFile(path),
              "2013-03-15T10:00:00Z\tVuq by Tarvix\tUnable to register with the Windows Event Log\\x0D\\x0ACheck "
              "permissions and try again.\n"
              "2013-03-15T10:01:01Z\tVuq\ttab\\x09here \\\\ back\n");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0],
              "Operator notice \"Vuq by Tarvix\": Unable to register with the Windows Event Log\\x0D\\x0ACheck "
              "permissions and try again.");
}

TEST_F(OperatorNoticesTest, APlaceThatCannotTakeTheNoticeNeverHoldsTheCaller)
{
    // A FIFO nobody reads (which would block a plain open) and a folder in place of the file.
    const std::string fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = root / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {fifo, folder}) {
        logged.clear();
        Sink(path).Show("Vuq", "The Manifest has failed validation");
        ASSERT_EQ(logged.size(), 2u) << path;
        EXPECT_EQ(logged[1], "Operator notice not recorded in " + path);
    }
}

TEST(RecordedNotices, KeepWhatTheyWereShown)
{
    RecordedNotices notices;
    notices.Show("Vuq", "one");
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].title, "Vuq");
    EXPECT_EQ(notices.shown[0].text, "one");
}

}  // namespace
