// The machine's event log: one append-only file per event source in the event-log folder, one line per
// event: "<UTC time> TAB <type> TAB <id as 0xXXXXXXXX> TAB <text>", the text escaped so that one event stays
// one line whatever it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

enum class EventType : std::uint16_t { Error = 1, Warning = 2, Information = 4 };

class EventSource {
public:
    // Makes the folder and the source's file when missing and checks that an event can be appended;
    // nothing when the source name is not a plain file name or the file cannot be written.
    static std::unique_ptr<EventSource> Register(const std::string& folder, const std::string& source);

    // False when the event could not be appended.
    bool Report(EventType type, std::uint32_t id, const std::string& text);
    const std::string& Path() const { return path_; }

private:
    explicit EventSource(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The event-log folder of a machine root: <root>/var/log/vuq/events.
std::string EventLogFolder(const std::string& machineRoot);
// The file of one source in a folder: <folder>/<source>.log.
std::string EventLogFile(const std::string& folder, const std::string& source);

}  // namespace plat
