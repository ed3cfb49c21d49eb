// The process-wide log object: lines are formatted by the caller, filed in memory under their day, filtered
// by level, and appended to a daily file by a periodic flush, which writes the queue out in batches of at
// most 250 lines.
//
// The log folder is opened part by part without following a link, and is written to only when it belongs
// to the program's account or to root and others may not write in it; a refused folder is told once on
// standard error, its lines stay queued, and nothing more of them reaches standard error (a program whose
// standard error is a session's journal would otherwise copy its whole trace there). A day file grows up to a limit;
// the batch that would pass it is cut after its last whole line that fits, and one line then says that the rest of the
// day is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/_VuqClasses.h"

namespace plat {
class FolderHandle;
}

enum XLogManagerState : std::uint8_t {
    lmCollecting = 0,  // not configured: lines are kept (at most 1000) but never written
    lmConfigured = 1,  // the next flush filters the queued lines against the level
    lmRunning = 2,     // flushes write
};

// One queued line with its level. A line with Dropped > 0 stands for that many older lines that were dropped
// because the queue was full.
struct XLogLine {
    std::string Text;
    std::int32_t Level = 0;
    std::int64_t Dropped = 0;
};

// The time of a line: "ddd mm/dd hh:nn:ss" in local time, and its file day "yymmdd".
struct XLogStamp {
    std::string Time;
    std::string Day;
};
// The stamp of the current instant; valid until the calling thread asks again.
const XLogStamp& LogStampNow();

// The head of every log line: the component name cut or padded to 10 characters, the calling thread's
// identifier as 8 upper-case hex digits, the time, and a TAB. Room: characters to reserve for the text.
std::string LogLineHead(const std::string& name, const std::string& time, std::size_t room = 0);

struct XLogKey;

class ZLogManager {
public:
    static constexpr std::size_t kBatchLines = 250;        // lines written per batch (no rollover)
    static constexpr std::size_t kCollectingLines = 1000;  // lines kept while not configured
    static constexpr std::size_t kQueueLimit = 100000;     // lines held in memory at most; the oldest go first
    static constexpr std::int64_t kDefaultDayFileLimit = 32 * 1024 * 1024;  // bytes of one day file

    // Create: queues "Started" and configures the defaults (enabled, the default folder, level 3, one day,
    // no key), so the object starts in lmConfigured.
    ZLogManager(std::string name, std::string filePrefix);
    // Destroy: queues "Closed" and writes until the queue is empty; lines that cannot be written go to
    // standard error, unless the folder stands refused (that was told; they are dropped).
    ~ZLogManager();
    ZLogManager(const ZLogManager&) = delete;
    ZLogManager& operator=(const ZLogManager&) = delete;

    // Stores the settings and returns to lmConfigured. The folder text is mapped onto this machine and must
    // lie under the log root; any other folder is refused (with a line saying so) and the log root is used.
    // The public key is parsed here, once; an unusable key makes every level-4 line "(not shown)".
    void Configure(bool enabled, const std::string& directory, std::int32_t level, std::int32_t days,
                   const std::string& publicKey);
    // The text encrypted under the log public key, as Base64; empty when there is no usable key.
    std::string EncryptText(const std::string& text);
    // Files one formatted line under its day (see the class comment).
    void QueueLine(std::int32_t level, const std::string& fileDate, std::string line);
    // A flush. Not running yet: one step (the filter). Running: writes the lines queued so far, one batch
    // after the other (each batch one append to its day file), until they are written or a write fails;
    // a failed batch is kept for the next flush.
    void ProcessLines();
    void Flush() { ProcessLines(); }
    // Deletes the regular files of the prefix ("<prefix>*.LOG*") last written before the retention limit.
    void PurgeOldLogs();

    // The folder under which the log may be placed (default: the program folder's trace folder). Set by the
    // program itself, never from outside input; takes effect at the next Configure.
    void SetLogRoot(const std::string& folder);
    // Whether Configure would take this folder text (it maps onto this machine and lies under the log root).
    bool AcceptsDirectory(const std::string& directory);
    // The size a day file may reach (bytes; not positive: the default).
    void SetDayFileLimit(std::int64_t bytes);
    // Opens the folder in use, making it when missing; false, with the reason in why (and told on standard
    // error the first time), when it is refused or cannot be opened.
    bool OpenFolder(plat::FolderHandle& folder, std::string& why);

    std::int32_t GetLevel() const { return FLevel.load(std::memory_order_relaxed); }
    XLogManagerState GetState() const { return FState.load(std::memory_order_relaxed); }
    // True when a line of this level would be dropped at once (running, and above the level).
    bool Drops(std::int32_t level) const { return GetState() == lmRunning && level > GetLevel(); }
    // The folder in use (a Linux path ending in '/').
    std::string GetDirectory();
    // Lines waiting to be written: both lists and a batch held back after a failed write.
    std::size_t QueuedLines();

private:
    // A batch taken off the queue and not yet in its file; kept until a write succeeds.
    struct XBatch {
        std::string Day;
        std::string Text;
        std::size_t Lines = 0;
    };
    enum class XStep { Idle, Progress, Failed };

    XStep Step();
    bool TakeBatch(bool& purge, bool& write);  // under FLock; write: FPending was filled
    std::string FileName(const std::string& day) const;
    // Appends the pending batch to its day file within the day's limit (under FWriteLock).
    bool AppendPending(const plat::FolderHandle& folder);
    // The folder text as a path of this machine under the log root; nothing when refused. Under FLock.
    std::optional<std::string> MappedUnderRoot(const std::string& directory) const;
    void AppendOwnLine(std::deque<XLogLine>& list, const char* text);
    void EnforceLimit();
    void DropOldest(std::deque<XLogLine>& list);
    void WriteRemainsToStandardError();

    std::string FName;
    std::string FFilePrefix;
    std::atomic<XLogManagerState> FState{lmCollecting};
    ZCriticalSection FLock{"Log.cs"};  // guards everything below except FWriteLock and FPending
    std::deque<XLogLine> FLines;
    std::string FLinesDate;
    std::deque<XLogLine> FRollover;
    std::string FRolloverDate;
    bool FEnabled = true;
    std::string FDirectory;
    std::atomic<std::int32_t> FLevel{3};
    std::int32_t FDays = 1;
    std::string FPublicKey;
    std::shared_ptr<const XLogKey> FKey;  // FPublicKey parsed; empty when unusable
    std::string FLogRoot;
    bool FPurgedThisRun = false;

    std::atomic<std::int64_t> FDayFileLimit{kDefaultDayFileLimit};

    std::string FRefusal;  // the folder refusal told last

    std::mutex FWriteLock;  // one flush at a time; guards FPending
    XBatch FPending;
};
