// The transport record of every framed TCP message: gateway requests and replies, the tray link and the
// invoke request. A fixed header (56 characters and the account number) and numbered sections, each
// present or absent; most messages carry a control record text in section 017.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/DateTime.h"
#include "core/RecordText.h"

// Money: a signed count of ten-thousandths (four decimal places).
using TMoney = std::int64_t;
constexpr TMoney kMoneyUnit = 10000;

// "PLAINTEXT" for "00", "ENCRYPTED" for "01", else "UNKNOWN" (the tray link's function codes).
std::string ModeName(const std::string& code);

class ZVuqApiBuf : public XSectionFlags {
public:
    ZVuqApiBuf() { Clear(); }
    ~ZVuqApiBuf() { Clear(); }
    ZVuqApiBuf(const ZVuqApiBuf&) = default;
    ZVuqApiBuf& operator=(const ZVuqApiBuf&) = default;
    // Taking a record that is going (record = ZVuqApiBuf::New(...)) wipes what this one held first.
    ZVuqApiBuf& operator=(ZVuqApiBuf&& other);

    // A new outbound record: cleared, signature "$", format "0", the function code, the reference, the
    // sender id in section 000 and the control text in section 017 (each section only when not empty:
    // the tray and the invoke library send no sender id).
    static ZVuqApiBuf New(const std::string& code, const std::string& reference, const std::string& control,
                          const std::string& senderId = "");

    // Every field empty or 0 (texts wiped), header included; every section absent.
    void Clear();

    // Header, assigned directly (or through the setters below). Full while ApiSignature holds "$".
    XShortText<1> ApiSignature;
    XShortText<1> ApiFormat;
    XShortText<2> FunctionCode;
    XShortText<12> RequestorReference;
    XShortText<1> ErrorIndicator;
    std::int32_t ErrorCode = 0;
    std::int32_t ErrorSubCode = 0;
    std::int32_t HeaderNumber1 = 0;
    std::int32_t HeaderNumber2 = 0;  // the invoke flags
    XShortText<10> HeaderCode;
    XShortText<32> AccountNumber;

    // The function number as two upper-case hexadecimal digits (200 gives "C8"); a wider value keeps
    // its first two digits.
    void SetFunctionCode(std::int32_t n);
    // "N", unless the text is "Y" or "P".
    void SetErrorIndicator(const std::string& text);
    // Indicator "Y" when code or sub-code is not 0; a code outside 0..999999 becomes 989898, a sub-code
    // above 999 (or any with a negative code) 999; the long text falls back to the short one.
    void SetError(std::int32_t code, std::int32_t subCode, const std::string& shortText, const std::string& longText);

    // This record as an ALERT (cleared first): "$", format "0", function 197, no reference, section 059 with
    // source "VUQ", the code, the category and the text.
    void FillAlert(std::int32_t code, const std::string& category, const std::string& text);

    // CardTrack, else the keyed form "M", account, "=", YY, MM, "?" when the account number is not blank
    // (holds a character other than 0x20), else empty. The caller wipes the text it gets.
    std::string GetCardTrack() const;

    std::string SaveToText() const;
    // Replaces the whole record by the parsed text. Never raises; a wrong signature or format and
    // invalid dates and times are reported as errors in the record itself.
    void LoadFromText(const std::string& text);

    // One-line summaries for the log.
    std::string ShortTrace(const std::string& tag) const;
    std::string LongTrace(const std::string& tag) const;

    // Sections: every field of the table in core/ApiFields.def has a getter Name() and a setter
    // SetName(value). A setter stores its value (texts without NUL, ETX and FS, cut to their limit) and
    // marks the section present when the value is non-empty, non-zero or true; no setter makes a section
    // absent. SetDeviceData keeps its bytes as they are, and refuses (returns false, changes nothing)
    // more than its length field can count; the length written is always the data's own size.
#define VUQ_API_FIELD(section, name, type, limit, ...)       \
    XFieldArg<XField##type> name() const { return F##name; } \
    void Set##name(XFieldArg<XField##type> v) { Put(F##name, v, section, limit); }
#define VUQ_API_BYTES(section, name, limit)             \
    const std::string& name() const { return F##name; } \
    bool Set##name(const std::string& bytes) { return PutBytes(F##name, bytes, section, limit); }
#include "core/ApiFields.def"
#undef VUQ_API_FIELD
#undef VUQ_API_BYTES

private:
    using XSpec = XFieldSpec<ZVuqApiBuf>;
    // The table of the sections, in the order of the text.
    static std::span<const XSpec> Table();
    void WriteField(const XSpec& f, XRecordWriter& w) const;
    void ReadField(const XSpec& f, XRecordReader& r);
    std::string TraceError() const;

#define VUQ_API_FIELD(section, name, type, ...) XField##type F##name{};
#define VUQ_API_BYTES(section, name, limit) std::string F##name;
#include "core/ApiFields.def"
#undef VUQ_API_FIELD
#undef VUQ_API_BYTES
};
