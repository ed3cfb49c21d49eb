// A transaction gateway for tests and demonstrations: a real TCP server that speaks the gateway link as the
// service relies on it. It accepts any number of connections at once, answers every request frame on a
// connection with one frame (a connection may carry several), and records what it received for the test to
// read:
//  - GET PUBLIC KEYS ("C8"): its two key pairs, made at start (RotateKeys makes new ones with new ids), as
//    decimal texts in sections 043 to 046;
//  - GET PARAMETERS ("C4"): the name=value list it was given, in section 004 of the control record in 017;
//  - STORE SECURE DATA ("C9"): decrypts both protected blocks with its private keys, records the plaintexts
//    and answers a token; blocks under key ids it does not hold any more are answered with 9849, blocks that
//    do not open to the card marker with 9800;
//  - CLERK COMMAND ("CB"): validates, adds, changes and removes clerks of a table holding each clerk's PIN hash;
//  - ALERT ("C5"): recorded and acknowledged.
// Faults queued with QueueFault apply to the next requests, one each, in the order queued; a fault that names
// a function code waits for the next request of that function.
//
// Every method may be called from any thread. Start binds and listens; Stop (also in the destructor) closes
// every connection and joins every thread the emulator started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/EmulatorSocket.h"
#include "tools/gateway/RsaKeyMaker.h"

struct GatewayFault {
    enum Kind {
        None,
        ErrorAnswer,    // an answer with ErrorIndicator "Y", the code and section 999 (short, long text)
        Silence,        // no answer; the connection stays open
        Delay,          // the answer after delayMs
        CloseWithout,   // the connection is closed instead of answered
        CloseAfter,     // the answer, then the connection is closed
        SplitAnswer,    // the answer in two writes: splitAt bytes (0: half), a pause of delayMs, the rest
        TwoFrames,      // an error frame (code, texts) and the answer in one write
        Malformed,      // a frame whose second byte is not "$"
        JunkBeforeStx,  // the bytes of junk, then the answer, in one write
    };
    Kind kind = None;
    int code = 0;
    std::string shortText, longText;
    int delayMs = 0;
    std::size_t splitAt = 0;
    std::string junk;
    std::string function;  // the function code it waits for; empty: the next request of any function

    static GatewayFault Error(int code, const std::string& shortText, const std::string& longText);
    static GatewayFault Silent();
    static GatewayFault Delayed(int ms);
    static GatewayFault Close(bool afterAnswer);
    static GatewayFault Split(std::size_t at, int pauseMs);
    static GatewayFault Two(int firstCode = 9998);
    static GatewayFault BadFrame();
    static GatewayFault Junk(const std::string& bytes);
};

// One request as the emulator read it.
struct GatewayRequest {
    int connection = 0;        // 1, 2, ... in the order connections were accepted
    std::string frame;         // STX to trailer, as received
    std::string functionCode;  // "C8", "C4" ...
    std::string reference;     // the 12 characters as received
    int controlType = 0;       // the type of the control record in 017 (0: none)
    std::string kwbAddress;    // its section 000
    int kwbPort = 0;
    GatewayFault::Kind fault = GatewayFault::None;
    // What a STORE or CLERK COMMAND carried, without card data: the account number shown by its first six
    // and last four digits, everything else by its length; empty for the other requests.
    std::string detail;
    int store = -1;  // a STORE SECURE DATA: its index in Stores()
};

// What a STORE SECURE DATA carried, decrypted.
struct GatewayStore {
    std::string kwbVersion, engVersion;
    int kwbKeyId = 0, engKeyId = 0;
    bool stale = false;                         // a key id the emulator does not hold: answered 9849, nothing decrypted
    bool kwbOpened = false, engOpened = false;  // decrypted and beginning with the card marker
    std::string kwbPlain, engPlain;             // after the marker (the marker removed); empty when not opened
    std::string requestOptions;                 // section 023
    std::string clerkSection;                   // section 067 as received
    std::string deviceSection;                  // section 076 as received
    std::string token;                          // what the answer carried
    ~GatewayStore();
};

struct GatewayAlert {
    std::string source, field3, category, text;
    int code = 0, field5 = 0, field6 = 0;
};

struct GatewayClerkCommand {
    int type = 0;  // 16 validate, 17 add, 18 change, 19 remove
    std::string cardNumber, hash;
    bool pinRequired = false;
    // The terminal that sent it (section 003; empty and 0 without one).
    std::string ipAddress, macAddress;
    int serviceBuild = 0, trayBuild = 0;
    int answerCode = 0;  // 0 accepted, else the code of the refusal
};

struct GatewayClerk {
    std::string pinHash;  // empty: no PIN asked
    bool manager = false;
    std::string name;
};

// The token of a STORE answer: section 001's track, or the header's account number with section 001's
// expiry, and section 039. Empty parts are left out.
struct GatewayStoreAnswer {
    std::string track;
    std::string account;
    int expiration = 0;  // MMYY
    std::string uniqueId;
};

struct GatewayKey {
    int id = 0;
    XRsaKeyPair pair;
};

struct GatewayOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port
    int keyBits = 512;
    std::vector<std::string> parameters;  // name=value lines; empty: DefaultGatewayParameters
    std::string senderId = "TzC/Kwb2.emul";
    // Given keys instead of new ones (tests that need fixed bytes).
    std::vector<GatewayKey> keys;
};

// A parameter list that carries a serial number and nothing else of consequence.
std::vector<std::string> DefaultGatewayParameters();
// The PIN hash the service sends for a clerk: the SHA-1 text of serial, "/" and the PIN.
std::string GatewayPinHash(std::int32_t serial, const std::string& pin);

class GatewayEmulator {
public:
    explicit GatewayEmulator(GatewayOptions options = {});
    ~GatewayEmulator();
    GatewayEmulator(const GatewayEmulator&) = delete;
    GatewayEmulator& operator=(const GatewayEmulator&) = delete;

    // Makes the keys (unless given), binds and listens; false with the reason.
    bool Start(std::string& why);
    void Stop();

    const std::string& Address() const { return FOptions.address; }
    std::uint16_t Port() const { return FPort; }

    // Key slot 1 or 2.
    GatewayKey Key(int slot);
    // Two new key pairs under new ids; later STOREs under the old ids are answered with 9849.
    void RotateKeys();

    void SetParameters(std::vector<std::string> lines);
    std::vector<std::string> Parameters();
    void SetClerk(const std::string& cardNumber, GatewayClerk clerk);
    std::map<std::string, GatewayClerk> Clerks();
    // The token answered from now on (default: a made-up track of the store count).
    void SetStoreAnswer(GatewayStoreAnswer answer);
    // Back to the made-up track of the store count.
    void ResetStoreAnswer();
    void QueueFault(GatewayFault fault);

    std::vector<GatewayRequest> Requests();
    std::vector<GatewayStore> Stores();
    std::vector<GatewayAlert> Alerts();
    std::vector<GatewayClerkCommand> ClerkCommands();
    // Waits (real time) until at least n requests have come; false after timeoutMs.
    bool WaitRequests(std::size_t n, int timeoutMs = 20000);
    int Connections() const { return FAccepted.load(); }  // accepted so far
    int OpenConnections() const { return FOpen.load(); }  // open now
    int PeakConnections() const { return FPeak.load(); }  // most open at once
    // Waits (real time) until no connection is open.
    bool WaitAllClosed(int timeoutMs = 20000);

    // A line per request on the program's output (function code, reference, connection and the request's
    // detail; never card data).
    std::function<void(const std::string&)> Trace;
    // Each ALERT as read from its section 059, after it was recorded.
    std::function<void(const GatewayAlert&)> AlertTrace;
    // Each request once it is recorded, before it is answered (set before Start).
    std::function<void(const GatewayRequest&)> Received;

private:
    struct Connection;
    void Accept();
    void Serve(Connection& c);
    // What to write for one request frame; false when the connection is to be closed afterwards.
    bool Answer(Connection& c, const std::string& frame);
    std::string Handle(const std::string& text, GatewayRequest& request);
    std::string KeysAnswer(const std::string& reference);
    std::string ParametersAnswer(const std::string& reference, int controlType);
    std::string StoreAnswer(const std::string& reference, const std::map<int, std::string>& sections,
                            std::string& detail, int& index);
    std::string ClerkAnswer(const std::string& reference, const std::string& controlText, std::string& detail);
    std::string AlertAnswer(const std::string& reference, const std::map<int, std::string>& sections);
    std::string ErrorAnswerText(const std::string& functionCode, const std::string& reference, int code,
                                const std::string& shortText, const std::string& longText);
    bool Write(Connection& c, const std::string& bytes);
    // A copy of a member taken under the lock.
    template <class T>
    T Copy(const T& member)
    {
        std::lock_guard<std::mutex> g(FLock);
        return member;
    }
    // Waits on the stop signal; false when stopped.
    bool Pause(int ms);

    GatewayOptions FOptions;
    std::uint16_t FPort = 0;
    XEmulatorSocket FSocket;
    std::thread FAcceptThread;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::list<std::unique_ptr<Connection>> FConnections;
    GatewayKey FKeys[2];
    int FNextKeyId = 1;
    std::vector<std::string> FParameters;
    std::map<std::string, GatewayClerk> FClerks;
    GatewayStoreAnswer FStoreAnswer;
    bool FStoreAnswerSet = false;
    int FStoreCount = 0;
    std::deque<GatewayFault> FFaults;
    std::vector<GatewayRequest> FRequests;
    std::vector<GatewayStore> FStores;
    std::vector<GatewayAlert> FAlerts;
    std::vector<GatewayClerkCommand> FClerkCommands;

    std::atomic<int> FAccepted{0}, FOpen{0}, FPeak{0};
    std::atomic<bool> FStopping{false};
};
