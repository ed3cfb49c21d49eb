#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CardPrompt.h"
#include "core/_VuqControlBuf.h"

namespace {

const std::string FS = "\x1c";
// A cleared record: "4", format "0", type 0000, 12 blanks, "N", error 000000.
const std::string kClearedText = "40"
                                 "0000"
                                 "            "
                                 "N"
                                 "000000";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// Collects the lines a dump writes.
struct DumpLines {
    std::vector<std::string> lines;
    std::vector<int> levels;
    ZLogProc Proc()
    {
        return [this](const std::string& text, int level) {
            lines.push_back(text);
            levels.push_back(level);
        };
    }
};

std::string DumpLine(const std::string& label, const std::string& shown)
{
    std::string padded = label + Blanks(25 - label.size());
    return "T\t" + padded + "\t= " + shown;
}

}  // namespace

TEST(ControlBuf, ClearedRecordText)
{
    ZVuqControlBuf rec;
    EXPECT_EQ(rec.SaveToText(), kClearedText);
    EXPECT_EQ(rec.SaveToText().size(), 25u);
    EXPECT_TRUE(rec.ApiSignature.empty());
    EXPECT_EQ(rec.ApiFormat, "0");
    EXPECT_EQ(rec.ErrorIndicator, "N");
}

TEST(ControlBuf, NewRecordHasTheSignatureTheFormatAndTheTypeOnly)
{
    const struct {
        std::int32_t type;
        std::string text;
    } cases[] = {
        {cmtHashRequest, "40"
                         "0001"
                         "            "
                         "N"
                         "000000"},
        {cmtTrackRead, "40"
                       "0006"
                       "            "
                       "N"
                       "000000"},
        {cmtHeartbeatFromService, "40"
                                  "0029"
                                  "            "
                                  "N"
                                  "000000"},
        {0, "40"
            "0000"
            "            "
            "N"
            "000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const ZVuqControlBuf rec = ZVuqControlBuf::New(c.type);
        EXPECT_EQ(rec.SaveToText(), c.text);
        EXPECT_EQ(rec.ApiSignature, "4");
        EXPECT_EQ(rec.ApiFormat, "0");
        EXPECT_EQ(rec.FunctionCode, c.type);
        EXPECT_TRUE(rec.RequestorReference.empty());
        EXPECT_EQ(rec.ErrorIndicator, "N");
        EXPECT_EQ(rec.ErrorCode, 0);
    }
}

TEST(ControlBuf, ANewRecordReplacesEverythingARecordHeld)
{
    ZVuqControlBuf rec;
    rec.ApiSignature = "4";
    rec.ApiFormat = "1";
    rec.RequestorReference = "Vuq-00000042";
    rec.SetError(12001, "refused");
    rec.SetTrackInfo(";4111111111111111=2512?");
    rec.SetMessages("Swipe the card");
    rec = ZVuqControlBuf::New(cmtInvokeMessage);
    EXPECT_EQ(rec.SaveToText(), ZVuqControlBuf::New(cmtInvokeMessage).SaveToText());
    EXPECT_TRUE(rec.TrackInfo().empty());
    EXPECT_TRUE(rec.Messages().empty());
}

// One record with most sections, written out by hand.
const std::string kFullText = "40"
                              "0005"
                              "Vuq-00000042"
                              "N"
                              "000000" +
                              FS +
                              "000"
                              "10.1.2.3        "
                              "09100" +
                              FS +
                              "002"
                              "SRC         "
                              "TGT         "
                              "0012"
                              "20130315"
                              "102030"
                              "0.0.0.0         "
                              "10.1.255.255    " +
                              FS +
                              "003"
                              "0000123456"
                              "0007"
                              "192.168.1.20    "
                              "00-1A-2B-3C-4D-5E   "
                              "1234"
                              "0000" +
                              FS +
                              "004"
                              "SERIALNUMBER=77\r\nCLERKREQUIRED=1" +
                              FS +
                              "009"
                              "998877                          "
                              "YNN"
                              "Pat                                               "
                              "abc=" +
                              FS +
                              "014"
                              "CardNumber=4111111111111111\r\nResult=OK" +
                              FS +
                              "017"
                              "127.0.0.1       "
                              "08089" +
                              FS +
                              "020"
                              "00FFFFBEEF"
                              "4111" +
                              FS +
                              "040"
                              "Y"
                              "03"
                              "030"
                              "trace" +
                              FS +
                              "042"
                              "01"
                              "0004"
                              "0201" +
                              FS +
                              "999"
                              "oops";

ZVuqControlBuf MakeFullRecord()
{
    ZVuqControlBuf rec = ZVuqControlBuf::New(cmtIdentity);
    rec.RequestorReference = "Vuq-00000042";
    rec.SetKwbAddress("10.1.2.3");
    rec.SetKwbPort(9100);
    rec.SetSource("SRC");
    rec.SetTarget("TGT");
    rec.SetSequence(12);
    rec.SetTimeStamp(EncodeDate(2013, 3, 15) + EncodeTime(10, 20, 30, 0));
    rec.SetListenAddress("0.0.0.0");
    rec.SetBroadcastAddress("10.1.255.255");
    rec.SetSerial(123456);
    rec.SetSlot(7);
    rec.SetIPAddress("192.168.1.20");
    rec.SetMACAddress("00-1A-2B-3C-4D-5E");
    rec.SetServiceBuild(1234);
    rec.SetParameters("SERIALNUMBER=77\r\nCLERKREQUIRED=1");
    rec.SetClerkCardNumber("998877");
    rec.SetClerkIsManager(true);
    rec.SetClerkName("Pat");
    rec.SetClerkHash("abc=");
    rec.SetResponses("CardNumber=4111111111111111\r\nResult=OK");
    rec.SetTrayAddress("127.0.0.1");
    rec.SetTrayPort(8089);
    rec.SetInjectTarget(static_cast<std::int32_t>(0xFFFFBEEF));
    rec.SetInjectData("4111");
    rec.SetLogEnabled(true);
    rec.SetLogLevel(3);
    rec.SetLogDays(30);
    rec.SetLogDirectory("trace");
    rec.SetDeviceType("01");
    rec.SetDeviceDataLength(4);
    rec.SetDeviceData("0201");
    rec.SetLongError("oops");
    return rec;
}

TEST(ControlBuf, FullRecordText) { EXPECT_EQ(MakeFullRecord().SaveToText(), kFullText); }

TEST(ControlBuf, FullRecordLoadsBack)
{
    ZVuqControlBuf rec;
    rec.LoadFromText(kFullText);
    EXPECT_EQ(rec.ApiSignature, "4");
    EXPECT_EQ(rec.FunctionCode, cmtIdentity);
    EXPECT_EQ(rec.RequestorReference, "Vuq-00000042");
    EXPECT_EQ(rec.ErrorIndicator, "N");
    EXPECT_EQ(rec.KwbAddress(), "10.1.2.3");
    EXPECT_EQ(rec.KwbPort(), 9100);
    EXPECT_EQ(rec.Sequence(), 12);
    EXPECT_DOUBLE_EQ(rec.TimeStamp(), EncodeDate(2013, 3, 15) + EncodeTime(10, 20, 30, 0));
    EXPECT_EQ(rec.BroadcastAddress(), "10.1.255.255");
    EXPECT_EQ(rec.Serial(), 123456);
    EXPECT_EQ(rec.MACAddress(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(rec.TrayBuild(), 0);
    EXPECT_EQ(rec.Parameters(), "SERIALNUMBER=77\r\nCLERKREQUIRED=1");
    EXPECT_EQ(rec.ClerkCardNumber(), "998877");
    EXPECT_TRUE(rec.ClerkIsManager());
    EXPECT_FALSE(rec.ClerkFromCache());
    EXPECT_EQ(rec.ClerkName(), "Pat");
    EXPECT_EQ(rec.ClerkHash(), "abc=");
    EXPECT_EQ(rec.TrayPort(), 8089);
    EXPECT_EQ(static_cast<std::uint32_t>(rec.InjectTarget()), 0xFFFFBEEFu);
    EXPECT_EQ(rec.InjectData(), "4111");
    EXPECT_TRUE(rec.LogEnabled());
    EXPECT_EQ(rec.LogDays(), 30);
    EXPECT_EQ(rec.DeviceData(), "0201");
    EXPECT_EQ(rec.LongError(), "oops");
    for (int id : {1, 5, 10, 21, 41}) EXPECT_FALSE(rec.HasSection(id)) << id;
    EXPECT_EQ(rec.SaveToText(), kFullText);
}

// Exact texts of single sections behind a cleared header.
TEST(ControlBuf, SectionTexts)
{
    struct Case {
        const char* name;
        void (*build)(ZVuqControlBuf&);
        std::string section;
    } cases[] = {
        {"tray address",
         [](ZVuqControlBuf& r) {
             r.SetTrayAddress("127.0.0.1");
             r.SetTrayPort(8089);
         },
         FS + "017"
              "127.0.0.1       "
              "08089"},
        {"foreground marker", [](ZVuqControlBuf& r) { r.SetInjectTarget(static_cast<std::int32_t>(0xFFFFBEEF)); },
         FS + "020"
              "00FFFFBEEF"},
        {"manager alone", [](ZVuqControlBuf& r) { r.SetClerkIsManager(true); },
         FS + "009" + Blanks(32) + "YNN" + Blanks(50)},
        {"from cache alone", [](ZVuqControlBuf& r) { r.SetClerkFromCache(true); },
         FS + "009" + Blanks(32) + "NYN" + Blanks(50)},
        {"pin required alone", [](ZVuqControlBuf& r) { r.SetClerkPinRequired(true); },
         FS + "009" + Blanks(32) + "NNY" + Blanks(50)},
        {"time stamp 0", [](ZVuqControlBuf& r) { r.SetSource("A"); },
         FS +
             "002"
             "A           " +
             Blanks(12) + "0000" + Blanks(14) + Blanks(32)},
        {"hot key",
         [](ZVuqControlBuf& r) {
             r.SetHotkeyModifier(6);
             r.SetHotkeyText("Ctrl+F9");
         },
         FS + "021"
              "0000000006"
              "Ctrl+F9"},
        {"negative number keeps its width", [](ZVuqControlBuf& r) { r.SetSlot(-5); },
         FS +
             "003"
             "0000000000"
             "-005" +
             Blanks(36) +
             "0000"
             "0000"},
        {"card data",
         [](ZVuqControlBuf& r) {
             r.SetCVV2Indicator("1");
             r.SetCVV2Code("123");
             r.SetZipCode("12345");
         },
         FS +
             "010"
             "1"
             "123 " +
             Blanks(30) + "12345    "},
        {"sections in id order",
         [](ZVuqControlBuf& r) {
             r.SetLongError("e");
             r.SetHash("h");
         },
         FS +
             "005"
             "h" +
             FS +
             "999"
             "e"},
    };
    for (const Case& c : cases) {
        ZVuqControlBuf rec;
        c.build(rec);
        EXPECT_EQ(rec.SaveToText(), kClearedText + c.section) << c.name;
        ZVuqControlBuf back;
        back.LoadFromText(kClearedText + c.section);
        EXPECT_EQ(back.SaveToText(), kClearedText + c.section) << c.name;
    }
}

TEST(ControlBuf, PresenceRules)
{
    ZVuqControlBuf rec;
    rec.SetClerkIsManager(false);
    rec.SetTrayPort(0);
    rec.SetKwbAddress("");
    rec.SetTimeStamp(0);
    EXPECT_EQ(rec.SaveToText(), kClearedText);

    rec.SetClerkIsManager(true);
    EXPECT_TRUE(rec.HasSection(9));
    rec.SetClerkIsManager(false);  // no setter makes a section absent
    EXPECT_TRUE(rec.HasSection(9));

    // Read back, a section whose values are all empty or 0 is absent and not written again.
    ZVuqControlBuf back;
    back.LoadFromText(kClearedText + FS + "017" + Blanks(21));
    EXPECT_FALSE(back.HasSection(17));
    EXPECT_EQ(back.SaveToText(), kClearedText);
    back.LoadFromText(kClearedText + FS + "009" + Blanks(32) + "NNN");
    EXPECT_FALSE(back.HasSection(9));
    back.LoadFromText(kClearedText + FS +
                      "040"
                      "N0000");
    EXPECT_FALSE(back.HasSection(40));
    back.LoadFromText(kClearedText + FS +
                      "040"
                      "Y");
    EXPECT_TRUE(back.LogEnabled());
    EXPECT_TRUE(back.HasSection(40));
}

TEST(ControlBuf, TextLimitsAndSeparators)
{
    ZVuqControlBuf rec;
    rec.SetTrayAddress("123456789012345678");
    EXPECT_EQ(rec.TrayAddress(), "1234567890123456");
    rec.RequestorReference = "ABCDEFGHIJKLMNOP";
    EXPECT_EQ(rec.RequestorReference, "ABCDEFGHIJKL");
    // A stray separator in a reader's bytes cannot forge a section or end the text.
    rec.SetTrackInfo(std::string(";4111\x1c"
                                 "017x\x03y\0z?",
                                 15));
    EXPECT_EQ(rec.TrackInfo(), ";4111017xyz?");
    rec.SetClerkName("\x1c");
    EXPECT_FALSE(rec.HasSection(9));
    rec.RequestorReference = "a\x1c"
                             "b";
    EXPECT_EQ(rec.RequestorReference, "ab");
}

TEST(ControlBuf, LoadingOddTexts)
{
    ZVuqControlBuf rec;
    rec.LoadFromText("4");
    EXPECT_EQ(rec.ApiSignature, "4");
    EXPECT_EQ(rec.ApiFormat, "");
    EXPECT_EQ(rec.FunctionCode, 0);
    EXPECT_EQ(rec.ErrorIndicator, "");

    // No check of the signature; a header cut short leaves the rest empty.
    rec.LoadFromText("$10021");
    EXPECT_EQ(rec.ApiSignature, "$");
    EXPECT_EQ(rec.ApiFormat, "1");
    EXPECT_EQ(rec.FunctionCode, 21);

    // Unknown sections are passed over up to the next FS; an id that is not a number ends the parse.
    rec.LoadFromText(kClearedText + FS +
                     "030"
                     "junk" +
                     FS +
                     "017"
                     "127.0.0.1       "
                     "08089" +
                     FS + "ab" + FS +
                     "999"
                     "lost");
    EXPECT_EQ(rec.TrayPort(), 8089);
    EXPECT_FALSE(rec.HasSection(999));
    // ETX and NUL end the text.
    rec.LoadFromText(kClearedText + FS +
                     "999"
                     "ok\x03" +
                     FS +
                     "005"
                     "h");
    EXPECT_EQ(rec.LongError(), "ok");
    EXPECT_FALSE(rec.HasSection(5));
    rec.LoadFromText(kClearedText + FS +
                     "999"
                     "ok" +
                     std::string(1, '\0') + FS +
                     "005"
                     "h");
    EXPECT_FALSE(rec.HasSection(5));

    // Fields are trimmed of control characters at both ends; bytes of 0x80 and above disappear.
    rec.LoadFromText(kClearedText + FS +
                     "010"
                     " "
                     "\xe9"
                     "12" +
                     Blanks(31) +
                     "9\xff"
                     "8" +
                     Blanks(6) + "\r\n;41=?\t");
    EXPECT_EQ(rec.CVV2Indicator(), "");
    EXPECT_EQ(rec.CVV2Code(), "12");
    EXPECT_EQ(rec.ZipCode(), "98");
    EXPECT_EQ(rec.TrackInfo(), ";41=?");

    // A new load keeps nothing of the last one.
    rec.LoadFromText(kFullText);
    rec.LoadFromText(kClearedText);
    EXPECT_EQ(rec.SaveToText(), kClearedText);
}

TEST(ControlBuf, NumbersThatDoNotFitReadAsZero)
{
    struct Case {
        std::string body;
        std::int32_t serial;
    } cases[] = {
        {"9999999999", 0}, {"2147483647", 2147483647}, {"2147483648", 0}, {"-214748364", -214748364},
        {"12x4      ", 0}, {"     +0042", 42},         {"          ", 0},
    };
    for (const Case& c : cases) {
        ZVuqControlBuf rec;
        rec.LoadFromText(kClearedText + FS + "003" + c.body + "0001");
        EXPECT_EQ(rec.Serial(), c.serial) << c.body;
        EXPECT_EQ(rec.Slot(), 1);
    }
    ZVuqControlBuf rec;
    rec.LoadFromText(kClearedText + FS +
                     "020"
                     "FFFFFFFFFF");
    EXPECT_EQ(rec.InjectTarget(), 0);
    rec.LoadFromText(kClearedText + FS +
                     "020"
                     "beef" +
                     Blanks(6));
    EXPECT_EQ(rec.InjectTarget(), 0xBEEF);
    rec.LoadFromText(kClearedText + FS +
                     "020"
                     "0x10      ");
    EXPECT_EQ(rec.InjectTarget(), 0);
}

TEST(ControlBuf, TimeStampParts)
{
    auto section = [](const std::string& date, const std::string& time) {
        return kClearedText + FS +
               "002"
               "A           " +
               Blanks(12) + "0000" + date + time + Blanks(32);
    };
    struct Case {
        std::string date, time;
        TDateTime value;
        std::int32_t error;
        std::string longError;
        std::string saved;  // date and time as written again, when the section is kept
    } cases[] = {
        {"20130315", "102030", EncodeDate(2013, 3, 15) + EncodeTime(10, 20, 30, 0), 0, "", "20130315102030"},
        {"20131315", "000000", 0, 501, "Invalid Date 20131315", ""},
        {"20130230", "      ", 0, 501, "Invalid Date 20130230", ""},
        {"2013    ", "      ", EncodeDate(2013, 12, 30), 0, "", "20131230000000"},
        {"xxxx0101", "      ", EncodeDate(1899, 1, 1), 0, "", "18990101000000"},
        {"        ", "250000", 0, 502, "Invalid Time 250000", ""},
        {"        ", "000130", EncodeTime(0, 1, 30, 0), 0, "", "18991230000130"},
        {"20130315", "126000", EncodeDate(2013, 3, 15), 502, "Invalid Time 126000", ""},
        // Before day 0 the time of day still counts forward within its own day.
        {"18991229", "120000", -1.5, 0, "", "18991229120000"},
    };
    for (const Case& c : cases) {
        ZVuqControlBuf rec;
        rec.LoadFromText(section(c.date, c.time));
        EXPECT_DOUBLE_EQ(rec.TimeStamp(), c.value) << c.date << c.time;
        EXPECT_EQ(rec.ErrorCode, c.error) << c.date << c.time;
        EXPECT_EQ(rec.ErrorIndicator, c.error ? "Y" : "N");
        EXPECT_EQ(rec.LongError(), c.longError);
        if (!c.saved.empty()) {
            EXPECT_EQ(rec.SaveToText(), section(c.saved.substr(0, 8), c.saved.substr(8)));
        }
    }
    // A later section 999 replaces the long error text, the code stays.
    ZVuqControlBuf rec;
    rec.LoadFromText(section("20131315", "000000") + FS +
                     "999"
                     "later");
    EXPECT_EQ(rec.ErrorCode, 501);
    EXPECT_EQ(rec.LongError(), "later");
}

TEST(ControlBuf, TypeNamesAndSummary)
{
    struct Case {
        std::int32_t n;
        const char* text;
    } cases[] = {
        {0, "0000 UNKNOWN"},
        {1, "0001 HASH REQUEST"},
        {10, "0010 INVOKE"},
        {22, "0022 MSR READ FAILED"},
        {29, "0029 HEARTBEAT FROM SERVICE"},
        {30, "0030 UNKNOWN"},
        {-1, "-0001 UNKNOWN"},
    };
    for (const Case& c : cases) EXPECT_EQ(ControlTypeText(c.n), c.text) << c.n;
    EXPECT_EQ(ControlTypeName(28), "PARAMETER HOTKEY PRESSED");

    ZVuqControlBuf rec;
    rec.FunctionCode = cmtTrayConnect;
    rec.RequestorReference = "ref";
    EXPECT_EQ(rec.TypeText(), "0024 TRAY CONNECT");
    EXPECT_EQ(rec.Summary(), "0024 TRAY CONNECT ref         ");
    rec.SetError(77, "refused");
    EXPECT_EQ(rec.ErrorIndicator, "Y");
    EXPECT_EQ(rec.Summary(), "0024 TRAY CONNECT ref          000077 refused");
    rec.SetError(0, "");
    EXPECT_EQ(rec.ErrorIndicator, "N");
    EXPECT_EQ(rec.ErrorCode, 0);
}

TEST(ControlBuf, DumpOfAFullRecord)
{
    DumpLines out;
    MakeFullRecord().Dump("T", out.Proc());
    const std::vector<std::string> expected = {
        DumpLine("ApiSignature", "4"),
        DumpLine("ApiFormat", "0"),
        DumpLine("FunctionCode", "0005 IDENTITY"),
        DumpLine("RequestorReference", "Vuq-00000042"),
        DumpLine("ErrorIndicator", "N"),
        DumpLine("ErrorCode", "0"),
        DumpLine("KwbAddress", "10.1.2.3"),
        DumpLine("KwbPort", "9100"),
        DumpLine("Source", "SRC"),
        DumpLine("Target", "TGT"),
        DumpLine("Sequence", "0012"),
        DumpLine("TimeStamp", "2013-03-15 10:20:30"),
        DumpLine("ListenAddress", "0.0.0.0"),
        DumpLine("BroadcastAddress", "10.1.255.255"),
        DumpLine("Serial", "0000123456"),
        DumpLine("Slot", "0007"),
        DumpLine("IPAddress", "192.168.1.20"),
        DumpLine("MACAddress", "00-1A-2B-3C-4D-5E"),
        DumpLine("ServiceBuild", "1234"),
        DumpLine("TrayBuild", "0000"),
        DumpLine("Parameter0001", "SERIALNUMBER=77"),
        DumpLine("Parameter0002", "CLERKREQUIRED=1"),
        DumpLine("ClerkCardNumber", "XXXXXX"),
        DumpLine("ClerkHash", "****"),
        DumpLine("ClerkName", "Pat"),
        DumpLine("ClerkIsManager", "Y"),
        DumpLine("ClerkFromCache", "N"),
        DumpLine("ClerkPinRequired", "N"),
        DumpLine(" Response01", "CardNumber=XXXXXXXXXXXXXXXX"),
        DumpLine(" Response02", "Result=OK"),
        DumpLine("TrayAddress", "127.0.0.1"),
        DumpLine("TrayPort", "8089"),
        DumpLine("InjectTarget", "$FFFFBEEF"),
        DumpLine("InjectData", "XXXX"),
        DumpLine("LogEnabled", "True"),
        DumpLine("LogLevel", "3"),
        DumpLine("LogDays", "30"),
        DumpLine("LogDirectory", "trace"),
        DumpLine("LongError", "oops"),
    };
    EXPECT_EQ(out.lines, expected);
    for (int level : out.levels) EXPECT_EQ(level, 2);
}

TEST(ControlBuf, DumpMasksEveryCredential)
{
    ZVuqControlBuf rec;
    rec.SetHash("token");
    rec.SetPublicKey("65537");
    rec.SetModulus("1234567");
    rec.SetEncryptedKey("QUJD");
    rec.SetCVV2Indicator("1");
    rec.SetCVV2Code("1234");
    rec.SetStreetAddress("221B");
    rec.SetZipCode("12345");
    rec.SetTrackInfo(";4111111111111111=" + std::string(18, '0') + "?");
    rec.SetResponses(
        "TrackInfo=;4111=2512?\r\nCardNumber=4111111111111111\r\nExpiration=1225\r\nCVV2=123\r\nPIN=1234\r"
        "PIN2=1234\nClerkCardNumber=998877\r\nHouse=221B\r\nBillingZip=12345\r\n\r\nResult=OK\r\nTrackInfoX\r\n");
    rec.SetFields(kCardPromptLine);
    rec.SetHotkeyModifier(0x1F);
    rec.SetDeviceData("02010080");
    DumpLines out;
    rec.Dump("T", out.Proc());
    const std::vector<std::string> expected = {
        DumpLine("ApiSignature", "<nothing>"),
        DumpLine("ApiFormat", "0"),
        DumpLine("FunctionCode", "0000 UNKNOWN"),
        DumpLine("RequestorReference", "<nothing>"),
        DumpLine("ErrorIndicator", "N"),
        DumpLine("ErrorCode", "0"),
        DumpLine("Hash", "*****"),
        DumpLine("PublicKeyBytes", "5"),
        DumpLine("ModulusBytes", "7"),
        DumpLine("EncryptedKey", "****"),
        DumpLine("CVV2Indicator", "1"),
        DumpLine("CVV2Code", "XXXX"),
        DumpLine("StreetAddress", "XXXX"),
        DumpLine("ZipCode", "XXXXX"),
        DumpLine("TrackInfo", std::string(37, 'X')),
        DumpLine("    Field01", kCardPromptLine),
        DumpLine(" Response01", "TrackInfo=XXXXXXXXXXX"),
        DumpLine(" Response02", "CardNumber=XXXXXXXXXXXXXXXX"),
        DumpLine(" Response03", "Expiration=XXXX"),
        DumpLine(" Response04", "CVV2=XXX"),
        DumpLine(" Response05", "PIN=XXXX"),
        DumpLine(" Response06", "PIN=XXXXX"),
        DumpLine(" Response07", "ClerkCardNumber=XXXXXX"),
        DumpLine(" Response08", "House=XXXX"),
        DumpLine(" Response09", "BillingZip=XXXXX"),
        DumpLine(" Response10", "<nothing>"),
        DumpLine(" Response11", "Result=OK"),
        DumpLine(" Response12", "TrackInfo="),
        DumpLine("HotkeyModifier", "0000001F"),
        DumpLine("HotkeyText", "<nothing>"),
    };
    EXPECT_EQ(out.lines, expected);

    // Without a log callback nothing is written (and nothing fails).
    rec.Dump("T", ZLogProc());
}

// Every field of the record set to a value of its own (nonzero error code, texts cut at their limits),
// and the text written out by hand from the record's layout.
namespace {

const std::string kEveryFieldText = "4"
                                    "1"
                                    "0029"
                                    "REF-ABCDEFGH"
                                    "Y"
                                    "654321" +
                                    FS +
                                    "000"
                                    "10.20.30.40" +
                                    Blanks(5) + "09101" + FS +
                                    "001"
                                    "STATE-ONE" +
                                    Blanks(11) + "Status two" + Blanks(22) + FS +
                                    "002"
                                    "SOURCE-AAAAA"
                                    "TARGET-BBBBB"
                                    "0321"
                                    "20140709"
                                    "080706"
                                    "0.0.0.1" +
                                    Blanks(9) + "10.20.255.255" + Blanks(3) + FS +
                                    "003"
                                    "0987654321"
                                    "0042"
                                    "192.168.7.8" +
                                    Blanks(5) + "AA-BB-CC-DD-EE-FF" + Blanks(3) +
                                    "1201"
                                    "1202" +
                                    FS +
                                    "004"
                                    "LOGLEVEL=3\r\nLOGDAYS=9" +
                                    FS +
                                    "005"
                                    "hash-value" +
                                    FS +
                                    "006"
                                    "65537" +
                                    FS +
                                    "007"
                                    "3233" +
                                    FS +
                                    "008"
                                    "c2Vzc2lvbg==" +
                                    FS +
                                    "009"
                                    "5500110022003300" +
                                    Blanks(16) +
                                    "Y"
                                    "N"
                                    "Y"
                                    "Pat Clerk" +
                                    Blanks(41) + "clerk-hash" + FS +
                                    "010"
                                    "1"
                                    "9876"
                                    "12 Long Street" +
                                    Blanks(16) +
                                    "123456789"
                                    ";5500110022003300=2712?" +
                                    FS +
                                    "011"
                                    "B1\r\nB2" +
                                    FS +
                                    "012"
                                    "F1" +
                                    FS +
                                    "013"
                                    "C1" +
                                    FS +
                                    "014"
                                    "R1" +
                                    FS +
                                    "015"
                                    "A1" +
                                    FS +
                                    "016"
                                    "M1" +
                                    FS +
                                    "017"
                                    "127.0.0.2" +
                                    Blanks(7) + "08090" + FS +
                                    "020"
                                    "0000ABCDEF"
                                    "inject" +
                                    FS +
                                    "021"
                                    "0000000007"
                                    "Ctrl+F10" +
                                    FS +
                                    "040"
                                    "Y"
                                    "04"
                                    "045"
                                    "trace/vuq" +
                                    FS +
                                    "041"
                                    "log-key" +
                                    FS +
                                    "042"
                                    "03"
                                    "0006"
                                    "020304" +
                                    FS +
                                    "999"
                                    "long error text";

ZVuqControlBuf MakeEveryFieldRecord()
{
    ZVuqControlBuf rec = ZVuqControlBuf::New(cmtHeartbeatFromService);
    rec.ApiFormat = "1";
    rec.RequestorReference = "REF-ABCDEFGHIJ";
    rec.ErrorIndicator = "Y";
    rec.ErrorCode = 654321;
    rec.SetKwbAddress("10.20.30.40");
    rec.SetKwbPort(9101);
    rec.SetClientState("STATE-ONE");
    rec.SetClientStatus("Status two");
    rec.SetSource("SOURCE-AAAAA");
    rec.SetTarget("TARGET-BBBBBBB");
    rec.SetSequence(321);
    rec.SetTimeStamp(EncodeDate(2014, 7, 9) + EncodeTime(8, 7, 6, 0));
    rec.SetListenAddress("0.0.0.1");
    rec.SetBroadcastAddress("10.20.255.255");
    rec.SetSerial(987654321);
    rec.SetSlot(42);
    rec.SetIPAddress("192.168.7.8");
    rec.SetMACAddress("AA-BB-CC-DD-EE-FF");
    rec.SetServiceBuild(1201);
    rec.SetTrayBuild(1202);
    rec.SetParameters("LOGLEVEL=3\r\nLOGDAYS=9");
    rec.SetHash("hash-value");
    rec.SetPublicKey("65537");
    rec.SetModulus("3233");
    rec.SetEncryptedKey("c2Vzc2lvbg==");
    rec.SetClerkCardNumber("5500110022003300");
    rec.SetClerkIsManager(true);
    rec.SetClerkPinRequired(true);
    rec.SetClerkName("Pat Clerk");
    rec.SetClerkHash("clerk-hash");
    rec.SetCVV2Indicator("1");
    rec.SetCVV2Code("98765");
    rec.SetStreetAddress("12 Long Street");
    rec.SetZipCode("1234567890");
    rec.SetTrackInfo(";5500110022003300=2712?");
    rec.SetButtons("B1\r\nB2");
    rec.SetFields("F1");
    rec.SetControls("C1");
    rec.SetResponses("R1");
    rec.SetActivities("A1");
    rec.SetMessages("M1");
    rec.SetTrayAddress("127.0.0.2");
    rec.SetTrayPort(8090);
    rec.SetInjectTarget(0xABCDEF);
    rec.SetInjectData("inject");
    rec.SetHotkeyModifier(7);
    rec.SetHotkeyText("Ctrl+F10");
    rec.SetLogEnabled(true);
    rec.SetLogLevel(4);
    rec.SetLogDays(45);
    rec.SetLogDirectory("trace/vuq");
    rec.SetLogPublicKey("log-key");
    rec.SetDeviceType("03");
    rec.SetDeviceDataLength(6);
    rec.SetDeviceData("020304");
    rec.SetLongError("long error text");
    return rec;
}

}  // namespace

TEST(ControlBuf, EveryFieldText) { EXPECT_EQ(MakeEveryFieldRecord().SaveToText(), kEveryFieldText); }

TEST(ControlBuf, EveryFieldLoadsBack)
{
    ZVuqControlBuf rec;
    rec.LoadFromText(kEveryFieldText);
    EXPECT_EQ(rec.ApiSignature, "4");
    EXPECT_EQ(rec.ApiFormat, "1");
    EXPECT_EQ(rec.FunctionCode, 29);
    EXPECT_EQ(rec.RequestorReference, "REF-ABCDEFGH");
    EXPECT_EQ(rec.ErrorIndicator, "Y");
    EXPECT_EQ(rec.ErrorCode, 654321);
    EXPECT_EQ(rec.KwbAddress(), "10.20.30.40");
    EXPECT_EQ(rec.KwbPort(), 9101);
    EXPECT_EQ(rec.ClientState(), "STATE-ONE");
    EXPECT_EQ(rec.ClientStatus(), "Status two");
    EXPECT_EQ(rec.Source(), "SOURCE-AAAAA");
    EXPECT_EQ(rec.Target(), "TARGET-BBBBB");
    EXPECT_EQ(rec.Sequence(), 321);
    EXPECT_DOUBLE_EQ(rec.TimeStamp(), EncodeDate(2014, 7, 9) + EncodeTime(8, 7, 6, 0));
    EXPECT_EQ(rec.ListenAddress(), "0.0.0.1");
    EXPECT_EQ(rec.BroadcastAddress(), "10.20.255.255");
    EXPECT_EQ(rec.Serial(), 987654321);
    EXPECT_EQ(rec.Slot(), 42);
    EXPECT_EQ(rec.IPAddress(), "192.168.7.8");
    EXPECT_EQ(rec.MACAddress(), "AA-BB-CC-DD-EE-FF");
    EXPECT_EQ(rec.ServiceBuild(), 1201);
    EXPECT_EQ(rec.TrayBuild(), 1202);
    EXPECT_EQ(rec.Parameters(), "LOGLEVEL=3\r\nLOGDAYS=9");
    EXPECT_EQ(rec.Hash(), "hash-value");
    EXPECT_EQ(rec.PublicKey(), "65537");
    EXPECT_EQ(rec.Modulus(), "3233");
    EXPECT_EQ(rec.EncryptedKey(), "c2Vzc2lvbg==");
    EXPECT_EQ(rec.ClerkCardNumber(), "5500110022003300");
    EXPECT_TRUE(rec.ClerkIsManager());
    EXPECT_FALSE(rec.ClerkFromCache());
    EXPECT_TRUE(rec.ClerkPinRequired());
    EXPECT_EQ(rec.ClerkName(), "Pat Clerk");
    EXPECT_EQ(rec.ClerkHash(), "clerk-hash");
    EXPECT_EQ(rec.CVV2Indicator(), "1");
    EXPECT_EQ(rec.CVV2Code(), "9876");
    EXPECT_EQ(rec.StreetAddress(), "12 Long Street");
    EXPECT_EQ(rec.ZipCode(), "123456789");
    EXPECT_EQ(rec.TrackInfo(), ";5500110022003300=2712?");
    EXPECT_EQ(rec.Buttons(), "B1\r\nB2");
    EXPECT_EQ(rec.Fields(), "F1");
    EXPECT_EQ(rec.Controls(), "C1");
    EXPECT_EQ(rec.Responses(), "R1");
    EXPECT_EQ(rec.Activities(), "A1");
    EXPECT_EQ(rec.Messages(), "M1");
    EXPECT_EQ(rec.TrayAddress(), "127.0.0.2");
    EXPECT_EQ(rec.TrayPort(), 8090);
    EXPECT_EQ(rec.InjectTarget(), 0xABCDEF);
    EXPECT_EQ(rec.InjectData(), "inject");
    EXPECT_EQ(rec.HotkeyModifier(), 7);
    EXPECT_EQ(rec.HotkeyText(), "Ctrl+F10");
    EXPECT_TRUE(rec.LogEnabled());
    EXPECT_EQ(rec.LogLevel(), 4);
    EXPECT_EQ(rec.LogDays(), 45);
    EXPECT_EQ(rec.LogDirectory(), "trace/vuq");
    EXPECT_EQ(rec.LogPublicKey(), "log-key");
    EXPECT_EQ(rec.DeviceType(), "03");
    EXPECT_EQ(rec.DeviceDataLength(), 6);
    EXPECT_EQ(rec.DeviceData(), "020304");
    EXPECT_EQ(rec.LongError(), "long error text");
    EXPECT_EQ(rec.SaveToText(), kEveryFieldText);
}

TEST(ControlBuf, DumpOfEveryField)
{
    DumpLines out;
    MakeEveryFieldRecord().Dump("T", out.Proc());
    const std::vector<std::string> expected = {
        DumpLine("ApiSignature", "4"),
        DumpLine("ApiFormat", "1"),
        DumpLine("FunctionCode", "0029 HEARTBEAT FROM SERVICE"),
        DumpLine("RequestorReference", "REF-ABCDEFGH"),
        DumpLine("ErrorIndicator", "Y"),
        DumpLine("ErrorCode", "654321"),
        DumpLine("KwbAddress", "10.20.30.40"),
        DumpLine("KwbPort", "9101"),
        DumpLine("ClientState", "STATE-ONE"),
        DumpLine("ClientStatus", "Status two"),
        DumpLine("Source", "SOURCE-AAAAA"),
        DumpLine("Target", "TARGET-BBBBB"),
        DumpLine("Sequence", "0321"),
        DumpLine("TimeStamp", "2014-07-09 08:07:06"),
        DumpLine("ListenAddress", "0.0.0.1"),
        DumpLine("BroadcastAddress", "10.20.255.255"),
        DumpLine("Serial", "0987654321"),
        DumpLine("Slot", "0042"),
        DumpLine("IPAddress", "192.168.7.8"),
        DumpLine("MACAddress", "AA-BB-CC-DD-EE-FF"),
        DumpLine("ServiceBuild", "1201"),
        DumpLine("TrayBuild", "1202"),
        DumpLine("Parameter0001", "LOGLEVEL=3"),
        DumpLine("Parameter0002", "LOGDAYS=9"),
        DumpLine("Hash", std::string(10, '*')),
        DumpLine("PublicKeyBytes", "5"),
        DumpLine("ModulusBytes", "4"),
        DumpLine("EncryptedKey", std::string(12, '*')),
        DumpLine("ClerkCardNumber", std::string(16, 'X')),
        DumpLine("ClerkHash", std::string(10, '*')),
        DumpLine("ClerkName", "Pat Clerk"),
        DumpLine("ClerkIsManager", "Y"),
        DumpLine("ClerkFromCache", "N"),
        DumpLine("ClerkPinRequired", "Y"),
        DumpLine("CVV2Indicator", "1"),
        DumpLine("CVV2Code", "XXXX"),
        DumpLine("StreetAddress", std::string(14, 'X')),
        DumpLine("ZipCode", std::string(9, 'X')),
        DumpLine("TrackInfo", std::string(23, 'X')),
        DumpLine("   Button01", "B1"),
        DumpLine("   Button02", "B2"),
        DumpLine("    Field01", "F1"),
        DumpLine("  Control01", "C1"),
        DumpLine(" Response01", "R1"),
        DumpLine(" Activity01", "A1"),
        DumpLine("  Message01", "M1"),
        DumpLine("TrayAddress", "127.0.0.2"),
        DumpLine("TrayPort", "8090"),
        DumpLine("InjectTarget", "$00ABCDEF"),
        DumpLine("InjectData", "XXXXXX"),
        DumpLine("HotkeyModifier", "00000007"),
        DumpLine("HotkeyText", "Ctrl+F10"),
        DumpLine("LogEnabled", "True"),
        DumpLine("LogLevel", "4"),
        DumpLine("LogDays", "45"),
        DumpLine("LogDirectory", "trace/vuq"),
        DumpLine("LogPublicKey", "log-key"),
        DumpLine("LongError", "long error text"),
    };
    EXPECT_EQ(out.lines, expected);
}

// Texts written "as is" are written whole whatever their length; reading takes at most the field's
// width and passes over the rest up to the next section.
TEST(ControlBuf, OverLongOpenEndedTexts)
{
    struct Case {
        const char* id;
        std::string before;  // the section's fixed fields, empty or 0
        std::size_t width;
        void (ZVuqControlBuf::*set)(const std::string&);
        const std::string& (ZVuqControlBuf::*get)() const;
    } cases[] = {
        {"004", "", 1048576, &ZVuqControlBuf::SetParameters, &ZVuqControlBuf::Parameters},
        {"005", "", 1024, &ZVuqControlBuf::SetHash, &ZVuqControlBuf::Hash},
        {"006", "", 2048, &ZVuqControlBuf::SetPublicKey, &ZVuqControlBuf::PublicKey},
        {"007", "", 2048, &ZVuqControlBuf::SetModulus, &ZVuqControlBuf::Modulus},
        {"008", "", 128, &ZVuqControlBuf::SetEncryptedKey, &ZVuqControlBuf::EncryptedKey},
        {"009", Blanks(32) + "NNN" + Blanks(50), 128, &ZVuqControlBuf::SetClerkHash, &ZVuqControlBuf::ClerkHash},
        {"010", Blanks(44), 1024, &ZVuqControlBuf::SetTrackInfo, &ZVuqControlBuf::TrackInfo},
        {"011", "", 1048576, &ZVuqControlBuf::SetButtons, &ZVuqControlBuf::Buttons},
        {"012", "", 1048576, &ZVuqControlBuf::SetFields, &ZVuqControlBuf::Fields},
        {"013", "", 1048576, &ZVuqControlBuf::SetControls, &ZVuqControlBuf::Controls},
        {"014", "", 1048576, &ZVuqControlBuf::SetResponses, &ZVuqControlBuf::Responses},
        {"015", "", 1048576, &ZVuqControlBuf::SetActivities, &ZVuqControlBuf::Activities},
        {"016", "", 1048576, &ZVuqControlBuf::SetMessages, &ZVuqControlBuf::Messages},
        {"020", "0000000000", 1024, &ZVuqControlBuf::SetInjectData, &ZVuqControlBuf::InjectData},
        {"021", "0000000000", 1024, &ZVuqControlBuf::SetHotkeyText, &ZVuqControlBuf::HotkeyText},
        {"040",
         "N"
         "00"
         "000",
         255, &ZVuqControlBuf::SetLogDirectory, &ZVuqControlBuf::LogDirectory},
        {"041", "", 2048, &ZVuqControlBuf::SetLogPublicKey, &ZVuqControlBuf::LogPublicKey},
        {"042",
         "  "
         "0000",
         2048, &ZVuqControlBuf::SetDeviceData, &ZVuqControlBuf::DeviceData},
        {"999", "", 128, &ZVuqControlBuf::SetLongError, &ZVuqControlBuf::LongError},
    };
    char fill = 'a';
    for (const Case& c : cases) {
        const std::string longText(c.width + 3, fill);
        ZVuqControlBuf rec;
        (rec.*c.set)(longText);
        const std::string section = kClearedText + FS + c.id + c.before + longText;
        EXPECT_EQ(rec.SaveToText(), section) << c.id;

        const bool last = std::string(c.id) == "999";
        ZVuqControlBuf back;
        back.LoadFromText(last ? section
                               : section + FS +
                                     "999"
                                     "after");
        EXPECT_EQ((back.*c.get)(), std::string(c.width, fill)) << c.id;
        if (!last) {
            EXPECT_EQ(back.LongError(), "after") << c.id;
        }
        fill = static_cast<char>(fill == 'z' ? 'a' : fill + 1);
    }
}

// Every fixed-width number that is negative keeps its width: "-" and width-1 digits.
TEST(ControlBuf, NegativeNumbersKeepTheirWidth)
{
    ZVuqControlBuf rec;
    rec.FunctionCode = -1;
    rec.ErrorCode = -501;
    rec.SetKwbPort(-5);
    rec.SetSequence(-7);
    rec.SetSerial(-123456789);
    rec.SetSlot(-12);
    rec.SetServiceBuild(-3);
    rec.SetTrayBuild(-4);
    rec.SetTrayPort(-80);
    rec.SetHotkeyModifier(-6);
    rec.SetLogLevel(-1);
    rec.SetLogDays(-9);
    rec.SetDeviceDataLength(-2);
    const std::string text = "4"
                             "0"
                             "-001" +
                             Blanks(12) +
                             "N"
                             "-00501" +
                             FS + "000" + Blanks(16) + "-0005" + FS + "002" + Blanks(24) + "-007" + Blanks(14) +
                             Blanks(32) + FS +
                             "003"
                             "-123456789"
                             "-012" +
                             Blanks(36) +
                             "-003"
                             "-004" +
                             FS + "017" + Blanks(16) + "-0080" + FS +
                             "021"
                             "-000000006" +
                             FS +
                             "040"
                             "N"
                             "-1"
                             "-09" +
                             FS +
                             "042"
                             "  "
                             "-002";
    EXPECT_EQ(rec.SaveToText(), text);

    ZVuqControlBuf back;
    back.LoadFromText(text);
    EXPECT_EQ(back.FunctionCode, -1);
    EXPECT_EQ(back.ErrorCode, -501);
    EXPECT_EQ(back.KwbPort(), -5);
    EXPECT_EQ(back.Sequence(), -7);
    EXPECT_EQ(back.Serial(), -123456789);
    EXPECT_EQ(back.Slot(), -12);
    EXPECT_EQ(back.ServiceBuild(), -3);
    EXPECT_EQ(back.TrayBuild(), -4);
    EXPECT_EQ(back.TrayPort(), -80);
    EXPECT_EQ(back.HotkeyModifier(), -6);
    EXPECT_EQ(back.LogLevel(), -1);
    EXPECT_EQ(back.LogDays(), -9);
    EXPECT_EQ(back.DeviceDataLength(), -2);
    EXPECT_EQ(back.SaveToText(), text);
}
