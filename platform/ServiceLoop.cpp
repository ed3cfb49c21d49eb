#include "platform/ServiceLoop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return;
    int expected = -1;
    if (!gWakeFd.compare_exchange_strong(expected, wakeFd_)) return;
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
    if (installed_) {
        ::sigaction(SIGTERM, &gOldTerm, nullptr);
        ::sigaction(SIGINT, &gOldInt, nullptr);
        gWakeFd.store(-1);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ServiceLoop::Run(std::int64_t intervalMs, const std::function<void()>& tick)
{
    Clock& clock = CurrentClock();
    clock.AddWatcher(this);
    for (;;) {
        WaitUntil(clock.SteadyNs() + intervalMs * 1000000);
        if (StopRequested()) break;
        tick();
    }
    clock.RemoveWatcher(this);
}

void ServiceLoop::WaitUntil(std::int64_t deadlineNs)
{
    while (!StopRequested()) {
        std::int64_t left = deadlineNs - CurrentClock().SteadyNs();
        if (left <= 0) return;
        std::int64_t ms = (left + 999999) / 1000000;
        pollfd p{wakeFd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(ms > INT_MAX ? INT_MAX : ms));
        if (n > 0) Drain();
    }
}

void ServiceLoop::RequestStop()
{
    stop_.store(true);
    Wake();
}

bool ServiceLoop::StopRequested() const { return stop_.load() || (installed_ && gStopSignal.load() != 0); }

int ServiceLoop::StopSignal() const { return installed_ ? gStopSignal.load() : 0; }

void ServiceLoop::ClockChanged() { Wake(); }

void ServiceLoop::Wake()
{
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void ServiceLoop::Drain()
{
    std::uint64_t count = 0;
    (void)!::read(wakeFd_, &count, sizeof count);
}

}  // namespace plat
