// vuq-gateway: the gateway emulator as a program.
//   vuq-gateway [--address A] [--port P] [--keys DIR] [--params FILE] [--key-bits N]
//               [--clerk NUMBER:PIN[:manager]]... [--fault [FUNCTION/]KIND[:ARG]]...
//               [--discovery MODE [--discovery-bind A]] [--capture DIR] [--control FIFO]
// --keys writes the two key pairs it made (key1.txt, key2.txt: id, e, n, d as decimal texts, readable by the
// owner only) and writes them again after SIGUSR1, which makes new ones. --params gives the GET PARAMETERS
// list (name=value lines), which must hold a SERIALNUMBER other than 0. --fault queues a fault for the next
// request (with FUNCTION/, for the next request of that function code, "C9/silence" say): error:CODE,
// silence, delay:MS, close, close-after, split:MS, two, malformed, junk. --discovery answers probes on port
// 16388 (modes answer, silent, unusable, late, two, junk). --capture appends every request frame as received
// to DIR/raw and writes what each STORE SECURE DATA opened to, one line per store, to DIR/stores (both
// readable by the owner only; the stores file holds the decrypted card data a gateway sees). --control reads
// commands, one a line, from the FIFO (made by the caller): "fault SPEC" (as --fault), "answer-track TEXT"
// and "answer-id TEXT" (the token of later STOREs: a track, or a unique identifier alone), "answer-default"
// and "rotate" (new keys); each is acknowledged on the output with "control: " and the command. Each request
// and each probe is a line on the output, and so is each alert ("alert", source, code, category and
// text). SIGINT or SIGTERM stops it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramStart.h"
#include "tools/gateway/DiscoveryResponder.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

const char kUsage[] = "usage: vuq-gateway [--address A] [--port P] [--keys DIR] [--params FILE] [--key-bits N]\n"
                      "                   [--clerk NUMBER:PIN[:manager]]... [--fault [FUNCTION/]KIND[:ARG]]...\n"
                      "                   [--discovery MODE [--discovery-bind A]] [--capture DIR] [--control FIFO]\n"
                      "A stand-in transaction gateway on 127.0.0.1 (port 17476 by default) until SIGINT or SIGTERM.\n";

int Usage(const std::string& why)
{
    std::fprintf(stderr, "vuq-gateway: %s\n%s", why.c_str(), kUsage);
    return 2;
}

bool Number(const std::string& text, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

bool ReadParameters(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return true;
}

long SerialNumberOf(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        long value = 0;
        if (line.rfind("SERIALNUMBER=", 0) == 0 && Number(line.substr(13), -2147483648L, 2147483647L, value))
            return value;
    }
    return 0;
}

// Each file is written under a temporary name and renamed, so that a reader finds the old key or the new one,
// never part of one.
bool WriteKeys(const std::string& dir, const std::vector<GatewayKey>& keys)
{
    for (std::size_t slot = 1; slot <= keys.size(); ++slot) {
        const GatewayKey& key = keys[slot - 1];
        const std::string text = "id=" + std::to_string(key.id) + "\ne=" + key.pair.EDecimal +
                                 "\nn=" + key.pair.NDecimal + "\nd=" + key.pair.DDecimal + "\n";
        const std::string path = dir + "/key" + std::to_string(slot) + ".txt";
        const std::string temp = path + ".new";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    return true;
}

bool ParseFault(std::string text, GatewayFault& fault)
{
    std::string function;
    if (text.size() > 3 && text[2] == '/') {
        function = text.substr(0, 2);
        text.erase(0, 3);
    }
    const std::size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    long n = 0;
    if (kind == "error" && Number(arg, 1, 999999, n))
        fault = GatewayFault::Error(static_cast<int>(n), "ERROR", "Injected error");
    else if (kind == "silence")
        fault = GatewayFault::Silent();
    else if (kind == "delay" && Number(arg, 0, 600000, n))
        fault = GatewayFault::Delayed(static_cast<int>(n));
    else if (kind == "close")
        fault = GatewayFault::Close(false);
    else if (kind == "close-after")
        fault = GatewayFault::Close(true);
    else if (kind == "split" && Number(arg, 0, 600000, n))
        fault = GatewayFault::Split(0, static_cast<int>(n));
    else if (kind == "two")
        fault = GatewayFault::Two();
    else if (kind == "malformed")
        fault = GatewayFault::BadFrame();
    else if (kind == "junk")
        fault = GatewayFault::Junk("junk");
    else
        return false;
    fault.function = function;
    return true;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text.empty() ? "-" : text;
}

// The capture files of --capture: opened once, appended under a lock by the connections' threads.
class Capture {
public:
    bool Open(const std::string& dir)
    {
        raw_ = ::open((dir + "/raw").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        stores_ = ::open((dir + "/stores").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        return raw_ >= 0 && stores_ >= 0;
    }
    ~Capture()
    {
        if (raw_ >= 0) ::close(raw_);
        if (stores_ >= 0) ::close(stores_);
    }
    // The frame; for a STORE, also its line: every value in hexadecimal ("-" when empty) but the numbers.
    void Record(const GatewayRequest& request, GatewayEmulator& gateway)
    {
        std::string line;
        if (request.store >= 0) {
            const GatewayStore s = gateway.Stores().at(static_cast<std::size_t>(request.store));
            line = "reference=" + Hex(request.reference) + " kwbVersion=" + Hex(s.kwbVersion) +
                   " kwbKey=" + std::to_string(s.kwbKeyId) + " kwbOpened=" + std::to_string(s.kwbOpened) +
                   " kwbPlain=" + Hex(s.kwbPlain) + " engVersion=" + Hex(s.engVersion) +
                   " engKey=" + std::to_string(s.engKeyId) + " engOpened=" + std::to_string(s.engOpened) +
                   " engPlain=" + Hex(s.engPlain) + " stale=" + std::to_string(s.stale) +
                   " options=" + Hex(s.requestOptions) + " clerk=" + Hex(s.clerkSection) +
                   " device=" + Hex(s.deviceSection) + " token=" + Hex(s.token) + "\n";
        }
        std::lock_guard<std::mutex> g(lock_);
        WriteAll(raw_, request.frame);
        if (!line.empty()) WriteAll(stores_, line);
    }

private:
    static void WriteAll(int fd, const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    std::mutex lock_;
    int raw_ = -1, stores_ = -1;
};

// The commands of --control, read line by line from the FIFO until Stop.
class Control {
public:
    explicit Control(GatewayEmulator& gateway) : gateway_(gateway) {}
    ~Control() { Stop(); }
    bool Start(const std::string& path)
    {
        // Opened for writing too, so the FIFO never reads as ended between two writers.
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void Run()
    {
        std::string pending;
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char block[512];
            const ssize_t n = ::read(fd_, block, sizeof block);
            if (n <= 0) continue;
            pending.append(block, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string command = pending.substr(0, end);
                std::printf("control: %s %s\n", command.c_str(), Apply(command) ? "done" : "refused");
                std::fflush(stdout);
            }
        }
    }
    bool Apply(const std::string& command)
    {
        const std::size_t blank = command.find(' ');
        const std::string verb = command.substr(0, blank);
        const std::string arg = blank == std::string::npos ? "" : command.substr(blank + 1);
        GatewayFault fault;
        if (verb == "fault" && ParseFault(arg, fault))
            gateway_.QueueFault(fault);
        else if (verb == "answer-track" && !arg.empty())
            gateway_.SetStoreAnswer({arg, "", 0, ""});
        else if (verb == "answer-id" && !arg.empty())
            gateway_.SetStoreAnswer({"", "", 0, arg});
        else if (verb == "answer-default")
            gateway_.ResetStoreAnswer();
        else if (verb == "rotate")
            gateway_.RotateKeys();
        else
            return false;
        return true;
    }

    GatewayEmulator& gateway_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    GatewayOptions options;
    options.port = 17476;
    options.keyBits = 1024;
    std::string keysDir, paramsFile, discoveryMode, discoveryBind = "127.255.255.255", captureDir, controlFifo;
    std::vector<std::string> clerks;
    std::vector<GatewayFault> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage("missing value after " + name);
        const std::string value = argv[++i];
        long n = 0;
        if (name == "--address")
            options.address = value;
        else if (name == "--port" && Number(value, 1, 65535, n))
            options.port = static_cast<std::uint16_t>(n);
        else if (name == "--keys")
            keysDir = value;
        else if (name == "--params")
            paramsFile = value;
        else if (name == "--key-bits" && Number(value, 256, 4096, n) && n % 2 == 0)
            options.keyBits = static_cast<int>(n);
        else if (name == "--clerk")
            clerks.push_back(value);
        else if (name == "--discovery")
            discoveryMode = value;
        else if (name == "--discovery-bind")
            discoveryBind = value;
        else if (name == "--capture")
            captureDir = value;
        else if (name == "--control")
            controlFifo = value;
        else if (name == "--fault") {
            GatewayFault f;
            if (!ParseFault(value, f)) return Usage("unknown fault " + value);
            faults.push_back(f);
        } else {
            return Usage("bad option " + name + " " + value);
        }
    }
    if (!paramsFile.empty() && !ReadParameters(paramsFile, options.parameters))
        return Usage("cannot read " + paramsFile);
    if (options.parameters.empty()) options.parameters = DefaultGatewayParameters();
    const long serial = SerialNumberOf(options.parameters);
    if (serial == 0) return Usage("the parameter list needs a SERIALNUMBER other than 0");

    const std::map<std::string, DiscoveryMode> modes = {
        {"answer", DiscoveryMode::Answer}, {"silent", DiscoveryMode::Silent},  {"unusable", DiscoveryMode::Unusable},
        {"late", DiscoveryMode::Late},     {"two", DiscoveryMode::TwoAnswers}, {"junk", DiscoveryMode::JunkThenAnswer}};
    if (!discoveryMode.empty() && !modes.count(discoveryMode)) return Usage("unknown discovery mode " + discoveryMode);

    // The signals are taken by sigwait below, never by a handler on another thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // With --keys the pairs are made and written before the port listens, so that whoever reaches the gateway
    // finds the files of the keys it serves.
    if (!keysDir.empty()) {
        const XRandomByte random = SystemRandomByte();
        options.keys = {{1, MakeRsaKeyPair(options.keyBits, random)}, {2, MakeRsaKeyPair(options.keyBits, random)}};
        if (!WriteKeys(keysDir, options.keys)) return Usage("cannot write the keys into " + keysDir);
    }

    Capture capture;  // before the gateway, whose threads write to it until it stops
    GatewayEmulator gateway(options);
    gateway.Trace = [](const std::string& line) {
        std::printf("request %s\n", line.c_str());
        std::fflush(stdout);
    };
    gateway.AlertTrace = [](const GatewayAlert& alert) {
        std::printf("alert %s %d %s %s\n", alert.source.c_str(), alert.code, alert.category.c_str(),
                    alert.text.c_str());
        std::fflush(stdout);
    };
    for (const std::string& clerk : clerks) {
        const std::size_t a = clerk.find(':');
        const std::size_t b = a == std::string::npos ? a : clerk.find(':', a + 1);
        if (a == std::string::npos) return Usage("bad clerk " + clerk);
        const std::string pin = clerk.substr(a + 1, b == std::string::npos ? b : b - a - 1);
        GatewayClerk entry{pin.empty() ? "" : GatewayPinHash(static_cast<std::int32_t>(serial), pin),
                           b != std::string::npos && clerk.substr(b + 1) == "manager", ""};
        gateway.SetClerk(clerk.substr(0, a), entry);
    }
    for (const GatewayFault& f : faults) gateway.QueueFault(f);
    if (!captureDir.empty()) {
        if (!capture.Open(captureDir)) return Usage("cannot write into " + captureDir);
        gateway.Received = [&](const GatewayRequest& request) { capture.Record(request, gateway); };
    }
    std::string why;
    if (!gateway.Start(why)) return Usage(why);
    Control control(gateway);
    if (!controlFifo.empty() && !control.Start(controlFifo)) return Usage("cannot read " + controlFifo);

    DiscoveryOptions discovery;
    discovery.bindAddress = discoveryBind;
    discovery.gatewayAddress = options.address;
    discovery.gatewayPort = gateway.Port();
    DiscoveryResponder responder(discovery);
    responder.Trace = [](const std::string& line) {
        std::printf("probe from %s\n", line.c_str());
        std::fflush(stdout);
    };
    if (!discoveryMode.empty()) {
        responder.SetMode(modes.at(discoveryMode));
        if (!responder.Start(why)) return Usage(why);
    }
    std::printf("vuq-gateway listening on %s:%u\n", options.address.c_str(), gateway.Port());
    std::fflush(stdout);

    for (;;) {
        int s = 0;
        if (sigwait(&signals, &s) != 0) continue;
        if (s != SIGUSR1) break;
        gateway.RotateKeys();
        if (!keysDir.empty() && !WriteKeys(keysDir, {gateway.Key(1), gateway.Key(2)}))
            std::fprintf(stderr, "cannot write the keys\n");
        std::printf("keys rotated\n");
        std::fflush(stdout);
    }
    control.Stop();
    responder.Stop();
    gateway.Stop();
    return 0;
}
