// The update client "Update": keeps the program folder up to date from the update server that the gateway's
// parameters name. About an hour apart it lists the program folder (one directory line per file: name, date,
// time, size), sends the list with the service's MAC address, and stores every file the server sends beside
// the installed ones under its coded name ("Vuq.exe" as "Vuq_e.ex_"), with the time stamp of its line. The
// server ends the exchange with a control message.
//
// The link: every message in either direction is "<LENGTH>", the body's length in decimal, "</LENGTH>" and
// the body (tags in any letter case). The request body is "<ID>" MAC "</ID>" and each directory line followed
// by CR LF; the server answers with FILE bodies ("<FILE>" line "</FILE>" contents) and one CONTROL body
// ("<CONTROL>" text and a closing tag).
//
// A received set is handed to the controller only when it can be swapped in: it holds the update's Manifest
// (coded "Manifest_$.tz_"), which opens under the manifest key, every other received file is listed there
// under the name it will be installed as, with its size and CRC, and every listed file that was not received
// is installed with its listed size and CRC (so the folder passes its manifest check once the set is swapped
// in). The CRC proves nothing against a chosen file, so the set must also hold its Release.sig
// (service/ReleaseSignature.h), which verifies under the release key, names a release above the installed
// Release.sig's (0 without one), and lists every other received file with its SHA-256 and size, and every
// listed file not received is installed as listed. A session that would store more files or bytes than its
// bounds, or leave less than the margin free, ends before its control message and is refused. Then the thread hands the
// controller a copy of its request whose section 017 lists the stored files (full paths, each followed by CR LF), and
// runs no further exchange. A set that fails the check, or a file name that is not a bare name of at most 32
// characters, is refused: the received files are deleted, the directory lines are set back to what they were before the
// exchange, the controller receives an ALERT record (code 2, category "UPDATE"), and the exchange runs again an hour
// later. An exchange that ends early after storing files deletes them the same way, without an alert.
// Where the package manager owns the program folder (its database under the machine root lists the service
// program there), the first FILE body refuses the session the same way before anything is stored: updates
// come with the package, and a swapped folder would no longer match what the package manager installed.
//
// Thread states: 15, 16 (sockets start-up; a 20 s timer), 26 (waiting: once the timer has run out while a
// request is held and nothing has been received, an exchange runs, then a 3600 s timer), 17 (down), 18
// (error), 23 (halted). QueueRequest (the controller's thread) replaces the request, which is kept for every
// later exchange, and sets the timer to 10 s without waking the thread; everything else, the socket window included,
// runs on the thread, and the callback is called there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BuildManager.h"
#include "core/_VuqStream.h"
#include "core/_VuqWSockTomes.h"
#include "service/links/LinkThread.h"

// The keys a received set must be signed with.
struct XUpdateKeys {
    std::string ManifestExponent, ManifestModulus;  // the key the update's Manifest must open under (decimal)
    std::string ReleaseKey;                         // the key its Release.sig must verify under (hexadecimal)
};

struct XUpdateSettings {
    std::string ProgramFolder;  // where files are listed and stored; ends in '/'
    std::string MachineRoot;    // where the package manager's database is read ("": the real root)
    XUpdateKeys Keys;
    // The bounds of one session before its control message: the files and bytes (message bodies) it may
    // store, 0 for four times the installed folder's files and bytes (at least kMinFiles and kMinBytes); and
    // the space that must stay free on the folder's file system after each file.
    std::uint32_t MaxFiles = 0;
    std::uint64_t MaxBytes = 0;
    std::uint64_t FreeMargin = 32ULL * 1024 * 1024;
    static constexpr std::uint32_t kMinFiles = 16;
    static constexpr std::uint64_t kMinBytes = 16ULL * 1024 * 1024;
    XDirectoryLineFormat LineFormat;  // how directory lines write dates and times
    // The service program's own: the folder of the running program, the machine root and the manifest key of
    // the build.
    static XUpdateSettings ForProgram();
};

// The length header at the front of the received bytes, read as far as they go: a header whose bytes so
// far cannot begin a valid one is Bad at once (so a wrong closing tag is seen before the body has come).
// Valid: "<LENGTH>" (any case), 1 to 10 decimal digits giving 1 to maxBody, "</LENGTH>" (any case).
struct XUpdateHeader {
    enum XStatus { Incomplete, Bad, Complete } Status = Incomplete;
    std::size_t HeaderLength = 0;  // known once the closing tag is in
    std::uint64_t BodyLength = 0;
    std::string Found, Expected;  // Bad: the bytes found and what was expected there
};
XUpdateHeader ReadUpdateHeader(std::string_view bytes, std::uint64_t maxBody);

// One whole message body from the server.
struct XUpdateBody {
    enum XKind { Control, File, Corrupt, Refused } Kind = Corrupt;
    std::string Line;             // File: the directory line
    XUpdateFileEntry Entry;       // File: the line read
    std::size_t ContentsAt = 0;   // File: where the contents begin; they run to the end of the body
    std::string Found, Expected;  // Corrupt: what was found and what was expected there
    std::string Reason;           // Refused
};
// A FILE body whose line names no release file name (IsReleaseFileName) is Refused; a line that cannot be read, or that
// gives a size other than that of the contents, makes the body Corrupt.
XUpdateBody ReadUpdateBody(std::string_view body, const XDirectoryLineFormat& format);

// Whether the received files (full paths in folder) may replace the installed ones (see above); false with
// the reason otherwise. Never raises.
bool VerifyUpdateSet(const std::string& folder, const std::vector<std::string>& received, const XUpdateKeys& keys,
                     std::string& why);

class ZUpdateThread : public ZLinkThread {
public:
    // Results of the message processor (UpdateResults.def), and the steps of an exchange (UpdateSteps.def).
    enum : std::int32_t {
#define VUQ_UPDATE_RESULT(number, name) pr##name = number,
#include "service/links/UpdateResults.def"
#undef VUQ_UPDATE_RESULT
    };
    enum : std::int32_t {
#define VUQ_UPDATE_STEP(number, name) es##name = number,
#include "service/links/UpdateSteps.def"
#undef VUQ_UPDATE_STEP
    };
    static constexpr std::uint16_t kStartupSeconds = 20;
    static constexpr std::uint16_t kRequestSeconds = 10;
    static constexpr std::uint16_t kRepeatSeconds = 3600;
    static constexpr std::uint16_t kConnectSeconds = 30;
    static constexpr std::uint16_t kResponseSeconds = 300;
    static constexpr std::size_t kSendChunk = 2048;
    static constexpr std::int32_t kReadBlock = 20480;
    // The largest message body taken (a file with its line).
    static constexpr std::uint64_t kMaxBody = 128ULL * 1024 * 1024;
    // The alert of a refused update.
    static constexpr std::int32_t kRefusedAlertCode = 2;
    // The program file whose package, when the package manager lists it, owns the program folder.
    static constexpr const char* kServiceProgram = "vuq";

    ZUpdateThread(const std::string& Name, ZApiCallback Callback, XUpdateSettings Settings);
    ~ZUpdateThread() override;

    // The request is kept (for every later exchange) and the first exchange runs 10 s later.
    void QueueRequest(const ZVuqApiBuf& Record) override;

    static std::string ResultName(std::int32_t Result);
    static std::string StepName(std::int32_t Step);

protected:
    std::int32_t InitThread() override;
    void DoneThread() override;
    void SocketsStarted() override;
    bool RequestDue() override;
    void ProcessRequest() override;

private:
    enum class XOutcome { Aborted, NoUpdates, Updates, Refused };

    void ScanProgramFolder();
    void RunExchange();
    void SendRequest();
    // Length of the complete message's body at the front of FRxStream (its header length in HeaderLength);
    // 0 while none is complete. A bad header empties the stream.
    std::uint64_t FindCompleteMessage(std::size_t& HeaderLength);
    std::int32_t ProcessRxStream(std::string& Reason);
    // The reason why the message whose header is at the front of FRxStream would take the session past one
    // of its bounds; empty when it stays within them or its header is not in yet.
    std::string OverBound();
    bool StoreFile(const XUpdateBody& Body, std::string_view Contents, std::string& Reason);
    // The entry's line into FDirStamps: replaces the lines of its name whose time stamp differs, or is
    // appended; with LogLines, the Current and Prior lines too.
    bool UpdateDirStamp(const XUpdateFileEntry& Entry, bool LogLines);
    // Deletes the received files and sets the directory lines back; with an alert, hands the controller the
    // refusal.
    void DropReceived(const std::vector<std::string>& StampsBefore, const std::string& Reason, bool Alert);

    std::string ClosedText() override;

    const XUpdateSettings FSettings;
    // The update request from the controller (the link's outbox): kept after each exchange.
    XLinkOutbox& FRequest = FOutbox;
    std::vector<std::string> FDirStamps;
    ZVuqStream FTxStream;
    ZVuqApiBuf FReply;
    std::string FIdText;
    std::vector<std::string> FReceived;
    // The installed folder as the last scan found it, and this session's bounds and stored bytes.
    std::uint32_t FFolderFiles = 0;
    std::uint64_t FFolderBytes = 0;
    std::uint32_t FMaxFiles = 0;
    std::uint64_t FMaxBytes = 0, FSessionBytes = 0;
    bool FPackageChecked = false;  // this session looked the program folder up in the package database
};
