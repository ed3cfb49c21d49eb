#include "service/links/UpdateThread.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <map>
#include <set>

#include "core/Errors.h"
#include "core/Format.h"
#include "core/TextHelpers.h"
#include "core/_VuqControlBuf.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/PackageOwner.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/Sockets.h"
#include "platform/TextCase.h"
#include "platform/TextEscape.h"
#include "service/ManifestManager.h"
#include "service/ReleaseSignature.h"

namespace {

constexpr std::string_view kOpenLength = "<LENGTH>", kCloseLength = "</LENGTH>";
constexpr std::size_t kMaxLengthDigits = 10;
constexpr std::size_t kShownBytes = 40;

// Whether the bytes present could begin the tag.
bool BeginsTag(std::string_view bytes, std::string_view tag)
{
    return plat::SameTextIgnoringCase(bytes.substr(0, std::min(bytes.size(), tag.size())),
                                      tag.substr(0, std::min(bytes.size(), tag.size())));
}

// Outside bytes as a log line shows them: at most kShownBytes, control bytes as "?".
std::string Shown(std::string_view bytes)
{
    return plat::ReplaceControlCharacters(std::string(bytes.substr(0, kShownBytes)), '?');
}

XUpdateHeader BadHeader(std::string_view found, std::string expected)
{
    XUpdateHeader h;
    h.Status = XUpdateHeader::Bad;
    h.Found = Shown(found);
    h.Expected = std::move(expected);
    return h;
}

XUpdateBody CorruptBody(std::string_view found, std::string expected)
{
    XUpdateBody b;
    b.Kind = XUpdateBody::Corrupt;
    b.Found = Shown(found);
    b.Expected = std::move(expected);
    return b;
}

// The date and time fields of a directory line (between its first and third TAB).
std::string StampOf(const std::string& line)
{
    const std::size_t first = line.find('\t');
    if (first == std::string::npos) return std::string();
    const std::size_t second = line.find('\t', first + 1);
    const std::size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    return line.substr(first + 1, third == std::string::npos ? std::string::npos : third - first - 1);
}

std::string NameOf(const std::string& line) { return line.substr(0, line.find('\t')); }

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// ----- the link's messages -----

XUpdateHeader ReadUpdateHeader(std::string_view bytes, std::uint64_t maxBody)
{
    XUpdateHeader h;
    if (!BeginsTag(bytes, kOpenLength)) return BadHeader(bytes.substr(0, kOpenLength.size()), "<LENGTH>");
    if (bytes.size() <= kOpenLength.size()) return h;
    std::size_t at = kOpenLength.size();
    while (at < bytes.size() && at - kOpenLength.size() <= kMaxLengthDigits &&
           std::isdigit(static_cast<unsigned char>(bytes[at])))
        ++at;
    const std::string_view digits = bytes.substr(kOpenLength.size(), at - kOpenLength.size());
    const std::string lengthText = Format("a length of 1 to %llu bytes", static_cast<unsigned long long>(maxBody));
    if (digits.size() > kMaxLengthDigits) return BadHeader(digits, lengthText);
    if (at == bytes.size()) return h;  // more digits may follow
    if (digits.empty() || bytes[at] != '<')
        return BadHeader(bytes.substr(kOpenLength.size(), digits.size() + 1), lengthText);
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value == 0 || value > maxBody) return BadHeader(digits, lengthText);
    const std::string_view tag = bytes.substr(at, kCloseLength.size());
    if (!BeginsTag(tag, kCloseLength)) return BadHeader(tag, "</LENGTH>");
    if (tag.size() < kCloseLength.size()) return h;
    h.HeaderLength = at + kCloseLength.size();
    h.BodyLength = value;
    if (bytes.size() - h.HeaderLength >= value) h.Status = XUpdateHeader::Complete;
    return h;
}

XUpdateBody ReadUpdateBody(std::string_view body, const XDirectoryLineFormat& format)
{
    const std::size_t tagEnd = body.find('>');
    if (tagEnd == std::string_view::npos) return CorruptBody(body, "<FILE>");
    const std::string_view tag = body.substr(0, tagEnd + 1);
    XUpdateBody b;
    if (plat::SameTextIgnoringCase(tag, "<CONTROL>")) {
        // The text, then a closing tag from its "<" to the next ">"; nothing after it is read.
        const std::size_t open = body.find('<', tagEnd + 1);
        if (open == std::string_view::npos || body.find('>', open) == std::string_view::npos)
            return CorruptBody(body.substr(tagEnd + 1), "a closing tag");
        b.Kind = XUpdateBody::Control;
        return b;
    }
    if (!plat::SameTextIgnoringCase(tag, "<FILE>")) return CorruptBody(tag, "<FILE>");
    const std::size_t lineEnd = body.find('<', tagEnd + 1);
    if (lineEnd == std::string_view::npos) return CorruptBody(body.substr(tagEnd + 1), "</FILE>");
    const std::string_view closing = body.substr(lineEnd, 7);
    if (!plat::SameTextIgnoringCase(closing, "</FILE>")) return CorruptBody(closing, "</FILE>");
    b.Line = std::string(body.substr(tagEnd + 1, lineEnd - tagEnd - 1));
    const std::string name = NameOf(b.Line);
    if (!IsReleaseFileName(name)) {
        b.Kind = XUpdateBody::Refused;
        b.Reason = Format("the server sent a file named \"%s\", which is not a release file name", Shown(name).c_str());
        return b;
    }
    try {
        ParseDirectoryLine(b.Entry, b.Line, format);
    } catch (const EConvertError& e) {
        return CorruptBody(b.Line, Format("a directory line (%s)", e.what()));
    }
    b.ContentsAt = lineEnd + 7;
    const std::size_t contents = body.size() - b.ContentsAt;
    if (b.Entry.Size < 0 || contents != static_cast<std::size_t>(b.Entry.Size))
        return CorruptBody(Format("%d bytes", static_cast<int>(contents)), Format("%d bytes", b.Entry.Size));
    b.Kind = XUpdateBody::File;
    return b;
}

namespace {

// Whether the received files agree with a signed list (the Manifest or Release.sig, named proof): every one
// of them but the proofs given in skip is listed and matches, and every listed file that was not received is
// installed as listed (the swapped-in proofs are checked at the next start, and one that fails there leaves
// the service unusable). check says what is compared, as "size and CRC".
template <class Item, class NameOf, class Matches>
bool AgreesWithList(const std::string& folder, const std::vector<std::string>& received,
                    const std::set<std::string>& skip, const std::vector<Item>& items, NameOf nameOf, Matches matches,
                    const char* proof, const char* check, std::string& why)
{
    std::map<std::string, const Item*> listed;
    for (const Item& item : items) listed[nameOf(item)] = &item;
    std::set<std::string> arriving;
    for (const std::string& path : received) {
        const std::string name = DecodeUpdateFileName(BaseName(path));
        if (skip.count(name)) continue;
        const auto found = listed.find(name);
        if (found == listed.end()) {
            why = Format("%s is not listed in the update's %s", name.c_str(), proof);
            return false;
        }
        try {
            if (!matches(path, *found->second)) {
                why = Format("%s does not match the %s the update's %s lists", name.c_str(), check, proof);
                return false;
            }
        } catch (const std::exception& e) {
            why = e.what();
            return false;
        }
        arriving.insert(name);
    }
    for (const Item& item : items) {
        const std::string name = nameOf(item);
        if (arriving.count(name) || skip.count(name)) continue;
        bool installed = false;
        try {
            installed = ZManifestManager::IsBareFileName(name) && matches(folder + name, item);
        } catch (const std::exception&) {
        }
        if (!installed) {
            why = Format("%s is listed in the update's %s but neither received nor installed as listed",
                         Shown(name).c_str(), proof);
            return false;
        }
    }
    return true;
}

}  // namespace

bool VerifyUpdateSet(const std::string& folder, const std::vector<std::string>& received, const XUpdateKeys& keys,
                     std::string& why)
{
    const auto has = [&](const char* name) {
        return std::find(received.begin(), received.end(), folder + EncodeUpdateFileName(name)) != received.end();
    };
    // The Manifest, as the folder's check at start-up reads it.
    if (!has("Manifest")) {
        why = "the update holds no Manifest";
        return false;
    }
    std::vector<ZDirectoryItem> items;
    if (!ZManifestManager::ReadSignedItems(folder + EncodeUpdateFileName("Manifest"), keys.ManifestExponent,
                                           keys.ManifestModulus, items, why)) {
        why = "the update's Manifest is refused: " + why;
        return false;
    }
    if (!AgreesWithList(
            folder, received, {"Manifest", kReleaseSignatureFile}, items,
            [](const ZDirectoryItem& i) { return i.FileName; },
            [](const std::string& path, const ZDirectoryItem& i) {
                return ZManifestManager::FileMatches(path, i.FileSize, i.FileCRC);
            },
            "Manifest", "size and CRC", why))
        return false;

    // Release.sig: the signature, a release above the installed one, and every file's SHA-256.
    if (!has(kReleaseSignatureFile)) {
        why = "the update holds no Release.sig";
        return false;
    }
    XReleaseList release, installed;
    if (!ReadReleaseSignatureFile(folder + EncodeUpdateFileName(kReleaseSignatureFile), keys.ReleaseKey, release,
                                  why)) {
        why = "the update's Release.sig is refused: " + why;
        return false;
    }
    bool present = false;
    {
        plat::RegularFile probe;
        present = probe.Open(folder + kReleaseSignatureFile) != ENOENT;
    }
    if (present && !ReadReleaseSignatureFile(folder + kReleaseSignatureFile, keys.ReleaseKey, installed, why)) {
        why = "the installed Release.sig is refused: " + why;
        return false;
    }
    if (release.Number <= installed.Number) {
        why = Format("the update's release %llu is not above the installed release %llu",
                     static_cast<unsigned long long>(release.Number),
                     static_cast<unsigned long long>(installed.Number));
        return false;
    }
    return AgreesWithList(
        folder, received, {kReleaseSignatureFile}, release.Files, [](const XReleaseFile& f) { return f.Name; },
        [](const std::string& path, const XReleaseFile& f) { return FileMatchesRelease(path, f); }, "Release.sig",
        "size and SHA-256", why);
}

XUpdateSettings XUpdateSettings::ForProgram()
{
    XUpdateSettings s;
    s.ProgramFolder = plat::ProgramFolder();
    if (s.ProgramFolder.back() != '/') s.ProgramFolder += '/';
    s.MachineRoot = plat::MachineRoot();
    s.Keys.ManifestExponent = ZManifestManager::BuiltInExponent();
    s.Keys.ManifestModulus = ZManifestManager::BuiltInModulus();
    s.Keys.ReleaseKey = BuiltInReleaseKey();
    return s;
}

// ----- the thread -----

ZUpdateThread::ZUpdateThread(const std::string& Name, ZApiCallback Callback, XUpdateSettings Settings)
    : ZLinkThread(Name, std::move(Callback), llDetail, XLinkSocketProfile{kReadBlock, llDetail, llDetail, false}),
      FSettings(std::move(Settings)),
      FTxStream("Tx")
{
}

ZUpdateThread::~ZUpdateThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

std::string ZUpdateThread::ResultName(std::int32_t Result)
{
    switch (Result) {
#define VUQ_UPDATE_RESULT(number, name) \
    case pr##name:                      \
        return #name;
#include "service/links/UpdateResults.def"
#undef VUQ_UPDATE_RESULT
    default: return Format("Unknown Process Result (%d)", Result);
    }
}

std::string ZUpdateThread::StepName(std::int32_t Step)
{
    switch (Step) {
#define VUQ_UPDATE_STEP(number, name) \
    case es##name:                    \
        return #name;
#include "service/links/UpdateSteps.def"
#undef VUQ_UPDATE_STEP
    default: return Format("Unknown Stage %d", Step);
    }
}

void ZUpdateThread::QueueRequest(const ZVuqApiBuf& Record)
{
    FRequest.Put(Record);
    SetTimer(kRequestSeconds);
}

std::int32_t ZUpdateThread::InitThread()
{
    const std::int32_t result = ZLinkThread::InitThread();
    if (result != 1) return result;
    FDirStamps.clear();
    FTxStream.Clear();
    FRxStream.Clear();
    FReply.Clear();
    FIdText.clear();
    FReceived.clear();
    return 1;
}

void ZUpdateThread::SocketsStarted() { SetTimer(kStartupSeconds); }

// Once files have been received, no exchange runs again in this thread's life.
bool ZUpdateThread::RequestDue() { return TimerExpired() && FRequest.Full() && FReceived.empty(); }

void ZUpdateThread::ProcessRequest()
{
    ScanProgramFolder();
    RunExchange();
    SetTimer(kRepeatSeconds);
}

// ----- the program folder -----

bool ZUpdateThread::UpdateDirStamp(const XUpdateFileEntry& Entry, bool LogLines)
{
    const std::string line = FormatDirectoryLine(Entry, FSettings.LineFormat);
    const std::string stamp = FormatDateTime("yyyy-mm-dd hh:nn:ss", Entry.Stamp);
    bool known = false, changed = false;
    for (std::string& stored : FDirStamps) {
        if (NameOf(stored) != Entry.Name) continue;
        known = true;
        if (LogLines) {
            Log("Current\t\"" + line + "\"", llDebug);
            Log("Prior\t\"" + stored + "\"", llDebug);
        }
        if (StampOf(stored) != StampOf(line)) {
            stored = line;
            changed = true;
            Log(Format("%s set to DirStamp(%s)", line.c_str(), stamp.c_str()), llDetail);
        }
    }
    if (!known) {
        FDirStamps.push_back(line);
        changed = true;
        Log(Format("%s initialized to DirStamp(%s)", line.c_str(), stamp.c_str()), llDetail);
    }
    return changed;
}

void ZUpdateThread::ScanProgramFolder()
{
    const std::string& folder = FSettings.ProgramFolder;
    Log(Format("Searching %s", (folder + "*.*").c_str()), llDetail);
    try {
        std::vector<plat::FolderEntry> entries = plat::ListFolder(folder);
        std::sort(entries.begin(), entries.end(),
                  [](const plat::FolderEntry& a, const plat::FolderEntry& b) { return a.Name < b.Name; });
        bool changed = false;
        FFolderFiles = 0;
        FFolderBytes = 0;
        for (const plat::FolderEntry& e : entries) {
            if (!e.IsRegular || e.IsHidden) continue;
            ++FFolderFiles;
            FFolderBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(e.Size, 0));
            XUpdateFileEntry entry;
            entry.Name = e.Name.substr(0, kMaxReleaseFileName);
            // Directory lines carry whole seconds.
            entry.Stamp = WallNsToLocalDateTime(e.ModifiedNs - e.ModifiedNs % 1000000000LL);
            entry.Size = static_cast<std::int32_t>(std::min<std::int64_t>(e.Size, INT32_MAX));
            Log(Format("%s Name(%s) TimeStamp(%s)", FormatDirectoryLine(entry, FSettings.LineFormat).c_str(),
                       entry.Name.c_str(), FormatDateTime("yyyy-mm-dd hh:nn:ss", entry.Stamp).c_str()),
                llDetail);
            if (UpdateDirStamp(entry, true)) changed = true;
        }
        if (changed)
            Log(Format("%s found", FormatCount(static_cast<std::int32_t>(FDirStamps.size()), "file").c_str()),
                llDetail);
    } catch (const std::exception& e) {
        Log(e.what(), llError);
    }
}

// ----- one exchange -----

void ZUpdateThread::RunExchange()
{
    ZVuqApiBuf request;
    std::uint64_t serial = 0;
    if (!FRequest.Take(request, serial)) return;
    ZVuqControlBuf control;
    control.LoadFromText(URLDecode(request.ControlText()));
    const std::string address = control.KwbAddress();
    const std::int32_t port = control.KwbPort();
    FIdText = control.MACAddress();
    const std::vector<std::string> stampsBefore = FDirStamps;
    FMaxFiles = FSettings.MaxFiles ? FSettings.MaxFiles : std::max(XUpdateSettings::kMinFiles, 4 * FFolderFiles);
    FMaxBytes = FSettings.MaxBytes ? FSettings.MaxBytes : std::max(XUpdateSettings::kMinBytes, 4 * FFolderBytes);
    FSessionBytes = 0;
    FPackageChecked = false;

    XOutcome outcome = XOutcome::Aborted;
    std::string reason, lastStatus;
    TDeadline deadline = 0;
    std::int32_t step = esConnect;
    bool ended = false;
    while (!ended && !Terminated()) {
        SleepAndPump(0);
        const std::string status = Format("Rx(%d) Tx(%d) %s", static_cast<int>(FRxStream.Size()),
                                          static_cast<int>(FTxStream.Size()), StepName(step).c_str());
        if (status != lastStatus) {
            Log(status, llDetail);
            lastStatus = status;
        }
        switch (step) {
        case esConnect: {
            FRxStream.Clear();
            FTxStream.Clear();
            if (!CreateSocket()) {
                reason = "CreateSocket failed " + SocketErrorText();
                step = esError;
                break;
            }
            const bool connected = ConnectSocket(FSocket, FAddress, address, port, kConnectSeconds * 1000);
            if (!connected) {
                reason = "connect() failed " + SocketErrorText();
                step = esError;
                break;
            }
            SelectSocketEvents();
            SetDeadline(deadline, kConnectSeconds);
            step = esWaitConnect;
            break;
        }
        case esWaitConnect:
            if (DeadlinePassed(deadline)) {
                reason = Format("Timeout waiting for connection to %s %d", address.c_str(), port);
                step = esError;
            } else if (WaitEvent(1000) == weTerminated) {
                reason = "process terminated";
                step = esError;
            } else if (FSocket != INVALID_SOCKET) {
                step = esSendRequest;
            } else {
                reason = "Socket disconnected unexpectedly";
                step = esError;
            }
            break;
        case esSendRequest:
            SendRequest();
            SetDeadline(deadline, kResponseSeconds);
            step = esWaitResponse;
            break;
        case esWaitResponse: {
            if (DeadlinePassed(deadline)) {
                reason = "timeout waiting for file(s)";
                step = esError;
                break;
            }
            const std::int32_t result = ProcessRxStream(reason);
            Log(Format("ProcessResult \"%s\"", ResultName(result).c_str()), llDetail);
            switch (result) {
            case prEndSession:
                if (FReceived.empty()) {
                    Log("SessionComplete - no updates needed", llDetail);
                    outcome = XOutcome::NoUpdates;
                } else {
                    Log("SessionComplete - updates pending", llDetail);
                    outcome = XOutcome::Updates;
                }
                // The exchange is over: its connection is closed here rather than left to the server.
                FreeSocket();
                ended = true;
                break;
            case prCorrupt:
                reason = "corruption detected - disconnect";
                step = esError;
                break;
            case prRefused:
            case prOverBound:
                outcome = XOutcome::Refused;
                step = esError;
                break;
            case prStoreFailed: step = esError; break;
            case prIncomplete:
                if (FSocket == INVALID_SOCKET) {
                    Log(Format("SessionAborted - %d bytes discarded", static_cast<int>(FRxStream.Size())), llError);
                    FRxStream.Clear();
                    step = esComplete;
                } else {
                    WaitEvent(1000);
                }
                break;
            default: break;  // a stored file: the next message is looked at at once
            }
            break;
        }
        case esComplete:
            FreeSocket();
            ended = true;
            break;
        default:
            FreeSocket();
            Log(reason, llError);
            ended = true;
            break;
        }
    }
    FreeSocket();

    switch (outcome) {
    case XOutcome::NoUpdates: break;
    case XOutcome::Updates: {
        std::string why;
        if (!VerifyUpdateSet(FSettings.ProgramFolder, FReceived, FSettings.Keys, why)) {
            DropReceived(stampsBefore, why, true);
            break;
        }
        std::string list;
        for (const std::string& path : FReceived) list += path + "\r\n";
        FReply.LoadFromText(request.SaveToText());
        FReply.SetControlText(list);
        Report(FReply);
        FReply.Clear();
        break;
    }
    case XOutcome::Refused: DropReceived(stampsBefore, reason, true); break;
    case XOutcome::Aborted:
        if (!FReceived.empty()) DropReceived(stampsBefore, "the exchange ended before its control message", false);
        break;
    }
}

void ZUpdateThread::DropReceived(const std::vector<std::string>& StampsBefore, const std::string& Reason, bool Alert)
{
    for (const std::string& path : FReceived)
        if (!plat::DeleteRegularFile(path)) Log("Cannot delete " + path, llError);
    Log(Format("%s - %s deleted", Reason.c_str(),
               FormatCount(static_cast<std::int32_t>(FReceived.size()), "received file").c_str()),
        llError);
    FReceived.clear();
    FDirStamps = StampsBefore;
    if (!Alert) return;
    ZVuqApiBuf alert;
    alert.FillAlert(kRefusedAlertCode, "UPDATE", "Update refused: " + Reason);
    Report(alert);
}

void ZUpdateThread::SendRequest()
{
    std::string body = "<ID>" + FIdText + "</ID>";
    for (const std::string& line : FDirStamps) body += line + "\r\n";
    const std::string message = std::string(kOpenLength) + std::to_string(body.size()) + std::string(kCloseLength) +
                                body;
    const int total = static_cast<int>(message.size());
    int sent = 0;
    std::lock_guard guard(FTxStream);
    FTxStream.Write(message);
    bool stopped = false;
    while (!FTxStream.Empty() && !stopped) {
        const int remaining = static_cast<int>(FTxStream.Size());
        SetStatusText(Format("%d of %d Transmitted - %d Pending", sent, total, remaining));
        const std::string chunk(FTxStream.Bytes().substr(0, std::min<std::size_t>(kSendChunk, remaining)));
        HexDumpLimited("Tx", static_cast<std::int32_t>(chunk.size()), chunk.data());
        FTxStream.RemoveXBytes(chunk.size());
        std::size_t done = 0;
        while (done < chunk.size()) {
            if (Terminated() || FSocket == INVALID_SOCKET) {
                stopped = true;
                break;
            }
            const int n = plat::Send(FSocket, chunk.data() + done, static_cast<int>(chunk.size() - done));
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                sent += n;
                Log(Format("%d Bytes of %d Transmitted", sent, total), llDetail);
            } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
                Log("WOULDBLOCK:  not transmitted - pause and retransmit", llDetail);
                WaitEvent(1000);
            } else {
                Log("send() failed " + SocketErrorText(), llError);
                stopped = true;
                break;
            }
        }
    }
}

std::uint64_t ZUpdateThread::FindCompleteMessage(std::size_t& HeaderLength)
{
    std::lock_guard guard(FRxStream);
    const XUpdateHeader h = ReadUpdateHeader(FRxStream.Bytes(), kMaxBody);
    if (h.Status == XUpdateHeader::Bad) {
        Log(Format("Corruption Detected \"%s\" should be %s", h.Found.c_str(), h.Expected.c_str()), llError);
        FRxStream.Clear();
        return 0;
    }
    if (h.Status != XUpdateHeader::Complete) return 0;
    Log(Format("Complete Message Received Size(%d) Msg(%llu) Used(%d)", static_cast<int>(FRxStream.Size()),
               static_cast<unsigned long long>(h.BodyLength), static_cast<int>(h.HeaderLength)),
        llDetail);
    FRxStream.RemoveXBytes(h.HeaderLength);
    HeaderLength = h.HeaderLength;
    return h.BodyLength;
}

std::int32_t ZUpdateThread::ProcessRxStream(std::string& Reason)
{
    {
        std::lock_guard guard(FRxStream);
        const std::string_view bytes = FRxStream.Bytes();
        LogHexDump(GetName(), "Process", static_cast<int>(std::min<std::size_t>(64, bytes.size())), bytes.data(), 0,
                   llDebug);
    }
    if (std::string bound = OverBound(); !bound.empty()) {
        Reason = std::move(bound);
        FRxStream.Clear();
        return prOverBound;
    }
    std::size_t headerLength = 0;
    const std::uint64_t n = FindCompleteMessage(headerLength);
    if (n == 0) return prIncomplete;
    std::lock_guard guard(FRxStream);
    Log(Format("ProcessRxStream STARTS Complete Message Found %llu Bytes of %d", static_cast<unsigned long long>(n),
               static_cast<int>(FRxStream.Size())),
        llDetail);
    const std::string_view body = FRxStream.Bytes().substr(0, n);
    const XUpdateBody b = ReadUpdateBody(body, FSettings.LineFormat);
    std::int32_t result = prCompleteFile;
    switch (b.Kind) {
    case XUpdateBody::Control: result = prEndSession; break;
    case XUpdateBody::Corrupt:
        Log(Format("Corruption Detected \"%s\" should be %s", b.Found.c_str(), b.Expected.c_str()), llError);
        FRxStream.Clear();
        return prCorrupt;
    case XUpdateBody::Refused:
        Reason = b.Reason;
        FRxStream.Clear();
        return prRefused;
    case XUpdateBody::File: {
        if (!FPackageChecked) {
            FPackageChecked = true;
            const std::string package = plat::PackageOwning(FSettings.MachineRoot,
                                                            FSettings.ProgramFolder + kServiceProgram);
            if (!package.empty()) {
                Reason = Format("the program folder belongs to the package %s of the package manager (dpkg): "
                                "updates come with the package",
                                package.c_str());
                FRxStream.Clear();
                return prRefused;
            }
        }
        const std::string path = FSettings.ProgramFolder + EncodeUpdateFileName(b.Entry.Name);
        if (FReceived.size() >= FMaxFiles && std::find(FReceived.begin(), FReceived.end(), path) == FReceived.end()) {
            Reason = Format("the update sends more than %u files", FMaxFiles);
            FRxStream.Clear();
            return prOverBound;
        }
        if (!StoreFile(b, body.substr(b.ContentsAt), Reason)) {
            FRxStream.Clear();
            return prStoreFailed;
        }
        break;
    }
    }
    // The whole body leaves the stream, whatever follows a control message's closing tag in it.
    FRxStream.RemoveXBytes(n);
    FSessionBytes += n;
    Log(Format("ProcessRxStream EXIT %llu Bytes removed from stream leaving %d", static_cast<unsigned long long>(n),
               static_cast<int>(FRxStream.Size())),
        llDetail);
    return result;
}

std::string ZUpdateThread::OverBound()
{
    std::lock_guard guard(FRxStream);
    const XUpdateHeader h = ReadUpdateHeader(FRxStream.Bytes(), kMaxBody);
    if (h.HeaderLength == 0) return std::string();
    if (FSessionBytes + h.BodyLength > FMaxBytes)
        return Format("the update sends more than %llu bytes", static_cast<unsigned long long>(FMaxBytes));
    std::uint64_t free = 0;
    if (plat::FreeBytes(FSettings.ProgramFolder, free) && free < h.BodyLength + FSettings.FreeMargin)
        return Format("the update would leave less than %llu bytes free in %s",
                      static_cast<unsigned long long>(FSettings.FreeMargin), FSettings.ProgramFolder.c_str());
    return std::string();
}

bool ZUpdateThread::StoreFile(const XUpdateBody& Body, std::string_view Contents, std::string& Reason)
{
    const std::string coded = EncodeUpdateFileName(Body.Entry.Name);
    const std::string& folder = FSettings.ProgramFolder;
    const std::string path = folder + coded;
    // The new file keeps the permissions of the one it will replace (a program stays runnable).
    const int installedMode = plat::PermissionBits(folder + DecodeUpdateFileName(coded));
    plat::ReplaceOptions options;
    options.mode = installedMode < 0 ? 0644 : static_cast<mode_t>(installedMode & 0755);
    options.tempPath = folder + "." + coded + ".part";
    options.modifiedNs = LocalDateTimeToWallNs(Body.Entry.Stamp);
    std::string error;
    if (!plat::ReplaceFile(path, Contents, options, error)) {
        Reason = "cannot store " + Body.Entry.Name + ": " + error;
        Log(Reason, llError);
        return false;
    }
    if (std::find(FReceived.begin(), FReceived.end(), path) == FReceived.end()) FReceived.push_back(path);
    Log(Format("%d bytes written.   %s Timestamp set to %s", static_cast<int>(Contents.size()), Body.Entry.Name.c_str(),
               FormatDateTime("mm/dd/yy hh:nn:ss", Body.Entry.Stamp).c_str()),
        llDetail);
    UpdateDirStamp(Body.Entry, false);
    return true;
}

// ----- the socket -----

std::string ZUpdateThread::ClosedText()
{
    if (FTxStream.Empty()) return "Socket Closed (FD_CLOSE)";
    return Format("Socket Closed (FD_CLOSE) %d bytes discarded", static_cast<int>(FTxStream.Size()));
}

void ZUpdateThread::DoneThread()
{
    FDirStamps.clear();
    FTxStream.Clear();
    FReply.Clear();
    FReceived.clear();
    ZLinkThread::DoneThread();
}
