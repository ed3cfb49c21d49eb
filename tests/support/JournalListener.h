// A stand-in for the journal's native socket: a unix datagram socket bound at a path of the test's own,
// which takes entries ("NAME=value" lines, or a name, a line feed, a 64-bit little-endian length and the
// value) and gives them back as field maps.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using JournalFields = std::map<std::string, std::string>;

class JournalListener {
public:
    // Makes the folders of the path and binds the socket there.
    explicit JournalListener(const std::string& path);
    ~JournalListener();
    JournalListener(const JournalListener&) = delete;
    JournalListener& operator=(const JournalListener&) = delete;

    bool Bound() const { return fd_ >= 0; }
    // The next entry within the time given; none when nothing came.
    std::optional<JournalFields> Next(int timeoutMs);
    // Entries until one that the test accepts arrives (that one included), within the time given.
    std::vector<JournalFields> Until(const std::function<bool(const JournalFields&)>& last, int timeoutMs);
    // ... until one whose MESSAGE contains the text.
    std::vector<JournalFields> Until(const std::string& message, int timeoutMs);

    // One datagram parsed; none when it is not a well-formed entry.
    static std::optional<JournalFields> Parse(const std::string& datagram);

private:
    int fd_ = -1;
};
