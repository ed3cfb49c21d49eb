#include "tools/readers/WedgeFeeder.h"

#include <unistd.h>

#include <cerrno>

#include "platform/WedgeReader.h"

namespace {

void Add(std::vector<input_event>& events, unsigned short type, unsigned short code, int value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    events.push_back(e);
}

void Key(std::vector<input_event>& events, unsigned short code, int value)
{
    Add(events, EV_KEY, code, value);
    Add(events, EV_SYN, SYN_REPORT, 0);
}

}  // namespace

std::vector<input_event> WedgeKeyEvents(const std::string& text)
{
    std::vector<input_event> events;
    for (char c : text) {
        for (const plat::WedgeKey& k : plat::WedgeKeys()) {
            if (k.plain != c && k.shifted != c) continue;
            const bool shift = k.plain != c;
            if (shift) Key(events, KEY_LEFTSHIFT, 1);
            Key(events, k.code, 1);
            Key(events, k.code, 0);
            if (shift) Key(events, KEY_LEFTSHIFT, 0);
            break;
        }
    }
    return events;
}

bool FeedWedge(int fd, const std::string& text)
{
    const std::vector<input_event> events = WedgeKeyEvents(text);
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    const std::size_t size = events.size() * sizeof(input_event);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
