// The text layout both records share: separator bytes, bounded text fields, number texts that cannot
// overflow, and a reader and writer for fixed-width fields and numbered sections.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Removes every character of 0x20 or below from both ends.
std::string TrimControl(const std::string& text);

// Upper-cases the letters a to z only, whatever the locale.
std::string UpperCaseAscii(std::string_view text);

// A number field's value (TryStrToInt): 0 when the text is not a number or does not fit 32 bits.
std::int32_t DecimalOrZero(const std::string& text);

// A number in a field of the given width, zero-filled: "-" and width-1 digits when negative, so that a
// negative value keeps the width too. A value that needs more digits is written in full.
std::string FixedNumber(std::int64_t value, int width);

// A text field of at most N characters. Assignment keeps the first N characters of the value
// without its separator bytes, so a directly assigned header field obeys the same rule as a setter.
template <std::size_t N>
class XShortText {
public:
    XShortText() = default;
    XShortText(std::string_view value) : FValue(CleanText(value, N)) {}
    XShortText(const char* value) : XShortText(std::string_view(value)) {}
    XShortText(const std::string& value) : XShortText(std::string_view(value)) {}
    XShortText& operator=(std::string_view value)
    {
        FValue = CleanText(value, N);
        return *this;
    }
    XShortText& operator=(const char* value) { return *this = std::string_view(value); }
    XShortText& operator=(const std::string& value) { return *this = std::string_view(value); }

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
        field = CleanText(value, max);
        if (!field.empty()) Mark(id);
    }
    // Numbers, amounts, date-times and Y/N values.
    template <class T>
    void PutValue(T& field, T value, int id)
    {
        field = value;
        if (value != T{}) Mark(id);
    }

private:
    static constexpr int kSections = 1000;
    std::bitset<kSections> FPresent;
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
    // those of 0x80 and above) are consumed and counted but not kept.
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
void ReadSections(XRecordReader& reader, std::string (*trim)(const std::string&), LoadSection load)
{
    while (!reader.AtEnd()) {
        char c = reader.Peek();
        if (c == '\0' || c == kETX) return;
        reader.Skip();
        if (c != kFS) continue;
        std::int32_t id = 0;
        if (!TryStrToInt(trim(reader.Field(3)), id) || id == -1) return;
        load(id);
    }
}

// Builds a record text: fixed-width fields, texts as they are, and FS-introduced sections.
class XRecordWriter {
public:
    // FS and the three-digit section id, when the record has that section; tells whether it has.
    bool Section(const XSectionFlags& record, int id);
    // Cut or padded with blanks on the right to the width ("%-w.ws").
    void Text(const std::string& value, std::size_t width);
    // Padded with blanks on the right to at least the width, never cut.
    void TextAtLeast(const std::string& value, std::size_t width);
    void Raw(std::string_view value) { FText += value; }
    void Number(std::int64_t value, int width) { FText += FixedNumber(value, width); }
    void YesNo(bool value) { FText += value ? 'Y' : 'N'; }

    const std::string& Result() const { return FText; }

private:
    std::string FText;
};
