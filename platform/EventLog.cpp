#include "platform/EventLog.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MachineFolders.h"
#include "platform/TextEscape.h"

namespace plat {

namespace {

const char* TypeName(EventType type)
{
    switch (type) {
    case EventType::Error: return "Error";
    case EventType::Warning: return "Warning";
    case EventType::Information: return "Information";
    }
    return "Unknown";
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !HasControlCharacter(name);
}

}  // namespace

std::unique_ptr<EventSource> EventSource::Register(const std::string& folder, const std::string& source)
{
    if (!IsPlainName(source) || !MakeFolders(folder, 0750)) return nullptr;
    std::string path = EventLogFile(folder, source);
    if (!AppendToFile(path, std::string())) return nullptr;
    return std::unique_ptr<EventSource>(new EventSource(std::move(path)));
}

bool EventSource::Report(EventType type, std::uint32_t id, const std::string& text)
{
    char idText[16];
    std::snprintf(idText, sizeof idText, "0x%08X", static_cast<unsigned>(id));
    return AppendToFile(path_, UtcTimestamp(CurrentClock().WallNs()) + "\t" + TypeName(type) + "\t" + idText + "\t" +
                                   EscapeText(text) + "\n");
}

std::string EventLogFolder(const std::string& machineRoot) { return RootedPath(machineRoot, "var/log/vuq/events"); }

std::string EventLogFile(const std::string& folder, const std::string& source) { return folder + "/" + source + ".log"; }

}  // namespace plat
