#include "service/controller/GatewayParameters.h"

#include <cstdint>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/NumberText.h"
#include "core/TextHelpers.h"
#include "core/_VuqConsole.h"
#include "service/controller/LineList.h"

namespace {

constexpr std::int32_t kMaxLogLevel = 3;

void Log(const std::string& text, int level) { WriteLog("Main", text, level); }

// A level the log can use: above the highest it is the highest, below 0 it is 0.
std::int32_t LogLevelOf(std::int32_t level) { return level > kMaxLogLevel ? kMaxLogLevel : level < 0 ? 0 : level; }

std::int32_t NumberOr(const std::string& text, std::int32_t fallback)
{
    std::int32_t value;
    return TryStrToInt(text, value) ? value : fallback;
}

// The Reply column: a value, or Kept.
struct XKept {};
constexpr XKept Kept{};
template <class T, class V>
void Renew(T& field, const V& value)
{
    field = value;
}
template <class T>
void Renew(T&, XKept)
{
}

// How a line's name is compared with the table's.
bool MatchesExact(const std::string& name, const char* tableName) { return *tableName && name == tableName; }
bool MatchesTrimmed(const std::string& name, const char* tableName) { return TrimBlanks(name) == tableName; }
bool MatchesPrefix(const std::string& name, const char* tableName)
{
    return name.compare(0, std::string(tableName).size(), tableName) == 0;
}

// The Applied column: how a reply's text becomes the value (start: the line's Start value).
namespace Applied {
struct None {
    template <class T, class S>
    static void Take(T&, const std::string&, const S&)
    {
    }
};
struct Text {
    static void Take(std::string& field, const std::string& value, const char*) { field = value; }
};
struct Number {
    template <class T, class S>
    static void Take(T& field, const std::string& value, const S& start)
    {
        field = NumberOr(value, start);
    }
};
// The text exactly "1".
struct TextOne {
    static void Take(bool& field, const std::string& value, bool) { field = value == "1"; }
};
// A number that is 1 (so "01" too).
struct One {
    template <class T, class S>
    static void Take(T& field, const std::string& value, const S&)
    {
        field = NumberOr(value, 0) == 1;
    }
};
struct Level {
    static void Take(std::int32_t& field, const std::string& value, std::int32_t)
    {
        field = LogLevelOf(NumberOr(value, 0));
    }
};
// The gateway may place the log only under the log root; any other folder keeps the current one.
struct LogRoot {
    static void Take(std::string& field, const std::string& value, const char*)
    {
        if (LogAcceptsDirectory(value)) {
            field = value;
        } else {
            Log(Format("LOGDIRECTORY \"%s\" refused: not under the log folder", value.c_str()), llError);
        }
    }
};
}  // namespace Applied

// The Read column: how a stored text is read back (Reads: whether it is read at all).
namespace Read {
struct None {
    static constexpr bool Reads = false;
    template <class T>
    static void Take(T&, const std::string&)
    {
    }
};
// Read by ReadStored itself, before the others.
struct Gateway : None {};
struct Yes {
    static constexpr bool Reads = true;
    static void Take(bool& field, const std::string& text) { field = IsYes(text); }
};
struct Level {
    static constexpr bool Reads = true;
    static void Take(std::int32_t& field, const std::string& text) { field = LogLevelOf(NumberOr(text, 0)); }
};
// A number; 2 when the text is none.
struct Number2 {
    static constexpr bool Reads = true;
    static void Take(std::int32_t& field, const std::string& text) { field = NumberOr(text, 2); }
};
// A folder, which always ends in "\".
struct Folder {
    static constexpr bool Reads = true;
    static void Take(std::string& field, const std::string& text)
    {
        field = text;
        if (field.empty() || field.back() != '\\') field += '\\';
    }
};
}  // namespace Read

// The Written column: the stored text of a value.
namespace Written {
struct None {
    static constexpr bool Writes = false;
    template <class T>
    static std::string Of(const T&)
    {
        return std::string();
    }
};
struct Text {
    static constexpr bool Writes = true;
    static std::string Of(const std::string& value) { return value; }
};
struct Digit {
    static constexpr bool Writes = true;
    static std::string Of(bool value) { return value ? "1" : "0"; }
};
struct YN {
    static constexpr bool Writes = true;
    static std::string Of(bool value) { return BoolToYN(value); }
};
struct Decimal {
    static constexpr bool Writes = true;
    static std::string Of(std::int32_t value) { return std::to_string(value); }
};
struct Hex4 {
    static constexpr bool Writes = true;
    static std::string Of(std::int32_t value) { return Format("%4.4x", value); }
};
}  // namespace Written

// The Read column of a lookup: how the text found is read.
namespace Lookup {
struct Is {
    explicit Is(const char* t) : text(t) {}
    const char* text;
    bool Of(const std::string& value) const { return value == text; }
};
// Whether one of the bits of mask is set in the text read as a decimal number (none when it is no number).
struct AnyBit {
    explicit AnyBit(std::uint32_t m) : mask(m) {}
    std::uint32_t mask;
    bool Of(const std::string& value) const { return (static_cast<std::uint32_t>(NumberOr(value, 0)) & mask) != 0; }
};
struct AsText {
    std::string Of(const std::string& value) const { return value; }
};
// A decimal number; 0 when the text is none.
struct AsNumber {
    std::int32_t Of(const std::string& value) const { return NumberOr(value, 0); }
};
}  // namespace Lookup

// The registry names of the values, as constants k<Field>Stored.
#define VUQ_PARAMETER(field, type, start, reply, name, applied, registry, ...) \
    [[maybe_unused]] constexpr const char* k##field##Stored = registry;
#include "service/controller/Parameters.def"

}  // namespace

void XGatewayParameters::StartReply()
{
#define VUQ_PARAMETER(field, type, start, reply, ...) Renew(F##field, reply);
#include "service/controller/Parameters.def"
}

void XGatewayParameters::Apply(int n, const std::string& line, const XParameterOffers& offers)
{
    const std::size_t equals = line.find('=');
    const std::string name = equals == std::string::npos ? std::string() : line.substr(0, equals);
    const std::string value = equals == std::string::npos ? line : line.substr(equals + 1);
    Log(Format("%4.4d  %s \"%s\"", n, name.c_str(), value.c_str()), llDebug);

    // No name matches two lines of the table, so the first that matches is the one.
#define VUQ_PARAMETER(field, type, start, reply, tableName, applied, ...) \
    if (MatchesExact(name, tableName)) return Applied::applied::Take(F##field, value, start);
#define VUQ_FLAG(flag, tableName, match, applied, ...) \
    if (Matches##match(name, tableName)) return Applied::applied::Take(flag, value, 0);
#define VUQ_OFFER(tableName, match, offer)     \
    if (Matches##match(name, tableName)) {     \
        if (offers.offer) offers.offer(value); \
        return;                                \
    }
#include "service/controller/Parameters.def"
}

std::vector<std::pair<const char*, std::string>> XGatewayParameters::StoredValues() const
{
    std::vector<std::pair<const char*, std::string>> values;
#define VUQ_PARAMETER(field, type, start, reply, name, applied, registry, read, writtenAs) \
    if (Written::writtenAs::Writes) values.emplace_back(registry, Written::writtenAs::Of(F##field));
#define VUQ_FLAG(flag, name, match, applied, registry, writtenAs) \
    if (Written::writtenAs::Writes) values.emplace_back(registry, Written::writtenAs::Of(flag.load()));
#include "service/controller/Parameters.def"
    return values;
}

int XGatewayParameters::ReadStored(const std::function<std::string(const char* name)>& read)
{
    FKwbAddress.clear();
    FKwbPort = 0;
    FKwbAddress = read(kKwbAddressStored);
    const std::string port = read(kKwbPortStored);
    if (!port.empty()) {
        std::uint32_t value;
        if (!TryHexToUInt(port, value) || value > 0x7FFFFFFF) {
            Log(Format("Exception '%s' is not a valid hexadecimal port", port.c_str()), llError);
            return 0;
        }
        FKwbPort = static_cast<std::int32_t>(value);
    }
    if (FKwbAddress.empty() || FKwbPort == 0) return 0;

    Log(Format("KWB2 is at %s on %d (%4.4x)", FKwbAddress.c_str(), FKwbPort, FKwbPort), llInfo);
#define VUQ_PARAMETER(field, type, start, reply, name, applied, registry, readAs, ...) \
    if (Read::readAs::Reads) Read::readAs::Take(F##field, read(registry));
#include "service/controller/Parameters.def"
    return 1;
}

std::string XGatewayParameters::Get(const std::string& Name) const { return ValueOf(FLines, Name); }

#define VUQ_LOOKUP(type, reader, name, readAs) \
    type XGatewayParameters::reader() const { return Lookup::readAs.Of(Get(name)); }
#include "service/controller/Parameters.def"
