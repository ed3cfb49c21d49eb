#include "tools/update/UpdateServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/AtomicFile.h"
#include "platform/Files.h"

namespace {

constexpr std::size_t kMaxRequest = 4 * 1024 * 1024;
constexpr std::size_t kMaxFile = 128 * 1024 * 1024;

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The name and the date and time fields of a directory line, read by its TABs.
struct XLineKey {
    std::string Name, When;
};
XLineKey KeyOf(const std::string& line)
{
    const std::size_t a = line.find('\t');
    const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const std::size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos) return {line, std::string()};
    return {line.substr(0, a), line.substr(a + 1, c - a - 1)};
}

}  // namespace

XUpdateServer::XUpdateServer(XUpdateServerOptions options) : FOptions(std::move(options)) {}

XUpdateServer::~XUpdateServer() { Stop(); }

bool XUpdateServer::Start(std::string& why)
{
    if (!FSocket.Listen(FOptions.Address, FOptions.Port, why)) return false;
    FThread = std::thread([this] { Accept(); });
    return true;
}

void XUpdateServer::Stop()
{
    FSocket.SignalStop();
    if (FThread.joinable()) FThread.join();
    FSocket.Close();
}

void XUpdateServer::AddFile(const XServedFile& file)
{
    std::lock_guard guard(FLock);
    std::erase_if(FAdded, [&](const XServedFile& f) { return f.Name == file.Name; });
    FAdded.push_back(file);
}

void XUpdateServer::ClearFiles()
{
    std::lock_guard guard(FLock);
    FAdded.clear();
}

void XUpdateServer::SetFault(XFault fault, const std::string& raw)
{
    std::lock_guard guard(FLock);
    FFault = fault;
    FRaw = raw;
}

std::vector<XUpdateRequestSeen> XUpdateServer::Requests()
{
    std::lock_guard guard(FLock);
    return FRequests;
}

int XUpdateServer::FilesSent()
{
    std::lock_guard guard(FLock);
    return FFilesSent;
}

std::string XUpdateServer::Message(const std::string& body)
{
    return "<LENGTH>" + std::to_string(body.size()) + "</LENGTH>" + body;
}

std::string XUpdateServer::FileBody(const XServedFile& file, const XDirectoryLineFormat& format)
{
    XUpdateFileEntry entry;
    entry.Name = file.Name;
    entry.Stamp = file.Stamp;
    entry.Size = static_cast<std::int32_t>(file.Contents.size());
    return "<FILE>" + FormatDirectoryLine(entry, format) + "</FILE>" + file.Contents;
}

std::vector<XServedFile> XUpdateServer::Served()
{
    std::vector<XServedFile> files;
    if (!FOptions.Folder.empty()) {
        std::vector<std::string> names = FOptions.Names;
        std::map<std::string, std::int64_t> times;
        for (const plat::FolderEntry& e : plat::ListFolder(FOptions.Folder)) {
            if (!e.IsRegular || e.IsHidden) continue;
            times[e.Name] = e.ModifiedNs;
            if (FOptions.Names.empty()) names.push_back(e.Name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            XServedFile f;
            f.Name = name;
            if (plat::ReadWholeFile(FOptions.Folder + "/" + name, f.Contents, kMaxFile) != 0) continue;
            const std::int64_t ns = times[name];
            f.Stamp = WallNsToLocalDateTime(ns - ns % 1000000000LL);
            files.push_back(std::move(f));
        }
    }
    std::lock_guard guard(FLock);
    for (const XServedFile& added : FAdded) {
        std::erase_if(files, [&](const XServedFile& f) { return f.Name == added.Name; });
        files.push_back(added);
    }
    return files;
}

void XUpdateServer::Accept()
{
    for (int fd; (fd = FSocket.AcceptNext()) >= 0;) {
        Serve(fd);
        ::close(fd);
    }
}

bool XUpdateServer::ReadRequest(int fd, XUpdateRequestSeen& seen)
{
    std::string in;
    char block[16384];
    for (;;) {
        // The header read on its own, case-blind, by the tags' places.
        const std::string upper = Upper(in.substr(0, 40));
        const std::size_t close = upper.find("</LENGTH>");
        if (upper.rfind("<LENGTH>", 0) == 0 && close != std::string::npos) {
            const std::string digits = in.substr(8, close - 8);
            if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
                return false;
            const std::size_t length = std::stoul(digits), start = close + 9;
            if (in.size() >= start + length) {
                seen.Raw = in.substr(0, start + length);
                const std::string body = in.substr(start, length);
                const std::size_t idEnd = Upper(body).find("</ID>");
                if (Upper(body).rfind("<ID>", 0) != 0 || idEnd == std::string::npos) return false;
                seen.Id = body.substr(4, idEnd - 4);
                std::string rest = body.substr(idEnd + 5);
                for (std::size_t at; (at = rest.find("\r\n")) != std::string::npos; rest.erase(0, at + 2))
                    seen.Lines.push_back(rest.substr(0, at));
                return rest.empty();
            }
        }
        if (in.size() > kMaxRequest || !FSocket.WaitReadable(fd)) return false;
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        in.append(block, static_cast<std::size_t>(n));
    }
}

void XUpdateServer::Serve(int fd)
{
    XUpdateRequestSeen seen;
    const bool read = ReadRequest(fd, seen);
    XFault fault;
    std::string raw;
    {
        std::lock_guard guard(FLock);
        FRequests.push_back(seen);
        fault = FFault;
        raw = FRaw;
        FFault = XFault::None;
    }
    if (!read) return;
    if (fault == XFault::Silence) {
        // The client gives up by its own deadline, or the server stops.
        FSocket.Pause(24 * 3600 * 1000);
        return;
    }
    std::map<std::string, std::string> listed;
    for (const std::string& line : seen.Lines) {
        const XLineKey key = KeyOf(line);
        listed[key.Name] = key.When;
    }
    std::string out = fault == XFault::RawFirst ? raw : std::string();
    int sent = 0;
    for (const XServedFile& file : Served()) {
        const std::string body = FileBody(file, FOptions.LineFormat);
        const auto known = listed.find(file.Name);
        if (known != listed.end() && known->second == KeyOf(body.substr(6, body.find('<', 6) - 6)).When) continue;
        out += Message(body);
        ++sent;
    }
    if (fault != XFault::NoControl)
        out += Message(sent == 0 ? "<CONTROL>SessionComplete - no updates needed</CONTROL>"
                                 : "<CONTROL>SessionComplete - updates sent</CONTROL>");
    {
        // Counted before the writes: a client that refuses the set early may close before the last byte.
        std::lock_guard guard(FLock);
        FFilesSent += sent;
    }
    for (std::size_t at = 0; at < out.size(); at += FOptions.Piece)
        if (!FSocket.WriteAll(fd, std::string_view(out).substr(at, FOptions.Piece))) return;
    if (fault == XFault::NoControl) return;
    // The client closes once it has read the control message.
    char byte;
    while (FSocket.WaitReadable(fd) && ::recv(fd, &byte, 1, 0) > 0) {
    }
}
