// Transactions from end to end, as the cashier meets them: the service vuq, the tray vuqtray and the
// gateway emulator vuq-gateway as processes, in a network namespace of the benchmark's own, on an Xvfb
// display with a notification area host, and a POS window of the benchmark's own that records the key
// events it receives. One transaction: Invoke(POS window), the input form mapped, a wedge swipe and Enter
// typed through XTest, the gateway's STORE SECURE DATA, the token's keys in the POS window.
//
// BM_TransactionLatency (50 transactions) reports, as p50 and p99 in milliseconds and the p50 also in
// periods of the service's 250 ms timer and of the tray's 1000 ms timer:
//   form_*   Invoke() returning -> the tray's input form mapped on the display;
//   card_*   the operator's Enter -> the gateway receiving the STORE (the service holds the card record
//            and has protected it);
//   front_*  the operator's Enter -> the POS window given the input focus again (the tray brings it forward
//            and waits before it types);
//   keys_*   the operator's Enter -> the first key event in the POS window (the latency the cashier feels).
// BM_TransactionMemory runs the suite up to 200 transactions and reports the growth of RSS and PSS (kB,
// from /proc/PID/smaps_rollup) of the service and the tray against the figures after the first one, and
// (*_own_*) over the transactions this benchmark ran itself.
//
// BM_IdleService runs first, once the service has reached Ready: the CPU time (the sum of its threads' run
// times from /proc/PID/task/*/schedstat) that the service, the tray and, as the reference, an idle `sleep`
// process use over the same seconds, as percentages of one core beside the service's goal.
//
// Under CI=true the counts are 10 and 20 and the idle time is 10 s, so that the bench run stays short; run
// by hand the program uses the full counts and 30 s. Without a network namespace or a display it ends with
// 77 (a skip to ctest), under CI=true with 1.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPercentile.h"
#include "invoke/VuqRun.h"
#include "platform/Registry.h"
#include "platform/X11Keyboard.h"
#include "service/controller/MainController.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/SuiteSandbox.h"
#include "support/TestWindow.h"
#include "support/XKeyTyper.h"
#include "support/XvfbSession.h"

// Xlib last: its macros (None, Status, True ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kServiceTimerMs = 250;
constexpr double kTrayTimerMs = 1000;
// A test card as a keyboard-wedge reader types its track 2.
const std::string kSwipe = ";4111111111111111=30121010000000000000?";
const std::string kReady = "Changing State from WaitTraySetHotkeys to Ready";
constexpr int kStepTimeoutMs = 20000;
// After the token's Return the service goes back to Ready within a few of its timer periods; the next
// Invoke waits that long, so that its figure does not hold the end of the last transaction, and then a
// random share of the tray's timer period, so that the transactions meet every phase of that timer.
constexpr int kSettleMs = 1000;

int LatencyCount() { return InContinuousIntegration() ? 10 : 50; }
int MemoryCount() { return InContinuousIntegration() ? 20 : 200; }
int IdleSeconds() { return InContinuousIntegration() ? 10 : 30; }
constexpr double kIdleGoalPercent = 0.2;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// X errors about windows that went away between an event and a query are expected here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct Memory {
    long rssKb = 0, pssKb = 0;
};

Memory MemoryOf(pid_t pid)
{
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        long kb = 0;
        words >> name >> kb;
        if (name == "Rss:") m.rssKb = kb;
        if (name == "Pss:") m.pssKb = kb;
    }
    return m;
}

// The CPU time (ns) the process's threads have run: the first field of each one's schedstat (a thread that
// ended meanwhile takes its time with it; the programs measured here keep theirs).
double CpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return 0;
    double ns = 0;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + d->d_name + "/schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    ::closedir(dir);
    return ns;
}

// The last process or thread id the kernel gave (the last field of /proc/loadavg), which grows with every
// one made; ids wrap around only after millions.
long LastProcessId()
{
    std::ifstream in("/proc/loadavg");
    std::string load1, load5, load15, threads;
    long last = 0;
    in >> load1 >> load5 >> load15 >> threads >> last;
    return last;
}

struct Times {
    double form = 0, card = 0, front = 0, keys = 0;
};

// The suite's programs, the POS window and the watches on them, for the whole run.
class SuiteRun {
public:
    bool Up(const std::string& display, std::string& why)
    {
        XSetErrorHandler(IgnoreXError);
        if (!sandbox_.Install(why) || !sandbox_.Sign(why)) return false;
        // The gateway where the registry keeps it (the port as hexadecimal text): no broadcast needed.
        plat::FileRegistry registry(plat::RegistryFilePath(sandbox_.root.Path()));
        if (!registry.WriteString(kVuqRegistryKey, "KWBAddress", "127.0.0.1").Ok() ||
            !registry.WriteString(kVuqRegistryKey, "KWBPort", "4444").Ok()) {
            why = "cannot write the registry of the sandbox";
            return false;
        }
        // Its parameters keep the service's log on, at the default level.
        if (!sandbox_.StartGateway("SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\n", {}, why)) return false;
        if (!sandbox_.StartTray(display, why) || !sandbox_.StartService(why)) return false;
        // The log is written every 10 s; the start-up searches the tray first.
        if (!WaitUntil([&] { return sandbox_.ServiceLog().find(kReady) != std::string::npos; }, 90000)) {
            why = "the service did not become ready:\n" + sandbox_.ServiceLog() + sandbox_.Output(sandbox_.service) +
                  sandbox_.Output(sandbox_.tray);
            return false;
        }

        watch_ = XOpenDisplay(nullptr);
        if (!watch_) {
            why = "no connection to the display";
            return false;
        }
        XSelectInput(watch_, DefaultRootWindow(watch_), SubstructureNotifyMask);
        XSync(watch_, False);
        pos_ = std::make_unique<TestWindow>(40, 40, 400, 300, 0x336699, KeyPressMask | FocusChangeMask);
        typer_ = std::make_unique<XKeyTyper>();
        if (!typer_->Ready()) {
            why = "the display has no test extension";
            return false;
        }
        return true;
    }

    ~SuiteRun()
    {
        typer_.reset();
        pos_.reset();
        if (watch_) XCloseDisplay(watch_);
        const std::vector<SuiteSandbox::Program*>& started = sandbox_.Started();
        for (auto p = started.rbegin(); p != started.rend(); ++p) SuiteSandbox::Stop(**p);
    }

    // One transaction; false with the reason when a step did not come.
    bool Transaction(Times& t, std::string& why)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs + phase_(random_)));
        Drain();
        pos_->Focus();
        const std::size_t stores = CountOf(GatewayHeard(), "request C9 ");

        if (Invoke(static_cast<std::int32_t>(pos_->Id())) != 0) {
            why = "Invoke did not return 0";
            return false;
        }
        const Clock::time_point invoked = Clock::now();
        Window form = None;
        if (!WaitForForm(form)) {
            why = "the input form did not show";
            return false;
        }
        t.form = MsBetween(invoked, Clock::now());
        // The operator types into the form once it has the input focus.
        if (!WaitUntil([&] { return focus_.FocusWithin(static_cast<plat::XWindowId>(form)); }, kStepTimeoutMs)) {
            why = "the input form did not take the focus";
            return false;
        }
        typer_->Type(kSwipe);
        typer_->Return();
        typer_->Sync();
        const Clock::time_point entered = Clock::now();
        DrainPos();

        bool stored = false, typed = false, done = false;
        const Clock::time_point deadline = entered + std::chrono::milliseconds(kStepTimeoutMs);
        while (!done && Clock::now() < deadline) {
            if (!stored && CountOf(GatewayHeard(), "request C9 ") > stores) {
                stored = true;
                t.card = MsBetween(entered, Clock::now());
            }
            PosKeys(entered, t, typed, done);
            pollfd p{ConnectionNumber(pos_->Connection()), POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        if (!stored)
            why = "the gateway received no STORE";
        else if (!typed)
            why = "no key reached the POS window";
        else if (!done)
            why = "the token's Return did not reach the POS window";
        return done && stored;
    }

    pid_t ServicePid() const { return sandbox_.service.pid; }
    pid_t TrayPid() const { return sandbox_.tray.pid; }
    Memory ServiceMemory() const { return MemoryOf(sandbox_.service.pid); }
    Memory TrayMemory() const { return MemoryOf(sandbox_.tray.pid); }
    int transactions = 0;

private:
    std::string GatewayHeard() const { return sandbox_.Output(sandbox_.gateway); }

    // Drops the events of the last transaction.
    void Drain()
    {
        XEvent e;
        XSync(watch_, False);
        while (XPending(watch_)) XNextEvent(watch_, &e);
        DrainPos();
    }
    // Drops what the POS window received so far (its focus going to the form, say).
    void DrainPos()
    {
        XEvent e;
        XSync(pos_->Connection(), False);
        while (XPending(pos_->Connection())) XNextEvent(pos_->Connection(), &e);
    }

    // The input form: a top-level window of the prompt forms' size mapped on the root window.
    bool WaitForForm(Window& form)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
        while (Clock::now() < deadline) {
            while (XPending(watch_)) {
                XEvent e;
                XNextEvent(watch_, &e);
                if (e.type != MapNotify) continue;
                XWindowAttributes a{};
                if (XGetWindowAttributes(watch_, e.xmap.window, &a) && a.width == kFormWidth &&
                    a.height == kFormHeight) {
                    form = e.xmap.window;
                    return true;
                }
            }
            pollfd p{ConnectionNumber(watch_), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return false;
    }

    // What the POS window received: the time it was given the focus (not a focus that follows the
    // pointer) and the time of the first key press, and whether Return (the end of the token) or Escape
    // (a token too short to type) came.
    void PosKeys(Clock::time_point entered, Times& t, bool& typed, bool& done)
    {
        Display* d = pos_->Connection();
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == FocusIn && t.front == 0 && e.xfocus.mode == NotifyNormal &&
                e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior)
                t.front = MsBetween(entered, Clock::now());
            if (e.type != KeyPress) continue;
            if (!typed) {
                typed = true;
                t.keys = MsBetween(entered, Clock::now());
            }
            const KeySym symbol = XLookupKeysym(&e.xkey, 0);
            if (symbol == XK_Return || symbol == XK_Escape) done = true;
        }
    }

    static constexpr int kFormWidth = 480, kFormHeight = 592;
    std::minstd_rand random_{4711};
    std::uniform_int_distribution<int> phase_{0, static_cast<int>(kTrayTimerMs) - 1};
    SuiteSandbox sandbox_;
    Display* watch_ = nullptr;
    plat::KeyboardDisplay focus_;
    std::unique_ptr<TestWindow> pos_;
    std::unique_ptr<XKeyTyper> typer_;
};

SuiteRun* gSuite = nullptr;
Memory gServiceFirst, gTrayFirst;

// One more transaction of the run; a failed one ends the benchmark with its reason.
bool RunTransaction(benchmark::State& state, Times& t)
{
    std::string why;
    if (!gSuite->Transaction(t, why)) {
        state.SkipWithError(("transaction " + std::to_string(gSuite->transactions + 1) + ": " + why).c_str());
        return false;
    }
    ++gSuite->transactions;
    return true;
}

// The first transaction of the run, after which the memory is the baseline.
bool Warm(benchmark::State& state)
{
    if (gSuite->transactions > 0) return true;
    Times t;
    if (!RunTransaction(state, t)) return false;
    gServiceFirst = gSuite->ServiceMemory();
    gTrayFirst = gSuite->TrayMemory();
    return true;
}

void Report(benchmark::State& state, const char* name, const std::vector<double>& ms)
{
    const double p50 = vuqbench::Percentile(ms, 0.5);
    state.counters[std::string(name) + "_p50_ms"] = p50;
    state.counters[std::string(name) + "_p99_ms"] = vuqbench::Percentile(ms, 0.99);
    state.counters[std::string(name) + "_p50_250ms"] = p50 / kServiceTimerMs;
    state.counters[std::string(name) + "_p50_1000ms"] = p50 / kTrayTimerMs;
}

void BM_IdleService(benchmark::State& state)
{
    // The reference: a process that only sleeps, measured over the same seconds.
    pid_t sleeper = -1;
    char sleep[] = "sleep", forever[] = "3600";
    char* argv[] = {sleep, forever, nullptr};
    if (posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ) != 0) sleeper = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its start-up is no part of its idling
    const std::vector<pid_t> pids = {gSuite->ServicePid(), gSuite->TrayPid(), sleeper};
    std::vector<double> percent(pids.size());
    double newIds = 0;
    for (auto _ : state) {
        std::vector<double> before;
        for (pid_t p : pids) before.push_back(CpuNs(p));
        const long firstId = LastProcessId();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds()));
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        for (std::size_t i = 0; i < pids.size(); ++i) percent[i] = 100 * (CpuNs(pids[i]) - before[i]) / ns;
        newIds = (LastProcessId() - firstId) / (ns / 1e9);
        state.SetIterationTime(ns / 1e9);
    }
    if (sleeper > 0) {
        ::kill(sleeper, SIGTERM);
        ::waitpid(sleeper, nullptr, 0);
    }
    state.counters["service_cpu_pct"] = percent[0];
    state.counters["goal_pct"] = kIdleGoalPercent;
    state.counters["tray_cpu_pct"] = percent[1];
    state.counters["ref_sleep_cpu_pct"] = percent[2];
    state.counters["machine_new_ids_per_s"] = newIds;
    std::printf("Idle service after Ready: %.3f %% of a core (goal <= %.1f %%); tray %.3f %%; an idle sleep process "
                "%.3f %%; the machine made %.0f processes and threads a second meanwhile (the service lists /proc "
                "again on every tick that follows one)\n",
                percent[0], kIdleGoalPercent, percent[1], percent[2], newIds);
    std::fflush(stdout);
}
// First, while nothing but the start-up has run.
BENCHMARK(BM_IdleService)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TransactionLatency(benchmark::State& state)
{
    if (!Warm(state)) return;
    const int count = LatencyCount();
    std::vector<double> form, card, front, keys;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            Times t;
            if (!RunTransaction(state, t)) return;
            form.push_back(t.form);
            card.push_back(t.card);
            front.push_back(t.front);
            keys.push_back(t.keys);
        }
        state.SetIterationTime(vuqbench::Percentile(keys, 0.5) / 1000);
    }
    Report(state, "form", form);
    Report(state, "card", card);
    Report(state, "front", front);
    Report(state, "keys", keys);
    state.counters["transactions"] = count;
}
BENCHMARK(BM_TransactionLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TransactionMemory(benchmark::State& state)
{
    if (!Warm(state)) return;
    const int count = MemoryCount();
    // A step after the first transaction (caches filled once) shows in the deltas from it; growth per
    // transaction also shows in the deltas over this benchmark's own transactions.
    const Memory serviceStart = gSuite->ServiceMemory(), trayStart = gSuite->TrayMemory();
    const int startCount = gSuite->transactions;
    for (auto _ : state) {
        for (Times t; gSuite->transactions < count;)
            if (!RunTransaction(state, t)) return;
    }
    const Memory service = gSuite->ServiceMemory(), tray = gSuite->TrayMemory();
    state.counters["service_rss_kb"] = static_cast<double>(service.rssKb);
    state.counters["service_rss_delta_kb"] = static_cast<double>(service.rssKb - gServiceFirst.rssKb);
    state.counters["service_pss_delta_kb"] = static_cast<double>(service.pssKb - gServiceFirst.pssKb);
    state.counters["tray_rss_kb"] = static_cast<double>(tray.rssKb);
    state.counters["tray_rss_delta_kb"] = static_cast<double>(tray.rssKb - gTrayFirst.rssKb);
    state.counters["tray_pss_delta_kb"] = static_cast<double>(tray.pssKb - gTrayFirst.pssKb);
    state.counters["service_rss_delta_own_kb"] = static_cast<double>(service.rssKb - serviceStart.rssKb);
    state.counters["service_pss_delta_own_kb"] = static_cast<double>(service.pssKb - serviceStart.pssKb);
    state.counters["tray_rss_delta_own_kb"] = static_cast<double>(tray.rssKb - trayStart.rssKb);
    state.counters["tray_pss_delta_own_kb"] = static_cast<double>(tray.pssKb - trayStart.pssKb);
    state.counters["own_transactions"] = gSuite->transactions - startCount;
    state.counters["transactions"] = gSuite->transactions;
}
BENCHMARK(BM_TransactionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int SkipOrFail(const std::string& why)
{
    std::fprintf(stderr, "%s%s\n", why.c_str(), InContinuousIntegration() ? " (required under CI=true)" : "");
    return InContinuousIntegration() ? 1 : 77;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The namespace first, while the program has a single thread; the display and the suite run inside it.
    std::string why;
    if (!EnterPrivateNetwork(why)) return SkipOrFail("needs a private network namespace: " + why);
    // The icon docks by the X11 protocol, not through a desktop bus of the machine's.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    XvfbSession display(1024, 768, true);
    if (!display.Ready()) return SkipOrFail("needs an X display with a notification area: " + display.Why());
    SuiteRun suite;
    if (!suite.Up(display.Display(), why)) {
        std::fprintf(stderr, "the suite did not start: %s\n", why.c_str());
        return 1;
    }
    gSuite = &suite;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSuite = nullptr;
    return 0;
}
