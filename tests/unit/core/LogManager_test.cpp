#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include "core/Base64.h"
#include "core/BigInt.h"
#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/_VuqConsole.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/FolderHandle.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "support/LogCapture.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"

namespace {

constexpr std::int64_t kSecond = 1000000000LL;
// 2013-03-15 (a Friday) 00:00:00 UTC.
constexpr std::int64_t kMarch15 = 1363305600LL * kSecond;

std::string Tid() { return Format("%8.8x", plat::CurrentThreadId()); }

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "text after the last CR LF";
    return lines;
}

std::string TextOf(const std::string& line) { return line.substr(line.find('\t') + 1); }

std::vector<std::string> TextsOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> texts;
    for (const std::string& l : lines) texts.push_back(TextOf(l));
    return texts;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Counts the times a file is closed after being opened for writing: one per append of the log. Opens are
// watched too, since the kernel folds an event into an identical one still unread.
class FileWrites {
public:
    explicit FileWrites(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0) << path;
    }
    ~FileWrites() { ::close(fd_); }
    int Count()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;
                 at += static_cast<ssize_t>(sizeof(inotify_event)) + reinterpret_cast<inotify_event*>(buffer + at)->len)
                if (reinterpret_cast<inotify_event*>(buffer + at)->mask & IN_CLOSE_WRITE) ++count_;
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

void SetModified(const std::string& path, std::int64_t ns)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A log object of its own in a temporary folder, on a fake clock in UTC.
class LogManagerTest : public ::testing::Test {
protected:
    explicit LogManagerTest(std::int64_t start = kMarch15 + 10 * 3600 * kSecond) : clock_(start)
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // Configured into the temporary folder, files kept for the given number of days.
    std::unique_ptr<ZLogManager> Make(int level = 3, int days = 3650, const std::string& key = "")
    {
        auto log = std::make_unique<ZLogManager>("Vuq", "SV");
        log->SetLogRoot(dir_.Path());
        log->Configure(true, dir_.Path(), level, days, key);
        return log;
    }

    // Queues a line as WriteLog does, stamped now.
    static void Queue(ZLogManager& log, const std::string& text, int level = 1)
    {
        XLogStamp stamp = LogStampNow();
        log.QueueLine(level, stamp.Day, LogLineHead("Test", stamp.Time) + text);
    }

    // The first flush after a Configure filters; this one also writes "Started" and what is queued.
    static void Run(ZLogManager& log)
    {
        log.Flush();
        ASSERT_EQ(log.GetState(), lmRunning);
    }

    std::vector<std::string> FileTexts(const std::string& day)
    {
        return TextsOf(SplitLines(TempDir::ReadFile(dir_ / ("SV" + day + ".LOG"))));
    }

    plat::ScopedFakeClock clock_;
    TempDir dir_;
};

}  // namespace

// --- Line form ---

TEST_F(LogManagerTest, GoldenLinesThroughWriteLog)
{
    LogCapture capture(3, "", "Vuq", "SV");
    struct Case {
        const char* name;
        const char* head;
    } cases[] = {
        {"Component", "Component "},
        {"ABCDEFGHIJKL", "ABCDEFGHIJ"},  // 12 characters are cut to 10
        {"Vuq", "Vuq       "},           // 3 characters are padded with 7 blanks
    };
    for (const Case& c : cases) WriteLog(c.name, "Hello", llInfo);
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);  // Started and the three lines
    EXPECT_EQ(lines[0], "LogManager " + Tid() + " Fri 03/15 10:00:00\tStarted");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1], std::string(cases[i].head) + " " + Tid() + " Fri 03/15 10:00:00\tHello");
    // The service's file of 15 March 2013, each line ending in CR LF.
    std::string raw = TempDir::ReadFile(capture.Folder() + "/SV130315.LOG");
    EXPECT_EQ(raw.substr(0, lines[0].size() + 2), lines[0] + "\r\n");
}

TEST_F(LogManagerTest, TimeFormAcrossTheDay)
{
    clock_->SetWallNs(kMarch15 + 3 * 86400 * kSecond + (23 * 3600 + 4 * 60 + 5) * kSecond);
    XLogStamp stamp = LogStampNow();
    EXPECT_EQ(stamp.Time, "Mon 03/18 23:04:05");
    EXPECT_EQ(stamp.Day, "130318");
}

TEST_F(LogManagerTest, HexDumpRows)
{
    LogCapture capture;
    unsigned char bytes[40];
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i == 1 ? 'A' : i);
    LogHexDump("Dump", "Rx", 40, bytes, 10, llDebug);
    LogHexDump("Dump", "Tx", 8, "ABCD\x01z{~", 0, llDebug);
    LogHexDump("Dump", "None", 0, bytes, 0, llDebug);
    std::vector<std::string> texts = capture.Texts();
    std::vector<std::string> expected = {
        "Started",
        "Rx === BEGINS  40 Bytes (10 Bytes Shown)",
        // One row of 16 positions holding 10 bytes.
        "Rx 0000: 00 41 02 03 04 05 06 07 08 09 " + std::string(6 * 3, ' ') + "   " + ".A........" +
            std::string(6, ' '),
        "Rx === ENDS",
        "Tx === BEGINS  8 Bytes",
        "Tx 0000: 41 42 43 44 01 7A 7B 7E    ABCD.z..",
        "Tx === ENDS",
    };
    EXPECT_EQ(texts, expected);
}

// --- Levels and the state machine ---

TEST_F(LogManagerTest, SixHundredLinesReachTheFileInOneFlushAsThreeBatches)
{
    auto log = Make();
    Run(*log);
    log->Flush();  // writes "Started"
    for (int i = 0; i < 600; ++i) Queue(*log, Format("line %d", i));
    FileWrites writes(dir_ / "SV130315.LOG");
    log->Flush();
    EXPECT_EQ(writes.Count(), 3);  // 250, 250 and 100 lines, one append each
    EXPECT_EQ(log->QueuedLines(), 0u);
    std::vector<std::string> texts = FileTexts("130315");
    ASSERT_EQ(texts.size(), 601u);
    for (int i = 0; i < 600; ++i) EXPECT_EQ(texts[i + 1], Format("line %d", i));
    log->Flush();
    EXPECT_EQ(writes.Count(), 3);
    EXPECT_EQ(FileTexts("130315").size(), 601u);
}

TEST_F(LogManagerTest, EachFlushWritesTheWholeQueue)
{
    struct Case {
        int lines, appends;
    } cases[] = {{1, 1}, {249, 1}, {250, 1}, {251, 2}, {1000, 4}, {1001, 5}};
    for (const Case& c : cases) {
        TempDir folder;
        ZLogManager log("Vuq", "SV");
        log.SetLogRoot(folder.Path());
        log.Configure(true, folder.Path(), 3, 3650, "");
        Run(log);
        log.Flush();  // "Started"
        for (int i = 0; i < c.lines; ++i) Queue(log, Format("line %d", i));
        FileWrites writes(folder / "SV130315.LOG");
        log.Flush();
        EXPECT_EQ(writes.Count(), c.appends) << c.lines;
        EXPECT_EQ(log.QueuedLines(), 0u) << c.lines;
        std::vector<std::string> texts = TextsOf(SplitLines(TempDir::ReadFile(folder / "SV130315.LOG")));
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.lines) + 1) << c.lines;
        EXPECT_EQ(texts.back(), Format("line %d", c.lines - 1));
    }
}

TEST_F(LogManagerTest, LevelFilterByState)
{
    auto log = Make(1);
    Queue(*log, "detail", 2);  // lmConfigured: queued, removed by the next flush
    Queue(*log, "info", 1);
    EXPECT_EQ(log->QueuedLines(), 3u);
    log->Flush();
    EXPECT_EQ(log->QueuedLines(), 2u);
    EXPECT_FALSE(Exists(dir_ / "SV130315.LOG"));  // nothing written in the filtering step
    Queue(*log, "detail again", 2);               // lmRunning: dropped at once
    EXPECT_EQ(log->QueuedLines(), 2u);
    log->Flush();
    EXPECT_EQ(FileTexts("130315"), (std::vector<std::string>{"Started", "info"}));

    // A new Configure returns to lmConfigured: the queued lines are filtered against the new level.
    Queue(*log, "error", 0);
    Queue(*log, "info 2", 1);
    log->Configure(true, dir_.Path(), 0, 3650, "");
    log->Flush();
    log->Flush();
    EXPECT_EQ(FileTexts("130315"), (std::vector<std::string>{"Started", "info", "error"}));
}

TEST_F(LogManagerTest, SensitiveLineUnderTheDefaultLevel)
{
    LogCapture capture;
    WriteLog("Main", "4111111111111111", llSensitive);  // lmConfigured: queued, removed by the next flush
    ASSERT_EQ(GlobalLog()->QueuedLines(), 2u);
    FlushLog();
    EXPECT_EQ(GlobalLog()->QueuedLines(), 1u);
    WriteLog("Main", "4111111111111111", llSensitive);  // lmRunning: dropped
    EXPECT_EQ(GlobalLog()->QueuedLines(), 1u);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Started"});
}

// The log key text of a number pair: Base64 of the exponent's bytes, a comma, Base64 of the modulus's bytes.
std::string Decrypt(const std::string& etext, const XRsaTestKey& key)
{
    EXPECT_EQ(etext.rfind("@@ETEXT=", 0), 0u) << etext;
    return DecryptLogText(etext, key);
}

TEST_F(LogManagerTest, SensitiveLinesDecryptBackWithTheKeyPair)
{
    const XRsaTestKey& key = TestRsaKey(512, 7);
    LogCapture capture(4, LogKeyText(key.E, key.N));
    WriteLog("Main", "Rx EncKey 0123456789", llSensitive);
    const unsigned char bytes[20] = {0x00, 0x41, 0x42, 0xFF};
    LogHexDump("Main", "PlainKey", 20, bytes, 0, llSensitive);
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(Decrypt(texts[1], key), "Rx EncKey 0123456789");
    // A dump at level 4 is written line by line in encrypted form.
    std::vector<std::string> clear = {
        "PlainKey === BEGINS  20 Bytes",
        "PlainKey 0000: 00 41 42 FF 00 00 00 00    .AB.....",
        "PlainKey 0008: 00 00 00 00 00 00 00 00    ........",
        "PlainKey 0016: 00 00 00 00 " + std::string(4 * 3 + 3, ' ') + "....    ",
        "PlainKey === ENDS",
    };
    for (std::size_t i = 0; i + 2 < texts.size(); ++i) EXPECT_EQ(Decrypt(texts[i + 2], key), clear[i]);
}

TEST_F(LogManagerTest, ConfigureReplacesTheKey)
{
    const XRsaTestKey& first = TestRsaKey(512, 7);
    const XRsaTestKey& second = TestRsaKey(512, 8);
    LogCapture capture(4, LogKeyText(first.E, first.N));
    WriteLog("Main", "one", llSensitive);
    ConfigureLog(true, capture.Folder(), 4, 3650, LogKeyText(second.E, second.N));
    WriteLog("Main", "two", llSensitive);
    ConfigureLog(true, capture.Folder(), 4, 3650, "");
    WriteLog("Main", "three", llSensitive);
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(Decrypt(texts[1], first), "one");
    EXPECT_EQ(Decrypt(texts[2], second), "two");
    EXPECT_EQ(texts[3], "@@ETEXT=5 bytes (not shown)");
}

TEST_F(LogManagerTest, UnusableKeysGiveNotShownLines)
{
    const XRsaTestKey& key = TestRsaKey(512, 7);
    ZBigInt even, one(1), small(0xFFFFFFFBu);
    BigAdd(key.N, one, even);
    std::string n64 = Base64Encode(BinaryTextToBytes(BigToBinaryText(key.N)));
    const std::string keys[] = {
        "",
        "no comma here",
        ",",
        "AQAB,",
        ",AQAB",
        "AQAB,!!!!",               // no Base64 characters: modulus 0
        LogKeyText(key.E, even),   // even modulus
        LogKeyText(one, key.N),    // exponent 1
        LogKeyText(key.N, key.N),  // exponent not below the modulus
        LogKeyText(key.E, small),  // a 32-bit modulus
        "AQAB;" + n64,
    };
    for (const std::string& text : keys) {
        LogCapture capture(4, text);
        WriteLog("Main", "12345", llSensitive);
        EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Started", "@@ETEXT=5 bytes (not shown)"})) << text;
    }
}

TEST_F(LogManagerTest, DisabledLogDiscardsLines)
{
    auto log = Make();
    log->Configure(false, dir_.Path(), 3, 3650, "");
    Queue(*log, "gone");
    log->Flush();
    log->Flush();
    EXPECT_EQ(log->QueuedLines(), 0u);
    EXPECT_TRUE(plat::ListFolder(dir_.Path()).empty());
}

TEST_F(LogManagerTest, StartedTakesTheDayOfTheNextLine)
{
    auto log = Make();
    clock_->AdvanceMs(20LL * 3600 * 1000);  // 16 March
    Queue(*log, "next day");
    Run(*log);
    log->Flush();
    EXPECT_EQ(FileTexts("130316"), (std::vector<std::string>{"Started", "next day"}));
}

TEST_F(LogManagerTest, StartedAloneGoesToTodaysFile)
{
    auto log = Make();
    Run(*log);
    log->Flush();
    EXPECT_EQ(FileTexts("130315"), std::vector<std::string>{"Started"});
}

// --- Rollover ---

class RolloverTest : public LogManagerTest {
protected:
    RolloverTest() : LogManagerTest(kMarch15 + (23 * 3600 + 59 * 60 + 50) * kSecond) {}
};

TEST_F(RolloverTest, MidnightRollover)
{
    auto log = Make(3, 1);
    Run(*log);
    Queue(*log, "before 1");
    log->Flush();  // Started and "before 1", last written at 23:59:50
    Queue(*log, "before 2");
    clock_->AdvanceMs(15000);  // 00:00:05 on 16 March
    Queue(*log, "after 1");
    Queue(*log, "after 2");

    // One flush: all older lines and "Closed" to the old day's file, the purge, then the new day's lines.
    log->Flush();
    EXPECT_EQ(FileTexts("130315"), (std::vector<std::string>{"Started", "before 1", "before 2", "Closed"}));
    EXPECT_EQ(FileTexts("130316"), (std::vector<std::string>{"Rollover", "after 1", "after 2"}));
    EXPECT_EQ(log->QueuedLines(), 0u);
    // The old day's file was written just now, so the purge (one day kept) left it in place.
    EXPECT_TRUE(Exists(dir_ / "SV130315.LOG"));
}

TEST_F(RolloverTest, ThirdDayJoinsThePendingRollover)
{
    auto log = Make();
    Run(*log);
    Queue(*log, "day 15");
    clock_->AdvanceMs(15000);
    Queue(*log, "day 16");
    clock_->AdvanceMs(86400 * 1000);
    Queue(*log, "day 17");
    log->Flush();
    EXPECT_EQ(FileTexts("130315"), (std::vector<std::string>{"Started", "day 15", "Closed"}));
    EXPECT_EQ(FileTexts("130317"), (std::vector<std::string>{"Rollover", "day 16", "day 17"}));
}

TEST_F(RolloverTest, DaysZeroPurgesEveryFileOfThePrefix)
{
    auto log = Make(3, 0);
    Run(*log);
    Queue(*log, "before");
    clock_->AdvanceMs(15000);
    Queue(*log, "after");
    // The old day's file is written, then purged with everything else of the prefix; the new day's file
    // is written after the purge.
    log->Flush();
    EXPECT_FALSE(Exists(dir_ / "SV130315.LOG"));
    EXPECT_EQ(FileTexts("130316"), (std::vector<std::string>{"Rollover", "after"}));
}

// --- Purge ---

TEST_F(LogManagerTest, PurgeTable)
{
    const std::int64_t today = kMarch15;
    const std::int64_t day = 86400 * kSecond;
    struct Entry {
        const char* name;
        char kind;  // 'f' file, 'd' folder, 'l' link to an old file outside
        std::int64_t modified;
    } entries[] = {
        {"SV130315.LOG", 'f', today + 1 * kSecond},
        {"SV130314.LOG", 'f', today - 1 * kSecond},
        {"SV130311.LOG", 'f', today - 4 * day + 1 * kSecond},
        {"SV130310.LOG", 'f', today - 5 * day + 3600 * kSecond},
        {"SV130301.LOG.BAK", 'f', today - 14 * day},
        {"sv130301.log", 'f', today - 14 * day},
        {"SVold.LOGX", 'f', today - 14 * day},
        {"SV130301.TXT", 'f', today - 14 * day},
        {"TR130301.LOG", 'f', today - 14 * day},
        {".SV130301.LOG", 'f', today - 14 * day},
        {"SV130302.LOG", 'd', today - 14 * day},
        {"SV130303.LOG", 'l', today - 14 * day},
    };
    struct Case {
        int days;
        std::set<std::string> deleted;
    } cases[] = {
        {0,
         {"SV130315.LOG", "SV130314.LOG", "SV130311.LOG", "SV130310.LOG", "SV130301.LOG.BAK", "sv130301.log",
          "SVold.LOGX"}},
        {1, {"SV130314.LOG", "SV130311.LOG", "SV130310.LOG", "SV130301.LOG.BAK", "sv130301.log", "SVold.LOGX"}},
        {5, {"SV130310.LOG", "SV130301.LOG.BAK", "sv130301.log", "SVold.LOGX"}},
    };
    for (const Case& c : cases) {
        TempDir folder, outside;
        TempDir::WriteFile(outside / "old", "x");
        SetModified(outside / "old", today - 14 * day);
        for (const Entry& e : entries) {
            std::string path = folder / e.name;
            if (e.kind == 'f') TempDir::WriteFile(path, "x");
            if (e.kind == 'd') ::mkdir(path.c_str(), 0700);
            if (e.kind == 'l') ::symlink((outside / "old").c_str(), path.c_str());
            SetModified(path, e.modified);
        }
        ZLogManager log("Vuq", "SV");
        log.SetLogRoot(folder.Path());
        log.Configure(true, folder.Path(), 3, c.days, "");
        log.PurgeOldLogs();
        for (const Entry& e : entries) {
            bool gone = !std::filesystem::exists(std::filesystem::symlink_status(folder / e.name));
            EXPECT_EQ(gone, c.deleted.count(e.name) == 1) << "days " << c.days << ": " << e.name;
        }
        EXPECT_TRUE(Exists(outside / "old"));
    }
}

TEST_F(LogManagerTest, PurgeAlsoRunsAtTheFirstFlushOfARun)
{
    TempDir::WriteFile(dir_ / "SV130301.LOG", "old");
    SetModified(dir_ / "SV130301.LOG", kMarch15 - 14 * 86400 * kSecond);
    auto log = Make(3, 5);
    log->Flush();  // filtering only
    EXPECT_TRUE(Exists(dir_ / "SV130301.LOG"));
    log->Flush();
    EXPECT_FALSE(Exists(dir_ / "SV130301.LOG"));
    EXPECT_EQ(FileTexts("130315"), std::vector<std::string>{"Started"});
}

// --- Faults and outside input ---

TEST_F(LogManagerTest, BatchThatCannotBeWrittenIsKept)
{
    auto log = Make();
    Run(*log);
    log->Flush();
    std::string path = dir_ / "SV130315.LOG";
    Queue(*log, "one");
    Queue(*log, "two");
    int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);  // the day file is held exclusively by another program
    log->Flush();
    Queue(*log, "three");
    log->Flush();
    EXPECT_EQ(log->QueuedLines(), 3u);
    ::close(other);
    log->Flush();  // the batch held back, then the rest
    EXPECT_EQ(FileTexts("130315"), (std::vector<std::string>{"Started", "one", "two", "three"}));
    EXPECT_EQ(log->QueuedLines(), 0u);
}

TEST_F(LogManagerTest, LinkInPlaceOfTheDayFileIsNotFollowed)
{
    TempDir outside;
    TempDir::WriteFile(outside / "target", "");
    ::symlink((outside / "target").c_str(), (dir_ / "SV130315.LOG").c_str());
    StderrCapture err;
    {
        auto log = Make();
        Run(*log);
        log->Flush();
        EXPECT_EQ(log->QueuedLines(), 1u);
    }
    EXPECT_EQ(TempDir::ReadFile(outside / "target"), "");
    EXPECT_EQ(TextsOf(SplitLines(err.Text())), (std::vector<std::string>{"Started", "Closed"}));
}

TEST_F(LogManagerTest, MissingFolderIsMadeWithMode0750)
{
    mode_t old = ::umask(022);
    auto log = Make();
    log->Configure(true, dir_ / "a/b", 3, 3650, "");
    Run(*log);
    log->Flush();
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_TRUE(Exists(dir_ / "a/b/SV130315.LOG"));
}

TEST_F(LogManagerTest, FolderOnlyUnderTheLogRoot)
{
    const std::string root = dir_.Path();
    struct Case {
        std::string text;
        std::string folder;  // what is used
        bool refused;
    } cases[] = {
        {root, root + "/", false},
        {root + "\\logs\\", root + "/logs/", false},
        {root + "/../elsewhere", root + "/", true},
        {root + "x", root + "/", true},
        {"/etc", root + "/", true},
        {"C:\\Windows\\", root + "/", true},
        {"\\", root + "/", true},
        {"", root + "/", true},
        {"trace\\", root + "/", true},
        {"c:\\tarvix\\vuq\\trace", root + "/", true},  // the program folder's trace is outside this root
    };
    for (const Case& c : cases) {
        ZLogManager log("Vuq", "SV");
        log.SetLogRoot(root);
        EXPECT_EQ(log.AcceptsDirectory(c.text), !c.refused) << c.text;
        log.Configure(true, c.text, 3, 3650, "");
        EXPECT_EQ(log.GetDirectory(), c.folder) << c.text;
        EXPECT_EQ(log.QueuedLines(), c.refused ? 2u : 1u) << c.text;
    }

    // The default root is the program folder's trace folder, where the Windows default maps.
    ZLogManager log("Vuq", "SV");
    EXPECT_EQ(log.GetDirectory(), plat::ProgramFolder() + "/trace/");
    log.Configure(true, "C:\\TARVIX\\VUQ\\trace\\sub\\", 3, 1, "");
    EXPECT_EQ(log.GetDirectory(), plat::ProgramFolder() + "/trace/sub/");
    log.Configure(true, "C:\\TARVIX\\VUQ\\", 3, 1, "");
    EXPECT_EQ(log.GetDirectory(), plat::ProgramFolder() + "/trace/");
    log.Configure(false, "", 3, 1, "");  // nothing is written by this object
}

// A day file grows up to its limit: the batch that would pass it is cut after its last whole line that
// fits, one line says so, and the rest of the day is dropped.
TEST_F(LogManagerTest, DayFileStopsAtItsLimitWithOneLine)
{
    constexpr std::int64_t kLimit = 1000;
    auto log = Make();
    log->SetDayFileLimit(kLimit);
    Run(*log);
    for (int i = 0; i < 40; ++i) Queue(*log, "line " + std::to_string(i));
    log->Flush();
    const std::string path = dir_ / "SV130315.LOG";
    const std::string written = TempDir::ReadFile(path);
    const std::string notice = "Day file limit of 1000 bytes reached: the rest of this day's lines are dropped";
    const std::vector<std::string> texts = TextsOf(SplitLines(written));
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.back(), notice);
    EXPECT_EQ(texts[texts.size() - 2], "line " + std::to_string(texts.size() - 3));  // after "Started"
    const std::size_t noticeLine = written.size() - written.rfind("\r\n", written.size() - 3) - 2;
    EXPECT_LE(static_cast<std::int64_t>(written.size() - noticeLine), kLimit);
    EXPECT_GT(written.size(), static_cast<std::size_t>(kLimit));
    EXPECT_EQ(log->QueuedLines(), 0u);

    // Later lines of the day are dropped without another line.
    for (int i = 0; i < 5; ++i) Queue(*log, "later");
    log->Flush();
    EXPECT_EQ(TempDir::ReadFile(path), written);
    EXPECT_EQ(log->QueuedLines(), 0u);
}

// A log folder that another account could have put there, or that is reached through a link, is never
// written to: the lines stay queued, old files there are not purged, and standard error says why.
TEST_F(LogManagerTest, FolderThroughALinkOrOfAnotherAccountIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& target)> make;
        const char* why;
    };
    std::vector<Case> cases = {
        {"the folder a link",
         [](const std::string& folder, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), folder.c_str()), 0);
         },
         " is reached through a link or is no folder"},
        {"a link above the folder",
         [](const std::string& folder, const std::string& target) {
             const std::string above = folder.substr(0, folder.rfind('/'));
             std::filesystem::remove(above);
             ASSERT_EQ(::symlink(target.c_str(), above.c_str()), 0);
             std::filesystem::create_directories(target + "/trace");
         },
         " is reached through a link or is no folder"},
        {"writable by any user",
         [](const std::string& folder, const std::string&) {
             std::filesystem::create_directories(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         " may be written by any user"},
        // The sticky bit keeps others from removing what is there, not from putting their own files in.
        {"writable by any user and sticky, as /tmp is",
         [](const std::string& folder, const std::string&) {
             std::filesystem::create_directories(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         },
         " may be written by any user"},
    };
    // Only root can give a folder to another account.
    if (::geteuid() == 0)
        cases.push_back({"another account's",
                         [](const std::string& folder, const std::string&) {
                             std::filesystem::create_directories(folder);
                             ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
                         },
                         " belongs to user 4321"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir machine, outside;
        std::filesystem::create_directories(machine / "opt");
        const std::string folder = machine / "opt/trace";
        c.make(folder, outside.Path());
        // An old file of the prefix where the folder leads: a purge there would delete it.
        for (const std::string& at : {outside.Path(), outside / "trace", folder})
            if (std::filesystem::is_directory(at) && !std::filesystem::exists(at + "/SV130101.LOG")) {
                TempDir::WriteFile(at + "/SV130101.LOG", "old");
                SetModified(at + "/SV130101.LOG", kMarch15 - 30 * 86400 * kSecond);
            }
        StderrCapture err;
        {
            ZLogManager log("Vuq", "SV");
            log.SetLogRoot(machine.Path());
            log.Configure(true, folder, 3, 1, "");
            Run(log);
            Queue(log, "one");
            log.Flush();
            log.PurgeOldLogs();
            EXPECT_EQ(log.QueuedLines(), 2u);
            plat::FolderHandle handle;
            std::string why;
            EXPECT_FALSE(log.OpenFolder(handle, why));
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
        const std::string told = err.Text();
        EXPECT_EQ(told.rfind("Vuq: log folder refused, nothing is written there: " + folder, 0), 0u) << told;
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
        for (const std::string& at : {outside.Path(), outside / "trace", folder}) {
            if (!std::filesystem::is_directory(at)) continue;
            EXPECT_EQ(TempDir::ReadFile(at + "/SV130101.LOG"), "old") << at;
            EXPECT_FALSE(Exists(at + "/SV130315.LOG")) << at;
        }
    }
}

// A program whose log folder is refused (the tray of an operator who may not enter the installed trace
// folder) says so once and writes nothing more to standard error: not at each flush, not at its end.
TEST_F(LogManagerTest, ARefusedFolderIsToldOnceAndItsLinesNeverReachStandardError)
{
    TempDir machine;
    std::filesystem::create_directories(machine / "opt/vuq");
    const std::string folder = machine / "opt/vuq/trace";
    ASSERT_EQ(::symlink(machine.Path().c_str(), folder.c_str()), 0);
    StderrCapture err;
    {
        ZLogManager log("VuqTray", "TR");
        log.SetLogRoot(machine.Path());
        log.Configure(true, folder, 3, 1, "");
        Run(log);
        for (int flush = 0; flush < 20; ++flush) {
            for (int i = 0; i < 15; ++i) Queue(log, Format("line %d", i));
            log.Flush();
        }
        EXPECT_GT(log.QueuedLines(), 286u);
    }
    EXPECT_EQ(err.Text(), "VuqTray: log folder refused, nothing is written there: " + folder +
                              " is reached through a link or is no folder\n");
}

TEST_F(LogManagerTest, RefusedFolderIsReportedOnOneLine)
{
    auto log = Make();
    log->Configure(true, "C:\\Temp\r\nforged line", 3, 3650, "");
    Run(*log);
    log->Flush();
    EXPECT_EQ(FileTexts("130315"),
              (std::vector<std::string>{"Started",
                                        "Log folder \"C:\\Temp??forged line\" refused, writing to " + dir_.Path()}));
}

TEST_F(LogManagerTest, QueueLimitDropsTheOldestAndCountsThem)
{
    auto log = Make();
    const std::size_t limit = ZLogManager::kQueueLimit;
    for (std::size_t i = 0; i < limit + 5; ++i) Queue(*log, Format("line %zu", i));
    EXPECT_EQ(log->QueuedLines(), limit);
    Run(*log);
    log->Flush();
    std::vector<std::string> texts = FileTexts("130315");
    ASSERT_EQ(texts.size(), limit);
    // "Started" and lines 0 to 5 are gone; one line counts them.
    EXPECT_EQ(texts[0], "7 lines dropped (queue full)");
    EXPECT_EQ(texts[1], "line 6");
    EXPECT_EQ(texts.back(), Format("line %zu", limit + 4));
}

TEST_F(LogManagerTest, StopWritesUntilTheQueueIsEmpty)
{
    auto log = Make();
    for (int i = 0; i < 600; ++i) Queue(*log, Format("line %d", i));
    log.reset();  // still lmConfigured: filters, then writes 250, 250, 100 and "Closed"
    std::vector<std::string> texts = FileTexts("130315");
    ASSERT_EQ(texts.size(), 602u);
    EXPECT_EQ(texts.front(), "Started");
    EXPECT_EQ(texts[600], "line 599");
    EXPECT_EQ(texts.back(), "Closed");
}

TEST_F(LogManagerTest, StopSendsWhatCannotBeWrittenToStandardError)
{
    std::string path = dir_ / "SV130315.LOG";
    TempDir::WriteFile(path, "");
    int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    StderrCapture err;
    {
        auto log = Make();
        Queue(*log, "kept");
    }
    ::close(other);
    EXPECT_EQ(TextsOf(SplitLines(err.Text())), (std::vector<std::string>{"Started", "kept", "Closed"}));
}

// --- Console routines ---

TEST_F(LogManagerTest, LinesOutsideStartAndStopGoToStandardError)
{
    StderrCapture err;
    WriteLog("Early", "before start", llError);
    {
        LogCapture capture;
        WriteLog("Main", "inside", llError);
        EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Started", "inside"}));
    }
    WriteLog("Late", "after stop", llInfo);
    WriteLog("Late", "secret", llSensitive);
    FlushLog();
    ConfigureLog(true, "/tmp", 3, 1, "");
    std::string text = err.Text();
    EXPECT_EQ(text, "Early      " + Tid() + " Fri 03/15 10:00:00\tbefore start\n" + "Late       " + Tid() +
                        " Fri 03/15 10:00:00\tafter stop\n");
}

TEST_F(LogManagerTest, DebugMirrorSendsEveryLineToStandardError)
{
    TempDir folder;
    StderrCapture err;
    StartLog("VuqTray", "TR", true);
    SetLogRoot(folder.Path());
    ConfigureLog(true, folder.Path(), 3, 3650, "");
    EXPECT_TRUE(DebugMirror());
    EXPECT_EQ(LogName(), "VuqTray");
    WriteLog("Main", "shown", llDebug);
    WriteLog("Main", "12345", llSensitive);
    StopLog();
    EXPECT_EQ(err.Text(), "VuqTray      Main       " + Tid() + " Fri 03/15 10:00:00\tshown\n" +
                              "VuqTray      Main       " + Tid() +
                              " Fri 03/15 10:00:00\t@@ETEXT=5 bytes (not shown)\n");
    EXPECT_EQ(TextsOf(SplitLines(TempDir::ReadFile(folder / "TR130315.LOG"))),
              (std::vector<std::string>{"Started", "shown", "Closed"}));
}

TEST_F(LogManagerTest, LevelOfTheProcessLog)
{
    EXPECT_EQ(GetLogLevel(), 3);
    LogCapture capture(4);
    EXPECT_EQ(GetLogLevel(), 4);
}
