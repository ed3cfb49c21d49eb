#include <gtest/gtest.h>

#include <string>

#include "core/_VuqApiBuf.h"

namespace {

const std::string FS = "\x1c";
std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// "$", 16 blanks (format, function code, reference, indicator), error code and sub-code, two header
// numbers, then 29 blanks (header code and a 19-character account number).
const std::string kClearedText = "$" + Blanks(16) +
                                 "000000"
                                 "000"
                                 "0000000000"
                                 "0000000000" +
                                 Blanks(29);

// The header of a record with format "0" and no error, for single-section cases.
const std::string kHeader = "$0C9"
                            "Vuq-00000001"
                            "N"
                            "000000"
                            "000"
                            "0000000000"
                            "0000000000" +
                            Blanks(29);

// The text of an invoke request frame (between STX and ETX) for a window handle and flags.
std::string InvokeText(const std::string& reference, const std::string& flags)
{
    return "$0CC" + reference + Blanks(10) + Blanks(10) + flags;
}

const std::string kFullText = "$0C9"
                              "Vuq-00000042"
                              "N"
                              "000000"
                              "000"
                              "0000000007"
                              "0000000001"
                              "0000000123"
                              "4111111111111111   " +
                              FS +
                              "000"
                              "TzC/Vuq.revA" +
                              FS +
                              "001"
                              "AB"
                              "C"
                              "D"
                              "1226"
                              "00042"
                              "031513"
                              "102030"
                              "E"
                              "00000000012345"
                              "00000000000000"
                              "F"
                              "GHIJKL"
                              "W"
                              "X"
                              "Y"
                              "Z"
                              "M4111111111111111=2612?" +
                              FS +
                              "017"
                              "4000" +
                              FS +
                              "018"
                              "r18" +
                              FS +
                              "023"
                              "TRUETOKENS" +
                              FS +
                              "039"
                              "UID1234567890123" +
                              FS +
                              "041"
                              "01"
                              "0001"
                              "QUJDRA==" +
                              FS +
                              "043"
                              "0002"
                              "65537" +
                              FS +
                              "044"
                              "3233" +
                              FS +
                              "059"
                              "USB"
                              "07"
                              "FIELD3    "
                              "SECURITY    "
                              "0000000005"
                              "0006"
                              "Device attached" +
                              FS +
                              "067"
                              "998877                          "
                              "Y"
                              "hash=" +
                              FS +
                              "076"
                              "01"
                              "0008"
                              "02010080" +
                              FS +
                              "999"
                              "short           "
                              "long text";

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

TEST(ApiBuf, NewRecordHasTheHeaderTheSenderAndTheControlText)
{
    const std::string tail = "000000"
                             "000"
                             "0000000000"
                             "0000000000" +
                             Blanks(29);
    const struct {
        const char* code;
        std::string reference, control, senderId, text;
    } cases[] = {
        {"C8", "Vuq-00000001", "40", "TzC/Vuq.revA",
         "$0C8"
         "Vuq-00000001"
         " " +
             tail + FS +
             "000"
             "TzC/Vuq.revA" +
             FS +
             "017"
             "40"},
        {"0B", "VuqSETUPDATE", "", "TzC/Vuq.revA",
         "$00B"
         "VuqSETUPDATE"
         " " +
             tail + FS +
             "000"
             "TzC/Vuq.revA"},
        {"01", "", "sealed", "",
         "$001" + Blanks(12) + " " + tail + FS +
             "017"
             "sealed"},
        {"00", "Disconnect", "", "",
         "$000"
         "Disconnect  "
         " " +
             tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const ZVuqApiBuf rec = ZVuqApiBuf::New(c.code, c.reference, c.control, c.senderId);
        EXPECT_EQ(rec.SaveToText(), c.text);
        EXPECT_EQ(rec.ApiSignature, "$");
        EXPECT_EQ(rec.ApiFormat, "0");
        EXPECT_EQ(rec.FunctionCode, c.code);
        EXPECT_EQ(rec.RequestorReference, c.reference);
        EXPECT_TRUE(rec.ErrorIndicator.empty());
        EXPECT_EQ(rec.HasSection(0), !c.senderId.empty());
        EXPECT_EQ(rec.HasSection(17), !c.control.empty());
    }
}

TEST(ApiBuf, ANewRecordReplacesEverythingARecordHeld)
{
    ZVuqApiBuf rec = MakeFullRecord();
    rec = ZVuqApiBuf::New("00", "", "");
    EXPECT_EQ(rec.SaveToText(), "$000" + Blanks(12) +
                                    " "
                                    "000000"
                                    "000"
                                    "0000000000"
                                    "0000000000" +
                                    Blanks(29));
    EXPECT_TRUE(rec.AccountNumber.empty());
    EXPECT_TRUE(rec.CardTrack().empty());
}

TEST(ApiBuf, AnAlertCarriesItsSourceCodeCategoryAndText)
{
    ZVuqApiBuf rec = MakeFullRecord();
    rec.FillAlert(7, "SECURITY", "Device attached");
    EXPECT_EQ(rec.SaveToText(), "$0C5" + Blanks(12) +
                                    " "
                                    "000000"
                                    "000"
                                    "0000000000"
                                    "0000000000" +
                                    Blanks(29) + FS +
                                    "059"
                                    "VUQ"
                                    "07" +
                                    Blanks(10) +
                                    "SECURITY    "
                                    "0000000000"
                                    "0000"
                                    "Device attached");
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
    rec.LoadFromText("$0C9"
                     "Vuq-00000001"
                     "N"
                     "000000"
                     "000"
                     "0000000000"
                     "0000000000"
                     "123       " +
                     Blanks(19));
    EXPECT_EQ(rec.HeaderCode, "0000000123");
    rec.LoadFromText(kHeader);
    EXPECT_EQ(rec.HeaderCode, "");
    // Leading blanks of the reference stay, trailing ones go.
    rec.LoadFromText("$0C9"
                     "  ab        "
                     "P");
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
    std::string text = kHeader + FS +
                       "018"
                       "abc" +
                       std::string(1, '\0') + "def";
    text[5] = '\0';
    rec.LoadFromText(text);
    EXPECT_EQ(rec.RequestorReference, "V"
                                      "\x20"
                                      "q-00000001");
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
    rec.LoadFromText(kHeader + FS +
                     "000"
                     "Tz C/Vuq-rev=A+!#&()*.:;<>@_|~\xe9");
    EXPECT_EQ(rec.SenderId(), "TzC/VuqrevA!#&()*.:;<>@_|");
    // Up to 35 characters are read, dropped ones counted.
    rec.LoadFromText(kHeader + FS + "000" + std::string(34, '-') + "AB");
    EXPECT_EQ(rec.SenderId(), "A");
    rec.LoadFromText(kHeader + FS +
                     "000"
                     "   ");
    EXPECT_FALSE(rec.HasSection(0));
}

TEST(ApiBuf, CardTrack)
{
    const std::string fixed = "  "
                              " "
                              " "
                              "1226"
                              "00000" +
                              Blanks(6) + Blanks(6) + " " + std::string(14, '0') + std::string(14, '0') + " " +
                              Blanks(6) + "    ";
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

    // The track field reads 255 characters, counting those of 0x80 and above it drops.
    rec.LoadFromText(text + FS + "001" + fixed + std::string(200, '\xe9') + std::string(100, 'a'));
    EXPECT_EQ(rec.CardTrack(), std::string(55, 'a'));

    ZVuqApiBuf keyed;
    keyed.SetCardTrack(std::string(200, 'T'));
    EXPECT_EQ(keyed.CardTrack().size(), 128u);
}

// Without a track the keyed form stands in when the account number is not blank; only 0x20 is blank.
TEST(ApiBuf, KeyedTrack)
{
    struct Case {
        std::string account;
        std::int32_t expiration;
        std::string track;
    } cases[] = {
        {"", 1226, ""},
        {"   ", 1226, ""},
        {"5454", 307, "M5454=0703?"},
        {"4111111111111111", 1226, "M4111111111111111=2612?"},
        {"\t", 1226, "M\t=2612?"},
        {" 42", 0, "M 42=0000?"},
        {std::string(32, '9'), 9999, "M" + std::string(32, '9') + "=9999?"},
    };
    for (const Case& c : cases) {
        ZVuqApiBuf rec;
        rec.AccountNumber = c.account;
        rec.SetCardExpiration(c.expiration);
        EXPECT_EQ(rec.GetCardTrack(), c.track) << c.account;
    }

    // The keyed form is what section 001 carries.
    ZVuqApiBuf rec;
    rec.ApiFormat = "0";
    rec.AccountNumber = "\t";
    rec.SetCardExpiration(1226);
    const std::string text = "$"
                             "0" +
                             Blanks(15) +
                             "000000"
                             "000"
                             "0000000000"
                             "0000000000" +
                             Blanks(10) + "\t" + Blanks(18) + FS +
                             "001"
                             "    "
                             "1226"
                             "00000" +
                             Blanks(13) + std::string(28, '0') + " " + Blanks(6) +
                             "    "
                             "M\t=2612?";
    EXPECT_EQ(rec.SaveToText(), text);
}

TEST(ApiBuf, Amounts)
{
    auto amountText = [](const std::string& amount1) {
        return kHeader + FS + "001" + "    " +
               "0000"
               "00000" +
               Blanks(12) + " " + amount1 + std::string(14, '0') + " " + Blanks(6) + "    ";
    };
    ZVuqApiBuf rec;
    rec.SetCardAmount1(1234500);
    EXPECT_EQ(rec.SaveToText().substr(kHeader.size() + 4 + 26, 14), "00000000012345");
    // A negative amount keeps its width: "-" and 13 digits.
    rec.SetCardAmount1(-1234500);
    EXPECT_EQ(rec.SaveToText().substr(kHeader.size() + 4 + 26, 15), "-0000000012345"
                                                                    "0");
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
        return kHeader + FS + "001" + "    " +
               "0000"
               "00000" +
               date + time + " " + std::string(28, '0') + " " + Blanks(6) + "    ";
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
    const std::string data = std::string("0\x03\x1c"
                                         "A",
                                         4);
    ZVuqApiBuf rec;
    rec.LoadFromText(kHeader + FS +
                     "076"
                     "01"
                     "0004" +
                     data + FS + "999" + "short");
    EXPECT_EQ(rec.DeviceDataLength(), 4);
    EXPECT_EQ(rec.DeviceData(), data);
    EXPECT_EQ(rec.ShortError(), "short");
    EXPECT_EQ(rec.SaveToText(), kHeader + FS +
                                    "076"
                                    "01"
                                    "0004" +
                                    data + FS +
                                    "999"
                                    "short           ");

    // A length beyond the text is cut to what is there, and the length field says so.
    rec.LoadFromText(kHeader + FS +
                     "076"
                     "01"
                     "9999"
                     "0201");
    EXPECT_EQ(rec.DeviceDataLength(), 4);
    EXPECT_EQ(rec.DeviceData(), "0201");
    // A negative length reads no data.
    rec.LoadFromText(kHeader + FS +
                     "076"
                     "01"
                     "-005"
                     "0201");
    EXPECT_EQ(rec.DeviceDataLength(), 0);
    EXPECT_EQ(rec.DeviceData(), "");
    EXPECT_EQ(rec.DeviceType(), "01");
    // With neither type nor data the section stays absent.
    rec.LoadFromText(kHeader + FS +
                     "076"
                     "  "
                     "0005");
    EXPECT_FALSE(rec.HasSection(76));
    EXPECT_EQ(rec.SaveToText(), kHeader);

    // Device data is bytes: the setter keeps every value.
    ZVuqApiBuf raw;
    raw.SetDeviceData(data);
    EXPECT_EQ(raw.DeviceData(), data);
}

// The length written is the data's own size, whatever the length field holds, so the data cannot end
// early and let its own bytes read as sections; data the four-digit length cannot count is refused.
TEST(ApiBuf, DeviceDataLengthIsTheDataSize)
{
    const std::string forged = "AB" + FS +
                               "999"
                               "forged error    ";  // 22 bytes
    // A cleared record with format "0", which reads back without an error of its own.
    const std::string header = "$"
                               "0" +
                               Blanks(15) +
                               "000000"
                               "000"
                               "0000000000"
                               "0000000000" +
                               Blanks(29);
    struct Case {
        std::int32_t storedLength;
        std::string data;
    } cases[] = {{2, forged}, {0, forged}, {9999, forged}, {-3, forged}, {0, "0201"}};
    for (const Case& c : cases) {
        ZVuqApiBuf rec;
        rec.ApiFormat = "0";
        rec.SetDeviceType("01");
        rec.SetDeviceDataLength(c.storedLength);
        ASSERT_TRUE(rec.SetDeviceData(c.data));
        const std::string length = c.data.size() == 4 ? "0004" : "0022";
        EXPECT_EQ(rec.SaveToText(), header + FS +
                                        "076"
                                        "01" +
                                        length + c.data)
            << c.storedLength;

        ZVuqApiBuf back;
        back.LoadFromText(rec.SaveToText());
        EXPECT_EQ(back.DeviceData(), c.data) << c.storedLength;
        EXPECT_EQ(back.DeviceDataLength(), static_cast<std::int32_t>(c.data.size()));
        EXPECT_FALSE(back.HasSection(999)) << c.storedLength;
    }

    struct Size {
        std::size_t size;
        bool kept;
    } sizes[] = {{9998, true}, {9999, true}, {10000, false}, {10001, false}};
    for (const Size& c : sizes) {
        const std::string block(c.size, '\x1c');
        ZVuqApiBuf rec;
        rec.SetDeviceType("01");
        ASSERT_TRUE(rec.SetDeviceData("0201"));
        EXPECT_EQ(rec.SetDeviceData(block), c.kept) << c.size;
        EXPECT_EQ(rec.DeviceData(), c.kept ? block : "0201") << c.size;
        ZVuqApiBuf back;
        back.LoadFromText(rec.SaveToText());
        EXPECT_EQ(back.DeviceData(), rec.DeviceData()) << c.size;
    }
    // Refused data leaves an absent section absent.
    ZVuqApiBuf rec;
    EXPECT_FALSE(rec.SetDeviceData(std::string(10001, '0')));
    EXPECT_FALSE(rec.HasSection(76));
    EXPECT_EQ(rec.SaveToText(), kClearedText);
}

TEST(ApiBuf, TextSettersDropSeparators)
{
    ZVuqApiBuf rec;
    rec.SetAlertText(std::string("USB\x1c"
                                 "059\x03 arrived\0",
                                 17));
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
    EXPECT_EQ(rec.LongTrace("TX"), "TzC/Vuq.revA TX C9:STORE SECURE DATA 0000000007  Vuq-00000042 0000000123 //api//");

    ZVuqApiBuf tray;
    tray.SetFunctionCode(1);
    tray.RequestorReference = "r";
    tray.SetError(12, 0, "Bad", "Bad thing");
    EXPECT_EQ(tray.ShortTrace("RX"), "RX 01:ENCRYPTED r 12 Bad Bad thing //api//");
    EXPECT_EQ(tray.LongTrace("RX"), "RX 01:CHK ACCT 0000000000  r            12 Bad Bad thing //api//");
}

// Every field of the record set to a value of its own (nonzero error code and sub-code, texts cut at
// their limits), and the text written out by hand from the record's layout.
namespace {

const std::string kDeviceBytes = "\x02"
                                 "AB"
                                 "\x03"
                                 "\x1c"
                                 "CD"
                                 "\xff";

const std::string kEveryFieldText = "$"
                                    "1"
                                    "C9"
                                    "Vuq-12345678"
                                    "Y"
                                    "123456"
                                    "789"
                                    "1234567890"
                                    "0987654321"
                                    "HC12345678"
                                    "5500110022003300" +
                                    Blanks(3) + FS +
                                    "000"
                                    "TzC/Vuq.revA" +
                                    FS +
                                    "001"
                                    "AB"
                                    "C"
                                    "D"
                                    "1227"
                                    "54321"
                                    "113015"
                                    "212223"
                                    "E"
                                    "00000000123456"
                                    "00000000000789"
                                    "F"
                                    "GHIJKL"
                                    "W"
                                    "X"
                                    "Y"
                                    "Z"
                                    ";5500110022003300=2712101?" +
                                    FS +
                                    "017"
                                    "4-control-text" +
                                    FS +
                                    "018"
                                    "r18" +
                                    FS +
                                    "023"
                                    "TRUETOKENS" +
                                    FS +
                                    "039"
                                    "UID-0123456789AB" +
                                    FS +
                                    "041"
                                    "01"
                                    "0011"
                                    "kwb-data" +
                                    FS +
                                    "042"
                                    "02"
                                    "0022"
                                    "eng-data" +
                                    FS +
                                    "043"
                                    "0031"
                                    "65537" +
                                    FS +
                                    "044"
                                    "1111" +
                                    FS +
                                    "045"
                                    "0032"
                                    "3" +
                                    FS +
                                    "046"
                                    "2222" +
                                    FS +
                                    "059"
                                    "USB"
                                    "12"
                                    "FIELD-3" +
                                    Blanks(3) + "SECURITY" + Blanks(4) +
                                    "0000000055"
                                    "0066"
                                    "Alert text" +
                                    FS +
                                    "067"
                                    "6011000000000004" +
                                    Blanks(16) +
                                    "Y"
                                    "clerk=hash" +
                                    FS +
                                    "076"
                                    "05"
                                    "0008" +
                                    kDeviceBytes + FS +
                                    "999"
                                    "Short error text"
                                    "Long error text";

ZVuqApiBuf MakeEveryFieldRecord()
{
    ZVuqApiBuf rec;
    rec.ApiSignature = "$";
    rec.ApiFormat = "1";
    rec.SetFunctionCode(0xC9);
    rec.RequestorReference = "Vuq-12345678";
    rec.SetErrorIndicator("Y");
    rec.ErrorCode = 123456;
    rec.ErrorSubCode = 789;
    rec.HeaderNumber1 = 1234567890;
    rec.HeaderNumber2 = 987654321;
    rec.HeaderCode = "HC12345678";
    rec.AccountNumber = "5500110022003300";
    rec.SetSenderId("TzC/Vuq.revA");
    rec.SetCardField1("ABC");
    rec.SetCardField2("C");
    rec.SetCardField3("D");
    rec.SetCardExpiration(1227);
    rec.SetCardField5(54321);
    rec.SetCardDate(EncodeDate(2015, 11, 30));
    rec.SetCardTime(EncodeTime(21, 22, 23, 0));
    rec.SetCardField8("E");
    rec.SetCardAmount1(12345600);  // 1234.56
    rec.SetCardAmount2(78900);     // 7.89
    rec.SetCardField11("F");
    rec.SetCardField12("GHIJKLM");
    rec.SetCardField13("W");
    rec.SetCardField14("X");
    rec.SetCardField15("Y");
    rec.SetCardField16("Z");
    rec.SetCardTrack(";5500110022003300=2712101?");
    rec.SetControlText("4-control-text");
    rec.SetSection018Text("r18");
    rec.SetRequestOptions("TRUETOKENS");
    rec.SetUniqueIdentifier("UID-0123456789ABCDEF");
    rec.SetSecureKWBVersion("01");
    rec.SetSecureKWBKeyId(11);
    rec.SetSecureKWBData("kwb-data");
    rec.SetSecureENGVersion("02");
    rec.SetSecureENGKeyId(22);
    rec.SetSecureENGData("eng-data");
    rec.SetGatewayKey1Id(31);
    rec.SetGatewayKey1Exponent("65537");
    rec.SetGatewayKey1Modulus("1111");
    rec.SetGatewayKey2Id(32);
    rec.SetGatewayKey2Exponent("3");
    rec.SetGatewayKey2Modulus("2222");
    rec.SetAlertSource("USB");
    rec.SetAlertCode(12);
    rec.SetAlertField3("FIELD-3");
    rec.SetAlertCategory("SECURITY");
    rec.SetAlertField5(55);
    rec.SetAlertField6(66);
    rec.SetAlertText("Alert text");
    rec.SetClerkCardNumber("6011000000000004");
    rec.SetClerkPinRequired(true);
    rec.SetClerkHash("clerk=hash");
    rec.SetDeviceType("05");
    rec.SetDeviceDataLength(8);
    EXPECT_TRUE(rec.SetDeviceData(kDeviceBytes));
    rec.SetShortError("Short error text!!");
    rec.SetLongError("Long error text");
    return rec;
}

}  // namespace

TEST(ApiBuf, EveryFieldText) { EXPECT_EQ(MakeEveryFieldRecord().SaveToText(), kEveryFieldText); }

TEST(ApiBuf, EveryFieldLoadsBack)
{
    ZVuqApiBuf rec;
    rec.LoadFromText(kEveryFieldText);
    EXPECT_EQ(rec.ApiSignature, "$");
    EXPECT_EQ(rec.ApiFormat, "1");
    EXPECT_EQ(rec.FunctionCode, "C9");
    EXPECT_EQ(rec.RequestorReference, "Vuq-12345678");
    EXPECT_EQ(rec.ErrorIndicator, "Y");
    EXPECT_EQ(rec.ErrorCode, 123456);
    EXPECT_EQ(rec.ErrorSubCode, 789);
    EXPECT_EQ(rec.HeaderNumber1, 1234567890);
    EXPECT_EQ(rec.HeaderNumber2, 987654321);
    EXPECT_EQ(rec.HeaderCode, "HC12345678");
    EXPECT_EQ(rec.AccountNumber, "5500110022003300");
    EXPECT_EQ(rec.SenderId(), "TzC/Vuq.revA");
    EXPECT_EQ(rec.CardField1(), "AB");
    EXPECT_EQ(rec.CardField2(), "C");
    EXPECT_EQ(rec.CardField3(), "D");
    EXPECT_EQ(rec.CardExpiration(), 1227);
    EXPECT_EQ(rec.CardField5(), 54321);
    EXPECT_DOUBLE_EQ(rec.CardDate(), EncodeDate(2015, 11, 30));
    EXPECT_DOUBLE_EQ(rec.CardTime(), EncodeTime(21, 22, 23, 0));
    EXPECT_EQ(rec.CardField8(), "E");
    EXPECT_EQ(rec.CardAmount1(), 12345600);
    EXPECT_EQ(rec.CardAmount2(), 78900);
    EXPECT_EQ(rec.CardField11(), "F");
    EXPECT_EQ(rec.CardField12(), "GHIJKL");
    EXPECT_EQ(rec.CardField13(), "W");
    EXPECT_EQ(rec.CardField14(), "X");
    EXPECT_EQ(rec.CardField15(), "Y");
    EXPECT_EQ(rec.CardField16(), "Z");
    EXPECT_EQ(rec.CardTrack(), ";5500110022003300=2712101?");
    EXPECT_EQ(rec.ControlText(), "4-control-text");
    EXPECT_EQ(rec.Section018Text(), "r18");
    EXPECT_EQ(rec.RequestOptions(), "TRUETOKENS");
    EXPECT_EQ(rec.UniqueIdentifier(), "UID-0123456789AB");
    EXPECT_EQ(rec.SecureKWBVersion(), "01");
    EXPECT_EQ(rec.SecureKWBKeyId(), 11);
    EXPECT_EQ(rec.SecureKWBData(), "kwb-data");
    EXPECT_EQ(rec.SecureENGVersion(), "02");
    EXPECT_EQ(rec.SecureENGKeyId(), 22);
    EXPECT_EQ(rec.SecureENGData(), "eng-data");
    EXPECT_EQ(rec.GatewayKey1Id(), 31);
    EXPECT_EQ(rec.GatewayKey1Exponent(), "65537");
    EXPECT_EQ(rec.GatewayKey1Modulus(), "1111");
    EXPECT_EQ(rec.GatewayKey2Id(), 32);
    EXPECT_EQ(rec.GatewayKey2Exponent(), "3");
    EXPECT_EQ(rec.GatewayKey2Modulus(), "2222");
    EXPECT_EQ(rec.AlertSource(), "USB");
    EXPECT_EQ(rec.AlertCode(), 12);
    EXPECT_EQ(rec.AlertField3(), "FIELD-3");
    EXPECT_EQ(rec.AlertCategory(), "SECURITY");
    EXPECT_EQ(rec.AlertField5(), 55);
    EXPECT_EQ(rec.AlertField6(), 66);
    EXPECT_EQ(rec.AlertText(), "Alert text");
    EXPECT_EQ(rec.ClerkCardNumber(), "6011000000000004");
    EXPECT_TRUE(rec.ClerkPinRequired());
    EXPECT_EQ(rec.ClerkHash(), "clerk=hash");
    EXPECT_EQ(rec.DeviceType(), "05");
    EXPECT_EQ(rec.DeviceDataLength(), 8);
    EXPECT_EQ(rec.DeviceData(), kDeviceBytes);
    EXPECT_EQ(rec.ShortError(), "Short error text");
    EXPECT_EQ(rec.LongError(), "Long error text");
    EXPECT_EQ(rec.SaveToText(), kEveryFieldText);
}

// Texts written "as is" are written whole (or cut to their limit); reading takes at most the field's
// width and passes over the rest up to the next section.
TEST(ApiBuf, OverLongOpenEndedTexts)
{
    struct Case {
        const char* id;
        std::string before;  // the section's fixed fields, empty or 0
        std::size_t width, limit;
        void (ZVuqApiBuf::*set)(const std::string&);
        const std::string& (ZVuqApiBuf::*get)() const;
    } cases[] = {
        {"001",
         "    "
         "0000"
         "00000" +
             Blanks(13) + std::string(28, '0') + " " + Blanks(6) + "    ",
         255, 128, &ZVuqApiBuf::SetCardTrack, &ZVuqApiBuf::CardTrack},
        {"017", "", 1048576, 0, &ZVuqApiBuf::SetControlText, &ZVuqApiBuf::ControlText},
        {"018", "", 32, 32, &ZVuqApiBuf::SetSection018Text, &ZVuqApiBuf::Section018Text},
        {"023", "", 4096, 0, &ZVuqApiBuf::SetRequestOptions, &ZVuqApiBuf::RequestOptions},
        {"039", "", 16, 16, &ZVuqApiBuf::SetUniqueIdentifier, &ZVuqApiBuf::UniqueIdentifier},
        {"041",
         "  "
         "0000",
         2048, 0, &ZVuqApiBuf::SetSecureKWBData, &ZVuqApiBuf::SecureKWBData},
        {"042",
         "  "
         "0000",
         2048, 0, &ZVuqApiBuf::SetSecureENGData, &ZVuqApiBuf::SecureENGData},
        {"043", "0000", 2048, 0, &ZVuqApiBuf::SetGatewayKey1Exponent, &ZVuqApiBuf::GatewayKey1Exponent},
        {"044", "", 2048, 0, &ZVuqApiBuf::SetGatewayKey1Modulus, &ZVuqApiBuf::GatewayKey1Modulus},
        {"045", "0000", 2048, 0, &ZVuqApiBuf::SetGatewayKey2Exponent, &ZVuqApiBuf::GatewayKey2Exponent},
        {"046", "", 2048, 0, &ZVuqApiBuf::SetGatewayKey2Modulus, &ZVuqApiBuf::GatewayKey2Modulus},
        {"059",
         "   "
         "00" +
             Blanks(22) +
             "0000000000"
             "0000",
         512, 0, &ZVuqApiBuf::SetAlertText, &ZVuqApiBuf::AlertText},
        {"067", Blanks(32) + "N", 128, 0, &ZVuqApiBuf::SetClerkHash, &ZVuqApiBuf::ClerkHash},
        {"999", Blanks(16), 255, 0, &ZVuqApiBuf::SetLongError, &ZVuqApiBuf::LongError},
    };
    char fill = 'a';
    for (const Case& c : cases) {
        const std::string longText(c.width + 3, fill);
        ZVuqApiBuf rec;
        (rec.*c.set)(longText);
        const std::string written = c.limit ? longText.substr(0, c.limit) : longText;
        const std::string section = kClearedText + FS + c.id + c.before + written;
        EXPECT_EQ(rec.SaveToText(), section) << c.id;

        // Read back from a text that holds the whole over-long value.
        const bool last = std::string(c.id) == "999";
        const std::string text = kHeader + FS + c.id + c.before + longText;
        ZVuqApiBuf back;
        back.LoadFromText(last ? text
                               : text + FS +
                                     "999"
                                     "after");
        const std::size_t kept = c.limit && c.limit < c.width ? c.limit : c.width;
        EXPECT_EQ((back.*c.get)(), std::string(kept, fill)) << c.id;
        if (!last) {
            EXPECT_EQ(back.ShortError(), "after") << c.id;
        }
        fill = static_cast<char>(fill == 'z' ? 'a' : fill + 1);
    }
}

// Every fixed-width number that is negative keeps its width: "-" and width-1 digits.
TEST(ApiBuf, NegativeNumbersKeepTheirWidth)
{
    ZVuqApiBuf rec;
    rec.ApiFormat = "0";
    rec.ErrorCode = -5;
    rec.ErrorSubCode = -7;
    rec.HeaderNumber1 = -12;
    rec.HeaderNumber2 = -34;
    rec.SetCardExpiration(-1);
    rec.SetCardField5(-2);
    rec.SetCardAmount1(-123400);  // -12.34
    rec.SetCardAmount2(-10000);   // -1.00
    rec.SetSecureKWBKeyId(-11);
    rec.SetSecureENGKeyId(-22);
    rec.SetGatewayKey1Id(-31);
    rec.SetGatewayKey2Id(-32);
    rec.SetAlertCode(-1);
    rec.SetAlertField5(-55);
    rec.SetAlertField6(-66);
    const std::string text = "$"
                             "0" +
                             Blanks(15) +
                             "-00005"
                             "-07"
                             "-000000012"
                             "-000000034" +
                             Blanks(29) + FS +
                             "001"
                             "    "
                             "-001"
                             "-0002" +
                             Blanks(13) +
                             "-0000000001234"
                             "-0000000000100" +
                             " " + Blanks(6) + "    " + FS +
                             "041"
                             "  "
                             "-011" +
                             FS +
                             "042"
                             "  "
                             "-022" +
                             FS +
                             "043"
                             "-031" +
                             FS +
                             "045"
                             "-032" +
                             FS +
                             "059"
                             "   "
                             "-1" +
                             Blanks(22) +
                             "-000000055"
                             "-066";
    EXPECT_EQ(rec.SaveToText(), text);

    ZVuqApiBuf back;
    back.LoadFromText(text);
    EXPECT_EQ(back.ErrorCode, -5);
    EXPECT_EQ(back.ErrorSubCode, -7);
    EXPECT_EQ(back.HeaderNumber1, -12);
    EXPECT_EQ(back.HeaderNumber2, -34);
    EXPECT_EQ(back.CardExpiration(), -1);
    EXPECT_EQ(back.CardField5(), -2);
    EXPECT_EQ(back.CardAmount1(), 123400);  // amounts read without their sign
    EXPECT_EQ(back.SecureKWBKeyId(), -11);
    EXPECT_EQ(back.SecureENGKeyId(), -22);
    EXPECT_EQ(back.GatewayKey1Id(), -31);
    EXPECT_EQ(back.GatewayKey2Id(), -32);
    EXPECT_EQ(back.AlertCode(), -1);
    EXPECT_EQ(back.AlertField5(), -55);
    EXPECT_EQ(back.AlertField6(), -66);
}
