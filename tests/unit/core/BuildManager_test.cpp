#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/BuildManager.h"
#include "core/DateTime.h"
#include "core/Errors.h"

TEST(BuildManager, BuildNumberFromTheVersionText)
{
    struct Case {
        std::optional<std::string> version;
        std::int32_t build;
    } cases[] = {
        {std::nullopt, 1000},                                                  // no version at all
        {"4.6", 1000},                                                         // fewer than three dots
        {"4.6.0", 1000},      {"4.6.0.2115", 2115}, {"1.2.3.x", 0},            // not a number
        {"1.2.3.", 0},        {"1.2.3.4.5", 0},     {"1.2.3.99999999999", 0},  // does not fit
        {"1.2.3.0042", 42},
    };
    for (const Case& c : cases) EXPECT_EQ(ZBuildManager(c.version).Build(), c.build) << c.version.value_or("(none)");
}

TEST(BuildManager, TheProgramCarriesTheConfiguredBuild)
{
    EXPECT_EQ(ZBuildManager().Build(), VUQ_BUILD_NUMBER);
    EXPECT_EQ(ZBuildManager::ProgramFileVersion(), "4.6.0." + std::to_string(VUQ_BUILD_NUMBER));
}

TEST(UpdateFileNames, EncodeAndDecode)
{
    struct Case {
        const char* name;
        const char* coded;
    } cases[] = {
        {"Vuq.exe", "Vuq_e.ex_"},
        {"a.b", "a_$.b$_"},
        {"Manifest", "Manifest_$.tz_"},
        {"my_file.exe", "my_file_e.ex_"},
        {"tzwf.sys", "tzwf_s.sy_"},
        {"VuqRUN.dll", "VuqRUN_l.dl_"},
        {"ab.cd", "ab_$.cd_"},
        {"a.b.c", "a_c.b._"},
        {".ini", "_i.in_"},
        {"x.tza", "x_a.tz_"},
        {"x.tz_", "x__.tz_"},  // an extension beginning "tz" is kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeUpdateFileName(c.name), c.coded) << c.name;
        EXPECT_EQ(DecodeUpdateFileName(c.coded), c.name) << c.coded;
    }
    // A longer extension keeps its first three characters.
    EXPECT_EQ(EncodeUpdateFileName("page.html"), "page_m.ht_");
    EXPECT_EQ(DecodeUpdateFileName("page_m.ht_"), "page.htm");
}

TEST(UpdateFileNames, TextsThatAreNotCodedNames)
{
    struct Case {
        const char* coded;
        const char* decoded;
    } cases[] = {
        {"README", "README.err"},
        {"abc.exe", "abc.exe.er0"},
        {"ab_c.exe1", "ab_c.exe1.er0"},
        {"my_file_e.ex_", "my_file.exe"},
        {"", ".err"},
        {"_.ex_", "_.ex_.er0"},
        {"x_e.ex", "x_e.ex.er0"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeUpdateFileName(c.coded), c.decoded) << c.coded;
}

namespace {

TDateTime Stamp(int y, int mo, int d, int h, int mi, int s)
{
    return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, 0));
}

}  // namespace

TEST(DirectoryLines, WrittenAsAUsEnglishWindowsWritesThem)
{
    struct Case {
        TDateTime stamp;
        const char* line;
    } cases[] = {
        {Stamp(2013, 3, 15, 14, 5, 9), "Vuq.exe\t3/15/2013\t2:05:09 PM\t123456"},
        {Stamp(2013, 12, 1, 0, 0, 0), "Vuq.exe\t12/1/2013\t12:00:00 AM\t123456"},
        {Stamp(1999, 1, 31, 12, 30, 59), "Vuq.exe\t1/31/1999\t12:30:59 PM\t123456"},
        {Stamp(2020, 2, 29, 11, 59, 59), "Vuq.exe\t2/29/2020\t11:59:59 AM\t123456"},
        {Stamp(1001, 1, 2, 3, 4, 5), "Vuq.exe\t1/2/1001\t3:04:05 AM\t123456"},  // before day 0
    };
    for (const Case& c : cases) {
        XUpdateFileEntry e{"Vuq.exe", c.stamp, 123456};
        EXPECT_EQ(FormatDirectoryLine(e), c.line);
        XUpdateFileEntry back;
        ParseDirectoryLine(back, c.line);
        EXPECT_EQ(back.Name, "Vuq.exe");
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", back.Stamp), FormatDateTime("yyyy-mm-dd hh:nn:ss", c.stamp));
        EXPECT_EQ(back.Size, 123456);
    }
}

TEST(DirectoryLines, ReadingIsLenientOnlyWhereWindowsWritesVariably)
{
    XUpdateFileEntry e;
    ParseDirectoryLine(e, "Manifest\t03/05/2013\t02:05:09 pm\t  -1");  // padded fields, lower-case mark
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", e.Stamp), "2013-03-05 14:05:09");
    EXPECT_EQ(e.Size, -1);
    ParseDirectoryLine(e, "A name that is much longer than thirty-two characters\t1/1/2000\t1:00:00 AM\t0");
    EXPECT_EQ(e.Name, "A name that is much longer than ");
    ParseDirectoryLine(e, "with blanks  \t1/1/2000\t1:00:00 AM\t0");
    EXPECT_EQ(e.Name, "with blanks  ");
}

TEST(DirectoryLines, OnlyTheFourthFieldIsTheSize)
{
    for (const char* line : {"Vuq.exe\t3/15/2013\t2:05:09 PM\t123\t", "Vuq.exe\t3/15/2013\t2:05:09 PM\t123\tmore\t9",
                             "Vuq.exe\t3/15/2013\t2:05:09 PM\t123\t\t"}) {
        XUpdateFileEntry e;
        ParseDirectoryLine(e, line);
        EXPECT_EQ(e.Name, "Vuq.exe") << line;
        EXPECT_EQ(e.Size, 123) << line;
        EXPECT_EQ(FormatDirectoryLine(e), "Vuq.exe\t3/15/2013\t2:05:09 PM\t123");
    }
}

TEST(DirectoryLines, AFieldThatCannotBeReadRaises)
{
    const char* lines[] = {
        "",
        "Vuq.exe",
        "Vuq.exe\t3/15/2013",
        "Vuq.exe\t3/15/2013\t2:05:09 PM",
        "Vuq.exe\t15/3/2013\t2:05:09 PM\t1",  // day and month swapped: month 15
        "Vuq.exe\t2/30/2013\t2:05:09 PM\t1",  // no such day
        "Vuq.exe\t15.03.2013\t2:05:09 PM\t1",
        "Vuq.exe\t3/15/13\t2:05:09 PM\t1",  // two-digit year
        "Vuq.exe\t3/15/2013\t14:05:09\t1",  // 24-hour time
        "Vuq.exe\t3/15/2013\t13:05:09 PM\t1",
        "Vuq.exe\t3/15/2013\t2:05 PM\t1",  // no seconds
        "Vuq.exe\t3/15/2013\t2:65:09 PM\t1",
        "Vuq.exe\t3/15/2013\t2:05:09 PM\t12a",
        "Vuq.exe\t3/15/2013\t2:05:09 PM\t",
        "Vuq.exe\t3/15/2013\t2:05:09 PM\t2147483648",  // does not fit 32 bits
        "Vuq.exe\t3/15/2013 \t2:05:09 PM\t1",
    };
    for (const char* line : lines) {
        XUpdateFileEntry e{"kept", 1.5, 7};
        EXPECT_THROW(ParseDirectoryLine(e, line), EConvertError) << line;
        EXPECT_EQ(e.Name, "kept");  // nothing half-read
        EXPECT_EQ(e.Size, 7);
    }
}

TEST(DirectoryLines, AnotherRegionalFormatOnOneSideRaisesOnTheReadingSide)
{
    const XDirectoryLineFormat european{"dd.MM.yyyy", "HH:mm:ss"};
    const XUpdateFileEntry e{"tzwf.sys", Stamp(2013, 3, 25, 17, 0, 1), 4096};
    const std::string line = FormatDirectoryLine(e, european);
    EXPECT_EQ(line, "tzwf.sys\t25.03.2013\t17:00:01\t4096");
    XUpdateFileEntry back;
    EXPECT_THROW(ParseDirectoryLine(back, line), EConvertError);
    EXPECT_THROW(ParseDirectoryLine(back, FormatDirectoryLine(e), european), EConvertError);
    EXPECT_THROW(ParseDirectoryLine(back, FormatDirectoryLine(e), XDirectoryLineFormat{"d/M/yyyy", "h:mm:ss tt"}),
                 EConvertError);  // 3/25/2013 read day first: month 25

    ParseDirectoryLine(back, line, european);
    EXPECT_EQ(back.Stamp, e.Stamp);
    const XDirectoryLineFormat shortYear{"dd/MM/yy", "hh:mm tt"};
    EXPECT_EQ(FormatDirectoryLine(e, shortYear), "tzwf.sys\t25/03/13\t05:00 PM\t4096");
    ParseDirectoryLine(back, "x\t01/01/49\t12:30 am\t0", shortYear);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", back.Stamp), "2049-01-01 00:30");
    ParseDirectoryLine(back, "x\t01/01/50\t12:30 AM\t0", shortYear);
    EXPECT_EQ(FormatDateTime("yyyy", back.Stamp), "1950");
}
