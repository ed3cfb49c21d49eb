#include "core/LogManager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/Base64.h"
#include "core/BigInt.h"
#include "core/BigIntRsa.h"
#include "core/DateTime.h"
#include "core/Format.h"
#include "platform/Clock.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/FolderHandle.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

// The log public key, parsed once per Configure.
struct XLogKey {
    ZBigInt Exponent, Modulus;
};

namespace {

const char* const kDefaultDirectory = "c:\\tarvix\\vuq\\trace";

std::string DefaultLogRoot() { return plat::ProgramFolder() + "/trace"; }

// Modulus sizes a log key may have: below, the blocks carry almost nothing; above, every sensitive line
// would cost a long exponentiation on the logging thread.
constexpr std::size_t kMinKeyBits = 64, kMaxKeyBits = 4096;

// The Base64 of the exponent's bytes, a comma and the Base64 of the modulus's bytes. Nothing when the text
// does not hold a usable key: an odd modulus of a sane size and 1 < exponent < modulus.
std::shared_ptr<const XLogKey> ParseLogKey(const std::string& publicKey)
{
    // Two Base64 numbers of at most the largest modulus, and the comma.
    if (publicKey.size() > 2 * (kMaxKeyBits / 6 + 4) + 1) return nullptr;
    std::size_t comma = publicKey.find(',');
    if (comma == std::string::npos) return nullptr;
    auto key = std::make_shared<XLogKey>();
    try {
        key->Exponent = BigFromBytes(Base64TextToBytes(std::string_view(publicKey).substr(0, comma)));
        key->Modulus = BigFromBytes(Base64TextToBytes(std::string_view(publicKey).substr(comma + 1)));
    } catch (const std::exception&) {
        return nullptr;
    }
    const std::string bits = BigToBinaryText(key->Modulus);
    const ZBigInt one(1);
    bool usable = bits.size() >= kMinKeyBits && bits.size() <= kMaxKeyBits && bits.back() == '1' &&
                  BigCompareMagnitude(key->Exponent, one) == 0 && BigCompareMagnitude(key->Exponent, key->Modulus) == 1;
    return usable ? key : nullptr;
}

// "<prefix>*.LOG*", without regard to case: the day files and any file of the prefix whose name goes on
// after ".LOG".
bool MatchesLogPattern(const std::string& name, const std::string& prefix)
{
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::string n = upper(name);
    return n.size() >= prefix.size() && n.compare(0, prefix.size(), upper(prefix)) == 0 &&
           n.find(".LOG", prefix.size()) != std::string::npos;
}

// Control characters of an outside text shown in a line, so that the line stays one line.
std::string Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

}  // namespace

const XLogStamp& LogStampNow()
{
    // The texts change once a second: each thread keeps those of the last second it asked for.
    struct XCache {
        std::int64_t Second = INT64_MIN;
        XLogStamp Stamp;
    };
    thread_local XCache cache;
    const std::int64_t wall = plat::CurrentClock().WallNs();
    const std::int64_t second = wall / 1000000000 - (wall % 1000000000 < 0 ? 1 : 0);
    if (second != cache.Second) {
        TDateTime now = WallNsToLocalDateTime(wall);
        cache.Stamp = XLogStamp{FormatDateTime("ddd mm/dd hh:nn:ss", now), FormatDateTime("yymmdd", now)};
        cache.Second = second;
    }
    return cache.Stamp;
}

std::string LogLineHead(const std::string& name, const std::string& time, std::size_t room)
{
    // Format("%-10.10s %8.8x %s", name, thread, time) + TAB, built directly: it runs for every line.
    thread_local const std::string thread = Format("%8.8x", plat::CurrentThreadId());
    const std::size_t n = strnlen(name.c_str(), 10);
    std::string head;
    head.reserve(21 + time.size() + room);
    head.append(name.c_str(), n).append(10 - n, ' ').append(1, ' ').append(thread).append(1, ' ');
    head.append(time).append(1, '\t');
    return head;
}

ZLogManager::ZLogManager(std::string name, std::string filePrefix)
    : FName(std::move(name)), FFilePrefix(std::move(filePrefix)), FLogRoot(DefaultLogRoot())
{
    // "Started" takes the day of the first line queued after it.
    FLines.push_back(XLogLine{LogLineHead("LogManager", LogStampNow().Time) + "Started", 0});
    Configure(true, kDefaultDirectory, 3, 1, "");
}

ZLogManager::~ZLogManager()
{
    XLogStamp stamp = LogStampNow();
    QueueLine(0, stamp.Day, LogLineHead("LogManager", stamp.Time) + "Closed");
    while (Step() == XStep::Progress && QueuedLines() > 0) {
    }
    WriteRemainsToStandardError();
}

void ZLogManager::Configure(bool enabled, const std::string& directory, std::int32_t level, std::int32_t days,
                            const std::string& publicKey)
{
    std::shared_ptr<const XLogKey> key = ParseLogKey(publicKey);
    bool refused = false;
    std::string folder;
    {
        std::lock_guard<ZCriticalSection> lock(FLock);
        std::optional<std::string> mapped = MappedUnderRoot(directory);
        refused = !mapped;
        folder = refused ? FLogRoot : *mapped;
        FEnabled = enabled;
        FDirectory = folder == "/" ? folder : folder + "/";
        FLevel = level;
        FDays = days;
        FPublicKey = publicKey;
        FKey = std::move(key);
        FState = lmConfigured;
    }
    if (refused) {
        XLogStamp stamp = LogStampNow();
        QueueLine(0, stamp.Day,
                  LogLineHead("LogManager", stamp.Time) +
                      Format("Log folder \"%s\" refused, writing to %s", Printable(directory).c_str(), folder.c_str()));
    }
}

std::string ZLogManager::EncryptText(const std::string& text)
{
    std::shared_ptr<const XLogKey> key;
    {
        std::lock_guard<ZCriticalSection> lock(FLock);
        key = FKey;
    }
    if (!key) return std::string();
    try {
        std::string cipher;
        RsaEncryptBytes(text, key->Exponent, key->Modulus, cipher);
        return Base64Encode(cipher);
    } catch (const std::exception&) {
        return std::string();
    }
}

void ZLogManager::QueueLine(std::int32_t level, const std::string& fileDate, std::string line)
{
    std::lock_guard<ZCriticalSection> lock(FLock);
    if (FState == lmRunning && level > FLevel) return;
    if (FLinesDate.empty()) FLinesDate = fileDate;
    if (fileDate == FLinesDate) {
        FLines.push_back(XLogLine{std::move(line), level});
    } else {
        // Any other day than the current file day goes to the rollover list, whose day moves to it.
        if (FRollover.empty()) AppendOwnLine(FRollover, "Rollover");
        FRollover.push_back(XLogLine{std::move(line), level});
        FRolloverDate = fileDate;
    }
    EnforceLimit();
}

void ZLogManager::ProcessLines()
{
    // A flush that filters (or trims an unconfigured queue) writes nothing; writing starts with the next.
    if (GetState() != lmRunning) {
        Step();
        return;
    }
    // The queue as it stands is written out batch by batch. Each batch holds at most kBatchLines lines,
    // or a whole day at a rollover, plus at most one batch held back from before: this bounds the loop, so
    // lines queued while it runs cannot keep the flushing thread here; they wait for the next flush.
    for (std::size_t batches = QueuedLines() / kBatchLines + 3; batches > 0 && QueuedLines() > 0; --batches)
        if (Step() != XStep::Progress) break;
}

ZLogManager::XStep ZLogManager::Step()
{
    std::lock_guard<std::mutex> writing(FWriteLock);
    bool purge = false, progress = false, write = false;
    {
        std::lock_guard<ZCriticalSection> lock(FLock);
        // A batch held back by a failed write is tried again before anything new is taken.
        write = !FPending.Text.empty() && FState == lmRunning && FEnabled;
        if (!write) progress = TakeBatch(purge, write);
    }
    bool failed = false;
    if (write) {
        plat::FolderHandle handle;
        std::string why;
        if (OpenFolder(handle, why) && AppendPending(handle)) {
            FPending = XBatch{};
            progress = true;
        } else {
            failed = true;
        }
    }
    // After the batch, so that a purge never removes the lines it was about to write.
    if (purge) PurgeOldLogs();
    return failed ? XStep::Failed : progress ? XStep::Progress : XStep::Idle;
}

bool ZLogManager::TakeBatch(bool& purge, bool& write)
{
    auto take = [this](std::size_t count) {
        FPending.Day = FLinesDate;
        FPending.Lines = count;
        std::size_t size = 0;
        for (std::size_t i = 0; i < count; ++i) size += FLines[i].Text.size() + 2;
        FPending.Text.reserve(size);
        for (std::size_t i = 0; i < count; ++i) {
            FPending.Text += FLines.front().Text;
            FPending.Text += "\r\n";
            FLines.pop_front();
        }
    };
    switch (FState.load()) {
    case lmCollecting:
        while (FLines.size() > kCollectingLines) FLines.pop_front();
        return false;
    case lmConfigured: {
        std::int32_t level = FLevel;
        auto above = [level](const XLogLine& l) { return l.Level > level; };
        std::erase_if(FLines, above);
        std::erase_if(FRollover, above);
        FState = lmRunning;
        return true;
    }
    case lmRunning: break;
    }
    if (!FEnabled) {
        FLines.clear();
        FRollover.clear();
        FLinesDate.clear();
        FRolloverDate.clear();
        FPending = XBatch{};
        return true;
    }
    if (!FPurgedThisRun) purge = FPurgedThisRun = true;
    if (FRollover.empty()) {
        if (FLines.empty()) return false;
        // Lines of a run that has queued only its own "Started" line belong to today.
        if (FLinesDate.empty()) FLinesDate = LogStampNow().Day;
        take(std::min(kBatchLines, FLines.size()));
        write = true;
        return true;
    }
    // The day has changed: the whole old day goes to its file, closed, and the rollover becomes the queue.
    AppendOwnLine(FLines, "Closed");
    take(FLines.size());
    FLines = std::move(FRollover);
    FLinesDate = std::move(FRolloverDate);
    FRollover.clear();
    FRolloverDate.clear();
    purge = write = true;
    return true;
}

bool ZLogManager::AppendPending(const plat::FolderHandle& folder)
{
    const std::string name = FileName(FPending.Day);
    const std::int64_t size = folder.FileSize(name);
    const std::int64_t limit = FDayFileLimit.load();
    const std::string& text = FPending.Text;
    // Anything but a regular file is refused by the append itself.
    if (size < 0 || size + static_cast<std::int64_t>(text.size()) <= limit)
        return folder.Append(name, text, plat::CurrentClock().WallNs());
    // Past the limit already: the line saying so was written when it was reached.
    if (size > limit) return true;
    std::size_t fits = 0;
    for (std::size_t end;
         (end = text.find("\r\n", fits)) != std::string::npos && size + static_cast<std::int64_t>(end + 2) <= limit;)
        fits = end + 2;
    std::string bounded = text.substr(0, fits);
    bounded += LogLineHead("LogManager", LogStampNow().Time) +
               Format("Day file limit of %lld bytes reached: the rest of this day's lines are dropped\r\n",
                      static_cast<long long>(limit));
    return folder.Append(name, bounded, plat::CurrentClock().WallNs());
}

bool ZLogManager::OpenFolder(plat::FolderHandle& folder, std::string& why)
{
    std::string path;
    {
        std::lock_guard<ZCriticalSection> lock(FLock);
        path = FDirectory;
    }
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    bool usable = false;
    if (int e = folder.OpenMaking(path); e == ELOOP || e == ENOTDIR) {
        why = path + " is reached through a link or is no folder";
    } else if (e != 0) {
        why = path + ": " + std::strerror(e);
    } else {
        usable = plat::OwnedFolder(folder, path, why);
    }
    bool tell = false;
    {
        // A refusal is told once, until the folder has been usable again.
        std::lock_guard<ZCriticalSection> lock(FLock);
        tell = !usable && why != FRefusal;
        FRefusal = usable ? std::string() : why;
    }
    if (usable) return true;
    folder.Close();
    if (tell) plat::WriteStandardError(FName + ": log folder refused, nothing is written there: " + why + "\n");
    return false;
}

void ZLogManager::SetDayFileLimit(std::int64_t bytes) { FDayFileLimit = bytes > 0 ? bytes : kDefaultDayFileLimit; }

void ZLogManager::PurgeOldLogs()
{
    std::string prefix;
    std::int32_t days;
    {
        std::lock_guard<ZCriticalSection> lock(FLock);
        prefix = FFilePrefix;
        days = FDays;
    }
    plat::FolderHandle folder;
    std::string why;
    if (!OpenFolder(folder, why)) return;
    // Local midnight at the start of the day (today - (days - 1)); the clamp keeps the date in range.
    days = std::clamp(days, -3650, 36500);
    TDateTime today = std::floor(Now());
    std::int64_t limit = LocalDateTimeToWallNs(today - (days - 1));
    for (const plat::FolderEntry& e : folder.List()) {
        if (!e.IsRegular || e.IsHidden || !MatchesLogPattern(e.Name, prefix)) continue;
        if (e.ModifiedNs < limit) folder.Unlink(e.Name);
    }
}

void ZLogManager::SetLogRoot(const std::string& folder)
{
    std::optional<std::string> mapped = plat::MapPathText(folder);
    if (!mapped) return;
    std::lock_guard<ZCriticalSection> lock(FLock);
    FLogRoot = *mapped;
}

std::optional<std::string> ZLogManager::MappedUnderRoot(const std::string& directory) const
{
    std::optional<std::string> mapped = plat::MapPathText(directory);
    if (mapped && !plat::IsPathUnder(*mapped, FLogRoot)) mapped.reset();
    return mapped;
}

bool ZLogManager::AcceptsDirectory(const std::string& directory)
{
    std::lock_guard<ZCriticalSection> lock(FLock);
    return MappedUnderRoot(directory).has_value();
}

std::string ZLogManager::GetDirectory()
{
    std::lock_guard<ZCriticalSection> lock(FLock);
    return FDirectory;
}

std::size_t ZLogManager::QueuedLines()
{
    std::lock_guard<std::mutex> writing(FWriteLock);
    std::lock_guard<ZCriticalSection> lock(FLock);
    return FLines.size() + FRollover.size() + FPending.Lines;
}

std::string ZLogManager::FileName(const std::string& day) const { return FFilePrefix + day + ".LOG"; }

void ZLogManager::AppendOwnLine(std::deque<XLogLine>& list, const char* text)
{
    list.push_back(XLogLine{LogLineHead("LogManager", LogStampNow().Time) + text, 0});
}

void ZLogManager::EnforceLimit()
{
    auto droppable = [](const std::deque<XLogLine>& list) {
        return list.size() > (list.empty() || list.front().Dropped == 0 ? 0u : 1u);
    };
    while (FLines.size() + FRollover.size() > kQueueLimit) DropOldest(droppable(FLines) ? FLines : FRollover);
}

void ZLogManager::DropOldest(std::deque<XLogLine>& list)
{
    XLogLine counter;
    if (list.front().Dropped > 0) {
        counter = std::move(list.front());
        list.pop_front();
        counter.Text.resize(counter.Text.find('\t') + 1);  // keep the head: the time of the first drop
    } else {
        counter.Text = LogLineHead("LogManager", LogStampNow().Time);
    }
    list.pop_front();
    ++counter.Dropped;
    counter.Text += Format("%lld lines dropped (queue full)", static_cast<long long>(counter.Dropped));
    list.push_front(std::move(counter));
}

void ZLogManager::WriteRemainsToStandardError()
{
    std::lock_guard<std::mutex> writing(FWriteLock);
    std::lock_guard<ZCriticalSection> lock(FLock);
    std::string text = FPending.Text;
    for (const std::deque<XLogLine>* list : {&FLines, &FRollover})
        for (const XLogLine& l : *list) text += l.Text + "\r\n";
    if (!text.empty() && FRefusal.empty()) plat::WriteStandardError(text);
    FPending = XBatch{};
    FLines.clear();
    FRollover.clear();
}
