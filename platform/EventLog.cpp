#include "platform/EventLog.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MachineFolders.h"
#include "platform/TextEscape.h"

namespace plat {

namespace {

// The journal's priorities (syslog's levels) of the event types.
int Priority(EventType type)
{
    switch (type) {
    case EventType::Error: return 3;
    case EventType::Warning: return 4;
    case EventType::Information: return 6;
    }
    return 5;
}

void AppendField(std::string& entry, const char* name, const std::string& value)
{
    entry += name;
    if (value.find('\n') == std::string::npos) {
        entry += '=';
        entry += value;
    } else {
        entry += '\n';
        std::uint64_t size = value.size();
        for (int i = 0; i < 8; ++i, size >>= 8) entry += static_cast<char>(size & 0xFF);
        entry += value;
    }
    entry += '\n';
}

std::string IdText(std::uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
    return text;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !HasControlCharacter(name);
}

}  // namespace

const char* EventTypeName(EventType type)
{
    switch (type) {
    case EventType::Error: return "Error";
    case EventType::Warning: return "Warning";
    case EventType::Information: return "Information";
    }
    return "Unknown";
}

std::string JournalEntry(EventType type, std::uint32_t id, const std::string& source, const std::string& text)
{
    std::string entry;
    AppendField(entry, "MESSAGE", text);
    AppendField(entry, "PRIORITY", std::to_string(Priority(type)));
    AppendField(entry, "SYSLOG_IDENTIFIER", source);
    AppendField(entry, "EVENT_ID", IdText(id));
    return entry;
}

std::unique_ptr<EventSource> EventSource::Register(const std::string& folder, const std::string& source,
                                                   const std::string& journalSocket)
{
    if (!IsPlainName(source) || !MakeFolders(folder, 0750)) return nullptr;
    std::string path = EventLogFile(folder, source);
    if (!AppendToFile(path, std::string())) return nullptr;
    std::unique_ptr<EventSource> made(new EventSource(source, std::move(path)));
    std::string error;
    if (!journalSocket.empty()) {
        made->journal_ = std::make_unique<UnixDatagramSender>();
        // A journal that falls behind never holds the caller up: the event goes to the file instead.
        if (!made->journal_->Open(journalSocket, error, true)) made->journal_.reset();
    }
    return made;
}

bool EventSource::SendToJournal(EventType type, std::uint32_t id, const std::string& text)
{
    std::string error;
    return journal_ && journal_->Send(JournalEntry(type, id, source_, text), error);
}

bool EventSource::Report(EventType type, std::uint32_t id, const std::string& text)
{
    if (SendToJournal(type, id, text)) return true;
    return AppendToFile(path_, UtcTimestamp(CurrentClock().WallNs()) + "\t" + EventTypeName(type) + "\t" + IdText(id) +
                                   "\t" + EscapeText(text) + "\n");
}

std::string EventLogFolder(const std::string& machineRoot) { return RootedPath(machineRoot, "var/log/vuq/events"); }

std::string EventLogFile(const std::string& folder, const std::string& source)
{
    return folder + "/" + source + ".log";
}

std::string JournalSocket(const std::string& machineRoot)
{
    return RootedPath(machineRoot, "run/systemd/journal/socket");
}

}  // namespace plat
