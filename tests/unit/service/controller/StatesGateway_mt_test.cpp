// The controller from a keyed tray session to Ready: the stored gateway or a discovery, the operator's address
// prompt, the keys, the parameters, the tray's logging settings and hot key, and the update hand-off. The
// gateway, the tray and the broadcast responder are scripted peers behind the harness's fake threads; they
// answer on the thread, so a chain of steps runs within one tick; time-outs run on the fake clock.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"
#include "platform/EventLog.h"
#include "support/ControllerHarness.h"
#include "support/ServiceLog.h"
#include "support/RsaTestKeys.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

// NotReady does its work in one step and waits in the pause that follows it.
constexpr std::uint8_t kAfterNotReady = stPause;

const std::string kSessionKey(32, 'k');
const char* const kKey = kVuqRegistryKey;

enum class XPeer {
    Answer,       // the usual answer
    Silent,       // nothing
    Error,        // error 777 "gateway refused"
    CantConnect,  // the client's failure 12001
    Stale,        // an answer carrying another reference than the request's
    WrongType,    // the tray answers with KEY RESPONSE
    Short,        // GET PARAMETERS: a control text under 11 characters
};

ZVuqControlBuf ControlOf(const ZVuqApiBuf& record) { return ControlOfRecord(record, kSessionKey); }

// The controller with its scripted peers; one at a time (each installs the process's clock and log).
struct XRig {
    // real: threads that are the service's own (no scripted peer stands behind them).
    explicit XRig(std::vector<std::string> real = {})
    {
        P2PEActive = false;
        P2PEReaderType = 0;
        h.threads.real = std::move(real);
        h.processes.processes = {{100, "explorer.exe"}};
        h.threads.responders["BCast"] = [this](FakeServiceThread& t, const ZVuqApiBuf& r) { Broadcast(t, r); };
        // The transaction states are not part of this: the machine stops where Ready begins.
        h.stepScript = [](ZMainController& m) -> std::optional<bool> {
            if (Probe(m).State == stReady) return false;
            return std::nullopt;
        };
        c = &h.Create();
        c->StartThreads();
        client = h.threads.Made("Client");
        tray = h.threads.Made("TClient");
        update = h.threads.Made("Update");
        if (!tray || !update || (!client && !Probe(c).FKwbClient)) throw std::runtime_error("a thread is missing");
        tray->connected = true;
        Probe(c).Tray.TakeSessionKey(kSessionKey);
        Probe(c).FBuildManager = std::make_unique<ZBuildManager>(std::string("1.0.0.2345"));
        Probe(c).Tray.TakeTrayKey("", "", ZBigInt(), ZBigInt(), 321);
        Probe(c).Network.TakeAdapters({"0001AdapterName=Loopback", "0001MACAddress=FF-FF-FF-FF-FF-FF",
                                       "0001IPAddress01=127.0.0.1", "0001IPMask01=255.0.0.0", "0002AdapterName=eth0",
                                       "0002MACAddress=00-11-22-33-44-55", "0002IPAddress01=10.20.30.5",
                                       "0002IPMask01=255.255.255.0"},
                                      2);
        params = {"SERIALNUMBER=4321", "LOGENABLED=1",      "LOGDIRECTORY=" + c->Host().LogFolder,
                  "LOGLEVEL=3",        "HOTKEY=Ctrl+Alt+V", "HOTKEYMODIFIER=6"};
        if (client) client->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Gateway(t, r); });
        tray->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Tray(t, r); });
        update->SetResponder(
            [this](FakeServiceThread&, const ZVuqApiBuf& r) { Note("Update " + r.FunctionCode.str()); });
    }
    ~XRig()
    {
        h.Destroy();
        P2PEActive = false;
        P2PEReaderType = 0;
    }

    // ----- the scripted peers -----

    void Note(const std::string& what)
    {
        std::lock_guard guard(lock);
        sequence.push_back(what);
    }
    std::vector<std::string> Sequence()
    {
        std::lock_guard guard(lock);
        return sequence;
    }
    // What the peer does with the next request of this kind: the faults listed for it one after the other,
    // the last one for good; nothing listed answers.
    XPeer FaultOf(const std::string& what)
    {
        std::lock_guard guard(lock);
        auto found = faults.find(what);
        if (found == faults.end() || found->second.empty()) return XPeer::Answer;
        const XPeer fault = found->second.front();
        if (found->second.size() > 1) found->second.erase(found->second.begin());
        return fault;
    }
    void SetFaults(const std::string& what, std::vector<XPeer> list)
    {
        std::lock_guard guard(lock);
        faults[what] = std::move(list);
    }

    // Answers with the request's reference, or a changed one for Stale.
    static ZVuqApiBuf ReplyTo(const ZVuqApiBuf& request, XPeer fault)
    {
        ZVuqApiBuf reply = MakeApiRecord(request.FunctionCode.str(), request.RequestorReference.str());
        if (fault == XPeer::Stale) reply.RequestorReference = "Vuq-00999999";
        if (fault == XPeer::Error) reply.SetError(777, 0, "ERROR", "gateway refused");
        if (fault == XPeer::CantConnect) {
            reply.SetError(12001, 0, "CAN'T CONNECT", "connect() failed to 10.20.30.40 17476  Connection refused");
        }
        return reply;
    }

    void Gateway(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const std::string code = request.FunctionCode.str();
        Note("Gateway " + code);
        const XPeer fault = FaultOf(code);
        if (fault == XPeer::Silent) return;
        ZVuqApiBuf reply = ReplyTo(request, fault);
        std::lock_guard guard(lock);
        if (code == "C8" && reply.ErrorIndicator == "N") {
            const XRsaTestKey& k1 = TestRsaKey(512, keySeed);
            const XRsaTestKey& k2 = TestRsaKey(512, keySeed + 1);
            reply.SetGatewayKey1Id(static_cast<std::int32_t>(keySeed * 10 + 1));
            reply.SetGatewayKey1Exponent(k1.EDecimal);
            reply.SetGatewayKey1Modulus(k1.NDecimal);
            reply.SetGatewayKey2Id(static_cast<std::int32_t>(keySeed * 10 + 2));
            reply.SetGatewayKey2Exponent(k2.EDecimal);
            reply.SetGatewayKey2Modulus(k2.NDecimal);
            if (shapeKeys) shapeKeys(reply);
        }
        if (code == "C4" && reply.ErrorIndicator == "N") {
            ZVuqControlBuf answer = ZVuqControlBuf::New(cmtIdentity);
            answer.SetParameters(ListText(params));
            reply.SetControlText(fault == XPeer::Short ? "4%300" : URLEncode(answer.SaveToText()));
        }
        t.OnApi(reply);
    }

    void Tray(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const ZVuqControlBuf in = ControlOf(request);
        if (in.FunctionCode == cmtHeartbeatFromService) return;
        {
            std::lock_guard guard(lock);
            trayRequests.push_back(in);
            trayCodes.push_back(request.FunctionCode.str());
        }
        Note("Tray " + ControlTypeName(in.FunctionCode));
        const XPeer fault = FaultOf(ControlTypeName(in.FunctionCode));
        if (fault == XPeer::Silent) return;
        std::int32_t type = in.FunctionCode == cmtSetLoggingRequest ? cmtSetLoggingResponse : in.FunctionCode;
        if (fault == XPeer::WrongType) type = cmtKeyResponse;
        ZVuqControlBuf answer = ZVuqControlBuf::New(type);
        ZVuqApiBuf reply = MakeApiRecord(request.FunctionCode.str(), "");
        if (in.FunctionCode == cmtInvoke) {
            {
                std::lock_guard guard(lock);
                answer.SetResponses(ListText(responses));
            }
            ZTrayEnvelope envelope;
            reply.SetControlText(envelope.Seal(answer.SaveToText(), kSessionKey));
        } else {
            reply.SetControlText(ZTrayEnvelope::SealPlain(answer.SaveToText()));
        }
        t.OnApi2(reply);
    }

    // The discovery's responder: per listen address, an error (the thread's failure record), silence, or the
    // gateway it names.
    void Broadcast(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const ZVuqControlBuf probe = ControlOf(request);
        std::string answerAddress;
        std::int32_t answerPort = 0;
        {
            std::lock_guard guard(lock);
            probes.push_back(probe);
            probeRecords.push_back(request);
            auto found = discovered.find(probe.ListenAddress());
            if (found == discovered.end()) return;  // silence
            answerAddress = found->second.first;
            answerPort = found->second.second;
        }
        ZVuqApiBuf reply = MakeApiRecord("00", request.RequestorReference.str());
        if (answerAddress.empty()) {
            reply.SetError(1002, 0, "BCAST FAIL", "Timeout waiting for broadcast reply");
        } else {
            ZVuqControlBuf answer = ZVuqControlBuf::New(cmtKwbBroadcast);
            answer.SetKwbAddress(answerAddress);
            answer.SetKwbPort(answerPort);
            reply.SetControlText(URLEncode(answer.SaveToText()));
        }
        t.OnApi(reply);
    }

    // ----- running the machine -----

    void Drive(std::uint8_t from, std::int64_t thenMs = 0)
    {
        Probe(c).State = from;
        h.Tick();
        if (thenMs > 0) {
            h.clock->AdvanceMs(thenMs);
            h.Tick();
        }
    }
    void StoreGateway(const std::string& address, const std::string& port)
    {
        EXPECT_TRUE(h.registry->WriteString(kKey, "KWBAddress", address).Ok());
        EXPECT_TRUE(h.registry->WriteString(kKey, "KWBPort", port).Ok());
    }
    std::string Stored(const std::string& name)
    {
        std::string text;
        return h.registry->ReadString(kKey, name, text).Ok() ? text : "(missing)";
    }
    std::string Events() { return TempDir::ReadFile(plat::EventLogFile(c->Host().EventLogFolder, "Vuq")); }
    bool EventLogged(const std::string& type, const std::string& text)
    {
        return Events().find("\t" + type + "\t0x20000001\t" + text + "\n") != std::string::npos;
    }
    // The control records of what went to a thread, in order.
    static std::vector<ZVuqControlBuf> Controls(FakeServiceThread* t)
    {
        std::vector<ZVuqControlBuf> out;
        for (const ZVuqApiBuf& r : t->Outbox()) out.push_back(ControlOf(r));
        return out;
    }
    std::vector<ZVuqControlBuf> TrayRequests()
    {
        std::lock_guard guard(lock);
        return trayRequests;
    }
    std::vector<ZVuqControlBuf> Probes()
    {
        std::lock_guard guard(lock);
        return probes;
    }
    void ClearSeen()
    {
        std::lock_guard guard(lock);
        sequence.clear();
        trayRequests.clear();
        trayCodes.clear();
        probes.clear();
        probeRecords.clear();
    }

    ControllerHarness h;
    ZMainController* c = nullptr;
    FakeServiceThread *client = nullptr, *tray = nullptr, *update = nullptr;

    std::mutex lock;                                   // the peers run on the fake threads
    std::map<std::string, std::vector<XPeer>> faults;  // by function code ("C8") or tray message type name
    std::vector<std::string> sequence;
    std::vector<ZVuqControlBuf> trayRequests;
    std::vector<std::string> trayCodes;
    std::vector<ZVuqControlBuf> probes;
    std::vector<ZVuqApiBuf> probeRecords;
    // The discovery: listen address -> the gateway that answers there ("" for the thread's failure record).
    std::map<std::string, std::pair<std::string, std::int32_t>> discovered;
    std::vector<std::string> params;
    std::vector<std::string> responses;
    std::uint64_t keySeed = 3;
    std::function<void(ZVuqApiBuf&)> shapeKeys;
};

class GatewayStates : public ::testing::Test, public XRig {};

// ----- the road to Ready -----

TEST_F(GatewayStates, AStoredGatewayLeadsToReadyInOneTick)
{
    StoreGateway("10.20.30.40", "4444");
    Drive(stFindKwb);
    EXPECT_EQ(c->CurrentStateName(), "Ready");
    EXPECT_EQ(Sequence(),
              (std::vector<std::string>{"Gateway C8", "Gateway C4", "Tray SET LOGGING REQUEST", "Tray SET HOTKEYS"}));

    // GET PUBLIC KEYS and GET PARAMETERS name the stored gateway; GET PARAMETERS also this workstation.
    const std::vector<ZVuqApiBuf> sent = client->Outbox();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].RequestorReference.str(), "Vuq-00000001");
    EXPECT_EQ(sent[1].RequestorReference.str(), "Vuq-00000002");
    EXPECT_EQ(sent[0].SenderId(), "TzC/Vuq.revA");
    const std::vector<ZVuqControlBuf> requests = Controls(client);
    for (const ZVuqControlBuf& r : requests) {
        EXPECT_EQ(r.FunctionCode, cmtIdentity);
        EXPECT_EQ(r.KwbAddress(), "10.20.30.40");
        EXPECT_EQ(r.KwbPort(), 17476);
    }
    EXPECT_EQ(requests[1].IPAddress(), "10.20.30.5");
    EXPECT_EQ(requests[1].MACAddress(), "00-11-22-33-44-55");
    EXPECT_EQ(requests[1].ServiceBuild(), 2345);
    EXPECT_EQ(requests[1].TrayBuild(), 321);

    // The keys in use are the gateway's.
    EXPECT_EQ(Probe(c).Gateway.Key1Id(), 31);
    EXPECT_EQ(Probe(c).Gateway.Key2Id(), 32);
    EXPECT_EQ(Probe(c).Gateway.Key1Modulus(), TestRsaKey(512, 3).NDecimal);
    EXPECT_EQ(TestBigToDecimal(Probe(c).Gateway.Key2ModulusBig()), TestRsaKey(512, 4).NDecimal);

    // The tray gets the logging settings, then the hot key, both plain.
    const std::vector<ZVuqControlBuf> toTray = TrayRequests();
    ASSERT_EQ(toTray.size(), 2u);
    EXPECT_EQ(trayCodes, (std::vector<std::string>{"00", "00"}));
    EXPECT_EQ(toTray[0].FunctionCode, cmtSetLoggingRequest);
    EXPECT_TRUE(toTray[0].LogEnabled());
    EXPECT_EQ(toTray[0].LogLevel(), 3);
    EXPECT_EQ(toTray[0].LogDays(), 2);  // the stored gateway came without LogDays: 2, and no LOGDAYS came
    EXPECT_EQ(toTray[0].LogDirectory(), c->Host().LogFolder);
    EXPECT_EQ(toTray[0].IPAddress(), "10.20.30.5");
    EXPECT_EQ(toTray[0].MACAddress(), "00-11-22-33-44-55");
    EXPECT_EQ(toTray[1].FunctionCode, cmtSetHotkeys);
    EXPECT_EQ(toTray[1].HotkeyText(), "Ctrl+Alt+V");
    EXPECT_EQ(toTray[1].HotkeyModifier(), 6);

    // The settings are stored; Ready is told to the event log; no update hand-off without an update server.
    EXPECT_EQ(Stored("KWBAddress"), "10.20.30.40");
    EXPECT_EQ(Stored("KWBPort"), "4444");
    EXPECT_EQ(Stored("LogEnabled"), "Y");
    EXPECT_EQ(Stored("LogLevel"), "3");
    EXPECT_TRUE(EventLogged("Information", "Ready"));
    EXPECT_TRUE(update->Outbox().empty());
    EXPECT_EQ(Probe(c).Parameters.FSerialNumber, 4321);
    ASSERT_FALSE(Probe(c).Transaction.FActivities.empty());
    EXPECT_NE(Probe(c).Transaction.FActivities.back().find("Ready"), std::string::npos);
    EXPECT_EQ(h.CountLogged("Changing State from WaitTraySetHotkeys to Ready \"WaitTraySetHotkeys\""), 1);
}

TEST_F(GatewayStates, AGatewayWithoutStoredPortIsSearchedFor)
{
    ASSERT_TRUE(h.registry->WriteString(kKey, "KWBAddress", "10.20.30.40").Ok());
    h.threads.behaviours["BCast"] = XFakeThreadBehaviour{};
    Drive(stFindKwb);
    EXPECT_EQ(c->CurrentStateName(), "WaitBroadcast");
    EXPECT_TRUE(client->Outbox().empty());
}

// ----- faults on the way -----

TEST(GatewayFaults, FaultsOnTheWayTakeTheirPaths)
{
    const XRsaTestKey& small = TestRsaKey(128, 9);
    using Faults = std::map<std::string, std::vector<XPeer>>;
    struct Case {
        const char* what;
        Faults faults;
        std::function<void(XRig&)> arrange;
        std::int64_t thenMs = 0;  // fake time after the first tick
        const char* state;
        const char* next;  // NextState's name
        std::vector<std::string> messages;
        bool keysTaken = false;
        const char* logged = "";  // a line of the controller ("" for none)
        const char* event = "";   // an error entry of the event log ("" for none)
    } cases[] = {
        {.what = "keys unanswered",
         .faults = {{"C8", {XPeer::Silent}}},
         .thenMs = 5001,
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Timeout", "no response from the KWB for GETPUBLICKEYS"},
         .logged = "no response to GETPUBLICKEYS from KWB",
         .event = "no response from the KWB"},
        {.what = "keys within their time",
         .faults = {{"C8", {XPeer::Silent}}},
         .thenMs = 5000,
         .state = "WaitKwbKey",
         .next = "Unknown"},
        {.what = "keys refused",
         .faults = {{"C8", {XPeer::Error}}},
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error=777", "gateway refused"},
         .logged = "KeyError @2931",
         .event = "gateway refused"},
        {.what = "no connection for the keys",
         .faults = {{"C8", {XPeer::CantConnect}}},
         .state = "WaitBroadcast",
         .next = "Unknown",
         .messages = {"Error=12001", "connect() failed to 10.20.30.40 17476  Connection refused"},
         .logged = "KeyError @2928"},
        // The client thread drops answers to replaced requests; a gateway that does not echo the reference
        // is still answering the request it was sent.
        {.what = "a reply carrying another reference",
         .faults = {{"C8", {XPeer::Stale}}, {"C4", {XPeer::Silent}}},
         .state = "WaitKwbParameter",
         .next = "Unknown",
         .keysTaken = true,
         .logged = "Reply reference Vuq-00999999 differs from Vuq-00000001"},
        {.what = "an even modulus",
         .arrange =
             [](XRig& r) {
                 r.shapeKeys = [](ZVuqApiBuf& reply) {
                     std::string n = reply.GatewayKey1Modulus();
                     n.back() = '4';
                     reply.SetGatewayKey1Modulus(n);
                 };
             },
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error", "unusable public key from the KWB, key 1: even modulus"},
         .logged = "unusable public key from the KWB, key 1: even modulus",
         .event = "unusable public key from the KWB, key 1: even modulus"},
        {.what = "no second key",
         .arrange =
             [](XRig& r) {
                 r.shapeKeys = [](ZVuqApiBuf& reply) {
                     ZVuqApiBuf one = MakeApiRecord("C8", reply.RequestorReference.str());
                     one.SetGatewayKey1Id(reply.GatewayKey1Id());
                     one.SetGatewayKey1Exponent(reply.GatewayKey1Exponent());
                     one.SetGatewayKey1Modulus(reply.GatewayKey1Modulus());
                     reply = one;
                 };
             },
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error", "unusable public key from the KWB, key 2: no modulus"}},
        {.what = "a key that is not a number",
         .arrange = [](XRig& r) { r.shapeKeys = [](ZVuqApiBuf& reply) { reply.SetGatewayKey2Exponent("65537;rm"); }; },
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error", "unusable public key from the KWB, key 2: not a decimal number"}},
        {.what = "a key too small",
         .arrange =
             [&small](XRig& r) {
                 r.shapeKeys = [&small](ZVuqApiBuf& reply) { reply.SetGatewayKey1Modulus(small.NDecimal); };
             },
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error", "unusable public key from the KWB, key 1: modulus of 128 bits"}},
        {.what = "an exponent as large as the modulus",
         .arrange =
             [](XRig& r) {
                 r.shapeKeys = [](ZVuqApiBuf& reply) { reply.SetGatewayKey1Exponent(reply.GatewayKey1Modulus()); };
             },
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error", "unusable public key from the KWB, key 1: exponent out of range"}},
        {.what = "parameters unanswered",
         .faults = {{"C4", {XPeer::Silent}}},
         .thenMs = 25001,
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Timeout", "no response from the KWB to GETPARAMETERS"},
         .keysTaken = true,
         .logged = "no response to GETPARAMETERS from KWB",
         .event = "no response from the KWB"},
        {.what = "parameters within their time",
         .faults = {{"C4", {XPeer::Silent}}},
         .thenMs = 25000,
         .state = "WaitKwbParameter",
         .next = "Unknown",
         .keysTaken = true},
        {.what = "parameters refused",
         .faults = {{"C4", {XPeer::Error}}},
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error=777", "gateway refused"},
         .keysTaken = true,
         .logged = "ParameterError @3140",
         .event = "gateway refused"},
        {.what = "no connection for the parameters",
         .faults = {{"C4", {XPeer::CantConnect}}},
         .state = "WaitBroadcast",
         .next = "Unknown",
         .messages = {"Error=12001", "connect() failed to 10.20.30.40 17476  Connection refused"},
         .keysTaken = true,
         .logged = "ParameterError @3137"},
        {.what = "a parameter text too short",
         .faults = {{"C4", {XPeer::Short}}},
         .state = "NotAvailable",
         .next = "Unknown",
         .messages = {"Error=0", ""},
         .keysTaken = true,
         .logged = "ParameterError @3140"},
        {.what = "no serial number",
         .faults = {{"INVOKE MESSAGE", {XPeer::Silent}}},
         .arrange =
             [](XRig& r) {
                 r.params = {"LOGENABLED=1", "LOGLEVEL=3", "LOGDIRECTORY=" + r.c->Host().LogFolder};
             },
         .state = "WaitTrayMessage",
         .next = "NotAvailable",
         .messages = {"Error", "SerialNumber is not present in the parameter response"},
         .keysTaken = true,
         .logged = "SerialNumber is not present in the parameter response",
         .event = "SerialNumber is not present in the parameter response"},
        {.what = "a serial number of 0",
         .faults = {{"INVOKE MESSAGE", {XPeer::Silent}}},
         .arrange =
             [](XRig& r) {
                 r.params = {"SERIALNUMBER=0", "LOGENABLED=1", "LOGLEVEL=3", "LOGDIRECTORY=" + r.c->Host().LogFolder};
             },
         .state = "WaitTrayMessage",
         .next = "NotAvailable",
         .messages = {"Error", "SerialNumber is not present in the parameter response"},
         .keysTaken = true},
        {.what = "logging settings unanswered",
         .faults = {{"SET LOGGING REQUEST", {XPeer::Silent}}},
         .thenMs = 5001,
         .state = "NotReady",
         .next = "Unknown",
         .keysTaken = true,
         .logged = "no response to SETLOGGINGREQUEST from Tray Application",
         .event = "no response from the Tray Application"},
        {.what = "logging settings answered otherwise",
         .faults = {{"SET LOGGING REQUEST", {XPeer::WrongType}}},
         .state = "NotReady",
         .next = "Unknown",
         .keysTaken = true,
         .logged = "unexpected response(KEY RESPONSE) from the Tray Application",
         .event = "unexpected response(KEY RESPONSE) from the Tray Application"},
        {.what = "hot key unanswered",
         .faults = {{"SET HOTKEYS", {XPeer::Silent}}},
         .thenMs = 5001,
         .state = "NotReady",
         .next = "Unknown",
         .keysTaken = true,
         .logged = "no response to SETHOTKEYS from Tray Application",
         .event = "no response from the Tray Application"},
        {.what = "hot key answered otherwise",
         .faults = {{"SET HOTKEYS", {XPeer::WrongType}}},
         .state = "NotReady",
         .next = "Unknown",
         .keysTaken = true,
         .logged = "unexpected response(KEY RESPONSE) from the Tray Application"},
        {.what = "no tray for the logging settings",
         .arrange = [](XRig& r) { r.tray->connected = false; },
         .state = "NotReady",
         .next = "Unknown",
         .keysTaken = true,
         .logged = "Changing State from SendTraySetLogging to NotReady \"NotHandled\"",
         .event = "no connection to the Tray Application"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XRig r;
        r.faults = k.faults;
        r.StoreGateway("10.20.30.40", "4444");
        if (k.arrange) k.arrange(r);
        r.Drive(stFindKwb, k.thenMs);
        EXPECT_EQ(r.c->CurrentStateName(), std::string(k.state) == "NotReady" ? "Pause" : k.state);
        EXPECT_EQ(ZMainController::StateName(Probe(r.c).NextState), k.next);
        EXPECT_EQ(Probe(r.c).Transaction.FMessages, k.messages);
        // The settings are stored once a parameter list came, serial number or not.
        const bool listCame = std::string(k.state) == "NotReady" || std::string(k.state) == "WaitTrayMessage";
        EXPECT_EQ(r.Stored("LogEnabled"), listCame ? "Y" : "(missing)");
        // Keys that were refused leave the built-in ones in place.
        EXPECT_EQ(Probe(r.c).Gateway.FKeysFromGateway, k.keysTaken);
        EXPECT_EQ(Probe(r.c).Gateway.Key1Id(), k.keysTaken ? 31 : 0);
        if (*k.logged) {
            // A message sent to the tray shows its lines once more, in the record's dump.
            const int times = std::string(k.state) == "WaitTrayMessage" ? 2 : 1;
            EXPECT_EQ(r.h.CountLogged(k.logged), times) << k.logged;
        }
        if (*k.event) {
            EXPECT_TRUE(r.EventLogged("Error", k.event)) << r.Events();
        }
        if (Probe(r.c).State == stNotAvailable) {
            // The retry comes after 10 s.
            r.h.clock->AdvanceMs(9999);
            r.h.Tick();
            EXPECT_EQ(Probe(r.c).State, stNotAvailable);
            r.h.clock->AdvanceMs(2);
            r.h.Tick();
            EXPECT_EQ(r.h.CountLogged("Changing State from NotAvailable to SendKwbKey \"TryAgain\""), 1);
        }
    }
}

// ----- the local address in the gateway's subnet -----

TEST_F(GatewayStates, ParametersCarryTheLastAdapterInTheGatewaysSubnet)
{
    struct Case {
        const char* what;
        std::vector<std::string> adapters;
        std::int32_t count;
        std::string gateway;
        std::string ip, mac;
    } cases[] = {
        {"the second of two",
         {"0001MACAddress=FF-FF-FF-FF-FF-FF", "0001IPAddress01=127.0.0.1", "0001IPMask01=255.0.0.0",
          "0002MACAddress=00-11-22-33-44-55", "0002IPAddress01=10.20.30.5", "0002IPMask01=255.255.255.0"},
         2,
         "10.20.30.40",
         "10.20.30.5",
         "00-11-22-33-44-55"},
        {"none",
         {"0001MACAddress=FF-FF-FF-FF-FF-FF", "0001IPAddress01=127.0.0.1", "0001IPMask01=255.0.0.0",
          "0002MACAddress=00-11-22-33-44-55", "0002IPAddress01=10.20.31.5", "0002IPMask01=255.255.255.0"},
         2,
         "10.20.30.40",
         "0.0.0.0",
         "00-00-00-00-00-00"},
        {"the loopback entry",
         {"0001MACAddress=FF-FF-FF-FF-FF-FF", "0001IPAddress01=127.0.0.1", "0001IPMask01=255.0.0.0"},
         1,
         "127.0.0.1",
         "127.0.0.1",
         "FF-FF-FF-FF-FF-FF"},
        {"two adapters in the subnet: the last",
         {"0001MACAddress=AA-00-00-00-00-01", "0001IPAddress01=10.0.0.1", "0001IPMask01=255.0.0.0",
          "0002MACAddress=AA-00-00-00-00-02", "0002IPAddress01=10.9.9.9", "0002IPMask01=255.0.0.0"},
         2,
         "10.1.2.3",
         "10.9.9.9",
         "AA-00-00-00-00-02"},
        {"two addresses of one adapter: the first",
         {"0001MACAddress=AA-00-00-00-00-01", "0001IPAddress01=192.168.5.1", "0001IPMask01=255.255.0.0",
          "0001IPAddress02=192.168.5.2", "0001IPMask02=255.255.255.0"},
         1,
         "192.168.5.77",
         "192.168.5.1",
         "AA-00-00-00-00-01"},
        {"an adapter's addresses end at the first gap",
         {"0001MACAddress=AA-00-00-00-00-01", "0001IPAddress02=192.168.5.2", "0001IPMask02=255.255.255.0"},
         1,
         "192.168.5.77",
         "0.0.0.0",
         "00-00-00-00-00-00"},
        {"entries beyond the count are not looked at",
         {"0002MACAddress=AA-00-00-00-00-02", "0002IPAddress01=10.20.30.5", "0002IPMask01=255.255.255.0"},
         1,
         "10.20.30.40",
         "0.0.0.0",
         "00-00-00-00-00-00"},
    };
    SetFaults("C4", {XPeer::Silent});
    for (const Case& k : cases) {
        Probe(c).Network.TakeAdapters(k.adapters, k.count);
        Probe(c).Parameters.FKwbAddress = k.gateway;
        Probe(c).Parameters.FKwbPort = 17476;
        Drive(stSendKwbParameter);
        EXPECT_EQ(Probe(c).State, stWaitKwbParameter) << k.what;
        const ZVuqControlBuf sent = Controls(client).back();
        EXPECT_EQ(sent.IPAddress(), k.ip) << k.what;
        EXPECT_EQ(sent.MACAddress(), k.mac) << k.what;
        EXPECT_EQ(Probe(c).Network.LocalIP(), k.ip) << k.what;
        EXPECT_EQ(Probe(c).Network.LocalMAC(), k.mac) << k.what;
    }
}

// ----- NotAvailable -----

TEST_F(GatewayStates, NotAvailableTakesTheFirstOfItsCauses)
{
    enum Input { Shell = 1, Status = 2, Swipe = 4, Invoke = 8, Files = 16, Due = 32 };
    struct Case {
        int inputs;
        const char* state;
        const char* next;
        const char* reason;
        bool told;  // "Credit cards are unavailable" heads the messages
    } cases[] = {
        {Status | Swipe | Invoke | Files | Due, "SendShutdownLogout", "Unknown", "Logoff", false},
        {Shell | Status | Swipe | Invoke | Files | Due, "SendHash", "Unknown", "TrayDisconnect", false},
        {Shell | Swipe | Invoke | Files | Due, "SendTrayMessage", "NotReady", "BadSwipe @2602", true},
        {Shell | Invoke | Files | Due, "SendTrayMessage", "NotReady", "NotAvail @2607", true},
        {Shell | Files | Due, "SendShutdown", "Unknown", "Restart", false},
        {Shell | Due, "SendKwbKey", "Unknown", "TryAgain", false},
        {Shell, "NotAvailable", "Unknown", nullptr, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason ? k.reason : "nothing");
        h.processes.processes.clear();
        if (k.inputs & Shell) h.processes.processes = {{100, "explorer.exe"}};
        Probe(c).State = stNotAvailable;
        Probe(c).NextState = stCount;
        Probe(c).Transaction.FMessages = {"Timeout", "no response from the KWB for GETPUBLICKEYS"};
        Probe(c).Transaction.FActivities = {"10:00:00 earlier"};
        Probe(c).Transaction.CardBuf.ApiSignature = "4";
        Probe(c).Transaction.CardBuf.FunctionCode = cmtTrackRead;
        SetDeadline(Probe(c).FDeadline, 10);
        if (k.inputs & Due) Probe(c).FDeadline = 0;
        if (k.inputs & Status) Probe(c).Boxes.ReceiveTrayStatus(MakeApiRecord("00", "Disconnect"));
        if (k.inputs & Swipe) {
            ZVuqControlBuf swipe = ZVuqControlBuf::New(cmtTrackRead);
            Probe(c).Boxes.ReceiveSwipe(swipe);
        }
        if (k.inputs & Invoke) Probe(c).Boxes.ReceiveInvokeRequest(MakeApiRecord("00", "0000001234"));
        if (k.inputs & Files) Probe(c).Boxes.ReceiveUpdateResult(MakeApiRecord("0B", "VuqSETUPDATE"));
        EXPECT_EQ(c->StepState(), k.reason != nullptr);
        EXPECT_EQ(c->CurrentStateName(), k.state);
        EXPECT_EQ(ZMainController::StateName(Probe(c).NextState), k.next);
        if (k.reason) {
            EXPECT_TRUE(h.Logged("to " + std::string(k.state) + " \"" + k.reason + "\""));
        }
        // The messages keep the failures, after the one line a swipe or a request is told.
        std::vector<std::string> messages = {"Timeout", "no response from the KWB for GETPUBLICKEYS"};
        if (k.told) messages.insert(messages.begin(), "Credit cards are unavailable");
        EXPECT_EQ(Probe(c).Transaction.FMessages, messages);
        // What it takes is emptied; a swipe is always dropped; the transaction's records are cleared.
        EXPECT_EQ(Probe(c).DriverBuf.ApiSignature.str(), "");
        EXPECT_EQ(Probe(c).Transaction.CardBuf.FunctionCode, 0);
        EXPECT_TRUE(Probe(c).Transaction.FActivities.empty());
        EXPECT_EQ(Probe(c).TrayStatusBuf.ApiSignature.str(), (k.inputs & Status) && !(k.inputs & Shell) ? "$" : "");
        const bool invokeTaken = (k.inputs & Shell) && !(k.inputs & (Status | Swipe));
        EXPECT_EQ(Probe(c).InvokeBuf.ApiSignature.str(), (k.inputs & Invoke) && !invokeTaken ? "$" : "");
        Probe(c).TrayStatusBuf.Clear();
        Probe(c).InvokeBuf.Clear();
        Probe(c).UpdateRxBuf.Clear();
    }
}

TEST_F(GatewayStates, FailureLinesAreCappedWhileTheGatewayStaysAway)
{
    StoreGateway("10.20.30.40", "4444");
    SetFaults("C8", {XPeer::Silent});
    SetFaults("INVOKE MESSAGE", {XPeer::Silent});  // the message stays on the tray's screen
    Drive(stFindKwb);
    for (int retry = 0; retry < 15; ++retry) {
        h.clock->AdvanceMs(5001);  // the keys time out
        h.Tick();
        ASSERT_EQ(Probe(c).State, stNotAvailable);
        h.clock->AdvanceMs(10001);  // and are asked for again
        h.Tick();
        ASSERT_EQ(Probe(c).State, stWaitKwbKey);
    }
    EXPECT_EQ(Probe(c).Transaction.FMessages.size(), ZTransaction::kMaxMessageLines);
    EXPECT_EQ(Probe(c).Transaction.FMessages.back(), "no response from the KWB for GETPUBLICKEYS");
    // A swipe now: the one line, then the last failures.
    h.clock->AdvanceMs(5001);
    h.Tick();
    Probe(c).Boxes.ReceiveSwipe(ZVuqControlBuf::New(cmtTrackRead));
    h.Tick();
    EXPECT_EQ(Probe(c).State, stWaitTrayMessage);
    ASSERT_EQ(Probe(c).Transaction.FMessages.size(), ZTransaction::kMaxMessageLines + 1);
    EXPECT_EQ(Probe(c).Transaction.FMessages.front(), "Credit cards are unavailable");
    EXPECT_EQ(Probe(c).Transaction.FMessages[1], "Timeout");
}

// ----- the update hand-off -----

TEST_F(GatewayStates, TheUpdateServerIsHandedOverBeforeTheHotKeyOnlyWithBothValues)
{
    struct Case {
        std::vector<std::string> extra;
        bool handedOver;
    } cases[] = {
        {{"VUQMANAGERADDRESS=10.20.30.60", "VUQMANAGERPORT=9111"}, true},
        {{"VUQMANAGERADDRESS=10.20.30.60"}, false},
        {{"VUQMANAGERPORT=9111"}, false},
        {{"VUQMANAGERADDRESS=10.20.30.60", "VUQMANAGERPORT=0"}, false},
        {{"VUQMANAGERADDRESS=", "VUQMANAGERPORT=9111"}, false},
        {{"VUQMANAGERADDRESS=10.20.30.60", "VUQMANAGERPORT=port"}, false},
    };
    const std::vector<std::string> base = params;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.extra.front());
        {
            std::lock_guard guard(lock);
            sequence.clear();
        }
        params = base;
        params.insert(params.end(), k.extra.begin(), k.extra.end());
        const std::size_t before = update->Outbox().size();
        Probe(c).Parameters.FKwbAddress = "10.20.30.40";
        Probe(c).Parameters.FKwbPort = 17476;
        Drive(stSendKwbKey);
        EXPECT_EQ(Probe(c).State, stReady);
        std::vector<std::string> expected = {"Gateway C8", "Gateway C4", "Tray SET LOGGING REQUEST"};
        if (k.handedOver) expected.push_back("Update 0B");
        expected.push_back("Tray SET HOTKEYS");
        EXPECT_EQ(Sequence(), expected);
        ASSERT_EQ(update->Outbox().size(), before + (k.handedOver ? 1 : 0));
        if (k.handedOver) {
            const ZVuqApiBuf handed = update->Outbox().back();
            EXPECT_EQ(handed.FunctionCode.str(), "0B");
            EXPECT_EQ(handed.RequestorReference.str(), "VuqSETUPDATE");
            const ZVuqControlBuf server = ControlOf(handed);
            EXPECT_EQ(server.FunctionCode, cmtIdentity);
            EXPECT_EQ(server.KwbAddress(), "10.20.30.60");
            EXPECT_EQ(server.KwbPort(), 9111);
            EXPECT_EQ(server.IPAddress(), "10.20.30.5");
            EXPECT_EQ(server.MACAddress(), "00-11-22-33-44-55");
        }
        // Each reply resets the update server first: the next list names it anew or not at all.
        EXPECT_EQ(!Probe(c).Parameters.FUpdateAddress.empty() && Probe(c).Parameters.FUpdatePort != 0, k.handedOver);
    }
}

// ----- logging changes -----

TEST_F(GatewayStates, ALoggingChangeIsAnAlertOnce)
{
    const std::string folder = c->Host().LogFolder;
    struct Step {
        std::vector<std::string> logging;
        std::int32_t code;  // 0: no alert
        const char* text;
    } steps[] = {
        {{"LOGENABLED=1", "LOGLEVEL=2"}, 8, "Logging changed from Disabled to Enabled (2)"},
        {{"LOGENABLED=1", "LOGLEVEL=2"}, 0, nullptr},
        {{"LOGENABLED=1", "LOGLEVEL=3"}, 9, "Logging Level changed from 2 to 3"},
        {{"LOGENABLED=0", "LOGLEVEL=3"}, 7, "Logging changed from Enabled to Disabled"},
        {{"LOGLEVEL=1"}, 9, "Logging Level changed from 3 to 1"},  // a missing LOGENABLED keeps it
    };
    for (const Step& s : steps) {
        params = {"SERIALNUMBER=1", "LOGDIRECTORY=" + folder};
        params.insert(params.end(), s.logging.begin(), s.logging.end());
        Probe(c).AlertQueue.clear();
        Probe(c).Parameters.FKwbAddress = "10.20.30.40";
        Probe(c).Parameters.FKwbPort = 17476;
        Drive(stSendKwbParameter);
        ASSERT_EQ(Probe(c).State, stReady);
        ASSERT_EQ(Probe(c).AlertQueue.size(), s.code ? 1u : 0u) << s.logging.back();
        if (!s.code) continue;
        ZVuqApiBuf alert;
        alert.LoadFromText(Probe(c).AlertQueue.front());
        EXPECT_EQ(alert.FunctionCode.str(), "C5");
        EXPECT_EQ(alert.AlertCode(), s.code);
        EXPECT_EQ(alert.AlertCategory(), "LOGGING");
        EXPECT_EQ(alert.AlertText(), s.text);
    }
}

// True tokens are asked for while the last parameter list says FAUXMETHOD=1, and only then.
TEST_F(GatewayStates, TrueTokensFollowEachParameterList)
{
    const struct Step {
        std::vector<std::string> lines;
        bool trueTokens;
    } steps[] = {
        {{"FAUXMETHOD=1"}, true},   {{}, false},
        {{"FAUXMETHOD=1"}, true},   {{"FAUXMETHOD=0"}, false},
        {{"FAUXMETHOD=1"}, true},   {{"FAUXMETHOD=11"}, false},
        {{"FAUXMETHOD= 1"}, false},
    };
    for (const Step& s : steps) {
        params = {"SERIALNUMBER=1"};
        params.insert(params.end(), s.lines.begin(), s.lines.end());
        Probe(c).Parameters.FKwbAddress = "10.20.30.40";
        Probe(c).Parameters.FKwbPort = 17476;
        Drive(stSendKwbParameter);
        ASSERT_EQ(Probe(c).State, stReady);
        EXPECT_EQ(Probe(c).Parameters.FFauxTokens, s.trueTokens) << (s.lines.empty() ? "(none)" : s.lines[0]);
    }
}

// ----- discovery -----

TEST_F(GatewayStates, DiscoveryProbesEveryAddressUntilOneAnswers)
{
    Probe(c).Network.TakeAdapters({"0001MACAddress=FF-FF-FF-FF-FF-FF", "0001IPAddress01=127.0.0.1",
                                   "0001IPMask01=255.0.0.0", "0002MACAddress=00-11-22-33-44-55",
                                   "0002IPAddress01=10.20.30.5", "0002IPMask01=255.255.255.0",
                                   "0002IPAddress02=172.16.0.9", "0002IPMask02=255.240.0.0",
                                   "0003MACAddress=00-11-22-33-44-66", "0003IPAddress01=192.168.7.20",
                                   "0003IPMask01=255.255.255.0"},
                                  3);
    Probe(c).FRequestCounter = 9998;
    // Loopback stays silent, the first address of the second adapter fails, its second address answers.
    discovered["10.20.30.5"] = {"", 0};
    discovered["172.16.0.9"] = {"172.16.0.1", 17000};
    SetFaults("C8", {XPeer::Silent});
    Drive(stCantConnect);
    EXPECT_EQ(Probe(c).State, stWaitBroadcast);
    Drive(stWaitBroadcast, 60000);
    EXPECT_EQ(Probe(c).State, stWaitBroadcast);
    h.clock->AdvanceMs(1);
    h.Tick();
    EXPECT_EQ(Probe(c).State, stWaitKwbKey);
    EXPECT_EQ(h.CountLines("no response to broadcast from KWB"), 1);

    const std::vector<ZVuqControlBuf> sent = Probes();
    ASSERT_EQ(sent.size(), 3u);
    const struct {
        const char* listen;
        const char* broadcast;
        const char* reference;
        std::int32_t sequence;
    } expected[] = {
        {"127.0.0.1", "127.255.255.255", "BCAST9999", 9999},
        {"10.20.30.5", "10.20.30.255", "BCAST10000", 0},
        {"172.16.0.9", "172.31.255.255", "BCAST10001", 1},
    };
    std::vector<ZVuqApiBuf> records;
    {
        std::lock_guard guard(lock);
        records = probeRecords;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].FunctionCode, cmtVuqBroadcast);
        EXPECT_EQ(sent[i].Source(), "Vuq");
        EXPECT_EQ(sent[i].Target(), "KWB2");
        EXPECT_EQ(sent[i].ListenAddress(), expected[i].listen);
        EXPECT_EQ(sent[i].BroadcastAddress(), expected[i].broadcast);
        EXPECT_EQ(sent[i].RequestorReference.str(), expected[i].reference);
        EXPECT_EQ(sent[i].Sequence(), expected[i].sequence);
        EXPECT_EQ(records[i].FunctionCode.str(), "00");
        EXPECT_EQ(records[i].RequestorReference.str(), Format("Vuq-%8.8d", 9999 + static_cast<int>(i)));
        EXPECT_EQ(records[i].SenderId(), "TzC/Vuq.revA");
    }
    // The answer names the gateway; the broadcast thread is gone; the keys are asked of that gateway.
    EXPECT_EQ(Probe(c).Parameters.FKwbAddress, "172.16.0.1");
    EXPECT_EQ(Probe(c).Parameters.FKwbPort, 17000);
    EXPECT_EQ(Probe(c).FBroadcast, nullptr);
    EXPECT_EQ(Controls(client).back().KwbAddress(), "172.16.0.1");
    EXPECT_EQ(Controls(client).back().KwbPort(), 17000);
    EXPECT_TRUE(h.Logged("Changing State from BroadcastSuccess to SendKwbKey \"BroadcastSuccess\""));
    // The service knew no complete gateway before: nothing changed.
    EXPECT_FALSE(h.Logged("Gateway changed"));
}

TEST_F(GatewayStates, AnotherGatewayThanTheStoredOneIsReported)
{
    StoreGateway("10.20.30.40", "4444");
    SetFaults("C8", {XPeer::CantConnect, XPeer::Silent});
    discovered["127.0.0.1"] = {"10.20.30.66", 17476};
    Drive(stFindKwb);
    EXPECT_EQ(Probe(c).State, stWaitKwbKey);
    EXPECT_EQ(Controls(client).back().KwbAddress(), "10.20.30.66");
    const char* line = "Gateway changed from 10.20.30.40 17476 to 10.20.30.66 17476 (broadcast answer)";
    EXPECT_EQ(h.CountLines(line), 1);
    EXPECT_TRUE(EventLogged("Warning", line)) << Events();
}

TEST_F(GatewayStates, NoBroadcastThreadOrNoAnswerLeadsToTheOperatorsPrompt)
{
    SetFaults("INVOKE", {XPeer::Silent});
    h.threads.absent = {"BCast"};
    Drive(stInitBroadcast);
    EXPECT_EQ(h.CountLines("KwbBroadcast Failed Startup"), 1);
    EXPECT_EQ(Probe(c).State, stWaitTrayPromptKWB);
    EXPECT_TRUE(h.Logged("Changing State from BroadcastFailure to SendTrayPromptKWB \"BroadcastFailure\""));
    EXPECT_TRUE(Probes().empty());

    // With a thread, but every address failing: after the last adapter, the prompt too.
    h.threads.absent.clear();
    ClearSeen();
    discovered["127.0.0.1"] = {"", 0};
    discovered["10.20.30.5"] = {"", 0};
    Drive(stCantConnect);
    EXPECT_EQ(Probes().size(), 2u);
    EXPECT_EQ(Probe(c).State, stWaitTrayPromptKWB);
    EXPECT_EQ(Probe(c).FBroadcast, nullptr);
    ASSERT_EQ(TrayRequests().size(), 1u);
    EXPECT_EQ(TrayRequests()[0].FunctionCode, cmtInvoke);

    // No adapter at all (the list could not be read): the prompt at once.
    ClearSeen();
    Probe(c).Network.TakeAdapters({}, 0);
    Drive(stCantConnect);
    EXPECT_TRUE(Probes().empty());
    EXPECT_EQ(Probe(c).State, stWaitTrayPromptKWB);
}

// ----- the operator's prompt -----

TEST_F(GatewayStates, ThePromptOffersTheAddressKeypadSealed)
{
    for (const char* layout : {"P", "p"}) {
        ClearSeen();
        SetFaults("INVOKE", {XPeer::Silent});
        Probe(c).Parameters.FLines = {std::string("KEYLAYOUT=") + layout};
        Probe(c).Transaction.FActivities = {"10:00:00 Earlier"};
        Probe(c).Transaction.FMessages = {"Timeout"};
        Drive(stSendTrayPromptKWB);
        EXPECT_EQ(Probe(c).State, stWaitTrayPromptKWB);
        ASSERT_EQ(TrayRequests().size(), 1u);
        EXPECT_EQ(trayCodes, (std::vector<std::string>{"01"}));
        const ZVuqControlBuf prompt = TrayRequests()[0];
        const bool phone = std::string(layout) == "P";
        const std::vector<std::string> keypad = {phone ? "btn11=1" : "btn11=7",
                                                 phone ? "btn12=2" : "btn12=8",
                                                 phone ? "btn13=3" : "btn13=9",
                                                 "btn14=Clear",
                                                 "btn15=",
                                                 "btn21=4",
                                                 "btn22=5",
                                                 "btn23=6",
                                                 "btn24=Cancel",
                                                 "btn25=",
                                                 phone ? "btn31=7" : "btn31=1",
                                                 phone ? "btn32=8" : "btn32=2",
                                                 phone ? "btn33=9" : "btn33=3",
                                                 "btn344=Enter",
                                                 "btn35=Alpha",
                                                 "btn41=0",
                                                 "btn42=.",
                                                 "btn43=<",
                                                 "btn45="};
        EXPECT_EQ(SplitLines(prompt.Buttons()), keypad);
        // Every line ends in CR LF (the reader of the record drops the last one).
        EXPECT_EQ(Probe(c).Tray.Tx.Fields(), "KwbAddress=Enter IP Address of KWB=15\r\nIpPort=Enter Port of KWB=5\r\n");
        EXPECT_EQ(Probe(c).Tray.Tx.Controls(), "swipe=None\r\nprior=Prior\r\n");
        EXPECT_EQ(Probe(c).Tray.Tx.Activities(), "10:00:00 Earlier\r\n");
        EXPECT_EQ(SplitLines(prompt.Fields()),
                  (std::vector<std::string>{"KwbAddress=Enter IP Address of KWB=15", "IpPort=Enter Port of KWB=5"}));
        EXPECT_EQ(SplitLines(prompt.Controls()), (std::vector<std::string>{"swipe=None", "prior=Prior"}));
        EXPECT_EQ(prompt.Messages(), "");
        EXPECT_EQ(prompt.Responses(), "");
        EXPECT_EQ(prompt.Activities(), "10:00:00 Earlier");
        EXPECT_TRUE(Probe(c).Transaction.FActivities.empty());
        EXPECT_TRUE(Probe(c).Transaction.FMessages.empty());
        EXPECT_EQ(tray->Outbox().back().RequestorReference.str(), "");
    }
    // Without the tray: NotReady, and the history is emptied all the same.
    tray->connected = false;
    Probe(c).Transaction.FActivities = {"10:00:00 Earlier"};
    Drive(stSendTrayPromptKWB);
    EXPECT_EQ(Probe(c).State, kAfterNotReady);
    EXPECT_TRUE(Probe(c).Transaction.FActivities.empty());
}

TEST_F(GatewayStates, TheTypedAddressIsTakenOnlyWhenUsable)
{
    struct Case {
        std::vector<std::string> responses;
        const char* reason;
        std::string address;
        std::int32_t port;
    } cases[] = {
        {{"KwbAddress=10.1.2.3", "IpPort=8080"}, "Address Found", "10.1.2.3", 8080},
        {{"KwbAddress=10.1.2.3", "IpPort="}, "Address Found", "10.1.2.3", 17476},
        {{"KwbAddress=10.1.2.3"}, "Address Found", "10.1.2.3", 17476},
        {{"kwbaddress=10.1.2.3", "ipport=65535"}, "Address Found", "10.1.2.3", 65535},
        {{"KwbAddress=10.1.2.3", "IpPort=abc"}, "Address Found", "10.1.2.3", 17476},
        {{"KwbAddress=", "IpPort=8080"}, "Address Not Found", "", 0},
        {{"IpPort=8080"}, "Address Not Found", "", 0},
        {{}, "Address Not Found", "", 0},
        {{"KwbAddress=10.1.2", "IpPort=8080"}, "Address Not Found", "", 0},
        {{"KwbAddress=10.1.2.300", "IpPort=8080"}, "Address Not Found", "", 0},
        {{"KwbAddress=gateway.local", "IpPort=8080"}, "Address Not Found", "", 0},
        {{"KwbAddress=10.1.2.3 ", "IpPort=8080"}, "Address Not Found", "", 0},
        {{"KwbAddress=10.1.2.3", "IpPort=0"}, "Address Not Found", "", 0},
        {{"KwbAddress=10.1.2.3", "IpPort=65536"}, "Address Not Found", "", 0},
        {{"KwbAddress=10.1.2.3", "IpPort=-80"}, "Address Not Found", "", 0},
    };
    SetFaults("C8", {XPeer::Silent});
    for (const Case& k : cases) {
        const std::string what = k.responses.empty() ? "(none)" : k.responses.front();
        {
            std::lock_guard guard(lock);
            responses = k.responses;
        }
        Probe(c).Parameters.FKwbAddress.clear();
        Probe(c).Parameters.FKwbPort = 0;
        const std::string reason = "to " + std::string(k.port ? "SendKwbKey" : "NotReady") + " \"" + k.reason + "\"";
        const int before = h.CountLogged(reason);
        Drive(stSendTrayPromptKWB);
        EXPECT_EQ(h.CountLogged(reason), before + 1) << what;
        EXPECT_EQ(Probe(c).Parameters.FKwbAddress, k.address) << what;
        EXPECT_EQ(Probe(c).Parameters.FKwbPort, k.port) << what;
        if (k.port) {
            EXPECT_EQ(Probe(c).State, stWaitKwbKey) << what;
            EXPECT_EQ(Controls(client).back().KwbAddress(), k.address) << what;
        } else {
            EXPECT_EQ(Probe(c).State, kAfterNotReady) << what;
        }
    }
    // What was typed is stored only once the parameters came.
    EXPECT_EQ(Stored("KWBAddress"), "(missing)");

    // A prompt nobody answers ends after 120 s.
    SetFaults("INVOKE", {XPeer::Silent});
    Drive(stSendTrayPromptKWB, 120000);
    EXPECT_EQ(Probe(c).State, stWaitTrayPromptKWB);
    h.clock->AdvanceMs(1);
    h.Tick();
    EXPECT_EQ(Probe(c).State, kAfterNotReady);
    EXPECT_TRUE(h.Logged("Changing State from WaitTrayPromptKWB to NotReady \"Timeout @2857\""));
}

// The wait for the operator reaches the event log once at its beginning, however often the prompt times out
// and is sent again, and once at its end: an address typed, or a gateway that answers after all.
TEST_F(GatewayStates, TheOperatorsPromptIsToldOnceAtItsBeginningAndItsEnd)
{
    const std::string waiting = "No gateway answered: waiting for the operator to type the gateway's address in "
                                "the tray; no card is taken until a gateway answers";
    SetFaults("INVOKE", {XPeer::Silent, XPeer::Silent, XPeer::Silent});
    for (int i = 0; i < 3; ++i) {
        Drive(stSendTrayPromptKWB, 120001);
        EXPECT_EQ(Probe(c).State, kAfterNotReady);
    }
    EXPECT_EQ(h.CountLogged("\"Timeout @2857\""), 3);
    EXPECT_EQ(CountOf(Events(), waiting), 1u) << Events();
    EXPECT_TRUE(EventLogged("Warning", waiting));

    SetFaults("INVOKE", {XPeer::Answer});
    SetFaults("C8", {XPeer::Silent});
    {
        std::lock_guard guard(lock);
        responses = {"KwbAddress=10.1.2.3", "IpPort=8080"};
    }
    Drive(stSendTrayPromptKWB);
    EXPECT_EQ(Probe(c).State, stWaitKwbKey);
    EXPECT_TRUE(EventLogged("Information", "The operator typed the gateway's address 10.1.2.3 8080")) << Events();

    // A new wait, ended by a gateway that answers (here the stored one).
    SetFaults("INVOKE", {XPeer::Silent});
    Drive(stSendTrayPromptKWB, 120001);
    EXPECT_EQ(CountOf(Events(), waiting), 2u) << Events();
    Probe(c).Parameters.FKwbAddress = "127.0.0.1";
    Probe(c).Parameters.FKwbPort = 17476;
    SetFaults("C8", {XPeer::Answer});
    Drive(stSendKwbKey);
    Drive(stSendKwbKey);
    EXPECT_EQ(CountOf(Events(), "The gateway at 127.0.0.1 17476 answers"), 1u) << Events();
    EXPECT_EQ(CountOf(Events(), "0x20000001\tThe "), 2u) << Events();
}

// ----- the gateway's keys -----

TEST_F(GatewayStates, ANewKeyOfTheGatewayIsReported)
{
    Probe(c).Parameters.FKwbAddress = "10.20.30.40";
    Probe(c).Parameters.FKwbPort = 17476;
    SetFaults("C4", {XPeer::Silent});
    Drive(stSendKwbKey);  // from the built-in key: the first keys of the run are no change
    EXPECT_EQ(Probe(c).Gateway.Key1Id(), 31);
    EXPECT_FALSE(h.Logged("Gateway keys changed"));
    Drive(stSendKwbKey);  // the same keys again
    EXPECT_FALSE(h.Logged("Gateway keys changed"));
    keySeed = 5;  // the gateway turned to new keys
    Drive(stSendKwbKey);
    EXPECT_EQ(Probe(c).Gateway.Key1Id(), 51);
    EXPECT_EQ(Probe(c).Gateway.Key2Modulus(), TestRsaKey(512, 6).NDecimal);
    const std::string mark1 = SHA1Base64(TestRsaKey(512, 3).NDecimal).substr(0, 12);
    const std::string mark2 = SHA1Base64(TestRsaKey(512, 5).NDecimal).substr(0, 12);
    const std::string mark3 = SHA1Base64(TestRsaKey(512, 4).NDecimal).substr(0, 12);
    const std::string mark4 = SHA1Base64(TestRsaKey(512, 6).NDecimal).substr(0, 12);
    const std::string line = "Gateway keys changed: key 1 id 31 modulus " + mark1 + " to id 51 modulus " + mark2 +
                             ", key 2 id 32 modulus " + mark3 + " to id 52 modulus " + mark4;
    EXPECT_EQ(h.CountLines(line), 1);
    EXPECT_TRUE(EventLogged("Warning", line)) << Events();
}

// ----- with the service's own gateway client and the gateway emulator -----

// Ticks until the state is reached, in real time (the client thread works on its own), at most 20 s.
bool TickUntil(XRig& r, std::uint8_t state)
{
    for (int i = 0; i < 4000 && Probe(r.c).State != state; ++i) {
        r.h.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Probe(r.c).State == state;
}

TEST(GatewayClientAndEmulator, KeysAndParametersOverOneConnectionLeadToReady)
{
    XRig r({"Client"});
    GatewayOptions options;
    options.parameters = {"SERIALNUMBER=777",    "LOGENABLED=1", "LOGLEVEL=3", "LOGDIRECTORY=" + r.c->Host().LogFolder,
                          "HOTKEY=Ctrl+Shift+K", "KEYLAYOUT=P"};
    GatewayEmulator gateway(options);
    std::string why;
    ASSERT_TRUE(gateway.Start(why)) << why;
    Probe(r.c).Parameters.FKwbAddress = "127.0.0.1";
    Probe(r.c).Parameters.FKwbPort = gateway.Port();
    Probe(r.c).State = stSendKwbKey;
    ASSERT_TRUE(TickUntil(r, stReady)) << r.c->CurrentStateName();

    const std::vector<GatewayRequest> requests = gateway.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].functionCode, "C8");
    EXPECT_EQ(requests[1].functionCode, "C4");
    for (const GatewayRequest& q : requests) {
        EXPECT_EQ(q.controlType, cmtIdentity);
        EXPECT_EQ(q.kwbAddress, "127.0.0.1");
        EXPECT_EQ(q.kwbPort, gateway.Port());
    }
    EXPECT_EQ(requests[1].connection, requests[0].connection);  // the connection was kept for the second
    EXPECT_EQ(Probe(r.c).Gateway.Key1Id(), gateway.Key(1).id);
    EXPECT_EQ(Probe(r.c).Gateway.Key1Modulus(), gateway.Key(1).pair.NDecimal);
    EXPECT_EQ(Probe(r.c).Gateway.Key2Modulus(), gateway.Key(2).pair.NDecimal);
    EXPECT_EQ(Probe(r.c).Parameters.FSerialNumber, 777);
    EXPECT_TRUE(Probe(r.c).Parameters.IsPhoneKeyLayout());
    EXPECT_EQ(Probe(r.c).Network.LocalIP(), "127.0.0.1");
    EXPECT_EQ(r.Stored("KWBPort"), Format("%4.4x", gateway.Port()));
    ASSERT_EQ(r.TrayRequests().size(), 2u);
    EXPECT_EQ(r.TrayRequests()[1].HotkeyText(), "Ctrl+Shift+K");
}

TEST(GatewayClientAndEmulator, AnErrorAnswerAndANoConnectionTakeTheirPaths)
{
    XRig r({"Client"});
    GatewayEmulator gateway;
    std::string why;
    ASSERT_TRUE(gateway.Start(why)) << why;
    gateway.QueueFault(GatewayFault::Error(9001, "NO KEYS", "no keys for this store"));
    Probe(r.c).Parameters.FKwbAddress = "127.0.0.1";
    Probe(r.c).Parameters.FKwbPort = gateway.Port();
    Probe(r.c).State = stSendKwbKey;
    ASSERT_TRUE(TickUntil(r, stNotAvailable)) << r.c->CurrentStateName();
    EXPECT_EQ(Probe(r.c).Transaction.FMessages, (std::vector<std::string>{"Error=9001", "no keys for this store"}));

    // Nobody listens any more: the client's failure sends the service to a new discovery.
    gateway.Stop();
    Probe(r.c).Transaction.FMessages.clear();
    Probe(r.c).State = stSendKwbKey;
    ASSERT_TRUE(TickUntil(r, stWaitBroadcast)) << r.c->CurrentStateName();
    // (The reason depends on whether the client saw the old connection close before it tried it.)
    ASSERT_EQ(Probe(r.c).Transaction.FMessages.size(), 2u);
    EXPECT_EQ(Probe(r.c).Transaction.FMessages[0], "Error=12001");
    EXPECT_FALSE(Probe(r.c).Transaction.FMessages[1].empty());
}

}  // namespace
