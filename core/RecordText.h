// The text layout both records share: separator bytes, bounded text fields, number texts that cannot
// overflow, a reader and writer for fixed-width fields and numbered sections, and the record tables.
//
// Record tables: each record lists its sections once, as a table of fields in the order its text holds
// them (core/ControlFields.def, core/ApiFields.def). A row gives the section id, the field's name, type,
// setter limit, layout and width (and for the control record how Dump shows it). The getters and setters
// are generated from the rows; Clear, SaveToText, LoadFromText and Dump walk the same rows.
//
// Card data: every text a record reads, stores, replaces or writes goes through buffers that are wiped
// before they are freed (SecureWipe), so loading, saving and setting leave no copy in freed memory.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/DateTime.h"
#include "core/NumberText.h"
#include "core/SecureWipe.h"

constexpr char kSTX = '\x02';
constexpr char kETX = '\x03';
constexpr char kFS = '\x1C';

// NUL, ETX and FS end a field when a record is read, so no stored text may hold them.
inline bool IsFieldSeparator(char c) { return c == '\0' || c == kETX || c == kFS; }
inline bool IsAsciiChar(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The text without NUL, ETX and FS bytes, then cut to its first max characters.
std::string CleanText(std::string_view text, std::size_t max = std::string_view::npos);

// In place: removes every character of 0x20 or below from both ends / the blanks (0x20) at the end.
void TrimControlChars(std::string& text);
void TrimBlanksAtEnd(std::string& text);
using XTrim = void (*)(std::string&);

// Upper-cases the letters a to z only, whatever the locale.
std::string UpperCaseAscii(std::string_view text);

// A number field's value (TryStrToInt): 0 when the text is not a number or does not fit 32 bits.
std::int32_t DecimalOrZero(const std::string& text);

// A number in a field of the given width, zero-filled: "-" and width-1 digits when negative, so that a
// negative value keeps the width too. A value that needs more digits is written in full.
std::string FixedNumber(std::int64_t value, int width);

// Replaces a text that may hold card data: the old text is wiped, the new one moved in and its emptied
// source wiped too, so neither leaves a copy in freed memory.
void ReplaceText(std::string& field, std::string&& value);

// A text field of at most N characters. Assignment keeps the first N characters of the value
// without its separator bytes, so a directly assigned header field obeys the same rule as a setter.
template <std::size_t N>
class XShortText {
public:
    XShortText() = default;
    XShortText(std::string_view value) : FValue(CleanText(value, N)) {}
    XShortText(const char* value) : XShortText(std::string_view(value)) {}
    XShortText(const std::string& value) : XShortText(std::string_view(value)) {}
    XShortText(const XShortText&) = default;
    XShortText& operator=(const XShortText& other) { return *this = std::string_view(other.FValue); }
    XShortText& operator=(std::string_view value)
    {
        ReplaceText(FValue, CleanText(value, N));
        return *this;
    }
    XShortText& operator=(const char* value) { return *this = std::string_view(value); }
    XShortText& operator=(const std::string& value) { return *this = std::string_view(value); }
    ~XShortText() { SecureWipe(FValue); }

    const std::string& str() const { return FValue; }
    const char* c_str() const { return FValue.c_str(); }
    std::size_t size() const { return FValue.size(); }
    bool empty() const { return FValue.empty(); }
    operator const std::string&() const { return FValue; }
    operator std::string_view() const { return FValue; }
    // Overwrites the text (see SecureWipe), leaving it empty.
    void Wipe() { SecureWipe(FValue); }
    friend bool operator==(const XShortText& a, std::string_view b) { return a.FValue == b; }

private:
    std::string FValue;
};

// Reads fields off the front of a record text.
class XRecordReader {
public:
    explicit XRecordReader(std::string_view text) : FText(text) {}

    bool AtEnd() const { return FPos >= FText.size(); }
    // The character at the position; NUL at the end.
    char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
    void Skip() { ++FPos; }
    std::size_t Left() const { return AtEnd() ? 0 : FText.size() - FPos; }

    // Up to count characters, stopping before NUL, ETX or FS; the characters keep() refuses (by default
    // those of 0x80 and above) are consumed and counted but not kept. The text is built in one buffer
    // of its final size, so no partial copy is ever freed.
    std::string Field(std::size_t count, bool (*keep)(char) = IsAsciiChar);
    // Exactly count bytes, whatever their values (fewer when the text ends first).
    std::string Bytes(std::size_t count);

private:
    std::string_view FText;
    std::size_t FPos = 0;
};

// Walks the sections of a record text: NUL, ETX or the end ends it; FS and a three-character id (through
// trim, then read as a number) start a section, whose fields load(id) reads; an id that is not a number
// ends the parse; any other character is passed over, so an unknown section's body is skipped up to the
// next FS.
template <class LoadSection>
void ReadSections(XRecordReader& reader, XTrim trim, LoadSection load)
{
    while (!reader.AtEnd()) {
        char c = reader.Peek();
        if (c == '\0' || c == kETX) return;
        reader.Skip();
        if (c != kFS) continue;
        std::string idText = reader.Field(3);
        trim(idText);
        std::int32_t id = 0;
        if (!TryStrToInt(idText, id) || id == -1) return;
        load(id);
    }
}

// Builds a record text: fixed-width fields, texts as they are, and FS-introduced sections. The text
// grows into buffers that are wiped before they are freed; Take hands it over without a copy.
class XRecordWriter {
public:
    XRecordWriter() = default;
    XRecordWriter(const XRecordWriter&) = delete;
    XRecordWriter& operator=(const XRecordWriter&) = delete;
    ~XRecordWriter() { SecureWipe(FText); }

    // FS and the three-digit section id.
    void Section(int id);
    // Cut or padded with blanks on the right to the width ("%-w.ws").
    void Text(std::string_view value, std::size_t width);
    // Padded with blanks on the right to at least the width, never cut.
    void TextAtLeast(std::string_view value, std::size_t width);
    void Raw(std::string_view value);
    void Number(std::int64_t value, int width) { Raw(FixedNumber(value, width)); }
    // Upper-case hexadecimal digits of the 32 bits, zero-filled to the width.
    void Hex(std::int32_t value, int width);
    void YesNo(bool value) { Raw(value ? "Y" : "N"); }

    std::string Take() { return std::move(FText); }

private:
    // Room for extra more characters.
    void Reserve(std::size_t extra);
    std::string FText;
};

// ----- record tables -----

// How a field stands in a record text.
enum class XLayout : std::uint8_t {
    Padded,  // a text cut or padded with blanks to the width ("%-w.ws"); the width is read
    Raw,     // a text as it is; at most the width is read
    Fixed,   // a number zero-filled to the width (FixedNumber); the width is read
    Hex,     // a number as upper-case hexadecimal digits zero-filled to the width; read as hexadecimal
    YesNo,   // "Y" or "N"; one character is read, "Y" is true
    // Written and read by the record itself:
    Stamp,      // date "yyyymmdd" and time "hhnnss" of a date-time, 14 blanks for none
    Date,       // "mmddyy", 6 blanks for none
    Time,       // "hhnnss", 6 blanks for none
    Amount,     // money in hundredths, rounded, zero-filled to the width
    Track,      // the card track; at most the width is read, kept when longer than 10 characters
    SenderId,   // a text as it is; at most the width is read, restricted characters
    ByteCount,  // the size of the Bytes field that follows it (not a stored length); read as Fixed
    Bytes,      // bytes of any value, as many as the ByteCount before it says
};

// How Dump shows a field.
enum class XShown : std::uint8_t {
    Hidden,     // not dumped
    Plain,      // the text (masked where the label asks, see the control record's Dump)
    Decimal,    // "%d"
    Digits,     // zero-filled to the field's width
    Stamp,      // "yyyy-mm-dd hh:nn:ss"
    Stars,      // one "*" per character
    Masked,     // one "X" per character
    Length,     // the number of characters
    YesNo,      // "Y" or "N"
    TrueFalse,  // "True" or "False"
    Hex,        // "%8.8x"
    Handle,     // "$%8.8x"
    Lines,      // one line per line of the text, the label being a format of the line number
};

// The value types of fields, by the names the tables use.
using XFieldText = std::string;
using XFieldNumber = std::int32_t;
using XFieldFlag = bool;
using XFieldTime = TDateTime;
using XFieldMoney = std::int64_t;
// How a getter returns and a setter takes a value of the type.
template <class T>
using XFieldArg = std::conditional_t<std::is_class_v<T>, const T&, T>;

template <class Rec>
using XFieldMember =
    std::variant<XFieldText Rec::*, XFieldNumber Rec::*, XFieldFlag Rec::*, XFieldTime Rec::*, XFieldMoney Rec::*>;

// One row of a record table.
template <class Rec>
struct XFieldSpec {
    int Section;
    XLayout Layout;
    std::size_t Width;  // characters written (Padded, Fixed, Hex, Amount ...) or at most read (Raw ...)
    std::size_t Limit;  // the most characters a text keeps, 0 for none; for Bytes the most bytes taken
    XFieldMember<Rec> Member;
    int DumpRank = 0;  // the line's place among its section's lines in a dump, from 1
    XShown Shown = XShown::Hidden;
    const char* Label = nullptr;
};

template <class T, class Rec>
T& FieldValue(Rec& rec, const XFieldSpec<Rec>& f)
{
    return rec.*std::get<T Rec::*>(f.Member);
}
template <class T, class Rec>
const T& FieldValue(const Rec& rec, const XFieldSpec<Rec>& f)
{
    return rec.*std::get<T Rec::*>(f.Member);
}

// Calls each(id, fields) once per section of a table, with that section's rows in order.
template <class Rec, class Each>
void ForEachSection(std::span<const XFieldSpec<Rec>> table, Each each)
{
    for (std::size_t begin = 0, end = 0; begin < table.size(); begin = end) {
        while (end < table.size() && table[end].Section == table[begin].Section) ++end;
        each(table[begin].Section, table.subspan(begin, end - begin));
    }
}

// The rows of one section; none for an id the record does not have.
template <class Rec>
std::span<const XFieldSpec<Rec>> SectionFields(std::span<const XFieldSpec<Rec>> table, int id)
{
    std::size_t begin = 0;
    while (begin < table.size() && table[begin].Section < id) ++begin;
    std::size_t end = begin;
    while (end < table.size() && table[end].Section == id) ++end;
    return table.subspan(begin, end - begin);
}

// Writes every present section: FS, its id, then write(f) for each of its fields in order.
template <class Rec, class Write>
void WriteSections(const Rec& rec, std::span<const XFieldSpec<Rec>> table, XRecordWriter& w, Write write)
{
    ForEachSection(table, [&](int id, std::span<const XFieldSpec<Rec>> fields) {
        if (!rec.HasSection(id)) return;
        w.Section(id);
        for (const XFieldSpec<Rec>& f : fields) write(f);
    });
}

// Every text wiped, every other value 0 or false.
template <class Rec>
void ClearFields(Rec& rec, std::span<const XFieldSpec<Rec>> table)
{
    for (const XFieldSpec<Rec>& f : table)
        std::visit(
            [&rec](auto member) {
                using T = std::remove_reference_t<decltype(rec.*member)>;
                if constexpr (std::is_same_v<T, XFieldText>)
                    SecureWipe(rec.*member);
                else
                    rec.*member = T{};
            },
            f.Member);
}

// Writes a field of the shared layouts; false for a layout the record writes itself.
template <class Rec>
bool WriteSharedLayout(const Rec& rec, const XFieldSpec<Rec>& f, XRecordWriter& w)
{
    const int width = static_cast<int>(f.Width);
    switch (f.Layout) {
    case XLayout::Padded: w.Text(FieldValue<XFieldText>(rec, f), f.Width); return true;
    case XLayout::Raw: w.Raw(FieldValue<XFieldText>(rec, f)); return true;
    case XLayout::Fixed: w.Number(FieldValue<XFieldNumber>(rec, f), width); return true;
    case XLayout::Hex: w.Hex(FieldValue<XFieldNumber>(rec, f), width); return true;
    case XLayout::YesNo: w.YesNo(FieldValue<XFieldFlag>(rec, f)); return true;
    default: return false;
    }
}

// The checks a table must pass, made when it is compiled: sections in ascending order (each one
// contiguous, ids 0 to 999), each layout on a value of its type, widths where a layout needs one, a
// byte count right before its bytes with a limit the count's width can express, and dump ranks 1..n
// within each section on values that their shown form fits.
template <class Rec>
constexpr bool IsSoundTable(std::span<const XFieldSpec<Rec>> table)
{
    auto holds = [](const XFieldSpec<Rec>& f, auto member) {
        return std::holds_alternative<decltype(member)>(f.Member);
    };
    using TextPtr = XFieldText Rec::*;
    using NumberPtr = XFieldNumber Rec::*;
    using FlagPtr = XFieldFlag Rec::*;
    using TimePtr = XFieldTime Rec::*;
    using MoneyPtr = XFieldMoney Rec::*;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const XFieldSpec<Rec>& f = table[i];
        if (f.Section < 0 || f.Section > 999) return false;
        if (i > 0 && f.Section < table[i - 1].Section) return false;
        bool typed = false;
        switch (f.Layout) {
        case XLayout::Padded:
        case XLayout::Raw:
        case XLayout::Track:
        case XLayout::SenderId:
        case XLayout::Bytes: typed = holds(f, TextPtr{}); break;
        case XLayout::Fixed:
        case XLayout::Hex:
        case XLayout::ByteCount: typed = holds(f, NumberPtr{}); break;
        case XLayout::YesNo: typed = holds(f, FlagPtr{}); break;
        case XLayout::Stamp:
        case XLayout::Date:
        case XLayout::Time: typed = holds(f, TimePtr{}); break;
        case XLayout::Amount: typed = holds(f, MoneyPtr{}); break;
        }
        if (!typed) return false;
        if (f.Layout == XLayout::Bytes) {
            if (i == 0 || table[i - 1].Layout != XLayout::ByteCount || table[i - 1].Section != f.Section) return false;
            std::size_t most = 1;
            for (std::size_t d = 0; d < table[i - 1].Width; ++d) most *= 10;
            if (f.Limit != most - 1) return false;
        } else if (f.Width == 0) {
            return false;
        }
        if (f.Layout == XLayout::ByteCount && (i + 1 == table.size() || table[i + 1].Layout != XLayout::Bytes))
            return false;
        bool shownFits = true;
        switch (f.Shown) {
        case XShown::Hidden: break;
        case XShown::Plain:
        case XShown::Stars:
        case XShown::Masked:
        case XShown::Length:
        case XShown::Lines: shownFits = holds(f, TextPtr{}); break;
        case XShown::Decimal:
        case XShown::Digits:
        case XShown::Hex:
        case XShown::Handle: shownFits = holds(f, NumberPtr{}); break;
        case XShown::YesNo:
        case XShown::TrueFalse: shownFits = holds(f, FlagPtr{}); break;
        case XShown::Stamp: shownFits = holds(f, TimePtr{}); break;
        }
        if (!shownFits || (f.Shown == XShown::Hidden) != (f.DumpRank == 0)) return false;
        if (f.Shown != XShown::Hidden && f.Label == nullptr) return false;
    }
    // Within a section the shown fields' ranks are 1..n, each once.
    for (std::size_t i = 0; i < table.size(); ++i) {
        int shown = 0, rankFound = 0;
        for (const XFieldSpec<Rec>& g : table) {
            if (g.Section != table[i].Section || g.Shown == XShown::Hidden) continue;
            ++shown;
            if (g.DumpRank == table[i].DumpRank) ++rankFound;
        }
        if (table[i].Shown != XShown::Hidden && (table[i].DumpRank > shown || rankFound != 1)) return false;
    }
    return true;
}

// The presence flags of a record's numbered sections (ids 0 to 999) and the one rule of every setter:
// store the value, and mark the section present when the value is non-empty, non-zero or true.
// A setter never makes a section absent; only ClearSections does.
class XSectionFlags {
public:
    bool HasSection(int id) const { return id >= 0 && id < kSections && FPresent.test(static_cast<std::size_t>(id)); }

protected:
    void ClearSections() { FPresent.reset(); }
    void Mark(int id) { FPresent.set(static_cast<std::size_t>(id)); }
    // The text without NUL, ETX and FS, cut to max characters.
    void PutText(std::string& field, std::string_view value, int id, std::size_t max = std::string_view::npos)
    {
        ReplaceText(field, CleanText(value, max));
        if (!field.empty()) Mark(id);
    }
    // A text a reader took (so without separators), cut to max characters and moved in.
    void TakeText(std::string& field, std::string&& value, int id, std::size_t max = std::string_view::npos)
    {
        if (value.size() > max) value.resize(max);
        ReplaceText(field, std::move(value));
        if (!field.empty()) Mark(id);
    }
    // Bytes of any value; more than max are refused (the field is left as it was).
    bool PutBytes(std::string& field, std::string_view bytes, int id, std::size_t max)
    {
        if (bytes.size() > max) return false;
        ReplaceText(field, std::string(bytes));
        if (!field.empty()) Mark(id);
        return true;
    }
    // Numbers, amounts, date-times and Y/N values.
    template <class T>
    void PutValue(T& field, T value, int id)
    {
        field = value;
        if (value != T{}) Mark(id);
    }

    // What a table's setter calls with the row's section and limit (0: none).
    void Put(std::string& field, std::string_view value, int id, std::size_t limit)
    {
        PutText(field, value, id, limit == 0 ? std::string_view::npos : limit);
    }
    template <class T>
    requires std::is_arithmetic_v<T>
    void Put(T& field, T value, int id, std::size_t) { PutValue(field, value, id); }

    // Reads a field of the shared layouts into the record (trimmed by trim) under the setter's rules;
    // false for a layout the record reads itself.
    template <class Rec>
    bool ReadSharedLayout(const XFieldSpec<Rec>& f, XRecordReader& r, XTrim trim)
    {
        Rec& rec = static_cast<Rec&>(*this);
        switch (f.Layout) {
        case XLayout::Padded:
        case XLayout::Raw: {
            std::string value = r.Field(f.Width);
            trim(value);
            TakeText(FieldValue<XFieldText>(rec, f), std::move(value), f.Section,
                     f.Limit == 0 ? std::string_view::npos : f.Limit);
            return true;
        }
        case XLayout::Fixed:
            PutValue(FieldValue<XFieldNumber>(rec, f), ReadNumber(r, f.Width, trim), f.Section);
            return true;
        case XLayout::Hex: {
            std::string text = r.Field(f.Width);
            trim(text);
            std::uint32_t value = 0;
            if (!TryHexToUInt(text, value)) value = 0;
            PutValue(FieldValue<XFieldNumber>(rec, f), static_cast<std::int32_t>(value), f.Section);
            return true;
        }
        case XLayout::YesNo: {
            std::string text = r.Field(1);
            trim(text);
            PutValue(FieldValue<XFieldFlag>(rec, f), text == "Y", f.Section);
            return true;
        }
        default: return false;
        }
    }
    // A number field: the trimmed text as a decimal number, 0 when it is not one.
    static std::int32_t ReadNumber(XRecordReader& r, std::size_t width, XTrim trim)
    {
        std::string text = r.Field(width);
        trim(text);
        return DecimalOrZero(text);
    }

private:
    static constexpr int kSections = 1000;
    std::bitset<kSections> FPresent;
};

// Copies a record the way records pass between owners, through its text, and wipes the text afterwards:
// the text can hold card data.
template <class Record>
void CopyRecordByText(Record& to, const Record& from)
{
    std::string text = from.SaveToText();
    to.LoadFromText(text);
    SecureWipe(text);
}
