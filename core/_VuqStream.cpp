#include "core/_VuqStream.h"

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "core/Format.h"
#include "core/RecordText.h"
#include "core/SecureWipe.h"

namespace {

// A buffer larger than this is given back when the stream is emptied.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// The walk for ETX looks at the deadline after each block of this size.
constexpr std::size_t kScanBlock = 64 * 1024;

void WriteLine(const ZLogProc& log, const std::string& text)
{
    if (log) log(text, llError);
}

// Removes a frame from the front of its stream and wipes the copies made of it when the scope ends.
struct XCutAfterAction {
    ZMemoryStream& Stream;
    std::size_t Length;
    std::string& Text;
    std::string& Frame;
    ~XCutAfterAction()
    {
        Stream.RemoveXBytes(std::min(Length, Stream.Size()));
        SecureWipe(Text);
        SecureWipe(Frame);
    }
};

}  // namespace

bool BuildLinkFrame(std::string_view text, unsigned char trailer, std::string& frame, const ZLogProc& log)
{
    frame.clear();
    if (std::size_t etx = text.find(kETX); etx != std::string_view::npos) {
        WriteLine(log, Format("LinkFrame:  record text holds ETX at offset %d - not sent", static_cast<int>(etx)));
        return false;
    }
    frame.reserve(text.size() + 3);
    frame += kSTX;
    frame += text;
    frame += kETX;
    frame += static_cast<char>(trailer);
    return true;
}

ZMemoryStream::~ZMemoryStream() { SecureWipe(FBuffer); }

void ZMemoryStream::Write(const void* data, std::size_t size)
{
    if (size == 0) return;
    const std::size_t live = Size();
    if (FBuffer.size() + size > FBuffer.capacity()) {
        if (live + size <= FBuffer.capacity() && FHead > 0) {
            // Room enough once the removed bytes are gone: move the rest to the front.
            std::memmove(FBuffer.data(), FBuffer.data() + FHead, live);
            SecureWipe(FBuffer.data() + live, FBuffer.size() - live);
            FBuffer.resize(live);
        } else {
            std::vector<unsigned char> bigger;
            bigger.reserve(std::max<std::size_t>(2 * (live + size), 256));
            bigger.insert(bigger.end(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FHead), FBuffer.end());
            SecureWipe(FBuffer);
            FBuffer.swap(bigger);
        }
        FHead = 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    FBuffer.insert(FBuffer.end(), bytes, bytes + size);
}

std::string_view ZMemoryStream::Bytes() const
{
    return std::string_view(reinterpret_cast<const char*>(FBuffer.data()) + FHead, Size());
}

void ZMemoryStream::Clear()
{
    SecureWipe(FBuffer);
    if (FBuffer.capacity() > kKeptCapacity) std::vector<unsigned char>().swap(FBuffer);
    FHead = 0;
}

bool ZMemoryStream::CheckEtxFound() const
{
    return Size() >= 3 && FBuffer[FBuffer.size() - 2] == static_cast<unsigned char>(kETX);
}

void ZMemoryStream::RemoveXBytes(std::size_t n)
{
    if (n > Size()) throw EInvalidOperation("Not enough data in buffer");
    SecureWipe(FBuffer.data() + FHead, n);
    FHead += n;
    if (FHead == FBuffer.size()) {
        FBuffer.clear();
        FHead = 0;
    }
}

int ProcessRxStream(ZMemoryStream& stream, const XFrameAction& action, const ZLogProc& log)
{
    if (!action) return ProcessRxFrames(stream, nullptr, log);
    return ProcessRxFrames(
        stream, [&action](const std::string& text, const std::string&) { action(text); }, log);
}

int ProcessRxFrames(ZMemoryStream& stream, const XLinkFrameAction& action, const ZLogProc& log)
{
    int frames = 0;
    auto reset = [&] {
        WriteLine(log, "Error occurred during LoadFromStream - Stream reset to empty");
        stream.Clear();
    };
    while (!stream.Empty() && stream.CheckEtxFound()) {
        const std::string_view bytes = stream.Bytes();
        const unsigned char first = static_cast<unsigned char>(bytes[0]);
        if (first != kSTX) {
            // The whole run of bytes before STX goes at once, with one line: junk must not flood the log.
            // As when they are dropped one at a time, the last two bytes (ETX and one more) stay.
            const std::size_t run = std::min(bytes.find(kSTX), bytes.size() - 2);
            WriteLine(log, Format("ProcessRxStream:  First char is not STX (%2.2x) #%2.2d (%d %s dropped)", first,
                                  first, static_cast<int>(run), run == 1 ? "byte" : "bytes"));
            stream.RemoveXBytes(run);
            continue;
        }
        TDeadline deadline;
        SetDeadline(deadline, 8);
        if (bytes[1] != '$') {
            WriteLine(log, "Second char is not $");
            reset();
            break;
        }
        if (bytes[2] < '0' || bytes[2] > '9') {
            WriteLine(log, "3rd char is not (0 thru 9)");
            reset();
            break;
        }
        std::size_t etx = std::string_view::npos;
        bool late = false;
        for (std::size_t from = 3; from < bytes.size() && etx == std::string_view::npos && !late; from += kScanBlock) {
            etx = bytes.substr(from, kScanBlock).find(kETX);
            if (etx != std::string_view::npos) etx += from;
            late = DeadlinePassed(deadline);
        }
        if (etx == std::string_view::npos && late) {
            WriteLine(log, "Timeout waiting for packet - missing ETX?");
            break;
        }
        // No ETX yet, or nothing after it: the rest of the frame is still to come.
        if (etx == std::string_view::npos || etx + 1 >= bytes.size()) break;
        ++frames;
        if (!action) {
            // Nobody takes the frame: it only leaves the stream, with no copies made of it.
            stream.RemoveXBytes(etx + 2);
            continue;
        }
        std::string frame(bytes.substr(0, etx + 2));
        std::string text(frame, 1, etx - 1);
        // The action runs while the frame is still in the stream; the frame leaves it afterwards, and the
        // copies are wiped, also when the action raises (so a frame the action cannot take is not met again).
        XCutAfterAction cut{stream, frame.size(), text, frame};
        action(text, frame);
    }
    // Bytes that never make a frame must not pile up without bound.
    if (stream.Size() > kRxStreamLimit) reset();
    return frames;
}
