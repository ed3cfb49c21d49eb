#include <gtest/gtest.h>

#include <string>

#include "core/_VuqApiBuf.h"

namespace {

const std::string FS = "\x1c";
std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// "$", 16 blanks (format, function code, reference, indicator), error code and sub-code, two header
// numbers, then 29 blanks (header code and a 19-character account number).
const std::string kClearedText = "$" + Blanks(16) + "000000" "000" "0000000000" "0000000000" + Blanks(29);

// The header of a record with format "0" and no error, for single-section cases.
const std::string kHeader = "$0C9" "Vuq-00000001" "N" "000000" "000" "0000000000" "0000000000" + Blanks(29);

// The text of an invoke request frame (between STX and ETX) for a window handle and flags.
std::string InvokeText(const std::string& reference, const std::string& flags)
{
    return "$0CC" + reference + Blanks(10) + Blanks(10) + flags;
}

const std::string kFullText =
    "$0C9" "Vuq-00000042" "N" "000000" "000" "0000000007" "0000000001" "0000000123" "4111111111111111   " +
    FS + "000" "TzC/Vuq.revA" +
    FS + "001" "AB" "C" "D" "1226" "00042" "031513" "102030" "E" "00000000012345" "00000000000000" "F" "GHIJKL"
         "W" "X" "Y" "Z" "M4111111111111111=2612?" +
    FS + "017" "4000" +
    FS + "018" "r18" +
    FS + "023" "TRUETOKENS" +
    FS + "039" "UID1234567890123" +
    FS + "041" "01" "0001" "QUJDRA==" +
    FS + "043" "0002" "65537" +
    FS + "044" "3233" +
    FS + "059" "USB" "07" "FIELD3    " "SECURITY    " "0000000005" "0006" "Device attached" +
    FS + "067" "998877                          " "Y" "hash=" +
    FS + "076" "01" "0008" "02010080" +
    FS + "999" "short           " "long text";

ZVuqApiBuf MakeFullRecord()
{
    ZVuqApiBuf rec;
    rec.ApiSignature = "$";
    rec.ApiFormat = "0";
    rec.SetFunctionCode(201);
    rec.RequestorReference = "Vuq-00000042";
    rec.SetErrorIndicator("N");
    rec.HeaderNumber1 = 7;
    rec.HeaderNumber2 = 1;
    rec.HeaderCode = "0000000123";
    rec.AccountNumber = "4111111111111111";
    rec.SetSenderId("TzC/Vuq.revA");
    rec.SetCardField1("AB");
    rec.SetCardField2("C");
    rec.SetCardField3("D");
    rec.SetCardExpiration(1226);
    rec.SetCardField5(42);
    rec.SetCardDate(EncodeDate(2013, 3, 15));
    rec.SetCardTime(EncodeTime(10, 20, 30, 0));
    rec.SetCardField8("E");
    rec.SetCardAmount1(1234500);  // 123.45
    rec.SetCardField11("F");
    rec.SetCardField12("GHIJKL");
    rec.SetCardField13("W");
    rec.SetCardField14("X");
    rec.SetCardField15("Y");
    rec.SetCardField16("Z");
    rec.SetControlText("4000");
    rec.SetSection018Text("r18");
    rec.SetRequestOptions("TRUETOKENS");
    rec.SetUniqueIdentifier("UID1234567890123");
    rec.SetSecureKWBVersion("01");
    rec.SetSecureKWBKeyId(1);
    rec.SetSecureKWBData("QUJDRA==");
    rec.SetGatewayKey1Id(2);
    rec.SetGatewayKey1Exponent("65537");
    rec.SetGatewayKey1Modulus("3233");
    rec.SetAlertSource("USB");
    rec.SetAlertCode(7);
    rec.SetAlertField3("FIELD3");
    rec.SetAlertCategory("SECURITY");
    rec.SetAlertField5(5);
    rec.SetAlertField6(6);
    rec.SetAlertText("Device attached");
    rec.SetClerkCardNumber("998877");
    rec.SetClerkPinRequired(true);
    rec.SetClerkHash("hash=");
    rec.SetDeviceType("01");
    rec.SetDeviceDataLength(8);
    rec.SetDeviceData("02010080");
    rec.SetShortError("short");
    rec.SetLongError("long text");
    return rec;
}

}  // namespace

TEST(ApiBuf, ClearedRecordText)
{
    ZVuqApiBuf rec;
    EXPECT_EQ(rec.SaveToText(), kClearedText);
    EXPECT_EQ(rec.SaveToText().size(), 75u);

    // Read back it has a blank format.
    rec.LoadFromText(kClearedText);
    EXPECT_EQ(rec.ErrorIndicator, "Y");
    EXPECT_EQ(rec.ErrorCode, 9991);
    EXPECT_EQ(rec.ErrorSubCode, 0);
    EXPECT_EQ(rec.ShortError(), "Invalid API Fmt");
    EXPECT_EQ(rec.LongError(), "Invalid API Format -- expecting \"0\" or \"1\"");
}

TEST(ApiBuf, FullRecordText)
{
    EXPECT_EQ(MakeFullRecord().SaveToText(), kFullText);

    ZVuqApiBuf rec;
    rec.LoadFromText(kFullText);
    EXPECT_EQ(rec.ErrorIndicator, "N");
    EXPECT_EQ(rec.FunctionCode, "C9");
    EXPECT_EQ(rec.HeaderNumber1, 7);
    EXPECT_EQ(rec.AccountNumber, "4111111111111111");
    EXPECT_EQ(rec.SenderId(), "TzC/Vuq.revA");
    EXPECT_EQ(rec.CardExpiration(), 1226);
    EXPECT_DOUBLE_EQ(rec.CardDate(), EncodeDate(2013, 3, 15));
    EXPECT_DOUBLE_EQ(rec.CardTime(), EncodeTime(10, 20, 30, 0));
    EXPECT_EQ(rec.CardAmount1(), 1234500);
    EXPECT_EQ(rec.CardTrack(), "M4111111111111111=2612?");
    EXPECT_EQ(rec.SecureKWBKeyId(), 1);
    EXPECT_EQ(rec.GatewayKey1Modulus(), "3233");
    EXPECT_EQ(rec.AlertCategory(), "SECURITY");
    EXPECT_EQ(rec.AlertText(), "Device attached");
    EXPECT_TRUE(rec.ClerkPinRequired());
    EXPECT_EQ(rec.DeviceData(), "02010080");
    EXPECT_EQ(rec.ShortError(), "short");
    EXPECT_FALSE(rec.HasSection(42));
    EXPECT_EQ(rec.SaveToText(), kFullText);
}

TEST(ApiBuf, InvokeRequestText)
{
    struct Case {
        std::string reference, flags;
        std::int32_t headerNumber2;
    } cases[] = {
        {"000001234567", "0000000000", 0},
        {"000001234567", "0000000001", 1},
        {"-00000000005", "-000000000", 0},  // a negative value loses its last digit on the wire
        {"000000000042", "-012345678", -12345678},
    };
    for (const Case& c : cases) {
        const std::string text = InvokeText(c.reference, c.flags);
        ASSERT_EQ(text.size(), 46u);
        ZVuqApiBuf rec;
        rec.LoadFromText(text);
        EXPECT_EQ(rec.ApiSignature, "$");
        EXPECT_EQ(rec.FunctionCode, "CC");
        EXPECT_EQ(rec.RequestorReference, c.reference);
        EXPECT_EQ(rec.HeaderNumber1, 0);
        EXPECT_EQ(rec.HeaderNumber2, c.headerNumber2);
        EXPECT_EQ(rec.HeaderCode, "");
        EXPECT_EQ(rec.AccountNumber, "");
        EXPECT_EQ(rec.ErrorIndicator, "N");
        EXPECT_EQ(rec.ErrorCode, 0);
        for (int id : {0, 1, 17, 999}) EXPECT_FALSE(rec.HasSection(id));

        // The copy into a mailbox goes through the text and keeps the flags, negative ones included.
        ZVuqApiBuf copy;
        copy.LoadFromText(rec.SaveToText());
        EXPECT_EQ(copy.HeaderNumber2, c.headerNumber2) << c.flags;
        EXPECT_EQ(copy.RequestorReference, c.reference);
        EXPECT_EQ(copy.ErrorIndicator, "N");
    }
}

TEST(ApiBuf, HeaderFields)
{
    ZVuqApiBuf rec;
    rec.LoadFromText("$0C9" "Vuq-00000001" "N" "000000" "000" "0000000000" "0000000000" "123       " + Blanks(19));
    EXPECT_EQ(rec.HeaderCode, "0000000123");
    rec.LoadFromText(kHeader);
    EXPECT_EQ(rec.HeaderCode, "");
    // Leading blanks of the reference stay, trailing ones go.
    rec.LoadFromText("$0C9" "  ab        " "P");
    EXPECT_EQ(rec.RequestorReference, "  ab");
    EXPECT_EQ(rec.ErrorIndicator, "P");
    EXPECT_EQ(rec.ErrorCode, 0);

    // The account number: padded to 19 characters, up to 32 kept.
    rec.Clear();
    rec.AccountNumber = std::string(40, '7');
    EXPECT_EQ(rec.AccountNumber.size(), 32u);
    EXPECT_EQ(rec.SaveToText().substr(56), std::string(32, '7'));
    rec.LoadFromText(rec.SaveToText());
    EXPECT_EQ(rec.AccountNumber, std::string(32, '7'));

    // NULs in the fixed part read as blanks; a NUL after it ends the text.
    std::string text = kHeader + FS + "018" "abc" + std::string(1, '\0') + "def";
    text[5] = '\0';
    rec.LoadFromText(text);
    EXPECT_EQ(rec.RequestorReference, "V" "\x20" "q-00000001");
    EXPECT_EQ(rec.Section018Text(), "abc");
}

TEST(ApiBuf, SettersOfTheHeader)
{
    struct Code {
        std::int32_t n;
        const char* code;
    } codes[] = {{200, "C8"}, {11, "0B"}, {204, "CC"}, {0, "00"}, {1, "01"}, {0x1FF, "1F"}, {4096, "10"}};
    for (const Code& c : codes) {
        ZVuqApiBuf rec;
        rec.SetFunctionCode(c.n);
        EXPECT_EQ(rec.FunctionCode, c.code) << c.n;
    }
    struct Indicator {
        const char* in;
        const char* out;
    } indicators[] = {{"Y", "Y"}, {"P", "P"}, {"N", "N"}, {"X", "N"}, {"", "N"}, {"y", "N"}};
    for (const Indicator& c : indicators) {
        ZVuqApiBuf rec;
        rec.SetErrorIndicator(c.in);
        EXPECT_EQ(rec.ErrorIndicator, c.out) << c.in;
    }
    EXPECT_EQ(ModeName("00"), "PLAINTEXT");
    EXPECT_EQ(ModeName("01"), "ENCRYPTED");
    EXPECT_EQ(ModeName("C8"), "UNKNOWN");
}

TEST(ApiBuf, SetError)
{
    struct Case {
        std::int32_t code, subCode;
        std::string shortText, longText;
        const char* indicator;
        std::int32_t errorCode, errorSubCode;
        std::string longError;
    } cases[] = {
        {1000000, 5, "short", "", "Y", 989898, 5, "short"},
        {0, 0, "", "", "N", 0, 0, ""},
        {9990, 0, "Invalid API Sig", "Invalid API Signature -- expecting '$'", "Y", 9990, 0,
         "Invalid API Signature -- expecting '$'"},
        {0, 1000, "s", "l", "Y", 0, 999, "l"},
        {-1, 0, "s", "l", "Y", 989898, 999, "l"},
        {999999, 999, "s", "l", "Y", 999999, 999, "l"},
    };
    for (const Case& c : cases) {
        ZVuqApiBuf rec;
        rec.SetError(c.code, c.subCode, c.shortText, c.longText);
        EXPECT_EQ(rec.ErrorIndicator, c.indicator) << c.code;
        EXPECT_EQ(rec.ErrorCode, c.errorCode) << c.code;
        EXPECT_EQ(rec.ErrorSubCode, c.errorSubCode) << c.code;
        EXPECT_EQ(rec.ShortError(), c.shortText);
        EXPECT_EQ(rec.LongError(), c.longError);
    }
}

TEST(ApiBuf, SignatureAndFormatChecks)
{
    ZVuqApiBuf rec;
    rec.LoadFromText("X0C9");
    EXPECT_EQ(rec.ApiSignature, "X");
    EXPECT_EQ(rec.ErrorCode, 9990);
    EXPECT_EQ(rec.ShortError(), "Invalid API Sig");
    EXPECT_EQ(rec.LongError(), "Invalid API Signature -- expecting '$'");
    EXPECT_EQ(rec.FunctionCode, "C9");  // the parsed fields stay
    rec.LoadFromText("$2C9");
    EXPECT_EQ(rec.ErrorCode, 9991);
    rec.LoadFromText("$1C9");
    EXPECT_EQ(rec.ErrorIndicator, "N");
    EXPECT_FALSE(rec.HasSection(999));
}

TEST(ApiBuf, SenderId)
{
    ZVuqApiBuf rec;
    rec.LoadFromText(kHeader + FS + "000" "Tz C/Vuq-rev=A+!#&()*.:;<>@_|~\xe9");
    EXPECT_EQ(rec.SenderId(), "TzC/VuqrevA!#&()*.:;<>@_|");
    // Up to 35 characters are read, dropped ones counted.
    rec.LoadFromText(kHeader + FS + "000" + std::string(34, '-') + "AB");
    EXPECT_EQ(rec.SenderId(), "A");
    rec.LoadFromText(kHeader + FS + "000" "   ");
    EXPECT_FALSE(rec.HasSection(0));
}

TEST(ApiBuf, CardTrack)
{
    const std::string fixed = "  " " " " " "1226" "00000" + Blanks(6) + Blanks(6) + " " + std::string(14, '0') +
                              std::string(14, '0') + " " + Blanks(6) + "    ";
    ASSERT_EQ(fixed.size(), 65u);
    std::string text = kHeader;
    text.replace(56, 16, "4111111111111111");
    ZVuqApiBuf rec;
    // A track of exactly 10 characters is no track; the keyed form stands in for it.
    rec.LoadFromText(text + FS + "001" + fixed + ";123456789");
    EXPECT_EQ(rec.CardTrack(), "");
    EXPECT_EQ(rec.GetCardTrack(), "M4111111111111111=2612?");
    rec.LoadFromText(text + FS + "001" + fixed + ";123456789?");
    EXPECT_EQ(rec.CardTrack(), ";123456789?");
    EXPECT_EQ(rec.GetCardTrack(), ";123456789?");

    ZVuqApiBuf keyed;
    EXPECT_EQ(keyed.GetCardTrack(), "");
    keyed.AccountNumber = "   ";
    EXPECT_EQ(keyed.GetCardTrack(), "");
    keyed.AccountNumber = "5454";
    keyed.SetCardExpiration(307);
    EXPECT_EQ(keyed.GetCardTrack(), "M5454=0703?");
    keyed.SetCardTrack(std::string(200, 'T'));
    EXPECT_EQ(keyed.CardTrack().size(), 128u);
}

TEST(ApiBuf, Amounts)
{
    auto amountText = [](const std::string& amount1) {
        return kHeader + FS + "001" + "    " + "0000" "00000" + Blanks(12) + " " + amount1 + std::string(14, '0') +
               " " + Blanks(6) + "    ";
    };
    ZVuqApiBuf rec;
    rec.SetCardAmount1(1234500);
    EXPECT_EQ(rec.SaveToText().substr(kHeader.size() + 4 + 26, 14), "00000000012345");
    // A negative amount keeps its width: "-" and 13 digits.
    rec.SetCardAmount1(-1234500);
    EXPECT_EQ(rec.SaveToText().substr(kHeader.size() + 4 + 26, 15), "-0000000012345" "0");
    rec.SetCardAmount1(1234550);  // 123.455 rounds to 123.46
    EXPECT_EQ(rec.SaveToText().substr(kHeader.size() + 4 + 26, 14), "00000000012346");

    struct Case {
        std::string text;
        TMoney amount;
    } cases[] = {
        {"00000000012345", 1234500}, {"-0000000012345", 1234500}, {"99999999999999", 9999999999999900},
        {"              ", 0},       {"000000000123x5", 0},       {"  -12         ", 1200},
    };
    for (const Case& c : cases) {
        rec.LoadFromText(amountText(c.text));
        EXPECT_EQ(rec.CardAmount1(), c.amount) << c.text;
    }
}

TEST(ApiBuf, CardDateAndTime)
{
    auto cardText = [](const std::string& date, const std::string& time) {
        return kHeader + FS + "001" + "    " + "0000" "00000" + date + time + " " + std::string(28, '0') + " " +
               Blanks(6) + "    ";
    };
    struct Case {
        std::string date, time;
        TDateTime cardDate, cardTime;
        std::int32_t error;
        std::string longError;
    } cases[] = {
        {"123199", "      ", EncodeDate(1999, 12, 31), 0, 0, ""},
        {"123189", "      ", EncodeDate(2089, 12, 31), 0, 0, ""},
        {"010190", "235959", EncodeDate(1990, 1, 1), EncodeTime(23, 59, 59, 0), 0, ""},
        {"133199", "      ", 0, 0, 9992, "Invalid numeric data for date field"},
        {"      ", "240000", 0, 0, 9992, "Invalid numeric data for time field"},
        {"000000", "-00001", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        ZVuqApiBuf rec;
        rec.LoadFromText(cardText(c.date, c.time));
        EXPECT_DOUBLE_EQ(rec.CardDate(), c.cardDate) << c.date;
        EXPECT_DOUBLE_EQ(rec.CardTime(), c.cardTime) << c.time;
        EXPECT_EQ(rec.ErrorCode, c.error) << c.date << c.time;
        EXPECT_EQ(rec.LongError(), c.longError);
        if (c.error) {
            EXPECT_EQ(rec.ErrorSubCode, 3);
            EXPECT_EQ(rec.ErrorIndicator, "Y");
        }
    }
    ZVuqApiBuf rec;
    rec.SetCardDate(EncodeDate(1999, 12, 31));
    EXPECT_EQ(rec.SaveToText().substr(kHeader.size() + 4 + 13, 12), "123199" + Blanks(6));
}

TEST(ApiBuf, DeviceDataIsCountedByLength)
{
    const std::string data = std::string("0\x03\x1c" "A", 4);
    ZVuqApiBuf rec;
    rec.LoadFromText(kHeader + FS + "076" "01" "0004" + data + FS + "999" + "short");
    EXPECT_EQ(rec.DeviceDataLength(), 4);
    EXPECT_EQ(rec.DeviceData(), data);
    EXPECT_EQ(rec.ShortError(), "short");
    EXPECT_EQ(rec.SaveToText(), kHeader + FS + "076" "01" "0004" + data + FS + "999" "short           ");

    // A length beyond the text is cut to what is there, and the length field says so.
    rec.LoadFromText(kHeader + FS + "076" "01" "9999" "0201");
    EXPECT_EQ(rec.DeviceDataLength(), 4);
    EXPECT_EQ(rec.DeviceData(), "0201");
    // A negative length reads no data.
    rec.LoadFromText(kHeader + FS + "076" "01" "-005" "0201");
    EXPECT_EQ(rec.DeviceDataLength(), 0);
    EXPECT_EQ(rec.DeviceData(), "");
    EXPECT_EQ(rec.DeviceType(), "01");
    // With neither type nor data the section stays absent.
    rec.LoadFromText(kHeader + FS + "076" "  " "0005");
    EXPECT_FALSE(rec.HasSection(76));
    EXPECT_EQ(rec.SaveToText(), kHeader);

    // Device data is bytes: the setter keeps every value.
    ZVuqApiBuf raw;
    raw.SetDeviceData(data);
    EXPECT_EQ(raw.DeviceData(), data);
}

TEST(ApiBuf, TextSettersDropSeparators)
{
    ZVuqApiBuf rec;
    rec.SetAlertText(std::string("USB\x1c" "059\x03 arrived\0", 17));
    EXPECT_EQ(rec.AlertText(), "USB059 arrived");
    rec.SetControlText(std::string("\x03\x1c", 2));
    EXPECT_FALSE(rec.HasSection(17));
    rec.RequestorReference = "x\x03y";
    EXPECT_EQ(rec.RequestorReference, "xy");
}

TEST(ApiBuf, Traces)
{
    ZVuqApiBuf rec = MakeFullRecord();
    EXPECT_EQ(rec.ShortTrace("TX"), "TzC/Vuq.revA TX C9:UNKNOWN Vuq-00000042 //api//");
    EXPECT_EQ(rec.LongTrace("TX"),
              "TzC/Vuq.revA TX C9:STORE SECURE DATA 0000000007  Vuq-00000042 0000000123 //api//");

    ZVuqApiBuf tray;
    tray.SetFunctionCode(1);
    tray.RequestorReference = "r";
    tray.SetError(12, 0, "Bad", "Bad thing");
    EXPECT_EQ(tray.ShortTrace("RX"), "RX 01:ENCRYPTED r 12 Bad Bad thing //api//");
    EXPECT_EQ(tray.LongTrace("RX"), "RX 01:CHK ACCT 0000000000  r            12 Bad Bad thing //api//");
}
