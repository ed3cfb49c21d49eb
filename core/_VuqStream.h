// Link frames and the receive stream. Every TCP message of the suite is a frame: STX, a record text,
// ETX and one trailer byte that receivers skip unread. Received bytes collect in a stream, and the
// receive scan cuts complete frames off its front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/VuqContract.h"
#include "core/_VuqClasses.h"
#include "core/_VuqConsole.h"

// A receive stream that passes this size without yielding a frame is emptied.
constexpr std::size_t kRxStreamLimit = 4 * 1024 * 1024;

// Frames a record text: STX, text, ETX, trailer. A text holding ETX cannot be framed (a receiver
// would end it there): then false, an error line through log at level 0, and frame left empty.
bool BuildLinkFrame(std::string_view text, unsigned char trailer, std::string& frame, const ZLogProc& log);

// A growable byte buffer: bytes are added at the end and removed from the front. Bytes that leave the
// buffer (removed, emptied, or left behind when it grows) are overwritten, since frames carry card data.
class ZMemoryStream {
public:
    ZMemoryStream() = default;
    ~ZMemoryStream();
    ZMemoryStream(const ZMemoryStream&) = delete;
    ZMemoryStream& operator=(const ZMemoryStream&) = delete;

    void Write(const void* data, std::size_t size);
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    std::size_t Size() const { return FBuffer.size() - FHead; }
    bool Empty() const { return Size() == 0; }
    // The bytes not yet removed; valid until the next change.
    std::string_view Bytes() const;
    void Clear();

    // True when the stream holds at least 3 bytes and its byte before the last is ETX: it ends the way
    // a frame ends.
    bool CheckEtxFound() const;
    // Removes the first n bytes; more than the stream holds raises EInvalidOperation
    // "Not enough data in buffer" and changes nothing.
    void RemoveXBytes(std::size_t n);

private:
    std::vector<unsigned char> FBuffer;
    std::size_t FHead = 0;  // bytes before it are removed
};

// A receive stream with its lock. One implementation serves both forms: ZVuqStream carries a named
// critical section, ZPlainStream (the invoke library's) a lock that does nothing.
template <class TLock>
class ZLockedStream : public ZMemoryStream {
public:
    // The lock is named "VuqStream.cs", or the given name followed by ".csLS".
    ZLockedStream() : FLock("VuqStream.cs") {}
    explicit ZLockedStream(const std::string& name) : FLock(name + ".csLS") {}

    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    // So that std::lock_guard can hold it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    const std::string& LockName() const { return FLock.Name(); }

private:
    TLock FLock;
};

class XNoLock {
public:
    explicit XNoLock(std::string name) : FName(std::move(name)) {}
    void Enter() {}
    void Leave() {}
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

using ZVuqStream = ZLockedStream<ZCriticalSection>;
using ZPlainStream = ZLockedStream<XNoLock>;

// The owner's handling of one frame's record text ("$", a digit, and the bytes up to ETX).
using XFrameAction = std::function<void(const std::string& text)>;

// The receive scan: while the stream ends the way a frame ends, drops each run of bytes before STX with
// one line that gives its first byte and its length, hands the text of each complete frame at the front
// to action, in order, and then removes the frame; a frame whose second byte is not "$" or third not a
// digit empties the stream. A stream past kRxStreamLimit without a frame is emptied the same way. Log
// lines go through log at level 0. Returns how many frames were cut. An action that raises ends the scan
// with its error; its frame has left the stream all the same. The action must not change the stream.
// Takes no lock: it runs on the thread that appends to the stream.
int ProcessRxStream(ZMemoryStream& stream, const XFrameAction& action, const ZLogProc& log);

// The owner's handling of one frame given whole as well: its record text and its bytes from STX to the
// trailer (a server that returns each frame as it came).
using XLinkFrameAction = std::function<void(const std::string& text, const std::string& frame)>;
// The same scan, handing each frame's text and its whole bytes to action.
int ProcessRxFrames(ZMemoryStream& stream, const XLinkFrameAction& action, const ZLogProc& log);
