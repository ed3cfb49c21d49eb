// The counting operator new and delete behind XFreedBlockWatch: plain malloc and free, with a search of
// each block for the watched bytes before it is freed.
#include "support/FreedBlocks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// The watched bytes live in a fixed buffer, so that watching allocates nothing itself.
constexpr std::size_t kMaxNeedle = 256;
char gNeedle[kMaxNeedle];
std::size_t gNeedleSize = 0;
std::atomic<bool> gWatching{false};
std::atomic<int> gUnwiped{0};
std::atomic<long> gFreed{0};

void* Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void Release(void* block) noexcept
{
    if (!block) return;
    if (gWatching.load(std::memory_order_acquire)) {
        gFreed.fetch_add(1, std::memory_order_relaxed);
        if (memmem(block, malloc_usable_size(block), gNeedle, gNeedleSize))
            gUnwiped.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(block);
}

}  // namespace

XFreedBlockWatch::XFreedBlockWatch(const std::string& needle)
{
    if (needle.empty() || needle.size() > kMaxNeedle) throw std::invalid_argument("needle of 1 to 256 bytes");
    if (gWatching.load()) throw std::logic_error("one watch at a time");
    std::memcpy(gNeedle, needle.data(), needle.size());
    gNeedleSize = needle.size();
    gUnwiped = 0;
    gFreed = 0;
    gWatching.store(true, std::memory_order_release);
}

XFreedBlockWatch::~XFreedBlockWatch() { gWatching.store(false, std::memory_order_release); }

int XFreedBlockWatch::Unwiped() const { return gUnwiped.load(); }

long XFreedBlockWatch::Freed() const { return gFreed.load(); }

void* operator new(std::size_t size)
{
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
