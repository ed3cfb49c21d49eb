#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "service/SysLogManager.h"
#include "support/JournalListener.h"
#include "support/RecordedNotices.h"
#include "support/TempDir.h"

namespace {

const std::string kKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Vuq";
const char* const kMessageFile = "/opt/vuq/VuqMSG.DLL";

class SysLogTest : public ::testing::Test {
protected:
    SysLogTest() : registry_(root_ / "etc/vuq/registry"), folder_(plat::EventLogFolder(root_.Path())) {}

    XSysLogHost Host(const std::string& folder) { return XSysLogHost{&registry_, folder, &notices_}; }
    std::string Events() const { return TempDir::ReadFile(plat::EventLogFile(folder_, "Vuq")); }
    bool Exists(const std::string& path) const
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    plat::ScopedFakeClock clock_;  // 2013-03-15 10:00:00 UTC
    TempDir root_;
    plat::FileRegistry registry_;
    RecordedNotices notices_;
    const std::string folder_;
};

}  // namespace

TEST_F(SysLogTest, NothingIsTouchedBeforeTheFirstReport)
{
    {
        ZSysLogManager log("Vuq", kMessageFile, Host(folder_));
    }
    EXPECT_FALSE(Exists(root_ / "etc"));
    EXPECT_FALSE(Exists(root_ / "var"));
    EXPECT_TRUE(notices_.shown.empty());
}

TEST_F(SysLogTest, FirstReportRegistersLaterReportsAppend)
{
    ZSysLogManager log("Vuq", kMessageFile, Host(folder_));
    log.ReportInformation("Ready");
    EXPECT_EQ(Events(), "2013-03-15T10:00:00Z\tInformation\t0x20000001\tReady\n");
    std::uint32_t types = 0;
    std::string file;
    ASSERT_TRUE(registry_.ReadDword(kKey, "TypesSupported", types).Ok());
    ASSERT_TRUE(registry_.ReadString(kKey, "EventMessageFile", file).Ok());
    EXPECT_EQ(types, 7u);
    EXPECT_EQ(file, kMessageFile);

    // The description is written once per run: a change made since stays.
    ASSERT_TRUE(registry_.WriteString(kKey, "EventMessageFile", "changed").Ok());
    clock_->AdvanceMs(61000);
    log.ReportWarning("USB device attached");
    log.ReportError("Unable to connect\r\nto the gateway\tC:\\Tarvix");  // one report stays one line
    EXPECT_EQ(Events(),
              "2013-03-15T10:00:00Z\tInformation\t0x20000001\tReady\n"
              "2013-03-15T10:01:01Z\tWarning\t0x20000001\tUSB device attached\n"
              "2013-03-15T10:01:01Z\tError\t0x20000001\tUnable to connect\\x0D\\x0Ato the gateway\\x09C:\\\\Tarvix\n");
    ASSERT_TRUE(registry_.ReadString(kKey, "EventMessageFile", file).Ok());
    EXPECT_EQ(file, "changed");
    EXPECT_TRUE(notices_.shown.empty());
}

TEST_F(SysLogTest, AnUnwritableEventLogIsToldOnceAndLaterReportsAreDropped)
{
    TempDir::WriteFile(root_ / "blocker", "");
    const std::string unwritable = root_ / "blocker/events";  // below a regular file: never a folder
    ZSysLogManager log("Vuq", kMessageFile, Host(unwritable));
    for (int i = 0; i < 3; ++i) log.ReportError("Gateway not available");
    ASSERT_EQ(notices_.shown.size(), 1u);
    EXPECT_EQ(notices_.shown[0].title, "Vuq by Tarvix");
    EXPECT_EQ(notices_.shown[0].text,
              "Unable to register with the Windows Event Log\r\nCheck permissions and try again.");
}

TEST_F(SysLogTest, RefusedSourceFiles)
{
    // A link planted where the source's file goes is not followed; a source name is never a path.
    ASSERT_TRUE(plat::MakeFolders(folder_, 0750));
    TempDir::WriteFile(root_ / "target", "");
    ASSERT_EQ(symlink((root_ / "target").c_str(), plat::EventLogFile(folder_, "Vuq").c_str()), 0);
    for (const char* source : {"Vuq", "../Vuq", "", "Vu\nq"}) {
        RecordedNotices notices;
        ZSysLogManager log(source, kMessageFile, XSysLogHost{nullptr, folder_, &notices});
        log.ReportInformation("Ready");
        EXPECT_EQ(notices.shown.size(), 1u) << source;
    }
    EXPECT_EQ(TempDir::ReadFile(root_ / "target"), "");
    EXPECT_FALSE(Exists(root_ / "var/log/vuq/Vuq.log"));
}

TEST_F(SysLogTest, EventsAreReportedWithoutARegistry)
{
    TempDir::WriteFile(root_ / "blocker", "");
    plat::FileRegistry broken(root_ / "blocker/registry");
    ZSysLogManager log("Vuq", kMessageFile, XSysLogHost{&broken, folder_, &notices_});
    log.ReportInformation("Ready");
    ZSysLogManager none("Vuq", kMessageFile, XSysLogHost{nullptr, folder_, &notices_});
    none.ReportInformation("Ready");
    EXPECT_EQ(Events(), "2013-03-15T10:00:00Z\tInformation\t0x20000001\tReady\n"
                        "2013-03-15T10:00:00Z\tInformation\t0x20000001\tReady\n");
    EXPECT_TRUE(notices_.shown.empty());
}

// Where the journal runs, every event is an entry there: the text, the priority of its type, the source as
// the identifier and the event id; the file is left for machines without a journal.
TEST_F(SysLogTest, EventsGoToTheJournalWithTheirPriorityIdentifierAndId)
{
    JournalListener journal(plat::JournalSocket(root_.Path()));
    ASSERT_TRUE(journal.Bound());
    XSysLogHost host = Host(folder_);
    host.JournalSocket = plat::JournalSocket(root_.Path());
    ZSysLogManager log("Vuq", kMessageFile, host);
    struct Case {
        void (ZSysLogManager::*report)(const std::string&);
        const char* text;
        const char* priority;
    };
    const Case cases[] = {
        {&ZSysLogManager::ReportInformation, "Ready", "6"},
        {&ZSysLogManager::ReportWarning, "USB device attached", "4"},
        {&ZSysLogManager::ReportError, "Unable to connect\r\nto the gateway\tC:\\Tarvix", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        (log.*c.report)(c.text);
        std::optional<JournalFields> entry = journal.Next(5000);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(*entry, (JournalFields{{"MESSAGE", c.text},
                                         {"PRIORITY", c.priority},
                                         {"SYSLOG_IDENTIFIER", "Vuq"},
                                         {"EVENT_ID", "0x20000001"}}));
    }
    EXPECT_EQ(Events(), "");
    EXPECT_TRUE(notices_.shown.empty());
}

TEST_F(SysLogTest, WithoutAJournalTheEventsStayInTheFile)
{
    XSysLogHost host = Host(folder_);
    host.JournalSocket = plat::JournalSocket(root_.Path());  // nobody listens there
    ZSysLogManager log("Vuq", kMessageFile, host);
    log.ReportInformation("Ready");
    {
        // A journal that goes away between two events.
        JournalListener journal(plat::JournalSocket(root_.Path()));
        log.ReportWarning("USB device attached");
        ASSERT_TRUE(journal.Next(5000).has_value());
        unlink(plat::JournalSocket(root_.Path()).c_str());
    }
    log.ReportError("Gateway not available");
    EXPECT_EQ(Events(), "2013-03-15T10:00:00Z\tInformation\t0x20000001\tReady\n"
                        "2013-03-15T10:00:00Z\tError\t0x20000001\tGateway not available\n");
}

TEST(JournalEntry, ValuesWithALineFeedAreWrittenWithTheirLength)
{
    const std::string entry = plat::JournalEntry(plat::EventType::Error, 0x20000001, "Vuq", "two\nlines");
    EXPECT_EQ(entry, std::string("MESSAGE\n\x09\0\0\0\0\0\0\0two\nlines\n", 26) +
                         "PRIORITY=3\nSYSLOG_IDENTIFIER=Vuq\nEVENT_ID=0x20000001\n");
    EXPECT_EQ(JournalListener::Parse(entry), (JournalFields{{"MESSAGE", "two\nlines"},
                                                            {"PRIORITY", "3"},
                                                            {"SYSLOG_IDENTIFIER", "Vuq"},
                                                            {"EVENT_ID", "0x20000001"}}));
}

// A service in the foreground also shows each event, one line with its type and no control character.
TEST_F(SysLogTest, EventsAreEchoedWhereTheHostAsks)
{
    std::string shown;
    XSysLogHost host = Host(folder_);
    host.Echo = [&](const std::string& line) { shown += line; };
    ZSysLogManager log("Vuq", kMessageFile, host);
    log.ReportInformation("Ready");
    log.ReportError("Unable to connect\r\nto the gateway\x1b[2J");
    EXPECT_EQ(shown, "Vuq Information: Ready\nVuq Error: Unable to connect  to the gateway [2J\n");
    EXPECT_NE(Events().find("\tError\t0x20000001\tUnable to connect"), std::string::npos);
}
