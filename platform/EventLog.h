// The machine's event log. Where the systemd journal runs, each event is a journal entry: MESSAGE (the text),
// PRIORITY (3 error, 4 warning, 6 information), SYSLOG_IDENTIFIER (the source) and EVENT_ID (0xXXXXXXXX),
// sent over the journal's native socket, so the journal files it under the sender's unit. Where no journal
// takes it, the event goes to an append-only file per source in the event-log folder, one line per event:
// "<UTC time> TAB <type> TAB <id as 0xXXXXXXXX> TAB <text>", the text escaped so that one event stays one line
// whatever it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/UnixDatagram.h"

namespace plat {

enum class EventType : std::uint16_t { Error = 1, Warning = 2, Information = 4 };

class EventSource {
public:
    // Makes the folder and the source's file when missing and checks that an event can be appended;
    // nothing when the source name is not a plain file name or the file cannot be written. journalSocket:
    // the journal's socket (JournalSocket of the machine root), tried first for every event; empty: the
    // file only.
    static std::unique_ptr<EventSource> Register(const std::string& folder, const std::string& source,
                                                 const std::string& journalSocket = std::string());

    // False when the event reached neither the journal nor the file.
    bool Report(EventType type, std::uint32_t id, const std::string& text);
    const std::string& Path() const { return path_; }

private:
    EventSource(std::string source, std::string path) : source_(std::move(source)), path_(std::move(path)) {}
    bool SendToJournal(EventType type, std::uint32_t id, const std::string& text);

    std::string source_;
    std::string path_;
    std::unique_ptr<UnixDatagramSender> journal_;  // none: no journal socket given
};

// One journal entry in the journal's native format: "NAME=value" lines, a value holding a line feed written
// as the name, a line feed, its length as 64-bit little-endian and the value.
std::string JournalEntry(EventType type, std::uint32_t id, const std::string& source, const std::string& text);

// "Error", "Warning" or "Information".
const char* EventTypeName(EventType type);

// The event-log folder of a machine root: <root>/var/log/vuq/events.
std::string EventLogFolder(const std::string& machineRoot);
// The file of one source in a folder: <folder>/<source>.log.
std::string EventLogFile(const std::string& folder, const std::string& source);
// The journal's native socket under a machine root: <root>/run/systemd/journal/socket.
std::string JournalSocket(const std::string& machineRoot);

}  // namespace plat
