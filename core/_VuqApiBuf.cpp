#include "core/_VuqApiBuf.h"

#include <cstring>
#include <utility>

#include "core/Format.h"
#include "core/FunctionCodeNames.h"
#include "core/SecureWipe.h"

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
std::string ReadText(XRecordReader& r, std::size_t count)
{
    std::string text = r.Field(count);
    TrimBlanksAtEnd(text);
    return text;
}

// An amount in hundredths, without its sign: a text that is not a number gives 0.
TMoney ReadAmount(XRecordReader& r, std::size_t width)
{
    std::int64_t hundredths = 0;
    if (!TryStrToInt64(ReadText(r, width), hundredths)) return 0;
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

std::span<const ZVuqApiBuf::XSpec> ZVuqApiBuf::Table()
{
    static constexpr XSpec kTable[] = {
#define VUQ_API_FIELD(section, name, type, limit, layout, width) \
    {section, XLayout::layout, width, limit, &ZVuqApiBuf::F##name},
#define VUQ_API_BYTES(section, name, limit) {section, XLayout::Bytes, 0, limit, &ZVuqApiBuf::F##name},
#include "core/ApiFields.def"
#undef VUQ_API_FIELD
#undef VUQ_API_BYTES
    };
    static_assert(IsSoundTable<ZVuqApiBuf>(kTable), "the transport record's table is not sound");
    return kTable;
}

ZVuqApiBuf& ZVuqApiBuf::operator=(ZVuqApiBuf&& other)
{
    if (this == &other) return *this;
    Clear();
    return *this = std::as_const(other);
}

ZVuqApiBuf ZVuqApiBuf::New(const std::string& code, const std::string& reference, const std::string& control,
                           const std::string& senderId)
{
    ZVuqApiBuf record;
    record.ApiSignature = "$";
    record.ApiFormat = "0";
    record.FunctionCode = code;
    record.RequestorReference = reference;
    record.SetSenderId(senderId);
    record.SetControlText(control);
    return record;
}

void ZVuqApiBuf::Clear()
{
    ClearFields(*this, Table());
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

void ZVuqApiBuf::SetFunctionCode(std::int32_t n) { FunctionCode = Format("%2.2x", static_cast<unsigned>(n)); }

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

void ZVuqApiBuf::FillAlert(std::int32_t code, const std::string& category, const std::string& text)
{
    *this = New("C5", "", "");  // ALERT (197)
    SetAlertSource("VUQ");
    SetAlertCode(code);
    SetAlertField3("");
    SetAlertCategory(category);
    SetAlertField5(0);
    SetAlertField6(0);
    SetAlertText(text);
}

std::string ZVuqApiBuf::GetCardTrack() const
{
    if (!FCardTrack.empty()) return FCardTrack;
    const std::string& account = AccountNumber;
    if (account.find_first_not_of(' ') == std::string::npos) return std::string();
    // Built in one buffer of its final size (at most 47 characters), so no partial copy is freed.
    const std::string year = Format("%2.2d", FCardExpiration % 100), month = Format("%2.2d", FCardExpiration / 100);
    std::string keyed;
    keyed.reserve(account.size() + year.size() + month.size() + 3);
    keyed += 'M';
    keyed += account;
    keyed += '=';
    keyed += year;
    keyed += month;
    keyed += '?';
    if (keyed.size() > 128) keyed.resize(128);
    return keyed;
}

void ZVuqApiBuf::WriteField(const XSpec& f, XRecordWriter& w) const
{
    if (WriteSharedLayout(*this, f, w)) return;
    switch (f.Layout) {
    case XLayout::Date:
    case XLayout::Time: {
        const TDateTime value = FieldValue<XFieldTime>(*this, f);
        if (value == 0)
            w.Raw(std::string(f.Width, ' '));
        else
            w.Raw(FormatDateTime(f.Layout == XLayout::Date ? "mmddyy" : "hhnnss", value));
        break;
    }
    case XLayout::Amount: w.Number(Hundredths(FieldValue<XFieldMoney>(*this, f)), static_cast<int>(f.Width)); break;
    case XLayout::Track: {
        std::string track = GetCardTrack();
        w.Raw(track);
        SecureWipe(track);
        break;
    }
    case XLayout::SenderId: w.Raw(FieldValue<XFieldText>(*this, f)); break;
    case XLayout::ByteCount: {
        // The size of the bytes that follow (the table keeps them in the next row), not the stored
        // length: the count is what a reader trusts to find the end of the data.
        const XSpec& bytes = *(&f + 1);
        w.Number(static_cast<std::int64_t>(FieldValue<XFieldText>(*this, bytes).size()), static_cast<int>(f.Width));
        break;
    }
    case XLayout::Bytes: w.Raw(FieldValue<XFieldText>(*this, f)); break;
    default: break;
    }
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
    WriteSections(*this, Table(), w, [&](const XSpec& f) { WriteField(f, w); });
    return w.Take();
}

void ZVuqApiBuf::ReadField(const XSpec& f, XRecordReader& r)
{
    if (ReadSharedLayout(f, r, TrimBlanksAtEnd)) return;
    switch (f.Layout) {
    case XLayout::Date: {
        // "mmddyy": years below 90 are 20yy, the others 19yy.
        TDateTime date = 0;
        if (std::int32_t n = ReadNumber(r, f.Width, TrimBlanksAtEnd); n > 0) {
            int yy = n % 100;
            if (!TryEncodeDate(yy < 90 ? 2000 + yy : 1900 + yy, n / 10000 % 100, n / 100 % 100, date)) {
                SetError(9992, 3, "Invalid dt data", "Invalid numeric data for date field");
                date = 0;
            }
        }
        PutValue(FieldValue<XFieldTime>(*this, f), date, f.Section);
        break;
    }
    case XLayout::Time: {
        TDateTime time = 0;
        if (std::int32_t n = ReadNumber(r, f.Width, TrimBlanksAtEnd); n > 0) {
            if (!TryEncodeTime(n / 10000 % 100, n / 100 % 100, n % 100, 0, time)) {
                SetError(9992, 3, "Invalid tm data", "Invalid numeric data for time field");
                time = 0;
            }
        }
        PutValue(FieldValue<XFieldTime>(*this, f), time, f.Section);
        break;
    }
    case XLayout::Amount: PutValue(FieldValue<XFieldMoney>(*this, f), ReadAmount(r, f.Width), f.Section); break;
    case XLayout::Track: {
        // A track of 10 characters or less is no track.
        std::string track = ReadText(r, f.Width);
        if (track.size() > 10) TakeText(FieldValue<XFieldText>(*this, f), std::move(track), f.Section, f.Limit);
        SecureWipe(track);
        break;
    }
    case XLayout::SenderId:
        TakeText(FieldValue<XFieldText>(*this, f), r.Field(f.Width, IsSenderIdChar), f.Section, f.Limit);
        break;
    case XLayout::ByteCount: {
        // A length outside what the text still holds is clamped, and the length field tells what was read.
        std::int32_t length = ReadNumber(r, f.Width, TrimBlanksAtEnd);
        if (length < 0) length = 0;
        if (static_cast<std::size_t>(length) > r.Left()) length = static_cast<std::int32_t>(r.Left());
        PutValue(FieldValue<XFieldNumber>(*this, f), length, f.Section);
        break;
    }
    case XLayout::Bytes: {
        // As many as the count just read (the row before) says.
        const std::int32_t count = FieldValue<XFieldNumber>(*this, *(&f - 1));
        std::string bytes = r.Bytes(static_cast<std::size_t>(count));
        TakeText(FieldValue<XFieldText>(*this, f), std::move(bytes), f.Section, f.Limit);
        break;
    }
    default: break;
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
    auto headerText = [&r](auto& field, std::size_t count) {
        std::string value = ReadText(r, count);
        field = value;
        SecureWipe(value);
    };
    headerText(ApiSignature, 1);
    headerText(ApiFormat, 1);
    headerText(FunctionCode, 2);
    headerText(RequestorReference, 12);
    std::string indicator = ReadText(r, 1);
    SetErrorIndicator(indicator);
    ErrorCode = ReadNumber(r, 6, TrimBlanksAtEnd);
    ErrorSubCode = ReadNumber(r, 3, TrimBlanksAtEnd);
    HeaderNumber1 = ReadNumber(r, 10, TrimBlanksAtEnd);
    HeaderNumber2 = ReadNumber(r, 10, TrimBlanksAtEnd);
    std::string code = ReadText(r, 10);
    TrimControlChars(code);
    if (!code.empty()) code.insert(0, 10 - code.size(), '0');
    HeaderCode = code;
    headerText(AccountNumber, 32);
    // An unknown id has no fields, so it reads nothing.
    ReadSections(r, TrimBlanksAtEnd, [&](int id) {
        for (const XSpec& f : SectionFields(Table(), id)) ReadField(f, r);
    });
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
