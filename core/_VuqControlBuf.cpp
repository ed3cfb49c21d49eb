#include "core/_VuqControlBuf.h"

#include <utility>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"

namespace {

const char* const kTypeNames[] = {
    "UNKNOWN",
    "HASH REQUEST",
    "HASH RESPONSE",
    "KEY REQUEST",
    "KEY RESPONSE",
    "IDENTITY",
    "TRACK READ",
    "VUQ BROADCAST",
    "TRAY BROADCAST",
    "KWB BROADCAST",
    "INVOKE",
    "SET UPDATE",
    "SHUTDOWN",
    "SET LOGGING REQUEST",
    "SET LOGGING RESPONSE",
    "INVOKE MANAGER",
    "VALIDATE CLERK",
    "ADD CLERK",
    "CHANGE CLERK",
    "REMOVE CLERK",
    "INVOKE MESSAGE",
    "TRACK DATA",
    "MSR READ FAILED",
    "INVOKE ACTIVE MENU",
    "TRAY CONNECT",
    "INJECT KEYS",
    "SET HOTKEYS",
    "HOTKEY PRESSED",
    "PARAMETER HOTKEY PRESSED",
    "HEARTBEAT FROM SERVICE",
};

// Characters first..first+count-1 of a text (counted from 0), as much of them as there is.
std::string Slice(const std::string& text, std::size_t first, std::size_t count)
{
    return first >= text.size() ? std::string() : text.substr(first, count);
}

std::int32_t NumberOr(const std::string& text, std::int32_t fallback)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Response lines that carry card data or clerk credentials: a value beginning with Prefix shows as
// Shown followed by one "X" per character after the first Shown.size() characters.
struct XResponseMask {
    const char* Prefix;
    const char* Shown;
};
const XResponseMask kResponseMasks[] = {
    {"TrackInfo", "TrackInfo="},
    {"CardNumber", "CardNumber="},
    {"Expiration", "Expiration="},
    {"CVV2", "CVV2="},
    {"PIN", "PIN="},
    {"ClerkCardNumber", "ClerkCardNumber="},
    {"House", "House="},
    {"BillingZip", "BillingZip="},
};

std::string MaskShownValue(const std::string& label, std::string_view value)
{
    if (UpperCaseAscii(Slice(label, 0, 9)) == " RESPONSE") {
        for (const XResponseMask& m : kResponseMasks) {
            if (!value.starts_with(m.Prefix)) continue;
            std::string shown = m.Shown;
            return shown + Repeat('X', value.size() > shown.size() ? value.size() - shown.size() : 0);
        }
        return std::string(value);
    }
    if (UpperCaseAscii(label).find("TRACK") != std::string::npos) return Repeat('X', value.size());
    return std::string(value);
}

}  // namespace

std::string ControlTypeName(std::int32_t n)
{
    return n >= 1 && n <= cmtHeartbeatFromService ? kTypeNames[n] : kTypeNames[0];
}

std::string ControlTypeText(std::int32_t n) { return Format("%4.4d %s", n, ControlTypeName(n).c_str()); }

std::span<const ZVuqControlBuf::XSpec> ZVuqControlBuf::Table()
{
    static constexpr XSpec kTable[] = {
#define VUQ_CONTROL_FIELD(section, name, type, limit, layout, width, dump, shown, label) \
    {section, XLayout::layout, width, limit, &ZVuqControlBuf::F##name, dump, XShown::shown, label},
#include "core/ControlFields.def"
#undef VUQ_CONTROL_FIELD
    };
    static_assert(IsSoundTable<ZVuqControlBuf>(kTable), "the control record's table is not sound");
    return kTable;
}

ZVuqControlBuf& ZVuqControlBuf::operator=(ZVuqControlBuf&& other)
{
    if (this == &other) return *this;
    Clear();
    return *this = std::as_const(other);
}

ZVuqControlBuf ZVuqControlBuf::New(std::int32_t type)
{
    ZVuqControlBuf record;
    record.ApiSignature = "4";
    record.ApiFormat = "0";
    record.FunctionCode = type;
    return record;
}

void ZVuqControlBuf::Clear()
{
    ClearFields(*this, Table());
    ClearSections();

    ApiSignature = "";
    ApiFormat = "0";
    FunctionCode = 0;
    RequestorReference = "";
    ErrorIndicator = "N";
    ErrorCode = 0;
}

void ZVuqControlBuf::SetError(std::int32_t code, const std::string& text)
{
    ErrorIndicator = code != 0 ? "Y" : "N";
    ErrorCode = code;
    SetLongError(text);
}

std::string ZVuqControlBuf::Summary() const
{
    if (ErrorIndicator == "Y")
        return Format("%s %-12.12s %6.6d %s", TypeText().c_str(), RequestorReference.c_str(), ErrorCode,
                      FLongError.c_str());
    return Format("%s %-12.12s", TypeText().c_str(), RequestorReference.c_str());
}

void ZVuqControlBuf::WriteField(const XSpec& f, XRecordWriter& w) const
{
    if (WriteSharedLayout(*this, f, w)) return;
    // XLayout::Stamp, the only layout of its own: the date and time of the value, or blanks for none.
    const TDateTime value = FieldValue<XFieldTime>(*this, f);
    w.Raw(value == 0 ? std::string(f.Width, ' ') : FormatDateTime("yyyymmddhhnnss", value));
}

std::string ZVuqControlBuf::SaveToText() const
{
    XRecordWriter w;
    w.Raw("4");
    w.Text(ApiFormat, 1);
    w.Number(FunctionCode, 4);
    w.Text(RequestorReference, 12);
    w.Text(ErrorIndicator, 1);
    w.Number(ErrorCode, 6);
    WriteSections(*this, Table(), w, [&](const XSpec& f) { WriteField(f, w); });
    return w.Take();
}

TDateTime ZVuqControlBuf::ReadTimeStamp(XRecordReader& r)
{
    std::string dateText = r.Field(8);
    TrimControlChars(dateText);
    const std::int32_t timeNumber = ReadNumber(r, 6, TrimControlChars);
    TDateTime date = 0, time = 0;
    if (!dateText.empty()) {
        int year = NumberOr(Slice(dateText, 0, 4), 1899);
        int month = NumberOr(Slice(dateText, 4, 2), 12);
        int day = NumberOr(Slice(dateText, 6, 2), 30);
        if (!TryEncodeDate(year, month, day, date)) {
            SetError(501, "Invalid Date " + dateText);
            date = 0;
        }
    }
    if (timeNumber > 0) {
        int hours = timeNumber / 10000 % 100, minutes = timeNumber / 100 % 100, seconds = timeNumber % 100;
        if (!TryEncodeTime(hours, minutes, seconds, 0, time)) {
            SetError(502, Format("Invalid Time %d", timeNumber));
            time = 0;
        }
    }
    return ComposeDateTime(date, time);
}

void ZVuqControlBuf::ReadField(const XSpec& f, XRecordReader& r)
{
    if (ReadSharedLayout(f, r, TrimControlChars)) return;
    // XLayout::Stamp
    PutValue(FieldValue<XFieldTime>(*this, f), ReadTimeStamp(r), f.Section);
}

void ZVuqControlBuf::LoadFromText(const std::string& text)
{
    Clear();
    XRecordReader r(text);
    auto headerText = [&r](auto& field, std::size_t count) {
        std::string value = r.Field(count);
        TrimControlChars(value);
        field = value;
        SecureWipe(value);
    };
    headerText(ApiSignature, 1);
    headerText(ApiFormat, 1);
    FunctionCode = ReadNumber(r, 4, TrimControlChars);
    headerText(RequestorReference, 12);
    headerText(ErrorIndicator, 1);
    ErrorCode = ReadNumber(r, 6, TrimControlChars);
    // An unknown id has no fields, so it reads nothing.
    ReadSections(r, TrimControlChars, [&](int id) {
        for (const XSpec& f : SectionFields(Table(), id)) ReadField(f, r);
    });
}

void ZVuqControlBuf::DumpField(const XSpec& f,
                               const std::function<void(const std::string&, std::string_view)>& line) const
{
    auto text = [&]() -> const std::string& { return FieldValue<XFieldText>(*this, f); };
    auto number = [&] { return FieldValue<XFieldNumber>(*this, f); };
    auto flag = [&] { return FieldValue<XFieldFlag>(*this, f); };
    const std::string label = f.Label;
    switch (f.Shown) {
    case XShown::Hidden: break;
    case XShown::Plain: line(label, text()); break;
    case XShown::Decimal: line(label, Format("%d", number())); break;
    case XShown::Digits: line(label, Format("%*.*d", int(f.Width), int(f.Width), number())); break;
    case XShown::Stamp: line(label, FormatDateTime("yyyy-mm-dd hh:nn:ss", FieldValue<XFieldTime>(*this, f))); break;
    case XShown::Stars: line(label, Repeat('*', text().size())); break;
    case XShown::Masked: line(label, Repeat('X', text().size())); break;
    case XShown::Length: line(label, Format("%d", static_cast<int>(text().size()))); break;
    case XShown::YesNo: line(label, flag() ? "Y" : "N"); break;
    case XShown::TrueFalse: line(label, flag() ? "True" : "False"); break;
    case XShown::Hex: line(label, Format("%8.8x", static_cast<unsigned>(number()))); break;
    case XShown::Handle: line(label, Format("$%8.8x", static_cast<unsigned>(number()))); break;
    case XShown::Lines: {
        int n = 0;
        ForEachLine(text(), [&](std::string_view item) { line(Format(f.Label, ++n), item); });
        break;
    }
    }
}

void ZVuqControlBuf::Dump(const std::string& tag, const ZLogProc& logProc) const
{
    if (!logProc) return;
    auto line = [&](const std::string& label, std::string_view shown) {
        std::string value = MaskShownValue(label, shown);
        logProc(tag + "\t" + Format("%-25.25s", label.c_str()) + "\t" +
                    (value.empty() ? std::string("= <nothing>") : "= " + value),
                llDetail);
    };

    line("ApiSignature", ApiSignature);
    line("ApiFormat", ApiFormat);
    line("FunctionCode", TypeText());
    line("RequestorReference", RequestorReference);
    line("ErrorIndicator", ErrorIndicator);
    line("ErrorCode", Format("%d", ErrorCode));
    ForEachSection(Table(), [&](int id, std::span<const XSpec> fields) {
        if (!HasSection(id)) return;
        for (int rank = 1; rank <= static_cast<int>(fields.size()); ++rank)
            for (const XSpec& f : fields)
                if (f.DumpRank == rank) DumpField(f, line);
    });
}
