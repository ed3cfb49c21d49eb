#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Messages.h"

namespace plat {

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

Thread::Thread() = default;

Thread::~Thread()
{
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void Thread::Resume()
{
    std::lock_guard<std::mutex> lock(startLock_);
    if (started_.load()) return;
    started_.store(true, std::memory_order_release);
    thread_ = std::thread(&Thread::Run, this);
}

void Thread::Terminate()
{
    terminated_.store(true, std::memory_order_release);
    terminateSignal_.Set();
}

void Thread::WaitFor()
{
    std::lock_guard<std::mutex> lock(startLock_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    thread_.join();
}

void Thread::Run()
{
    threadId_.store(CurrentThreadId(), std::memory_order_release);
    Execute();
    // The thread's windows, timers and socket registrations end with it; senders waiting on it are released.
    EndThreadMessages();
    ended_.Set();
}

}  // namespace plat
