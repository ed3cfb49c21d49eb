// The service as an event source of the machine's event log: failures as errors, alerts as warnings,
// reaching the ready state as information. Nothing is registered until the first report.
// A condition that keeps the machine from taking cards (XLogCondition) is written once when it begins and
// once when it ends (as information), however often the states that see it run meanwhile, so that the
// event log alone tells why a workstation takes no card.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventLog.h"
#include "platform/OperatorNotices.h"
#include "platform/Registry.h"

// The machine facilities the event source uses; the owner keeps them alive as long as the manager.
struct XSysLogHost {
    plat::Registry* Registry = nullptr;        // where the source is described; none: nothing is written
    std::string EventLogFolder;                // plat::EventLogFolder of the machine root
    plat::OperatorNotices* Notices = nullptr;  // where a failed registration is told to the operator
    std::string JournalSocket;                 // plat::JournalSocket of the machine root; empty: the file only
    // Where each event is also shown, one line with its type (a service in the foreground: its standard
    // error); none: nowhere.
    std::function<void(const std::string&)> Echo;
};

// The lasting conditions told once at their beginning and once at their end.
enum class XLogCondition : std::uint8_t {
    DesktopWait,    // no desktop session: the shell wait of the start-up
    GatewayPrompt,  // no gateway answered: the operator is asked for its address
    TrayRefused,    // the tray link's peer is refused
    Count
};

class ZSysLogManager {
public:
    // The identifier of every event: the customer bit and message number 1.
    static constexpr std::uint32_t kEventId = 0x20000001;

    ZSysLogManager(std::string sourceName, std::string messageFile, XSysLogHost host);

    void ReportInformation(const std::string& text) { Report(text, plat::EventType::Information); }
    void ReportWarning(const std::string& text) { Report(text, plat::EventType::Warning); }
    void ReportError(const std::string& text) { Report(text, plat::EventType::Error); }
    // Registers at the first call; after a failed registration every report of this run is dropped.
    void Report(const std::string& text, plat::EventType type);
    // The condition begins: the text is reported when it was not under way; nothing otherwise.
    void Begin(XLogCondition condition, const std::string& text, plat::EventType type);
    // The condition ends: the text is reported as information when it was under way; nothing otherwise.
    void End(XLogCondition condition, const std::string& text);

    const std::string& SourceName() const { return FSourceName; }
    const std::string& MessageFile() const { return FMessageFile; }

private:
    void Register();

    std::string FSourceName;
    std::string FMessageFile;
    XSysLogHost FHost;
    bool FRegistrationTried = false;
    std::unique_ptr<plat::EventSource> FEventLog;  // empty until registered, and after a failed attempt
    std::array<bool, static_cast<std::size_t>(XLogCondition::Count)> FUnderway{};
};
