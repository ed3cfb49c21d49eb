#include "service/SysLogManager.h"

#include "platform/TextEscape.h"

namespace {

const char* const kSourcesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\";
constexpr std::uint32_t kTypesSupported = 7;  // error, warning and information

}  // namespace

ZSysLogManager::ZSysLogManager(std::string sourceName, std::string messageFile, XSysLogHost host)
    : FSourceName(std::move(sourceName)), FMessageFile(std::move(messageFile)), FHost(std::move(host))
{
}

void ZSysLogManager::Register()
{
    FRegistrationTried = true;
    // A key that cannot be opened leaves the description unwritten; events are still reported.
    const std::string key = kSourcesKey + FSourceName;
    if (FHost.Registry && FHost.Registry->CreateKey(key).Ok()) {
        FHost.Registry->WriteDword(key, "TypesSupported", kTypesSupported);
        FHost.Registry->WriteString(key, "EventMessageFile", FMessageFile);
    }
    FEventLog = plat::EventSource::Register(FHost.EventLogFolder, FSourceName, FHost.JournalSocket);
    if (!FEventLog && FHost.Notices)
        FHost.Notices->Show("Vuq by Tarvix",
                            "Unable to register with the Windows Event Log\r\nCheck permissions and try again.");
}

void ZSysLogManager::Report(const std::string& text, plat::EventType type)
{
    if (!FRegistrationTried) Register();
    if (FEventLog) FEventLog->Report(type, kEventId, text);  // a failed write is not reported further
    if (FHost.Echo)
        FHost.Echo(FSourceName + " " + plat::EventTypeName(type) + ": " + plat::ReplaceControlCharacters(text, ' ') +
                   "\n");
}

void ZSysLogManager::Begin(XLogCondition condition, const std::string& text, plat::EventType type)
{
    bool& underway = FUnderway[static_cast<std::size_t>(condition)];
    if (underway) return;
    underway = true;
    Report(text, type);
}

void ZSysLogManager::End(XLogCondition condition, const std::string& text)
{
    bool& underway = FUnderway[static_cast<std::size_t>(condition)];
    if (!underway) return;
    underway = false;
    ReportInformation(text);
}
