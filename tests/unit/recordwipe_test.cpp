// Card data must not outlive the records in freed memory: every heap block that loading, saving, setting
// or dumping a record frees is checked for a known account number before it goes back to the allocator.
//
// This executable replaces the global operator new and delete (every form) with malloc and free, so the
// check runs on every block the C++ code frees. That works under AddressSanitizer too: the sanitizer
// still sees every block through malloc and free, and the block is scanned while it is still allocated.
// Each freed block is zeroed after the scan, so a later block that reuses its memory cannot inherit a
// copy and be counted for it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/SecureWipe.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"

namespace {

// The account number every case carries; no other data of the tests holds these digits.
constexpr char kPan[] = "4000123412341234";

std::atomic<bool> gWatching{false};
std::atomic<int> gUnwiped{0};

void* Allocate(std::size_t size, std::size_t align = 0)
{
    if (size == 0) size = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                 : std::malloc(size);
    return p;
}

void Release(void* p) noexcept
{
    if (p == nullptr) return;
    const std::size_t size = malloc_usable_size(p);
    if (gWatching.load(std::memory_order_relaxed) && memmem(p, size, kPan, sizeof kPan - 1) != nullptr)
        gUnwiped.fetch_add(1, std::memory_order_relaxed);
    std::memset(p, 0, size);
    std::free(p);
}

void* AllocateOrThrow(std::size_t size, std::size_t align = 0)
{
    if (void* p = Allocate(size, align)) return p;
    throw std::bad_alloc();
}

// Counts the blocks freed while it lives that still hold the account number.
class XFreedBlockWatch {
public:
    XFreedBlockWatch()
    {
        gUnwiped = 0;
        gWatching = true;
    }
    ~XFreedBlockWatch() { gWatching = false; }
    int Stop()
    {
        gWatching = false;
        return gUnwiped.load();
    }
};

const std::string FS = "\x1c";
std::string Blanks(std::size_t n) { return std::string(n, ' '); }
const std::string kTrack = std::string(";") + kPan + "=25121011234567890123?";

// A control record text with the account number in every section that carries card data.
std::string ControlText()
{
    return "40" "0021" "Vuq-00000042" "N" "000000" + FS + "010" "1" "123 " + Blanks(30) + "12345    " + kTrack +
           FS + "014" "CardNumber=" + kPan + "\r\nExpiration=1225\r\nTrackInfo=" + kTrack + FS + "020" +
           "00FFFFBEEF" + kPan + FS + "042" "01" "0040" "02" + kPan + kPan + "0303";
}

// A transport record text: the account number in the header, the track in 001, the control record in
// 017 and the reader's block in 076.
std::string ApiText()
{
    return "$0C9" "Vuq-00000042" "N" "000000" "000" "0000000000" "0000000000" "          " + std::string(kPan) +
           "   " + FS + "000" "TzC/Vuq.revA" + FS + "001" "    1225" "00000" + Blanks(12) + " " +
           std::string(28, '0') + " " + Blanks(6) + "    " + kTrack + FS + "017" + URLEncode(ControlText()) + FS +
           "041" "01" "0001" + kPan + FS + "076" "01" "0020" + std::string(kPan) + "\x03\x1c\x02" "0" + FS + "999"
           "short           ";
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateOrThrow(size, std::size_t(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateOrThrow(size, std::size_t(align)); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return Allocate(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return Allocate(size, std::size_t(align));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

// The watch itself sees a block that is freed unwiped, and not one that is wiped first.
TEST(RecordWipe, WatchSeesAnUnwipedBlock)
{
    std::string copy = kTrack;
    std::string wiped = kTrack;
    XFreedBlockWatch watch;
    copy.clear();
    copy.shrink_to_fit();
    SecureWipe(wiped);
    wiped.shrink_to_fit();
    EXPECT_EQ(watch.Stop(), 1);
}

// Loads a text, saves it again and clears the record; the number of unwiped blocks freed meanwhile.
template <class TRecord>
int UnwipedThroughLoadAndSave(const std::string& text)
{
    TRecord rec;
    XFreedBlockWatch watch;
    rec.LoadFromText(text);
    std::string saved = rec.SaveToText();
    EXPECT_EQ(saved, text);
    SecureWipe(saved);
    saved.shrink_to_fit();
    rec.Clear();
    return watch.Stop();
}

TEST(RecordWipe, LoadAndSave)
{
    EXPECT_EQ(UnwipedThroughLoadAndSave<ZVuqControlBuf>(ControlText()), 0);
    EXPECT_EQ(UnwipedThroughLoadAndSave<ZVuqApiBuf>(ApiText()), 0);
}

// The keyed track that the transport record writes for an account number without a track.
TEST(RecordWipe, ApiRecordKeyedTrack)
{
    const std::string keyed = std::string("M") + kPan + "=2612?";
    ZVuqApiBuf rec;
    XFreedBlockWatch watch;
    rec.AccountNumber = kPan;
    rec.SetCardExpiration(1226);
    std::string saved = rec.SaveToText();
    EXPECT_NE(saved.find(keyed), std::string::npos);
    SecureWipe(saved);
    saved.shrink_to_fit();
    std::string track = rec.GetCardTrack();
    SecureWipe(track);
    track.shrink_to_fit();
    rec.Clear();
    EXPECT_EQ(watch.Stop(), 0);
}

// A setter that replaces a value, a copy of a record and its destruction leave no copy behind.
TEST(RecordWipe, SettersCopiesAndDestruction)
{
    const std::string track = kTrack;
    const std::string other = "%B" + std::string(40, '0');
    const std::string response = "CardNumber=" + std::string(kPan);
    XFreedBlockWatch watch;
    {
        ZVuqControlBuf rec;
        rec.SetTrackInfo(track);
        rec.SetTrackInfo(other);  // replaces the first track
        rec.SetResponses(response);
        ZVuqControlBuf copy = rec;
        ZVuqApiBuf api;
        api.AccountNumber = kPan;
        api.SetCardTrack(track);
        api.SetCardTrack(other);
        api.SetDeviceData(track);
        api.SetControlText(track);
        ZVuqApiBuf apiCopy = api;
    }
    EXPECT_EQ(watch.Stop(), 0);
}

// A dump shows no card data and keeps no copy of it either.
TEST(RecordWipe, ControlRecordDump)
{
    const std::string text = ControlText();
    ZVuqControlBuf rec;
    rec.LoadFromText(text);
    std::vector<std::string> lines;
    lines.reserve(64);
    XFreedBlockWatch watch;
    rec.Dump("T", [&](const std::string& line, int) { lines.push_back(line); });
    EXPECT_EQ(watch.Stop(), 0);
    for (const std::string& line : lines) EXPECT_EQ(line.find(kPan), std::string::npos) << line;
}
