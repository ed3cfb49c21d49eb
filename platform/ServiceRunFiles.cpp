#include "platform/ServiceRunFiles.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"
#include "platform/TextEscape.h"

namespace plat {

namespace {

const std::size_t kMaxRunFile = 64 * 1024;

// The value of "key=" on its own line of a small key=value file.
bool Field(const std::string& text, const std::string& key, std::string& value)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, key.size() + 1, key + "=") == 0) {
            value = text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
            return true;
        }
        pos = end + 1;
    }
    return false;
}

bool Number(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool ReadProcess(const std::string& text, ServiceProcess& process)
{
    std::string pid, start;
    std::uint64_t p = 0, s = 0;
    if (!Field(text, "pid", pid) || !Field(text, "start", start) || !Number(pid, p) || !Number(start, s)) return false;
    if (p == 0 || p > 0x7FFFFFFF) return false;
    process.pid = static_cast<std::int32_t>(p);
    process.startTime = s;
    return true;
}

std::string ProcessLines(const ServiceProcess& process)
{
    return "pid=" + std::to_string(process.pid) + "\nstart=" + std::to_string(process.startTime) + "\n";
}

bool WriteRunFile(const std::string& path, const std::string& content, std::string& error)
{
    ReplaceOptions options;
    options.mode = 0644;
    options.durable = false;  // run files describe this boot only
    return ReplaceFile(path, content, options, error);
}

}  // namespace

const char* ServiceStateName(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "start pending";
    case ServiceState::StopPending: return "stop pending";
    case ServiceState::Running: return "running";
    }
    return "unknown";
}

bool ValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 64) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!alnum && (i == 0 || (c != '.' && c != '@' && c != '-'))) return false;
    }
    return true;
}

ServiceRunFiles::ServiceRunFiles(std::string runFolder, std::string name)
    : folder_(std::move(runFolder)), pidPath_(folder_ + "/" + name + ".pid"), statusPath_(folder_ + "/" + name + ".status")
{
}

ServiceProcess ServiceRunFiles::Self()
{
    ServiceProcess p;
    p.pid = static_cast<std::int32_t>(::getpid());
    p.startTime = ProcessStartTime(p.pid);
    return p;
}

bool ServiceRunFiles::WritePid(const ServiceProcess& process, std::string& error) const
{
    return WriteRunFile(pidPath_, ProcessLines(process), error);
}

void ServiceRunFiles::RemovePidOf(const ServiceProcess& process) const
{
    std::string text;
    ServiceProcess recorded;
    if (ReadWholeFile(pidPath_, text, kMaxRunFile) == 0 && ReadProcess(text, recorded) && recorded.pid == process.pid &&
        recorded.startTime == process.startTime)
        ::unlink(pidPath_.c_str());
}

ServiceProcess ServiceRunFiles::LiveProcess() const
{
    std::string text;
    ServiceProcess recorded;
    if (ReadWholeFile(pidPath_, text, kMaxRunFile) != 0 || !ReadProcess(text, recorded)) return {};
    // A process that ended, or a later one that got the same id, is not the service.
    std::uint64_t now = ProcessStartTime(recorded.pid);
    if (now == 0 || now != recorded.startTime) return {};
    return recorded;
}

bool ServiceRunFiles::WriteReport(const ServiceReport& report, std::string& error) const
{
    std::string content = "state=" + std::to_string(static_cast<std::int32_t>(report.state)) + "\n" +
                          ProcessLines(report.process) + "text=" + EscapeText(report.text) + "\n";
    return WriteRunFile(statusPath_, content, error);
}

bool ServiceRunFiles::ReadReport(ServiceReport& report) const
{
    std::string text, state, escaped;
    std::uint64_t s = 0;
    ServiceReport r;
    if (ReadWholeFile(statusPath_, text, kMaxRunFile) != 0 || !ReadProcess(text, r.process)) return false;
    if (!Field(text, "state", state) || !Number(state, s) || s < 1 || s > 4) return false;
    if (!Field(text, "text", escaped) || !UnescapeText(escaped, r.text)) return false;
    r.state = static_cast<ServiceState>(s);
    report = std::move(r);
    return true;
}

void ServiceRunFiles::RemoveReport() const { ::unlink(statusPath_.c_str()); }

}  // namespace plat
