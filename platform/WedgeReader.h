// A keyboard-wedge card reader taken from its input device (evdev): the device is grabbed, so that none of
// its keystrokes reaches the desktop, and its key events are turned back into the characters the reader
// typed (US layout, Shift as the reader presses it), one completed swipe per read.
//
// A swipe ends at Enter (which ends it and is not one of its characters; Enter alone gives an empty swipe),
// when the keys pause for longer than the gap after the first character, or when the buffer is full. Keys without a
// character (Backspace, function keys ...) are ignored; a key held down (auto-repeat) counts once. After the kernel
// reports lost events (SYN_DROPPED) the events up to the next report are dropped and Shift counts as released.
//
// Open grabs a character device by path; a FIFO at the path (input_event records written by another program,
// as in tests) is read as it is, when it belongs to this program's
// account or root and nobody else may write into it. Adopt takes a descriptor that already delivers
// input_event records (a pipe, in tests) without grabbing it. When the device goes away (unplugged, or the
// FIFO's or pipe's writer has closed it) a read fails; the next read of an opened path tries to open it again.
//
// One thread reads; the characters held between reads are wiped when the object goes.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/Event.h"
#include "platform/UniqueFd.h"

namespace plat {

class WedgeReader {
public:
    static constexpr std::size_t kMaxSwipe = 1024;
    static constexpr std::int32_t kDefaultGapMs = 500;

    enum class Result { Swipe, Failed, Cancelled };

    // The grabbed device, or nothing (error set: the errno of the open, ENOTTY for a file that is not an
    // input device or FIFO, EACCES for a FIFO others may write into, EBUSY when another program holds the
    // grab).
    static std::unique_ptr<WedgeReader> Open(const std::string& path, int& error, std::int32_t gapMs = kDefaultGapMs);
    // Reads events from fd, which the reader now owns.
    static std::unique_ptr<WedgeReader> Adopt(int fd, std::int32_t gapMs = kDefaultGapMs);

    ~WedgeReader();
    WedgeReader(const WedgeReader&) = delete;
    WedgeReader& operator=(const WedgeReader&) = delete;

    // Waits for one completed swipe and copies its characters (at most size, at most kMaxSwipe) to out;
    // Failed when the device cannot be read, Cancelled once cancel is signalled (not taken; the characters
    // typed so far stay for the next read).
    Result ReadSwipe(unsigned char* out, std::size_t size, std::size_t& count, const Event* cancel);

private:
    WedgeReader(UniqueFd fd, std::string path, std::int32_t gapMs);
    // One event: true when it completed the swipe.
    bool Take(const input_event& e);
    void CloseDevice();
    static UniqueFd Grab(const std::string& path, int& error);

    UniqueFd fd_;
    const std::string path_;  // empty for an adopted descriptor
    const std::int32_t gapMs_;
    bool shift_[2] = {false, false};
    bool dropping_ = false;
    // The swipe being typed, and when its last character came (steady clock).
    unsigned char held_[kMaxSwipe] = {};
    std::size_t count_ = 0;
    std::int64_t lastKeyNs_ = 0;
    // Event records read and not yet taken: [inStart_, inEnd_). A pipe may deliver a record in pieces.
    static constexpr std::size_t kInSize = 64 * sizeof(input_event);
    unsigned char in_[kInSize] = {};
    std::size_t inStart_ = 0, inEnd_ = 0;
};

// The keys that type a character on a US layout: the character without and with Shift. One table for the
// reader and for the programs that type swipes.
struct WedgeKey {
    unsigned short code;  // KEY_*
    char plain, shifted;  // '\r' for Enter
};
std::span<const WedgeKey> WedgeKeys();
// The character a key gives, 0 for none.
char WedgeKeyCharacter(unsigned short code, bool shift);

}  // namespace plat
