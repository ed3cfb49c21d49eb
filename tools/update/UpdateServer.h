// An update server for tests and demonstrations: a real TCP server that speaks the service's update link.
// Every message either way is "<LENGTH>", the body's length in decimal, "</LENGTH>" and the body. The
// client's request body is "<ID>" MAC "</ID>" and one directory line (name TAB date TAB time TAB size) per
// file followed by CR LF. The server answers with one FILE message per file it serves that the client does
// not list with the same date and time ("<FILE>" line "</FILE>" contents), then one CONTROL message
// ("<CONTROL>SessionComplete - no updates needed</CONTROL>" when it sent nothing, "...- updates sent" else),
// written in 2048-byte pieces. The connection is then left for the client to close.
//
// The files it serves come from a folder (every regular file, or the names given), optionally with a
// Manifest signed there first with a test key pair, and from files set by the test with any name and
// contents, so that refusals can be played. Faults change the next session: a raw message sent before the
// files, no CONTROL message (the connection is closed instead), or silence.
//
// Every method may be called from any thread. Start binds and listens; Stop (also in the destructor) ends
// every session and joins the server's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BuildManager.h"
#include "tools/common/EmulatorSocket.h"

struct XServedFile {
    std::string Name;  // as the FILE line gives it (not checked: a test may send any name)
    std::string Contents;
    TDateTime Stamp = 0;
};

struct XUpdateServerOptions {
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0;          // 0: a free port
    std::string Folder;              // served files; empty: none
    std::vector<std::string> Names;  // of the folder; empty: every regular file
    std::size_t Piece = 2048;        // bytes per send
    XDirectoryLineFormat LineFormat;
};

// What one session's request held.
struct XUpdateRequestSeen {
    std::string Id;                  // between <ID> and </ID>
    std::vector<std::string> Lines;  // the directory lines, without CR LF
    std::string Raw;                 // the whole message as received
};

class XUpdateServer {
public:
    enum class XFault { None, RawFirst, NoControl, Silence };

    explicit XUpdateServer(XUpdateServerOptions options);
    ~XUpdateServer();
    XUpdateServer(const XUpdateServer&) = delete;
    XUpdateServer& operator=(const XUpdateServer&) = delete;

    bool Start(std::string& why);
    void Stop();
    std::uint16_t Port() const { return FSocket.Port(); }

    // A file served besides the folder's (replacing one of the same name).
    void AddFile(const XServedFile& file);
    // Drops the files added.
    void ClearFiles();
    // The fault of the next session (RawFirst sends Raw, a whole message with its header, first).
    void SetFault(XFault fault, const std::string& raw = std::string());

    std::vector<XUpdateRequestSeen> Requests();
    // The files the sessions have put on the way to the client (counted as a session starts writing them).
    int FilesSent();

    // A message with its length header.
    static std::string Message(const std::string& body);
    // The FILE body of a file.
    static std::string FileBody(const XServedFile& file, const XDirectoryLineFormat& format);

private:
    void Accept();
    void Serve(int fd);
    bool ReadRequest(int fd, XUpdateRequestSeen& seen);
    std::vector<XServedFile> Served();

    const XUpdateServerOptions FOptions;
    XEmulatorSocket FSocket;
    std::thread FThread;
    std::mutex FLock;
    std::vector<XServedFile> FAdded;
    XFault FFault = XFault::None;
    std::string FRaw;
    std::vector<XUpdateRequestSeen> FRequests;
    int FFilesSent = 0;
};
