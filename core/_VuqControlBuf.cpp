#include "core/_VuqControlBuf.h"

#include <algorithm>
#include <vector>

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
std::string Part(const std::string& text, std::size_t first, std::size_t count)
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
    {"TrackInfo", "TrackInfo="},   {"CardNumber", "CardNumber="}, {"Expiration", "Expiration="},
    {"CVV2", "CVV2="},             {"PIN", "PIN="},               {"ClerkCardNumber", "ClerkCardNumber="},
    {"House", "House="},           {"BillingZip", "BillingZip="},
};

std::string MaskShownValue(const std::string& label, const std::string& value)
{
    if (UpperCaseAscii(Part(label, 0, 9)) == " RESPONSE") {
        for (const XResponseMask& m : kResponseMasks) {
            if (value.compare(0, std::char_traits<char>::length(m.Prefix), m.Prefix) != 0) continue;
            std::string shown = m.Shown;
            return shown + Repeat('X', value.size() > shown.size() ? value.size() - shown.size() : 0);
        }
        return value;
    }
    if (UpperCaseAscii(label).find("TRACK") != std::string::npos) return Repeat('X', value.size());
    return value;
}

}  // namespace

std::string ControlTypeName(std::int32_t n)
{
    return n >= 1 && n <= cmtHeartbeatFromService ? kTypeNames[n] : kTypeNames[0];
}

std::string ControlTypeText(std::int32_t n) { return Format("%4.4d %s", n, ControlTypeName(n).c_str()); }

void ZVuqControlBuf::Clear()
{
    for (std::string* text :
         {&FKwbAddress, &FClientState, &FClientStatus, &FSource, &FTarget, &FListenAddress, &FBroadcastAddress,
          &FIPAddress, &FMACAddress, &FParameters, &FHash, &FPublicKey, &FModulus, &FEncryptedKey,
          &FClerkCardNumber, &FClerkName, &FClerkHash, &FCVV2Indicator, &FCVV2Code, &FStreetAddress, &FZipCode,
          &FTrackInfo, &FButtons, &FFields, &FControls, &FResponses, &FActivities, &FMessages, &FTrayAddress,
          &FInjectData, &FHotkeyText, &FLogDirectory, &FLogPublicKey, &FDeviceType, &FDeviceData, &FLongError})
        SecureWipe(*text);
    FKwbPort = FSequence = FSerial = FSlot = FServiceBuild = FTrayBuild = FTrayPort = FInjectTarget =
        FHotkeyModifier = FLogLevel = FLogDays = FDeviceDataLength = 0;
    FTimeStamp = 0;
    FClerkIsManager = FClerkFromCache = FClerkPinRequired = FLogEnabled = false;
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

std::string ZVuqControlBuf::SaveToText() const
{
    XRecordWriter w;
    w.Raw("4");
    w.Text(ApiFormat, 1);
    w.Number(FunctionCode, 4);
    w.Text(RequestorReference, 12);
    w.Text(ErrorIndicator, 1);
    w.Number(ErrorCode, 6);
    auto section = [&](int id) { return w.Section(*this, id); };
    if (section(0)) {
        w.Text(FKwbAddress, 16);
        w.Number(FKwbPort, 5);
    }
    if (section(1)) {
        w.Text(FClientState, 20);
        w.Text(FClientStatus, 32);
    }
    if (section(2)) {
        w.Text(FSource, 12);
        w.Text(FTarget, 12);
        w.Number(FSequence, 4);
        w.Raw(FTimeStamp == 0 ? std::string(14, ' ') : FormatDateTime("yyyymmddhhnnss", FTimeStamp));
        w.Text(FListenAddress, 16);
        w.Text(FBroadcastAddress, 16);
    }
    if (section(3)) {
        w.Number(FSerial, 10);
        w.Number(FSlot, 4);
        w.Text(FIPAddress, 16);
        w.Text(FMACAddress, 20);
        w.Number(FServiceBuild, 4);
        w.Number(FTrayBuild, 4);
    }
    const std::pair<int, const std::string*> single[] = {
        {4, &FParameters}, {5, &FHash}, {6, &FPublicKey}, {7, &FModulus}, {8, &FEncryptedKey}};
    for (const auto& [id, text] : single)
        if (section(id)) w.Raw(*text);
    if (section(9)) {
        w.Text(FClerkCardNumber, 32);
        w.YesNo(FClerkIsManager);
        w.YesNo(FClerkFromCache);
        w.YesNo(FClerkPinRequired);
        w.Text(FClerkName, 50);
        w.Raw(FClerkHash);
    }
    if (section(10)) {
        w.Text(FCVV2Indicator, 1);
        w.Text(FCVV2Code, 4);
        w.Text(FStreetAddress, 30);
        w.Text(FZipCode, 9);
        w.Raw(FTrackInfo);
    }
    const std::pair<int, const std::string*> lists[] = {{11, &FButtons},   {12, &FFields},     {13, &FControls},
                                                        {14, &FResponses}, {15, &FActivities}, {16, &FMessages}};
    for (const auto& [id, text] : lists)
        if (section(id)) w.Raw(*text);
    if (section(17)) {
        w.Text(FTrayAddress, 16);
        w.Number(FTrayPort, 5);
    }
    if (section(20)) {
        w.Raw(Format("%10.10x", static_cast<unsigned>(FInjectTarget)));
        w.Raw(FInjectData);
    }
    if (section(21)) {
        w.Number(FHotkeyModifier, 10);
        w.Raw(FHotkeyText);
    }
    if (section(40)) {
        w.YesNo(FLogEnabled);
        w.Number(FLogLevel, 2);
        w.Number(FLogDays, 3);
        w.Raw(FLogDirectory);
    }
    if (section(41)) w.Raw(FLogPublicKey);
    if (section(42)) {
        w.Text(FDeviceType, 2);
        w.Number(FDeviceDataLength, 4);
        w.Raw(FDeviceData);
    }
    if (section(999)) w.Raw(FLongError);
    return w.Result();
}

namespace {

// The control record's field reader: the field trimmed of control characters and blanks at both ends.
std::string ReadText(XRecordReader& r, std::size_t count) { return TrimControl(r.Field(count)); }
std::int32_t ReadNumber(XRecordReader& r, std::size_t count) { return DecimalOrZero(ReadText(r, count)); }
bool ReadYes(XRecordReader& r) { return ReadText(r, 1) == "Y"; }

}  // namespace

TDateTime ZVuqControlBuf::ReadTimeStamp(XRecordReader& r)
{
    const std::string dateText = ReadText(r, 8);
    const std::int32_t timeNumber = ReadNumber(r, 6);
    TDateTime date = 0, time = 0;
    if (!dateText.empty()) {
        int year = NumberOr(Part(dateText, 0, 4), 1899);
        int month = NumberOr(Part(dateText, 4, 2), 12);
        int day = NumberOr(Part(dateText, 6, 2), 30);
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

void ZVuqControlBuf::LoadSection(int id, XRecordReader& r)
{
    switch (id) {
    case 0:
        SetKwbAddress(ReadText(r, 16));
        SetKwbPort(ReadNumber(r, 5));
        break;
    case 1:
        SetClientState(ReadText(r, 20));
        SetClientStatus(ReadText(r, 32));
        break;
    case 2:
        SetSource(ReadText(r, 12));
        SetTarget(ReadText(r, 12));
        SetSequence(ReadNumber(r, 4));
        SetTimeStamp(ReadTimeStamp(r));
        SetListenAddress(ReadText(r, 16));
        SetBroadcastAddress(ReadText(r, 16));
        break;
    case 3:
        SetSerial(ReadNumber(r, 10));
        SetSlot(ReadNumber(r, 4));
        SetIPAddress(ReadText(r, 16));
        SetMACAddress(ReadText(r, 20));
        SetServiceBuild(ReadNumber(r, 4));
        SetTrayBuild(ReadNumber(r, 4));
        break;
    case 4: SetParameters(ReadText(r, 1048576)); break;
    case 5: SetHash(ReadText(r, 1024)); break;
    case 6: SetPublicKey(ReadText(r, 2048)); break;
    case 7: SetModulus(ReadText(r, 2048)); break;
    case 8: SetEncryptedKey(ReadText(r, 128)); break;
    case 9:
        SetClerkCardNumber(ReadText(r, 32));
        SetClerkIsManager(ReadYes(r));
        SetClerkFromCache(ReadYes(r));
        SetClerkPinRequired(ReadYes(r));
        SetClerkName(ReadText(r, 50));
        SetClerkHash(ReadText(r, 128));
        break;
    case 10:
        SetCVV2Indicator(ReadText(r, 1));
        SetCVV2Code(ReadText(r, 4));
        SetStreetAddress(ReadText(r, 30));
        SetZipCode(ReadText(r, 9));
        SetTrackInfo(ReadText(r, 1024));
        break;
    case 11: SetButtons(ReadText(r, 1048576)); break;
    case 12: SetFields(ReadText(r, 1048576)); break;
    case 13: SetControls(ReadText(r, 1048576)); break;
    case 14: SetResponses(ReadText(r, 1048576)); break;
    case 15: SetActivities(ReadText(r, 1048576)); break;
    case 16: SetMessages(ReadText(r, 1048576)); break;
    case 17:
        SetTrayAddress(ReadText(r, 16));
        SetTrayPort(ReadNumber(r, 5));
        break;
    case 20: {
        std::uint32_t target = 0;
        if (!TryHexToUInt(ReadText(r, 10), target)) target = 0;
        SetInjectTarget(static_cast<std::int32_t>(target));
        SetInjectData(ReadText(r, 1024));
        break;
    }
    case 21:
        SetHotkeyModifier(ReadNumber(r, 10));
        SetHotkeyText(ReadText(r, 1024));
        break;
    case 40:
        SetLogEnabled(ReadYes(r));
        SetLogLevel(ReadNumber(r, 2));
        SetLogDays(ReadNumber(r, 3));
        SetLogDirectory(ReadText(r, 255));
        break;
    case 41: SetLogPublicKey(ReadText(r, 2048)); break;
    case 42:
        SetDeviceType(ReadText(r, 2));
        SetDeviceDataLength(ReadNumber(r, 4));
        SetDeviceData(ReadText(r, 2048));
        break;
    case 999: SetLongError(ReadText(r, 128)); break;
    default: break;  // an unknown id reads nothing
    }
}

void ZVuqControlBuf::LoadFromText(const std::string& text)
{
    Clear();
    XRecordReader r(text);
    ApiSignature = ReadText(r, 1);
    ApiFormat = ReadText(r, 1);
    FunctionCode = ReadNumber(r, 4);
    RequestorReference = ReadText(r, 12);
    ErrorIndicator = ReadText(r, 1);
    ErrorCode = ReadNumber(r, 6);
    ReadSections(r, TrimControl, [&](int id) { LoadSection(id, r); });
}

void ZVuqControlBuf::Dump(const std::string& tag, const ZLogProc& logProc) const
{
    if (!logProc) return;
    auto line = [&](const std::string& label, const std::string& shown) {
        std::string value = MaskShownValue(label, shown);
        logProc(tag + "\t" + Format("%-25.25s", label.c_str()) + "\t" +
                    (value.empty() ? std::string("= <nothing>") : "= " + value),
                llDetail);
    };
    auto list = [&](const char* labelFormat, const std::string& text) {
        int n = 0;
        for (const std::string& item : SplitLines(text)) line(Format(labelFormat, ++n), item);
    };
    auto yn = [](bool b) { return std::string(b ? "Y" : "N"); };
    auto decimal = [](std::int32_t n) { return Format("%d", n); };
    auto len = [](const std::string& s) { return Format("%d", static_cast<int>(s.size())); };

    line("ApiSignature", ApiSignature);
    line("ApiFormat", ApiFormat);
    line("FunctionCode", TypeText());
    line("RequestorReference", RequestorReference);
    line("ErrorIndicator", ErrorIndicator);
    line("ErrorCode", decimal(ErrorCode));
    if (HasSection(0)) {
        line("KwbAddress", FKwbAddress);
        line("KwbPort", decimal(FKwbPort));
    }
    if (HasSection(1)) {
        line("ClientState", FClientState);
        line("ClientStatus", FClientStatus);
    }
    if (HasSection(2)) {
        line("Source", FSource);
        line("Target", FTarget);
        line("Sequence", Format("%4.4d", FSequence));
        line("TimeStamp", FormatDateTime("yyyy-mm-dd hh:nn:ss", FTimeStamp));
        line("ListenAddress", FListenAddress);
        line("BroadcastAddress", FBroadcastAddress);
    }
    if (HasSection(3)) {
        line("Serial", Format("%10.10d", FSerial));
        line("Slot", Format("%4.4d", FSlot));
        line("IPAddress", FIPAddress);
        line("MACAddress", FMACAddress);
        line("ServiceBuild", Format("%4.4d", FServiceBuild));
        line("TrayBuild", Format("%4.4d", FTrayBuild));
    }
    if (HasSection(4)) list("Parameter%4.4d", FParameters);
    if (HasSection(5)) line("Hash", Repeat('*', FHash.size()));
    if (HasSection(6)) line("PublicKeyBytes", len(FPublicKey));
    if (HasSection(7)) line("ModulusBytes", len(FModulus));
    if (HasSection(8)) line("EncryptedKey", Repeat('*', FEncryptedKey.size()));
    if (HasSection(9)) {
        line("ClerkCardNumber", Repeat('X', FClerkCardNumber.size()));
        line("ClerkHash", Repeat('*', FClerkHash.size()));
        line("ClerkName", FClerkName);
        line("ClerkIsManager", yn(FClerkIsManager));
        line("ClerkFromCache", yn(FClerkFromCache));
        line("ClerkPinRequired", yn(FClerkPinRequired));
    }
    if (HasSection(10)) {
        line("CVV2Indicator", FCVV2Indicator);
        line("CVV2Code", Repeat('X', FCVV2Code.size()));
        line("StreetAddress", Repeat('X', FStreetAddress.size()));
        line("ZipCode", Repeat('X', FZipCode.size()));
        line("TrackInfo", FTrackInfo);
    }
    if (HasSection(11)) list("   Button%2.2d", FButtons);
    if (HasSection(12)) list("    Field%2.2d", FFields);
    if (HasSection(13)) list("  Control%2.2d", FControls);
    if (HasSection(14)) list(" Response%2.2d", FResponses);
    if (HasSection(15)) list(" Activity%2.2d", FActivities);
    if (HasSection(16)) list("  Message%2.2d", FMessages);
    if (HasSection(17)) {
        line("TrayAddress", FTrayAddress);
        line("TrayPort", decimal(FTrayPort));
    }
    if (HasSection(20)) {
        line("InjectTarget", Format("$%8.8x", static_cast<unsigned>(FInjectTarget)));
        line("InjectData", Repeat('X', FInjectData.size()));
    }
    if (HasSection(21)) {
        line("HotkeyModifier", Format("%8.8x", static_cast<unsigned>(FHotkeyModifier)));
        line("HotkeyText", FHotkeyText);
    }
    if (HasSection(40)) {
        line("LogEnabled", FLogEnabled ? "True" : "False");
        line("LogLevel", decimal(FLogLevel));
        line("LogDays", decimal(FLogDays));
        line("LogDirectory", FLogDirectory);
    }
    if (HasSection(41)) line("LogPublicKey", FLogPublicKey);
    // The encrypting reader's block (042) is never dumped.
    if (HasSection(999)) line("LongError", FLongError);
}
