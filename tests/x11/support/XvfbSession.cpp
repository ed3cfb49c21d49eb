#include "XvfbSession.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/FindProgram.h"

extern char** environ;

namespace {

// Starts the program with its output dropped (and the display pipe as descriptor 3). It is ended with
// this process also when a test dies before the session's end: the main starts it while it has no other
// thread, so the child may set that up before it runs the program.
pid_t Spawn(const std::vector<std::string>& args, int displayFd)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (displayFd >= 0) ::dup2(displayFd, 3);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
}

// SIGTERM, and SIGKILL for a program that has not ended 5 s later (a server or tray host that a loaded
// machine or a stuck client holds up must not hold the test program's exit up for good).
void Stop(pid_t& pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

template <class Done>
bool WaitFor(Done done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

XvfbSession* gSession = nullptr;

}  // namespace

XvfbSession::XvfbSession(int width, int height, bool trayHost)
{
    ready_ = StartServer(width, height) && (!trayHost || StartTrayHost());
    gSession = this;
}

XvfbSession::~XvfbSession()
{
    if (gSession == this) gSession = nullptr;
    Stop(trayHost_);
    Stop(server_);
    if (lock_ >= 0) ::close(lock_);
}

// The display number is chosen here, not by Xvfb: a server picking the first free number counts only the
// sockets of its own network namespace, so servers of tests in different namespaces would all take the same
// number and each take over the socket file every namespace shares, and a test's programs could reach
// another test's display. A number is this session's while it holds the lock of its file in /tmp; numbers
// with a server already on them (a desktop, another program's Xvfb) are passed over.
bool XvfbSession::StartServer(int width, int height)
{
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        why_ = "Xvfb is not installed";
        return false;
    }
    for (int n = 100; n < 400 && server_ <= 0; ++n) {
        const std::string number = std::to_string(n);
        if (std::filesystem::exists("/tmp/.X" + number + "-lock") ||
            std::filesystem::exists("/tmp/.X11-unix/X" + number))
            continue;
        const int lock = ::open(("/tmp/.vuq-xvfb-" + number + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ::close(lock);
            why_ = "no pipe for the display number";
            return false;
        }
        // The server writes its number on descriptor 3 once it takes connections, or ends without it.
        server_ = Spawn({xvfb, ":" + number, "-displayfd", "3", "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                        fds[1]);
        ::close(fds[1]);
        std::string told;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (server_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') told += c;
        ::close(fds[0]);
        if (told == number) {
            lock_ = lock;
            display_ = ":" + number;
            break;
        }
        Stop(server_);
        ::close(lock);
    }
    if (display_.empty()) {
        why_ = "Xvfb did not start on a free display number";
        return false;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    const bool up = WaitFor(
        [] {
            ::Display* d = XOpenDisplay(nullptr);
            if (d) XCloseDisplay(d);
            return d != nullptr;
        },
        10000);
    if (!up) why_ = "the display " + display_ + " takes no connection";
    return up;
}

bool XvfbSession::StartTrayHost()
{
    const std::string trayer = FindProgram("trayer");
    if (trayer.empty()) {
        why_ = "trayer is not installed";
        return false;
    }
    trayHost_ = Spawn({trayer, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160",
                       "--height", "32", "--transparent", "false", "--tint", "0x404040", "--SetDockType", "false"},
                      -1);
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) {
        why_ = "the display went away";
        return false;
    }
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    const bool owned = trayHost_ > 0 && WaitFor([&] { return XGetSelectionOwner(d, selection) != None; }, 10000);
    XCloseDisplay(d);
    if (!owned) why_ = "trayer did not take the notification area";
    return owned;
}

XvfbSession* TestDisplay() { return gSession; }

std::string TestOutputFolder(const std::string& suite)
{
    const std::string folder = std::string(VUQ_TEST_OUTPUT_DIR) + "/" + suite;
    std::filesystem::create_directories(folder);
    return folder;
}
