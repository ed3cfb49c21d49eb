#include "platform/ServiceLoop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace plat {

namespace {

// The signal handler reaches the loop only through these: the wake descriptor of the one loop and the
// number of the signal that asked for the stop.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gStopSignal{0};
struct sigaction gOldTerm, gOldInt;

void OnStopSignal(int signo)
{
    int saved = errno;
    gStopSignal.store(signo);
    int fd = gWakeFd.load();
    if (fd >= 0) {
        std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    errno = saved;
}

}  // namespace

ServiceLoop::ServiceLoop()
{
    if (!wake_.IsValid()) return;
    int expected = -1;
    if (!gWakeFd.compare_exchange_strong(expected, wake_.Fd())) return;
    gStopSignal.store(0);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &gOldTerm);
    ::sigaction(SIGINT, &sa, &gOldInt);
    // A parent may have started us with these blocked; this thread at least must receive them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    installed_ = true;
}

ServiceLoop::~ServiceLoop()
{
    if (!installed_) return;
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::sigaction(SIGINT, &gOldInt, nullptr);
    gWakeFd.store(-1);
}

void ServiceLoop::Run(std::int64_t intervalMs, const std::function<void()>& tick)
{
    for (;;) {
        WaitUntil(CurrentClock().SteadyNs() + intervalMs * 1000000);
        if (StopRequested()) break;
        tick();
    }
}

void ServiceLoop::WaitUntil(std::int64_t deadlineNs)
{
    Event* const events[] = {&wake_};
    while (!StopRequested()) {
        std::int64_t left = deadlineNs - CurrentClock().SteadyNs();
        if (left <= 0) return;
        std::int64_t ms = (left + 999999) / 1000000;
        int woke = MsgWait(events, static_cast<std::int32_t>(ms > INT32_MAX ? INT32_MAX : ms));
        if (woke == 1) {
            while (!StopRequested() && PeekAndDispatch()) {
            }
        }
    }
}

void ServiceLoop::RequestStop()
{
    stop_.store(true);
    wake_.Set();
}

bool ServiceLoop::StopRequested() const { return stop_.load() || (installed_ && gStopSignal.load() != 0); }

int ServiceLoop::StopSignal() const { return installed_ ? gStopSignal.load() : 0; }

}  // namespace plat
