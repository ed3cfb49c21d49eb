#include "platform/AbandonedThreads.h"

#include <mutex>
#include <vector>

namespace plat {
namespace {

struct Keeper {
    std::mutex lock;
    std::vector<Thread*> threads;
};

// Never destroyed: destroying a kept thread object would join a thread that does not end.
Keeper& TheKeeper()
{
    static Keeper* keeper = new Keeper;
    return *keeper;
}

}  // namespace

void KeepAbandonedThread(std::unique_ptr<Thread> thread)
{
    if (!thread) return;
    Keeper& k = TheKeeper();
    std::lock_guard guard(k.lock);
    k.threads.push_back(thread.release());
}

std::size_t AbandonedThreadCount()
{
    Keeper& k = TheKeeper();
    std::lock_guard guard(k.lock);
    return k.threads.size();
}

}  // namespace plat
