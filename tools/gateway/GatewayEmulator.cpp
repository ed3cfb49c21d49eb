#include "tools/gateway/GatewayEmulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/Blowfish.h"
#include "core/SecureWipe.h"
#include "core/_VuqClasses.h"
#include "tools/gateway/GatewayText.h"

namespace {

// The 12 bytes every protected plaintext begins with.
const std::string kCardMarker("\x03(C)\x02TARVIX\x1C", 12);
constexpr std::size_t kRandomPrefix = 4;  // random characters ahead of the marker
constexpr std::size_t kOneTimeKey = 32;

enum : int {
    kTypeIdentity = 5,
    kTypeValidateClerk = 16,
    kTypeAddClerk = 17,
    kTypeChangeClerk = 18,
    kTypeRemoveClerk = 19,
};

// Error codes of this gateway.
enum : int {
    kInvalidRequest = 9800,
    kUnknownFunction = 9801,
    kStaleKeys = 9849,
    kClerkUnknown = 9852,
    kClerkBadPin = 9853,
    kClerkExists = 9854,
    kClerkCommandUnknown = 9855,
};

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Opens a protected block "Base64(RSA(K))|Base64(Blowfish-CBC(K, R + plaintext))" with the private key;
// false when it does not open to the card marker.
bool OpenBlock(const std::string& block, const XRsaKeyPair& key, std::string& plain)
{
    plain.clear();
    const std::size_t bar = block.find('|');
    if (bar == std::string::npos) return false;
    std::string oneTimeKey, body;
    try {
        RsaDecryptBytes(Base64Decode(block.substr(0, bar)), key.D, key.N, key.DP, key.DQ, key.P, key.Q, oneTimeKey);
        body = Base64Decode(block.substr(bar + 1));
    } catch (const std::exception&) {
        SecureWipe(oneTimeKey);
        return false;
    }
    bool opened = false;
    if (oneTimeKey.size() == kOneTimeKey) {
        ZBlowfish cipher;
        cipher.InitFromText(oneTimeKey);
        cipher.DecryptCBCBuffer(body.data(), body.data(), body.size());
        cipher.Wipe();
        opened = body.size() >= kRandomPrefix + kCardMarker.size() &&
                 body.compare(kRandomPrefix, kCardMarker.size(), kCardMarker) == 0;
        if (opened) plain = body.substr(kRandomPrefix + kCardMarker.size());
    }
    SecureWipe(oneTimeKey);
    SecureWipe(body);
    return opened;
}

// The lines with CR LF between them.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

// The account number of a track (track 2 ";", track 1 "%B" or the keyed form "M"): the digits up to its
// separator, shown with the first six and last four digits and a "*" for each digit between; a number too
// short for that is shown by its length.
std::string MaskedAccount(const std::string& track)
{
    std::size_t from = track.rfind("%B", 0) == 0 ? 2 : (!track.empty() && (track[0] == ';' || track[0] == 'M')) ? 1 : 0;
    std::size_t to = from;
    while (to < track.size() && track[to] >= '0' && track[to] <= '9') ++to;
    const std::size_t length = to - from;
    if (length <= 10) return Printf("of %zu digits", length);
    return track.substr(from, 6) + std::string(length - 10, '*') + track.substr(to - 4, 4);
}

// A stored card as a line without card data: the track's account number masked, its first character and
// length, and the second block's security-code indicator with the lengths of the code, postal code and street
// number (the second block: track, FS, indicator and the code in 1 + 4 characters, FS, postal code in 10 and
// the street number).
std::string StoreDetail(const GatewayStore& store)
{
    if (store.stale) return "under stale keys";
    if (!store.engOpened) return "not opened";
    const std::string& eng = store.engPlain;
    const std::size_t fs1 = eng.find('\x1C');
    const std::size_t fs2 = fs1 == std::string::npos ? fs1 : eng.find('\x1C', fs1 + 1);
    if (fs2 == std::string::npos) return "second block without its three parts";
    std::string track = eng.substr(0, fs1), cvv = eng.substr(fs1 + 1, fs2 - fs1 - 1), address = eng.substr(fs2 + 1);
    const char* blocks = store.kwbVersion == "00"  ? "no first block"
                         : store.kwbPlain == track ? "blocks agree"
                                                   : "blocks differ";
    const std::string line = Printf(
        "account %s, track %c %zu bytes, %s, cvv2 indicator %c code %zu bytes, zip %zu bytes, street %zu bytes",
        MaskedAccount(track).c_str(), track.empty() ? '-' : track[0], track.size(), blocks, cvv.empty() ? '-' : cvv[0],
        FieldAt(cvv, 1, 4).size(), FieldAt(address, 0, 10).size(), address.size() > 10 ? address.size() - 10 : 0);
    SecureWipe(track);
    SecureWipe(cvv);
    SecureWipe(address);
    return line;
}

}  // namespace

// --- faults ---

GatewayFault GatewayFault::Error(int code, const std::string& shortText, const std::string& longText)
{
    return {.kind = ErrorAnswer, .code = code, .shortText = shortText, .longText = longText};
}
GatewayFault GatewayFault::Silent() { return {.kind = Silence}; }
GatewayFault GatewayFault::Delayed(int ms) { return {.kind = Delay, .delayMs = ms}; }
GatewayFault GatewayFault::Close(bool afterAnswer) { return {.kind = afterAnswer ? CloseAfter : CloseWithout}; }
GatewayFault GatewayFault::Split(std::size_t at, int pauseMs)
{
    return {.kind = SplitAnswer, .delayMs = pauseMs, .splitAt = at};
}
GatewayFault GatewayFault::Two(int firstCode)
{
    return {.kind = TwoFrames, .code = firstCode, .shortText = "FIRST FRAME", .longText = "The first of two frames"};
}
GatewayFault GatewayFault::BadFrame() { return {.kind = Malformed}; }
GatewayFault GatewayFault::Junk(const std::string& bytes) { return {.kind = JunkBeforeStx, .junk = bytes}; }

GatewayStore::~GatewayStore()
{
    SecureWipe(kwbPlain);
    SecureWipe(engPlain);
}

std::vector<std::string> DefaultGatewayParameters() { return {"SERIALNUMBER=1001"}; }

std::string GatewayPinHash(std::int32_t serial, const std::string& pin)
{
    std::string text = std::to_string(serial) + "/" + pin;
    std::string hash = SHA1Base64(text);
    SecureWipe(text);
    return hash;
}

// --- the server ---

struct GatewayEmulator::Connection {
    int id = 0;
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

GatewayEmulator::GatewayEmulator(GatewayOptions options) : FOptions(std::move(options))
{
    FParameters = FOptions.parameters.empty() ? DefaultGatewayParameters() : FOptions.parameters;
}

GatewayEmulator::~GatewayEmulator() { Stop(); }

bool GatewayEmulator::Start(std::string& why)
{
    if (FOptions.keys.size() >= 2) {
        FKeys[0] = FOptions.keys[0];
        FKeys[1] = FOptions.keys[1];
        FNextKeyId = std::max(FKeys[0].id, FKeys[1].id) + 1;
    } else {
        const XRandomByte random = SystemRandomByte();
        FKeys[0] = {FNextKeyId++, MakeRsaKeyPair(FOptions.keyBits, random)};
        FKeys[1] = {FNextKeyId++, MakeRsaKeyPair(FOptions.keyBits, random)};
    }

    if (!FSocket.Listen(FOptions.address, FOptions.port, why)) return false;
    FPort = FSocket.Port();
    FAcceptThread = std::thread([this] { Accept(); });
    return true;
}

void GatewayEmulator::Stop()
{
    if (FStopping.exchange(true)) return;
    FSocket.SignalStop();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> g(FLock);
        connections.swap(FConnections);
    }
    for (auto& c : connections)
        if (c->thread.joinable()) c->thread.join();
    FSocket.Close();
}

bool GatewayEmulator::Pause(int ms) { return FSocket.Pause(ms); }

void GatewayEmulator::Accept()
{
    for (;;) {
        const int fd = FSocket.AcceptNext();
        if (fd < 0) return;
        const int open = ++FOpen;
        for (int peak = FPeak.load(); open > peak && !FPeak.compare_exchange_weak(peak, open);) {
        }
        std::lock_guard<std::mutex> g(FLock);
        // Connections that have ended are joined here, so a long run keeps no threads behind.
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if ((*it)->done.load()) {
                (*it)->thread.join();
                it = FConnections.erase(it);
            } else {
                ++it;
            }
        }
        auto c = std::make_unique<Connection>();
        c->id = ++FAccepted;
        c->fd = fd;
        Connection& ref = *c;
        c->thread = std::thread([this, &ref] { Serve(ref); });
        FConnections.push_back(std::move(c));
    }
}

void GatewayEmulator::Serve(Connection& c)
{
    std::string buffer;
    char block[65536];
    bool open = true;
    while (open && FSocket.WaitReadable(c.fd)) {
        const ssize_t n = ::recv(c.fd, block, sizeof block, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        buffer.append(block, static_cast<std::size_t>(n));
        for (const std::string& frame : CutFrames(buffer)) {
            if (!(open = Answer(c, frame))) break;
        }
    }
    SecureWipe(block, sizeof block);
    SecureWipe(buffer);
    CloseFd(c.fd);
    --FOpen;
    {
        std::lock_guard<std::mutex> g(FLock);
    }
    FChanged.notify_all();
    // Last: once it is set the accepting thread may join this one and free the connection.
    c.done.store(true);
}

bool GatewayEmulator::Write(Connection& c, const std::string& bytes) { return FSocket.WriteAll(c.fd, bytes); }

bool GatewayEmulator::Answer(Connection& c, const std::string& frame)
{
    const std::string text = FrameText(frame);
    const std::string function = ReadRequestText(text).functionCode;
    GatewayFault fault;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (auto it = FFaults.begin(); it != FFaults.end(); ++it) {
            if (it->function.empty() || it->function == function) {
                fault = *it;
                FFaults.erase(it);
                break;
            }
        }
    }
    GatewayRequest request;
    request.connection = c.id;
    request.frame = frame;
    request.fault = fault.kind;
    std::string answer;
    if (fault.kind == GatewayFault::ErrorAnswer) {
        const GatewayRequestText r = ReadRequestText(text);
        request.functionCode = r.functionCode;
        request.reference = r.reference;
        answer = ErrorAnswerText(r.functionCode, r.reference, fault.code, fault.shortText, fault.longText);
    } else {
        answer = Handle(text, request);
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FRequests.push_back(request);
    }
    FChanged.notify_all();
    if (Received) Received(request);
    if (Trace)
        Trace(request.functionCode + " " + request.reference + " #" + std::to_string(c.id) +
              (request.detail.empty() ? "" : " " + request.detail));

    const std::string reply = GatewayFrame(answer);
    switch (fault.kind) {
    case GatewayFault::Silence: return true;
    case GatewayFault::CloseWithout: return false;
    case GatewayFault::CloseAfter: Write(c, reply); return false;
    case GatewayFault::Delay: return Pause(fault.delayMs) && Write(c, reply);
    case GatewayFault::SplitAnswer: {
        const std::size_t at = fault.splitAt == 0 || fault.splitAt >= reply.size() ? reply.size() / 2 : fault.splitAt;
        return Write(c, reply.substr(0, at)) && Pause(fault.delayMs) && Write(c, reply.substr(at));
    }
    case GatewayFault::TwoFrames: {
        const GatewayRequestText r = ReadRequestText(text);
        return Write(c, GatewayFrame(
                            ErrorAnswerText(r.functionCode, r.reference, fault.code, fault.shortText, fault.longText)) +
                            reply);
    }
    case GatewayFault::Malformed: {
        std::string bad = reply;
        bad[1] = '#';
        return Write(c, bad);
    }
    case GatewayFault::JunkBeforeStx: return Write(c, fault.junk + reply);
    default: return Write(c, reply);
    }
}

std::string GatewayEmulator::Handle(const std::string& text, GatewayRequest& request)
{
    const GatewayRequestText r = ReadRequestText(text);
    request.functionCode = r.functionCode;
    request.reference = r.reference;
    if (!r.valid) return ErrorAnswerText("", "", kInvalidRequest, "INVALID REQUEST", "Not a transport record");
    std::string controlText;
    if (auto it = r.sections.find(17); it != r.sections.end()) {
        controlText = URLDecode(it->second);
        const GatewayControlText control = ReadControlText(controlText);
        request.controlType = control.type;
        if (auto s = control.sections.find(0); s != control.sections.end()) {
            request.kwbAddress = FieldAt(s->second, 0, 16);
            request.kwbPort = NumberAt(s->second, 16, 5);
        }
    }
    std::string answer;
    if (r.functionCode == "C8") {
        answer = KeysAnswer(r.reference);
    } else if (r.functionCode == "C4") {
        answer = ParametersAnswer(r.reference, request.controlType);
    } else if (r.functionCode == "C9") {
        answer = StoreAnswer(r.reference, r.sections, request.detail, request.store);
    } else if (r.functionCode == "CB") {
        answer = ClerkAnswer(r.reference, controlText, request.detail);
    } else if (r.functionCode == "C5") {
        answer = AlertAnswer(r.reference, r.sections);
    } else {
        answer = ErrorAnswerText(r.functionCode, r.reference, kUnknownFunction, "UNKNOWN FUNCTION",
                                 "Function " + r.functionCode + " is not served here");
    }
    SecureWipe(controlText);
    return answer;
}

std::string GatewayEmulator::ErrorAnswerText(const std::string& functionCode, const std::string& reference, int code,
                                             const std::string& shortText, const std::string& longText)
{
    return ReplyHeader(functionCode, reference, true, code, 0) + Section(0, FOptions.senderId) +
           Section(999, Printf("%-16.16s", shortText.c_str()) + longText);
}

std::string GatewayEmulator::KeysAnswer(const std::string& reference)
{
    std::lock_guard<std::mutex> g(FLock);
    const XRsaKeyPair& k1 = FKeys[0].pair;
    const XRsaKeyPair& k2 = FKeys[1].pair;
    return ReplyHeader("C8", reference, false, 0, 0) + Section(0, FOptions.senderId) +
           Section(43, Printf("%4.4d", FKeys[0].id) + k1.EDecimal) + Section(44, k1.NDecimal) +
           Section(45, Printf("%4.4d", FKeys[1].id) + k2.EDecimal) + Section(46, k2.NDecimal);
}

std::string GatewayEmulator::ParametersAnswer(const std::string& reference, int controlType)
{
    std::lock_guard<std::mutex> g(FLock);
    const std::string control = ControlHeader(controlType ? controlType : kTypeIdentity, "", false, 0) +
                                Section(4, JoinLines(FParameters));
    return ReplyHeader("C4", reference, false, 0, 0) + Section(0, FOptions.senderId) + Section(17, URLEncode(control));
}

std::string GatewayEmulator::StoreAnswer(const std::string& reference, const std::map<int, std::string>& sections,
                                         std::string& detail, int& index)
{
    auto body = [&](int id) {
        auto it = sections.find(id);
        return it == sections.end() ? std::string() : it->second;
    };
    GatewayStore store;
    const std::string kwb = body(41), eng = body(42);
    store.kwbVersion = FieldAt(kwb, 0, 2);
    store.kwbKeyId = NumberAt(kwb, 2, 4);
    store.engVersion = FieldAt(eng, 0, 2);
    store.engKeyId = NumberAt(eng, 2, 4);
    store.requestOptions = body(23);
    store.clerkSection = body(67);
    store.deviceSection = body(76);

    GatewayKey keys[2];
    GatewayStoreAnswer token;
    {
        std::lock_guard<std::mutex> g(FLock);
        keys[0] = FKeys[0];
        keys[1] = FKeys[1];
        const int n = ++FStoreCount;
        token = FStoreAnswerSet ? FStoreAnswer
                                : GatewayStoreAnswer{Printf(";9%015d=4912?", n), "", 0, Printf("TKN%013d", n)};
    }
    // A block of version 00 carries no data (the encrypting reader's store); every other one must be under
    // the current key of its slot.
    const bool kwbBlock = store.kwbVersion != "00";
    store.stale = (kwbBlock && store.kwbKeyId != keys[0].id) || store.engKeyId != keys[1].id;
    std::string answer;
    if (store.stale) {
        answer = ErrorAnswerText("C9", reference, kStaleKeys, "KEYS CHANGED", "The public keys have changed");
    } else {
        if (kwbBlock) store.kwbOpened = OpenBlock(RestFrom(kwb, 6), keys[0].pair, store.kwbPlain);
        store.engOpened = OpenBlock(RestFrom(eng, 6), keys[1].pair, store.engPlain);
    }
    if (!store.stale && ((kwbBlock && !store.kwbOpened) || !store.engOpened)) {
        // A block that does not open to the card marker under the key it names is refused: no token.
        answer = ErrorAnswerText("C9", reference, kInvalidRequest, "BAD BLOCK", "A protected block does not open");
    } else if (!store.stale) {
        std::string card;
        if (!token.track.empty() || token.expiration != 0)
            card = Section(1, Printf("%-2.2s%-1.1s%-1.1s%4.4d%5.5d%6s%6s%-1.1s%14.14d%14.14d%-1.1s%-6.6s%-4.4s%s", "",
                                     "", "", token.expiration, 0, "", "", "", 0, 0, "", "", "", token.track.c_str()));
        answer = ReplyHeader("C9", reference, false, 0, 0, token.account) + Section(0, FOptions.senderId) + card +
                 (token.uniqueId.empty() ? "" : Section(39, token.uniqueId));
        store.token = !token.track.empty() ? token.track : !token.account.empty() ? token.account : token.uniqueId;
    }
    detail = StoreDetail(store);
    std::lock_guard<std::mutex> g(FLock);
    index = static_cast<int>(FStores.size());
    FStores.push_back(store);
    return answer;
}

std::string GatewayEmulator::ClerkAnswer(const std::string& reference, const std::string& controlText,
                                         std::string& detail)
{
    const GatewayControlText control = ReadControlText(controlText);
    GatewayClerkCommand command;
    command.type = control.type;
    std::string clerkBody;
    if (auto it = control.sections.find(9); it != control.sections.end()) clerkBody = it->second;
    command.cardNumber = FieldAt(clerkBody, 0, 32);
    command.pinRequired = FieldAt(clerkBody, 34, 1) == "Y";
    command.hash = RestFrom(clerkBody, 85);
    if (auto it = control.sections.find(3); it != control.sections.end()) {
        command.ipAddress = FieldAt(it->second, 14, 16);
        command.macAddress = FieldAt(it->second, 30, 20);
        command.serviceBuild = NumberAt(it->second, 50, 4);
        command.trayBuild = NumberAt(it->second, 54, 4);
    }

    std::string longText, accepted;
    {
        std::lock_guard<std::mutex> g(FLock);
        auto clerk = FClerks.find(command.cardNumber);
        const bool known = clerk != FClerks.end();
        switch (command.type) {
        case kTypeValidateClerk:
            if (!known) {
                command.answerCode = kClerkUnknown;
            } else if (!clerk->second.pinHash.empty() && clerk->second.pinHash != command.hash) {
                command.answerCode = kClerkBadPin;
            } else {
                accepted = Section(9, Printf("%-32.32s%s%s%s%-50.50s", command.cardNumber.c_str(),
                                             clerk->second.manager ? "Y" : "N", "N", command.pinRequired ? "Y" : "N",
                                             clerk->second.name.c_str()));
            }
            break;
        case kTypeAddClerk:
            if (known)
                command.answerCode = kClerkExists;
            else
                FClerks[command.cardNumber] = GatewayClerk{command.hash, false, ""};
            break;
        case kTypeChangeClerk:
            if (!known)
                command.answerCode = kClerkUnknown;
            else
                clerk->second.pinHash = command.hash;
            break;
        case kTypeRemoveClerk:
            if (!known)
                command.answerCode = kClerkUnknown;
            else
                FClerks.erase(clerk);
            break;
        default: command.answerCode = kClerkCommandUnknown; break;
        }
        FClerkCommands.push_back(command);
    }
    switch (command.answerCode) {
    case kClerkUnknown: longText = "Clerk not found"; break;
    case kClerkBadPin: longText = "Clerk PIN is not valid"; break;
    case kClerkExists: longText = "Clerk already exists"; break;
    case kClerkCommandUnknown: longText = "Not a clerk command"; break;
    default: break;
    }
    detail = Printf("type %d, clerk of %zu digits, hash %zu bytes, answer %d", command.type, command.cardNumber.size(),
                    command.hash.size(), command.answerCode);
    const bool refused = command.answerCode != 0;
    const std::string reply = ControlHeader(command.type, "", refused, command.answerCode) + accepted +
                              (refused ? Section(999, longText) : "");
    return ReplyHeader("CB", reference, false, 0, 0) + Section(0, FOptions.senderId) + Section(17, URLEncode(reply));
}

std::string GatewayEmulator::AlertAnswer(const std::string& reference, const std::map<int, std::string>& sections)
{
    auto it = sections.find(59);
    const std::string body = it == sections.end() ? std::string() : it->second;
    GatewayAlert alert;
    alert.source = FieldAt(body, 0, 3);
    alert.code = NumberAt(body, 3, 2);
    alert.field3 = FieldAt(body, 5, 10);
    alert.category = FieldAt(body, 15, 12);
    alert.field5 = NumberAt(body, 27, 10);
    alert.field6 = NumberAt(body, 37, 4);
    alert.text = RestFrom(body, 41);
    {
        std::lock_guard<std::mutex> g(FLock);
        FAlerts.push_back(alert);
    }
    if (AlertTrace) AlertTrace(alert);
    return ReplyHeader("C5", reference, false, 0, 0) + Section(0, FOptions.senderId);
}

// --- settings and records ---

GatewayKey GatewayEmulator::Key(int slot)
{
    std::lock_guard<std::mutex> g(FLock);
    return FKeys[slot == 2 ? 1 : 0];
}

void GatewayEmulator::RotateKeys()
{
    const XRandomByte random = SystemRandomByte();
    XRsaKeyPair k1 = MakeRsaKeyPair(FOptions.keyBits, random);
    XRsaKeyPair k2 = MakeRsaKeyPair(FOptions.keyBits, random);
    std::lock_guard<std::mutex> g(FLock);
    FKeys[0] = {FNextKeyId++, std::move(k1)};
    FKeys[1] = {FNextKeyId++, std::move(k2)};
}

void GatewayEmulator::SetParameters(std::vector<std::string> lines)
{
    std::lock_guard<std::mutex> g(FLock);
    FParameters = std::move(lines);
}

std::vector<std::string> GatewayEmulator::Parameters() { return Copy(FParameters); }

void GatewayEmulator::SetClerk(const std::string& cardNumber, GatewayClerk clerk)
{
    std::lock_guard<std::mutex> g(FLock);
    FClerks[cardNumber] = std::move(clerk);
}

std::map<std::string, GatewayClerk> GatewayEmulator::Clerks() { return Copy(FClerks); }

void GatewayEmulator::SetStoreAnswer(GatewayStoreAnswer answer)
{
    std::lock_guard<std::mutex> g(FLock);
    FStoreAnswer = std::move(answer);
    FStoreAnswerSet = true;
}

void GatewayEmulator::ResetStoreAnswer()
{
    std::lock_guard<std::mutex> g(FLock);
    FStoreAnswer = {};
    FStoreAnswerSet = false;
}

void GatewayEmulator::QueueFault(GatewayFault fault)
{
    std::lock_guard<std::mutex> g(FLock);
    FFaults.push_back(std::move(fault));
}

std::vector<GatewayRequest> GatewayEmulator::Requests() { return Copy(FRequests); }

std::vector<GatewayStore> GatewayEmulator::Stores() { return Copy(FStores); }

std::vector<GatewayAlert> GatewayEmulator::Alerts() { return Copy(FAlerts); }

std::vector<GatewayClerkCommand> GatewayEmulator::ClerkCommands() { return Copy(FClerkCommands); }

bool GatewayEmulator::WaitRequests(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return FRequests.size() >= n; });
}

bool GatewayEmulator::WaitAllClosed(int timeoutMs)
{
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return FOpen.load() == 0; });
}
