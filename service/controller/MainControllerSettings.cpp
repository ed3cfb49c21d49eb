// The controller's settings: the values under the service's registry key, and the parameter list of the
// gateway with the lookups through which the other states read it.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/NumberText.h"
#include "core/TextHelpers.h"
#include "platform/ComPortMap.h"
#include "service/controller/MainController.h"

namespace {

constexpr std::int32_t kMaxLogLevel = 3;

// A level the log can use: above the highest it is the highest, below 0 it is 0.
std::int32_t LogLevelOf(std::int32_t level) { return level > kMaxLogLevel ? kMaxLogLevel : level < 0 ? 0 : level; }

std::int32_t NumberOr(const std::string& text, std::int32_t fallback)
{
    std::int32_t value;
    return TryStrToInt(text, value) ? value : fallback;
}

}  // namespace

// ----- the registry -----

int ZMainController::ReadRegistry()
{
    FKwbAddress.clear();
    FKwbPort = 0;
    plat::Registry* registry = FHost.Registry;
    if (!registry) return 0;
    const plat::RegResult opened = registry->KeyExists(kVuqRegistryKey);
    NoteRegistryResult(opened);
    if (!opened.Ok()) return 0;
    // A value that is missing (or not a text) reads as empty.
    auto read = [&](const char* name) {
        std::string text;
        const plat::RegResult result = registry->ReadString(kVuqRegistryKey, name, text);
        NoteRegistryResult(result);
        if (!result.Ok()) text.clear();
        return text;
    };

    FKwbAddress = read("KWBAddress");
    const std::string port = read("KWBPort");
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
    FLogEnabled = IsYes(read("LogEnabled"));
    FLogLevel = LogLevelOf(NumberOr(read("LogLevel"), 0));
    FLogDays = NumberOr(read("LogDays"), 2);
    FLogDirectory = read("LogDirectory");
    if (FLogDirectory.empty() || FLogDirectory.back() != '\\') FLogDirectory += '\\';
    return 1;
}

void ZMainController::WriteRegistry()
{
    if (!FHost.Registry) return;
    const std::pair<const char*, std::string> values[] = {
        {"FauxMethod", FauxMethodText()},
        {"KWBAddress", FKwbAddress},
        {"KWBPort", Format("%4.4x", FKwbPort)},
        {"LogEnabled", BoolToYN(FLogEnabled)},
        {"LogDirectory", FLogDirectory},
        {"LogLevel", std::to_string(FLogLevel)},
        {"LogDays", std::to_string(FLogDays)},
        {"LogPublicKey", FLogPublicKey},
        {"P2PEEnabled", BoolToYN(P2PEActive.load())},
        {"P2PEDeviceType", std::to_string(P2PEReaderType.load())},
    };
    for (const auto& [name, text] : values) {
        const plat::RegResult result = FHost.Registry->WriteString(kVuqRegistryKey, name, text);
        if (result.Ok()) continue;
        // The values written so far stay.
        Log("Exception " + result.error, llError);
        return;
    }
}

// ----- the gateway's parameters -----

void ZMainController::ApplyParameter(int n, const std::string& Line)
{
    const std::size_t equals = Line.find('=');
    const std::string name = equals == std::string::npos ? std::string() : Line.substr(0, equals);
    const std::string value = equals == std::string::npos ? Line : Line.substr(equals + 1);
    Log(Format("%4.4d  %s \"%s\"", n, name.c_str(), value.c_str()), llDebug);

    if (name == "SERIALNUMBER") {
        FSerialNumber = NumberOr(value, 0);
    } else if (name.compare(0, 4, "PORT") == 0) {
        OfferPort(value);
    } else if (name == "FAUXMETHOD") {
        FFauxTokens = value == "1";
    } else if (name == "VUQMANAGERADDRESS") {
        FUpdateAddress = value;
    } else if (name == "VUQMANAGERPORT") {
        FUpdatePort = NumberOr(value, 0);
    } else if (name == "MANUALTRACK") {
        FManualTrack = value;
    } else if (name == "MANUALNAME") {
        FManualName = value;
    } else if (name == "LOGENABLED") {
        FLogEnabled = NumberOr(value, 0) == 1;
    } else if (name == "LOGDIRECTORY") {
        // The gateway may place the log only under the log root; any other folder keeps the current one.
        if (LogAcceptsDirectory(value)) {
            FLogDirectory = value;
        } else {
            Log(Format("LOGDIRECTORY \"%s\" refused: not under the log folder", value.c_str()), llError);
        }
    } else if (name == "LOGLEVEL") {
        FLogLevel = LogLevelOf(NumberOr(value, 0));
    } else if (name == "LOGPUBLICKEY") {
        FLogPublicKey = value;
    } else if (name == "LOGDAYS") {
        FLogDays = NumberOr(value, 5);
    } else {
        const std::string trimmed = TrimBlanks(name);
        if (trimmed == "P2PEENABLED") {
            P2PEActive = NumberOr(value, 0) == 1;
        } else if (trimmed == "P2PEDEVICETYPE") {
            P2PEReaderType = NumberOr(value, 0);
        }
    }
}

void ZMainController::OfferPort(const std::string& Value)
{
    // A definition opens the device its COM name maps to; any other name would let the gateway open any file.
    const std::string port = Value.substr(0, Value.find(','));
    if (!SameText(port, "NONE")) {
        std::string map;
        if (FHost.Registry) {
            const plat::RegResult result = FHost.Registry->ReadString(kVuqRegistryKey, kComPortMapValue, map);
            NoteRegistryResult(result);
            if (!result.Ok()) map.clear();
        }
        if (!plat::ComPortDevice(port, map)) {
            Log(Format("Port \"%s\" is not a serial port of this machine", port.c_str()), llError);
            Log(Value + " not added", llInfo);
            return;
        }
    }
    if (!FSerial || !FSerial->AddPort(Value)) Log(Value + " not added", llInfo);
}

std::string ZMainController::ValueOf(const std::vector<std::string>& List, const std::string& Name)
{
    for (const std::string& line : List) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && SameText(line.substr(0, equals), Name)) return line.substr(equals + 1);
    }
    return std::string();
}

std::string ZMainController::ListText(const std::vector<std::string>& List)
{
    std::string text;
    for (const std::string& line : List) text += line + "\r\n";
    return text;
}

std::string ZMainController::GetParameter(const std::string& Name) const { return ValueOf(FParameters, Name); }

bool ZMainController::ParameterBit(const char* Name, int Bit) const
{
    return (static_cast<std::uint32_t>(NumberOr(GetParameter(Name), 0)) >> Bit) & 1;
}

bool ZMainController::IsPhoneKeyLayout() const { return GetParameter("KEYLAYOUT") == "P"; }
bool ZMainController::Cvv2PromptKeyed() const { return ParameterBit("CVV2PROMPT", 0); }
bool ZMainController::Cvv2PromptSwiped() const { return ParameterBit("CVV2PROMPT", 1); }
bool ZMainController::AddressPromptKeyed() const { return ParameterBit("ADDRESSPROMPT", 0); }
bool ZMainController::AddressPromptSwiped() const { return ParameterBit("ADDRESSPROMPT", 1); }
bool ZMainController::ZipPromptKeyed() const { return ParameterBit("ZIPCODEPROMPT", 0); }
bool ZMainController::ZipPromptSwiped() const { return ParameterBit("ZIPCODEPROMPT", 1); }
bool ZMainController::ClerkRequired() const
{
    return ParameterBit("CLERKREQUIRED", 0) || ParameterBit("CLERKREQUIRED", 1);
}
bool ZMainController::ClerkRequiredForSwipe() const { return ParameterBit("CLERKREQUIRED", 1); }
bool ZMainController::ClerkNumberKeyed() const { return ParameterBit("CLERKENTRYMODE", 0); }
bool ZMainController::ClerkPinNeeded() const { return ParameterBit("CLERKENTRYMODE", 2); }
std::string ZMainController::FauxMethodText() const { return FFauxTokens ? "1" : "0"; }
