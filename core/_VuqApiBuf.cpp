#include "core/_VuqApiBuf.h"

#include <cstring>

#include "core/Format.h"
#include "core/FunctionCodeNames.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"

namespace {

// The header and a 19-character account number.
constexpr std::size_t kFixedPart = 75;

// The characters a sender identification may hold; every other one is dropped when it is read.
bool IsSenderIdChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#&()*./:;<>@_|", c) != nullptr);
}

// The transport record's field reader: the field without trailing blanks.
std::string ReadText(XRecordReader& r, std::size_t count) { return TrimTrailingBlanks(r.Field(count)); }
std::int32_t ReadNumber(XRecordReader& r, std::size_t count) { return DecimalOrZero(ReadText(r, count)); }

// An amount in hundredths, without its sign: a text that is not a number gives 0.
TMoney ReadAmount(XRecordReader& r)
{
    std::int64_t hundredths = 0;
    if (!TryStrToInt64(ReadText(r, 14), hundredths)) return 0;
    return (hundredths < 0 ? -hundredths : hundredths) * (kMoneyUnit / 100);
}

// The amount in hundredths, rounded half away from zero.
std::int64_t Hundredths(TMoney amount)
{
    std::int64_t q = amount / 100, rest = amount % 100;
    if (rest >= 50) ++q;
    if (rest <= -50) --q;
    return q;
}

}  // namespace

std::string ModeName(const std::string& code)
{
    if (code == "00") return "PLAINTEXT";
    if (code == "01") return "ENCRYPTED";
    return "UNKNOWN";
}

void ZVuqApiBuf::Clear()
{
    for (std::string* text :
         {&FSenderId, &FCardField1, &FCardField2, &FCardField3, &FCardField8, &FCardField11, &FCardField12,
          &FCardField13, &FCardField14, &FCardField15, &FCardField16, &FCardTrack, &FControlText, &FSection018Text,
          &FRequestOptions, &FUniqueIdentifier, &FSecureKWBVersion, &FSecureKWBData, &FSecureENGVersion,
          &FSecureENGData, &FGatewayKey1Exponent, &FGatewayKey1Modulus, &FGatewayKey2Exponent,
          &FGatewayKey2Modulus, &FAlertSource, &FAlertField3, &FAlertCategory, &FAlertText, &FClerkCardNumber,
          &FClerkHash, &FDeviceType, &FDeviceData, &FShortError, &FLongError})
        SecureWipe(*text);
    FCardExpiration = FCardField5 = FSecureKWBKeyId = FSecureENGKeyId = FGatewayKey1Id = FGatewayKey2Id =
        FAlertCode = FAlertField5 = FAlertField6 = FDeviceDataLength = 0;
    FCardDate = FCardTime = 0;
    FCardAmount1 = FCardAmount2 = 0;
    FClerkPinRequired = false;
    ClearSections();

    ApiSignature = "";
    ApiFormat = "";
    FunctionCode = "";
    RequestorReference = "";
    ErrorIndicator = "";
    ErrorCode = ErrorSubCode = HeaderNumber1 = HeaderNumber2 = 0;
    HeaderCode = "";
    AccountNumber.Wipe();
}

void ZVuqApiBuf::SetFunctionCode(std::int32_t n)
{
    FunctionCode = Format("%2.2x", static_cast<unsigned>(n));
}

void ZVuqApiBuf::SetErrorIndicator(const std::string& text)
{
    ErrorIndicator = text == "Y" || text == "P" ? text : std::string("N");
}

void ZVuqApiBuf::SetError(std::int32_t code, std::int32_t subCode, const std::string& shortText,
                          const std::string& longText)
{
    SetErrorIndicator("N");
    if (code != 0 || subCode != 0) SetErrorIndicator("Y");
    ErrorCode = code > 999999 || code < 0 ? 989898 : code;
    ErrorSubCode = subCode > 999 || code < 0 ? 999 : subCode;
    SetShortError(shortText);
    SetLongError(longText);
    if (FLongError.empty()) SetLongError(shortText);
}

std::string ZVuqApiBuf::GetCardTrack() const
{
    if (!FCardTrack.empty()) return FCardTrack;
    if (TrimControl(AccountNumber).empty()) return std::string();
    std::string keyed = Format("M%s=%2.2d%2.2d?", AccountNumber.c_str(), FCardExpiration % 100, FCardExpiration / 100);
    return keyed.substr(0, 128);
}

std::string ZVuqApiBuf::SaveToText() const
{
    XRecordWriter w;
    w.Raw("$");
    w.Text(ApiFormat, 1);
    w.Text(FunctionCode, 2);
    w.Text(RequestorReference, 12);
    w.Text(ErrorIndicator, 1);
    w.Number(ErrorCode, 6);
    w.Number(ErrorSubCode, 3);
    w.Number(HeaderNumber1, 10);
    w.Number(HeaderNumber2, 10);
    w.Text(HeaderCode, 10);
    w.TextAtLeast(AccountNumber, 19);
    auto section = [&](int id) { return w.Section(*this, id); };
    if (section(0)) w.Raw(FSenderId);
    if (section(1)) {
        w.Text(FCardField1, 2);
        w.Text(FCardField2, 1);
        w.Text(FCardField3, 1);
        w.Number(FCardExpiration, 4);
        w.Number(FCardField5, 5);
        w.Raw(FCardDate == 0 ? std::string(6, ' ') : FormatDateTime("mmddyy", FCardDate));
        w.Raw(FCardTime == 0 ? std::string(6, ' ') : FormatDateTime("hhnnss", FCardTime));
        w.Text(FCardField8, 1);
        w.Number(Hundredths(FCardAmount1), 14);
        w.Number(Hundredths(FCardAmount2), 14);
        w.Text(FCardField11, 1);
        w.Text(FCardField12, 6);
        for (const std::string* field : {&FCardField13, &FCardField14, &FCardField15, &FCardField16})
            w.Text(*field, 1);
        w.Raw(GetCardTrack());
    }
    const std::pair<int, const std::string*> texts[] = {
        {17, &FControlText}, {18, &FSection018Text}, {23, &FRequestOptions}, {39, &FUniqueIdentifier}};
    for (const auto& [id, text] : texts)
        if (section(id)) w.Raw(*text);
    if (section(41)) {
        w.Text(FSecureKWBVersion, 2);
        w.Number(FSecureKWBKeyId, 4);
        w.Raw(FSecureKWBData);
    }
    if (section(42)) {
        w.Text(FSecureENGVersion, 2);
        w.Number(FSecureENGKeyId, 4);
        w.Raw(FSecureENGData);
    }
    if (section(43)) {
        w.Number(FGatewayKey1Id, 4);
        w.Raw(FGatewayKey1Exponent);
    }
    if (section(44)) w.Raw(FGatewayKey1Modulus);
    if (section(45)) {
        w.Number(FGatewayKey2Id, 4);
        w.Raw(FGatewayKey2Exponent);
    }
    if (section(46)) w.Raw(FGatewayKey2Modulus);
    if (section(59)) {
        w.Text(FAlertSource, 3);
        w.Number(FAlertCode, 2);
        w.Text(FAlertField3, 10);
        w.Text(FAlertCategory, 12);
        w.Number(FAlertField5, 10);
        w.Number(FAlertField6, 4);
        w.Raw(FAlertText);
    }
    if (section(67)) {
        w.Text(FClerkCardNumber, 32);
        w.YesNo(FClerkPinRequired);
        w.Raw(FClerkHash);
    }
    if (section(76)) {
        w.Text(FDeviceType, 2);
        w.Number(FDeviceDataLength, 4);
        w.Raw(FDeviceData);
    }
    if (section(999)) {
        w.Text(FShortError, 16);
        w.Raw(FLongError);
    }
    return w.Result();
}

void ZVuqApiBuf::LoadCardSection(XRecordReader& r)
{
    SetCardField1(ReadText(r, 2));
    SetCardField2(ReadText(r, 1));
    SetCardField3(ReadText(r, 1));
    SetCardExpiration(ReadNumber(r, 4));
    SetCardField5(ReadNumber(r, 5));

    // "mmddyy": years below 90 are 20yy, the others 19yy.
    TDateTime date = 0;
    if (std::int32_t n = ReadNumber(r, 6); n > 0) {
        int yy = n % 100;
        if (!TryEncodeDate(yy < 90 ? 2000 + yy : 1900 + yy, n / 10000 % 100, n / 100 % 100, date)) {
            SetError(9992, 3, "Invalid dt data", "Invalid numeric data for date field");
            date = 0;
        }
    }
    SetCardDate(date);
    TDateTime time = 0;
    if (std::int32_t n = ReadNumber(r, 6); n > 0) {
        if (!TryEncodeTime(n / 10000 % 100, n / 100 % 100, n % 100, 0, time)) {
            SetError(9992, 3, "Invalid tm data", "Invalid numeric data for time field");
            time = 0;
        }
    }
    SetCardTime(time);

    SetCardField8(ReadText(r, 1));
    SetCardAmount1(ReadAmount(r));
    SetCardAmount2(ReadAmount(r));
    SetCardField11(ReadText(r, 1));
    SetCardField12(ReadText(r, 6));
    SetCardField13(ReadText(r, 1));
    SetCardField14(ReadText(r, 1));
    SetCardField15(ReadText(r, 1));
    SetCardField16(ReadText(r, 1));
    // A track of 10 characters or less is no track.
    std::string track = ReadText(r, 255);
    if (track.size() > 10) SetCardTrack(track);
    SecureWipe(track);
}

void ZVuqApiBuf::LoadSection(int id, XRecordReader& r)
{
    switch (id) {
    case 0: SetSenderId(r.Field(35, IsSenderIdChar)); break;
    case 1: LoadCardSection(r); break;
    case 17: SetControlText(ReadText(r, 1048576)); break;
    case 18: SetSection018Text(ReadText(r, 32)); break;
    case 23: SetRequestOptions(ReadText(r, 4096)); break;
    case 39: SetUniqueIdentifier(ReadText(r, 16)); break;
    case 41:
        SetSecureKWBVersion(ReadText(r, 2));
        SetSecureKWBKeyId(ReadNumber(r, 4));
        SetSecureKWBData(ReadText(r, 2048));
        break;
    case 42:
        SetSecureENGVersion(ReadText(r, 2));
        SetSecureENGKeyId(ReadNumber(r, 4));
        SetSecureENGData(ReadText(r, 2048));
        break;
    case 43:
        SetGatewayKey1Id(ReadNumber(r, 4));
        SetGatewayKey1Exponent(ReadText(r, 2048));
        break;
    case 44: SetGatewayKey1Modulus(ReadText(r, 2048)); break;
    case 45:
        SetGatewayKey2Id(ReadNumber(r, 4));
        SetGatewayKey2Exponent(ReadText(r, 2048));
        break;
    case 46: SetGatewayKey2Modulus(ReadText(r, 2048)); break;
    case 59:
        SetAlertSource(ReadText(r, 3));
        SetAlertCode(ReadNumber(r, 2));
        SetAlertField3(ReadText(r, 10));
        SetAlertCategory(ReadText(r, 12));
        SetAlertField5(ReadNumber(r, 10));
        SetAlertField6(ReadNumber(r, 4));
        SetAlertText(ReadText(r, 512));
        break;
    case 67:
        SetClerkCardNumber(ReadText(r, 32));
        SetClerkPinRequired(ReadText(r, 1) == "Y");
        SetClerkHash(ReadText(r, 128));
        break;
    case 76: {
        SetDeviceType(ReadText(r, 2));
        // The data is counted by its length; a length outside what the text still holds is clamped,
        // and the length field tells what was read.
        std::int32_t length = ReadNumber(r, 4);
        if (length < 0) length = 0;
        if (static_cast<std::size_t>(length) > r.Left()) length = static_cast<std::int32_t>(r.Left());
        SetDeviceDataLength(length);
        SetDeviceData(r.Bytes(static_cast<std::size_t>(length)));
        break;
    }
    case 999:
        SetShortError(ReadText(r, 16));
        SetLongError(ReadText(r, 255));
        break;
    default: break;  // an unknown id reads nothing
    }
}

void ZVuqApiBuf::LoadFromText(const std::string& text)
{
    // NULs in the fixed part read as blanks; a NUL after it ends the text.
    std::string t = text;
    for (std::size_t i = 0; i < t.size() && i < kFixedPart; ++i)
        if (t[i] == '\0') t[i] = ' ';
    if (std::size_t nul = t.find('\0', kFixedPart); nul != std::string::npos) t.resize(nul);

    Clear();
    XRecordReader r(t);
    ApiSignature = ReadText(r, 1);
    ApiFormat = ReadText(r, 1);
    FunctionCode = ReadText(r, 2);
    RequestorReference = ReadText(r, 12);
    SetErrorIndicator(ReadText(r, 1));
    ErrorCode = ReadNumber(r, 6);
    ErrorSubCode = ReadNumber(r, 3);
    HeaderNumber1 = ReadNumber(r, 10);
    HeaderNumber2 = ReadNumber(r, 10);
    std::string code = TrimControl(ReadText(r, 10));
    if (!code.empty()) code.insert(0, 10 - code.size(), '0');
    HeaderCode = code;
    AccountNumber = ReadText(r, 32);
    ReadSections(r, TrimTrailingBlanks, [&](int id) { LoadSection(id, r); });
    SecureWipe(t);

    if (ApiSignature != "$")
        SetError(9990, 0, "Invalid API Sig", "Invalid API Signature -- expecting '$'");
    else if (ApiFormat != "0" && ApiFormat != "1")
        SetError(9991, 0, "Invalid API Fmt", "Invalid API Format -- expecting \"0\" or \"1\"");
}

std::string ZVuqApiBuf::TraceError() const
{
    if (ErrorIndicator != "Y") return std::string();
    return Format(" %d %s %s", ErrorCode, FShortError.c_str(), FLongError.c_str());
}

std::string ZVuqApiBuf::ShortTrace(const std::string& tag) const
{
    std::string line = FSenderId.empty() ? std::string() : FSenderId + " ";
    line += Format("%s %s:%s %s", tag.c_str(), FunctionCode.c_str(), ModeName(FunctionCode).c_str(),
                   RequestorReference.c_str());
    return line + TraceError() + " //api//";
}

std::string ZVuqApiBuf::LongTrace(const std::string& tag) const
{
    std::string line = FSenderId.empty() ? std::string() : FSenderId + " ";
    line += Format("%s %s:%s %10.10d  %s %-10.10s", tag.c_str(), FunctionCode.c_str(),
                   FunctionCodeName(FunctionCode).c_str(), HeaderNumber1, RequestorReference.c_str(),
                   HeaderCode.c_str());
    return line + TraceError() + " //api//";
}
