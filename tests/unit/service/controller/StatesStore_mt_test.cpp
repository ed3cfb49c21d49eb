// The controller from the last prompt to the end of a transaction: the card protected and stored with the
// gateway (the service's own gateway client against the gateway emulator, which opens the blocks with its
// private keys), the renewal of stale keys, the token typed through the tray, the messages to the operator
// and the end of the transaction. The tray is a scripted peer behind the harness's fake thread.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/GlobalFlags.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"
#include "support/ControllerHarness.h"
#include "support/RsaTestKeys.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

const std::string kSessionKey(32, 's');
const std::string kMarker("\x03(C)\x02TARVIX\x1C", 12);
constexpr std::int32_t kForeground = static_cast<std::int32_t>(0xFFFFBEEF);

ZVuqControlBuf ControlOf(const ZVuqApiBuf& record) { return ControlOfRecord(record, kSessionKey); }

// The card as the prompts leave it: the record in FCardRecord and the track in FTrack. trackOnly: the road
// from the clerk's validation straight to STORE, where FCardRecord is empty and only FTrack carries the card.
struct XCard {
    std::string track, cvvIndicator = "0", cvvCode, zip, street;
    bool trackOnly = false;
};

struct XStoreRig {
    // realClient: the service's own gateway client against the emulator; otherwise a silent fake.
    explicit XStoreRig(bool realClient = true)
    {
        P2PEActive = false;
        P2PEReaderType = 0;
        if (realClient) h.threads.real = {"Client"};
        h.processes.processes = {{100, "explorer.exe"}};
        c = &h.Create();
        c->StartThreads();
        tray = h.threads.Made("TClient");
        tray->connected = true;
        tray->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Tray(t, r); });
        Probe(c).Tray.TakeSessionKey(kSessionKey);
        Probe(c).Parameters.FManualTrack = "2";
        if (realClient) {
            std::string why;
            started = gateway.Start(why);
            EXPECT_TRUE(started) << why;
            Probe(c).Parameters.FKwbAddress = "127.0.0.1";
            Probe(c).Parameters.FKwbPort = gateway.Port();
            TakeKeys();
        }
    }
    ~XStoreRig()
    {
        h.Destroy();
        P2PEActive = false;
        P2PEReaderType = 0;
    }

    // The controller holds the emulator's current keys, as after GET PUBLIC KEYS.
    void TakeKeys()
    {
        const GatewayKey k1 = gateway.Key(1), k2 = gateway.Key(2);
        Probe(c).Gateway.TakeKey(1, k1.id, k1.pair.EDecimal, k1.pair.NDecimal, k1.pair.E, k1.pair.N);
        Probe(c).Gateway.TakeKey(2, k2.id, k2.pair.EDecimal, k2.pair.NDecimal, k2.pair.E, k2.pair.N);
        Probe(c).Gateway.FKeysFromGateway = true;
    }

    void SetCard(const XCard& card)
    {
        Probe(c).Transaction.FTrack.AssignSwipe(card.track);
        Probe(c).Transaction.FCardRecord.Clear();
        if (card.trackOnly) return;
        Probe(c).Transaction.FCardRecord = ZVuqControlBuf::New(cmtInvoke);
        Probe(c).Transaction.FCardRecord.SetTrackInfo(card.track);
        Probe(c).Transaction.FCardRecord.SetCVV2Indicator(card.cvvIndicator);
        Probe(c).Transaction.FCardRecord.SetCVV2Code(card.cvvCode);
        Probe(c).Transaction.FCardRecord.SetZipCode(card.zip);
        Probe(c).Transaction.FCardRecord.SetStreetAddress(card.street);
    }

    // A card swiped on a reader: the record in the swipe mailbox.
    void Swipe(const std::string& track)
    {
        ZVuqControlBuf record = ZVuqControlBuf::New(cmtTrackRead);
        record.SetTrackInfo(track);
        Probe(c).Boxes.ReceiveSwipe(record);
    }

    void Tray(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const ZVuqControlBuf in = ControlOf(request);
        if (in.FunctionCode == cmtHeartbeatFromService) return;
        std::lock_guard guard(lock);
        toTray.push_back(in);
        if (!answerTray) return;
        ZVuqControlBuf answer = ZVuqControlBuf::New(in.FunctionCode);
        if (in.FunctionCode == cmtInvokeMessage) answer.SetResponses("Result=CANCEL\r\n");
        if (in.FunctionCode == cmtInjectKeys && !injectFailure.empty()) answer.SetError(9025, injectFailure);
        ZVuqApiBuf reply = MakeApiRecord("01", "");
        ZTrayEnvelope envelope;
        reply.SetControlText(envelope.Seal(answer.SaveToText(), kSessionKey));
        t.OnApi2(reply);
    }
    // An answer of the type from the tray, handed over as the tray client does.
    void AnswerTray(std::int32_t type)
    {
        ZVuqControlBuf answer = ZVuqControlBuf::New(type);
        ZVuqApiBuf reply = MakeApiRecord("01", "");
        ZTrayEnvelope envelope;
        reply.SetControlText(envelope.Seal(answer.SaveToText(), kSessionKey));
        tray->OnApi2(reply);
    }
    std::vector<ZVuqControlBuf> ToTray()
    {
        std::lock_guard guard(lock);
        return toTray;
    }
    std::vector<ZVuqControlBuf> ToTrayOf(std::int32_t type)
    {
        std::vector<ZVuqControlBuf> out;
        for (const ZVuqControlBuf& r : ToTray())
            if (r.FunctionCode == type) out.push_back(r);
        return out;
    }

    // Ticks until the state is reached, in real time (the client thread works on its own), at most 20 s.
    bool TickUntil(std::uint8_t state)
    {
        for (int i = 0; i < 4000 && Probe(c).State != state; ++i) {
            h.Tick();
            if (Probe(c).State != state) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Probe(c).State == state;
    }

    // No line of the controller's log holds any of the texts.
    void ExpectNotLogged(const std::vector<std::string>& secrets)
    {
        for (const std::string& line : h.Texts())
            for (const std::string& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
    }

    ControllerHarness h;
    ZMainController* c = nullptr;
    FakeServiceThread* tray = nullptr;
    GatewayEmulator gateway;
    bool started = false;
    std::mutex lock;
    std::vector<ZVuqControlBuf> toTray;
    bool answerTray = true;
    std::string injectFailure;  // the tray's reason when it could not type INJECT KEYS whole
};

// ----- STORE against the emulator -----

TEST(StoreStates, TheEmulatorOpensExactlyThePlaintextsAndTheTokenIsTyped)
{
    struct Case {
        const char* what;
        XCard card;
        std::vector<std::string> parameters;  // besides the serial number
        bool p2pe;
        std::string clerk;  // a validated clerk's number
        std::int32_t invokeTarget, foregroundTarget, injectTarget;
        std::string kwbPlain, engPlain, requestOptions, clerkSection, deviceSection;
    } cases[] = {
        {"keyed entry with code, postal code and street",
         {"M1234567890123=2512?", "1", "123", "89101", "42"},
         {},
         false,
         "",
         0x3C0042,
         0,
         0x3C0042,
         "M1234567890123=2512?",
         "M1234567890123=2512?\x1C"
         "1123 \x1C"
         "89101     42",
         "",
         "",
         ""},
        {"a swiped track 1 in lower case is stored upper-cased",
         {"%b4111111111111111^doe/john^2512101?", "0"},
         {},
         false,
         "",
         0,
         kForeground,
         kForeground,
         "%B4111111111111111^DOE/JOHN^2512101?",
         "%B4111111111111111^DOE/JOHN^2512101?\x1C"
         "0    \x1C"
         "          ",
         "",
         "",
         ""},
        {"true tokens asked for",
         {";4111111111111111=2512?", "0"},
         {"FAUXMETHOD=1"},
         false,
         "",
         0,
         0,
         0,
         ";4111111111111111=2512?",
         ";4111111111111111=2512?\x1C"
         "0    \x1C"
         "          ",
         "TRUETOKENS",
         "",
         ""},
        {"a validated clerk with a PIN",
         {";4111111111111111=2512?", "0"},
         {"CLERKENTRYMODE=4"},
         false,
         "1234",
         0,
         0,
         0,
         ";4111111111111111=2512?",
         ";4111111111111111=2512?\x1C"
         "0    \x1C"
         "          ",
         "",
         "1234" + std::string(28, ' ') + "YHASH",
         ""},
        {"the clerk's road: the track alone, the card record empty",
         {";4111111111111111=2512?", "1", "999", "89101", "42", true},
         {},
         false,
         "",
         0,
         0,
         0,
         ";4111111111111111=2512?",
         ";4111111111111111=2512?\x1C"
         "     \x1C"
         "          ",
         "",
         "",
         ""},
        {"an encrypting reader's block",
         {"0200A2830000000000001234ABCDEF", "1", "999"},
         {},
         true,
         "",
         0,
         0,
         0,
         "",
         "\x1C"
         "1999 \x1C"
         "          ",
         "",
         "",
         "010030"
         "0200A2830000000000001234ABCDEF"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XStoreRig r;
        ASSERT_TRUE(r.started);
        Probe(r.c).Parameters.FLines = k.parameters;
        for (const std::string& p : k.parameters)
            if (p == "FAUXMETHOD=1") Probe(r.c).Parameters.FFauxTokens = true;
        P2PEActive = k.p2pe;
        P2PEReaderType = k.p2pe ? 1 : 0;
        if (!k.clerk.empty()) {
            Probe(r.c).Transaction.ClerkBuf.SetClerkCardNumber(k.clerk);
            Probe(r.c).Transaction.ClerkBuf.SetClerkHash("HASH");
        }
        Probe(r.c).Transaction.InvokeTarget = k.invokeTarget;
        Probe(r.c).Transaction.ForegroundTarget = k.foregroundTarget;
        r.SetCard(k.card);
        Probe(r.c).State = stSendKwbStore;
        ASSERT_TRUE(r.TickUntil(stReady)) << r.c->CurrentStateName();

        const std::vector<GatewayStore> stores = r.gateway.Stores();
        ASSERT_EQ(stores.size(), 1u);
        const GatewayStore& s = stores[0];
        EXPECT_FALSE(s.stale);
        if (k.p2pe) {
            EXPECT_EQ(s.kwbVersion, "00");
            EXPECT_EQ(s.kwbKeyId, 0);
            EXPECT_FALSE(s.kwbOpened);
        } else {
            EXPECT_EQ(s.kwbVersion, "01");
            EXPECT_EQ(s.kwbKeyId, r.gateway.Key(1).id);
            EXPECT_TRUE(s.kwbOpened);
            EXPECT_EQ(s.kwbPlain, k.kwbPlain);
        }
        EXPECT_EQ(s.engVersion, "01");
        EXPECT_EQ(s.engKeyId, r.gateway.Key(2).id);
        EXPECT_TRUE(s.engOpened);
        EXPECT_EQ(s.engPlain, k.engPlain);
        EXPECT_EQ(s.requestOptions, k.requestOptions);
        EXPECT_EQ(s.clerkSection, k.clerkSection);
        EXPECT_EQ(s.deviceSection, k.deviceSection);
        const std::vector<GatewayRequest> requests = r.gateway.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].functionCode, "C9");
        EXPECT_EQ(requests[0].controlType, cmtIdentity);
        EXPECT_EQ(requests[0].kwbPort, r.gateway.Port());
        EXPECT_EQ(requests[0].reference, "Vuq-00000001");

        // The token goes to the tray once, into the transaction's target; the transaction ends in Ready.
        const std::vector<ZVuqControlBuf> injects = r.ToTrayOf(cmtInjectKeys);
        ASSERT_EQ(injects.size(), 1u);
        EXPECT_EQ(injects[0].InjectData(), s.token);
        EXPECT_EQ(injects[0].InjectTarget(), k.injectTarget);
        EXPECT_EQ(Probe(r.c).Transaction.InvokeTarget, 0);
        EXPECT_EQ(Probe(r.c).Transaction.ForegroundTarget, 0);
        EXPECT_TRUE(Probe(r.c).Transaction.InjectData.empty());
        EXPECT_TRUE(Probe(r.c).Transaction.FTrack.GetTrack().empty());
        EXPECT_EQ(Probe(r.c).Transaction.FCardRecord.ApiSignature.str(), "");
        EXPECT_TRUE(Probe(r.c).Transaction.FCardRecord.TrackInfo().empty());
        EXPECT_EQ(Probe(r.c).NextState, stCount);
        r.ExpectNotLogged({"4111111111111111", "1234567890123", "DOE/JOHN", "doe/john", "89101"});
    }
}

TEST(StoreStates, TheTokenIsTheRepliedTrackInTheFormOfTheManualTrackSetting)
{
    struct Case {
        const char* what;
        GatewayStoreAnswer answer;
        const char* manualTrack;
        const char* token;
    } cases[] = {
        {"a keyed form as track 2", {"", "1234567890123", 1225, ""}, "2", ";1234567890123=2512?"},
        {"a keyed form kept", {"", "1234567890123", 1225, ""}, "M", "M1234567890123=2512?"},
        {"a keyed form the setting turns into nothing",
         {"", "1234567890123", 1225, "UID0000000000001"},
         "Z",
         "M1234567890123=2512?"},
        {"a track as it came", {";9000000000000042=4912?", "", 0, "UID0000000000002"}, "1", ";9000000000000042=4912?"},
        {"only a unique identifier", {"", "", 0, "UID0000000000003"}, "2", "UID0000000000003"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XStoreRig r;
        ASSERT_TRUE(r.started);
        r.gateway.SetStoreAnswer(k.answer);
        Probe(r.c).Parameters.FManualTrack = k.manualTrack;
        r.SetCard({";4111111111111111=2512?", "0"});
        Probe(r.c).State = stSendKwbStore;
        ASSERT_TRUE(r.TickUntil(stReady)) << r.c->CurrentStateName();
        const std::vector<ZVuqControlBuf> injects = r.ToTrayOf(cmtInjectKeys);
        ASSERT_EQ(injects.size(), 1u);
        EXPECT_EQ(injects[0].InjectData(), k.token);
    }
}

TEST(StoreStates, TheInjectTargetIsWrittenAsTenHexadecimalDigits)
{
    struct Case {
        std::int32_t target;
        const char* text;
    } cases[] = {{kForeground, "00FFFFBEEF"}, {0x3C0042, "00003C0042"}, {0, "0000000000"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        ZVuqControlBuf record = ZVuqControlBuf::New(cmtInjectKeys);
        record.SetInjectTarget(k.target);
        record.SetInjectData("T");
        const std::string text = record.SaveToText();
        EXPECT_NE(text.find(std::string("\x1C"
                                        "020") +
                            k.text),
                  std::string::npos)
            << text;
    }
}

TEST(StoreStates, EveryStoreDrawsNewKeysAndAReferenceOfItsOwn)
{
    XStoreRig r;
    ASSERT_TRUE(r.started);
    for (int i = 0; i < 2; ++i) {
        r.SetCard({";4111111111111111=2512?", "0"});
        Probe(r.c).State = stSendKwbStore;
        ASSERT_TRUE(r.TickUntil(stReady)) << r.c->CurrentStateName();
    }
    const std::vector<GatewayRequest> requests = r.gateway.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].reference, requests[1].reference);
    // The frames differ in their protected blocks, not only in their references.
    auto blocks = [](const std::string& frame) {
        return frame.substr(frame.find("\x1C"
                                       "041"));
    };
    EXPECT_NE(blocks(requests[0].frame), blocks(requests[1].frame));
    const std::vector<GatewayStore> stores = r.gateway.Stores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].kwbPlain, stores[1].kwbPlain);
    EXPECT_NE(stores[0].token, stores[1].token);
}

TEST(StoreStates, StaleKeysAreFetchedOnceAndTheStoreRepeatedUnderTheNewKeys)
{
    XStoreRig r;
    ASSERT_TRUE(r.started);
    r.gateway.RotateKeys();  // the controller still holds the old ones
    r.SetCard({"M1234567890123=2512?", "1", "77", "12345", "9"});
    Probe(r.c).State = stSendKwbStore;
    ASSERT_TRUE(r.TickUntil(stReady)) << r.c->CurrentStateName();

    const std::vector<GatewayRequest> requests = r.gateway.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].functionCode, "C9");
    EXPECT_EQ(requests[1].functionCode, "C8");
    EXPECT_EQ(requests[2].functionCode, "C9");
    const std::vector<GatewayStore> stores = r.gateway.Stores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_TRUE(stores[0].stale);
    EXPECT_FALSE(stores[1].stale);
    EXPECT_TRUE(stores[1].kwbOpened);
    EXPECT_EQ(stores[1].engPlain, "M1234567890123=2512?\x1C"
                                  "177  \x1C"
                                  "12345     9");
    EXPECT_EQ(Probe(r.c).Gateway.Key1Id(), r.gateway.Key(1).id);
    EXPECT_EQ(Probe(r.c).Gateway.Key2Modulus(), r.gateway.Key(2).pair.NDecimal);
    ASSERT_EQ(r.ToTrayOf(cmtInjectKeys).size(), 1u);
    EXPECT_EQ(r.ToTrayOf(cmtInjectKeys)[0].InjectData(), stores[1].token);
    EXPECT_EQ(r.h.CountLogged("NO ERROR [2nd ATTEMPT]"), 1);
    EXPECT_EQ(r.h.CountLogged("Faux Track: "), 0);
}

TEST(StoreStates, GatewayFailuresAreShownToTheOperatorAndNothingIsTyped)
{
    struct Case {
        const char* what;
        std::vector<GatewayFault> faults;
        std::vector<std::string> messages;
        const char* reason;
        std::uint8_t after;  // the state the message leads to
    } cases[] = {
        {"stale keys twice",
         {GatewayFault::Error(9849, "KEYS CHANGED", "keys changed"), GatewayFault{},
          GatewayFault::Error(9849, "KEYS CHANGED", "keys changed again")},
         {"Error=9849", "keys changed again"},
         "Store2Error @4993",
         stNotAvailable},
        {"a refusal",
         {GatewayFault::Error(9001, "REFUSED", "card refused")},
         {"Error=9001", "card refused"},
         "StoreError @4772",
         stNotAvailable},
        {"the keys refused on renewal",
         {GatewayFault::Error(9849, "KEYS CHANGED", "keys changed"), GatewayFault::Error(9002, "NO KEYS", "no keys")},
         {"Error=9002", "no keys"},
         "Key2Error @4919",
         stNotAvailable},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XStoreRig r;
        ASSERT_TRUE(r.started);
        for (const GatewayFault& f : k.faults) r.gateway.QueueFault(f);
        r.SetCard({";4111111111111111=2512?", "0"});
        Probe(r.c).State = stSendKwbStore;
        ASSERT_TRUE(r.TickUntil(k.after)) << r.c->CurrentStateName();
        const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(SplitLines(shown[0].Messages()), k.messages);
        EXPECT_NE(SplitLines(shown[0].Buttons()).size(), 0u);
        EXPECT_EQ(SplitLines(shown[0].Buttons())[8], "btn24=Close");
        EXPECT_TRUE(r.ToTrayOf(cmtInjectKeys).empty());
        EXPECT_EQ(r.h.CountLogged(k.reason), 1);
        EXPECT_TRUE(Probe(r.c).Transaction.FMessages.empty());
        EXPECT_EQ(Probe(r.c).Transaction.FCardRecord.ApiSignature.str(), "");
        EXPECT_EQ(Probe(r.c).NextState, stCount);
    }
}

// A STORE answer that gives no token (no track, no account number, no unique identifier) is a failure: the
// operator is told, nothing is typed, and the gateway is checked again, on the first STORE and on the one
// repeated under new keys.
TEST(StoreStates, AnAnswerWithoutATokenIsAFailureAndNothingIsTyped)
{
    struct Case {
        const char* what;
        std::vector<GatewayFault> faults;
        const char* text;
    } cases[] = {
        {"the first STORE", {}, "no token from KWB for STORE request"},
        {"the STORE repeated under new keys",
         {GatewayFault::Error(9849, "KEYS CHANGED", "keys changed")},
         "no token from KWB for STORE request / 2nd attempt"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XStoreRig r;
        ASSERT_TRUE(r.started);
        for (const GatewayFault& f : k.faults) r.gateway.QueueFault(f);
        r.gateway.SetStoreAnswer({"", "", 0, ""});
        r.SetCard({";4111111111111111=2512?", "0"});
        Probe(r.c).State = stSendKwbStore;
        ASSERT_TRUE(r.TickUntil(stNotAvailable)) << r.c->CurrentStateName();
        EXPECT_TRUE(r.ToTrayOf(cmtInjectKeys).empty());
        const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(SplitLines(shown[0].Messages()), (std::vector<std::string>{"Error", k.text}));
        EXPECT_EQ(r.h.CountLines(k.text), 1);
        EXPECT_TRUE(Probe(r.c).Transaction.InjectData.empty());
        EXPECT_EQ(Probe(r.c).Transaction.FCardRecord.ApiSignature.str(), "");
    }
}

// A gateway that closes the connection instead of answering is a failure at once, not after 30 s.
TEST(StoreStates, AGatewayThatClosesWithoutAnAnswerFailsAtOnce)
{
    XStoreRig r;
    ASSERT_TRUE(r.started);
    r.answerTray = false;
    r.gateway.QueueFault(GatewayFault::Close(false));
    r.SetCard({";4111111111111111=2512?", "0"});
    Probe(r.c).State = stSendKwbStore;
    ASSERT_TRUE(r.TickUntil(stWaitTrayMessage)) << r.c->CurrentStateName();
    const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(SplitLines(shown[0].Messages()).size(), 2u);
    EXPECT_EQ(SplitLines(shown[0].Messages())[0], "Error=12001");
    EXPECT_EQ(Probe(r.c).NextState, stCantConnect);
    EXPECT_TRUE(r.ToTrayOf(cmtInjectKeys).empty());
}

// A card swiped while the STORE is on its way is no part of the transaction: the answer empties it, whether
// the token is typed or a refusal (of the first STORE or of the one repeated under new keys) is shown once.
TEST(StoreStates, ASwipeWhileTheStoreIsAnsweredIsEmptied)
{
    const struct {
        const char* what;
        std::vector<GatewayFault> faults;
        std::uint8_t waitsIn;
        std::int32_t sent;  // what goes to the tray, once
    } cases[] = {
        {"stored", {}, stWaitTrayInjectKeys, cmtInjectKeys},
        {"refused", {GatewayFault::Error(9001, "REFUSED", "card refused")}, stWaitTrayMessage, cmtInvokeMessage},
        {"refused under the new keys",
         {GatewayFault::Error(9849, "KEYS CHANGED", "keys changed"), GatewayFault{},
          GatewayFault::Error(9001, "REFUSED", "card refused")},
         stWaitTrayMessage,
         cmtInvokeMessage},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        XStoreRig r;
        ASSERT_TRUE(r.started);
        r.answerTray = false;
        for (const GatewayFault& f : k.faults) r.gateway.QueueFault(f);
        r.SetCard({";4111111111111111=2512?", "0"});
        Probe(r.c).State = stSendKwbStore;
        r.Swipe(";4222222222222=2512?");
        ASSERT_TRUE(r.TickUntil(k.waitsIn)) << r.c->CurrentStateName();
        EXPECT_EQ(Probe(r.c).DriverBuf.ApiSignature.str(), "");
        r.h.Tick();
        EXPECT_EQ(r.h.CountLogged("Operator error"), 0);
        EXPECT_EQ(r.ToTrayOf(k.sent).size(), 1u);
    }
}

TEST(StoreStates, ASilentGatewayIsToldAfterThirtySeconds)
{
    XStoreRig r(false);
    for (int slot : {1, 2}) Probe(r.c).Gateway.TakeKey(slot, 0, "65537", TestRsaKey(512, 31).NDecimal);
    r.SetCard({";4111111111111111=2512?", "0"});
    Probe(r.c).State = stSendKwbStore;
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "WaitKwbStore");
    r.h.clock->AdvanceMs(29000);
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "WaitKwbStore");
    r.answerTray = false;
    r.h.clock->AdvanceMs(1001);
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "WaitTrayMessage");
    const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(SplitLines(shown[0].Messages()),
              (std::vector<std::string>{"Timeout", "no response from KWB for STORE request"}));
    EXPECT_EQ(Probe(r.c).NextState, stNotAvailable);
    // The card record went with the failure.
    EXPECT_EQ(Probe(r.c).Transaction.FCardRecord.ApiSignature.str(), "");
    EXPECT_TRUE(Probe(r.c).Transaction.FCardRecord.CVV2Indicator().empty());
    EXPECT_EQ(r.h.CountLogged("Operator error"), 0);
    EXPECT_TRUE(r.ToTrayOf(cmtInjectKeys).empty());
}

TEST(StoreStates, AKeyThatCannotEncryptTakesTheMessagePath)
{
    XStoreRig r(false);
    Probe(r.c).Gateway.TakeKey(1, 0, "65537", "");  // no key (a build without a default key, before GET PUBLIC KEYS)
    r.SetCard({";4111111111111111=2512?", "0"});
    r.answerTray = false;
    Probe(r.c).State = stSendKwbStore;
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "WaitTrayMessage");
    EXPECT_TRUE(r.h.threads.Made("Client")->Outbox().empty());
    const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(SplitLines(shown[0].Messages()).size(), 2u);
    EXPECT_EQ(SplitLines(shown[0].Messages())[1].rfind("the card data could not be protected: ", 0), 0u);
}

// ----- messages, injection, the end of a transaction -----

TEST(MessageStates, AMessageOrAnInjectionContinuesWithNextState)
{
    struct Case {
        std::uint8_t start, next, expected;
    } cases[] = {
        {stSendTrayMessage, stCount, stNotAvailable},
        {stSendTrayMessage, stCantConnect, stCantConnect},
        {stSendTrayMessage, stReady, stReady},
        {stSendTrayInjectKeys, stCount, stNotAvailable},
        {stSendTrayInjectKeys, stDoneTransaction, stDoneTransaction},
        {stSendTrayInjectKeys, stReady, stReady},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(ZMainController::StateName(k.start) + " / " + ZMainController::StateName(k.next));
        XStoreRig r(false);
        // DoneTransaction goes on to Ready in the same tick; NotAvailable and CantConnect are stopped at.
        Probe(r.c).NextState = k.next;
        Probe(r.c).Transaction.FMessages = {"Bad swipe - Try again"};
        Probe(r.c).Transaction.InjectData = "TOKEN";
        const std::uint8_t stopAt = k.expected;
        Probe(r.c).State = k.start;
        for (int i = 0; i < 10 && Probe(r.c).State != stopAt; ++i) r.c->StepState();
        EXPECT_EQ(Probe(r.c).State, stopAt);
        EXPECT_EQ(Probe(r.c).NextState, stCount);
        EXPECT_TRUE(Probe(r.c).Transaction.FMessages.empty());
        EXPECT_EQ(Probe(r.c).TrayRxBuf.ApiSignature.str(), "");
        EXPECT_EQ(r.h.CountLogged("Changing NextState"), 0);
    }
}

TEST(MessageStates, ASwipeDuringAMessageShowsItAgainAndDuringInjectionIsDropped)
{
    XStoreRig r(false);
    r.answerTray = false;
    Probe(r.c).Transaction.FMessages = {"Bad swipe - Try again"};
    Probe(r.c).State = stSendTrayMessage;
    r.h.Tick();
    ASSERT_EQ(r.c->CurrentStateName(), "WaitTrayMessage");
    r.Swipe(";4111111111111111=2512?");
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "WaitTrayMessage");
    const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Messages(), shown[0].Messages());
    EXPECT_EQ(r.h.CountLogged("Operator error - swiped a card while showing the message to the operator"), 1);

    Probe(r.c).Transaction.InjectData = "TOKEN1";
    Probe(r.c).Transaction.FInjectTarget = kForeground;
    Probe(r.c).NextState = stDoneTransaction;
    Probe(r.c).State = stSendTrayInjectKeys;
    r.h.Tick();
    ASSERT_EQ(r.c->CurrentStateName(), "WaitTrayInjectKeys");
    r.Swipe(";4111111111111111=2512?");
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "WaitTrayInjectKeys");
    EXPECT_EQ(r.ToTrayOf(cmtInjectKeys).size(), 1u);
    EXPECT_EQ(r.h.CountLogged("Operator error - swiped a card while trying to inject keys"), 1);
    EXPECT_EQ(Probe(r.c).DriverBuf.ApiSignature.str(), "");

    // The tray's answer ends it; nothing of the token stays.
    r.AnswerTray(cmtInjectKeys);
    r.h.Tick();
    EXPECT_EQ(r.c->CurrentStateName(), "Ready");
    EXPECT_TRUE(Probe(r.c).Transaction.InjectData.empty());
    EXPECT_EQ(r.ToTrayOf(cmtInjectKeys)[0].InjectData(), "TOKEN1");
    EXPECT_EQ(r.ToTrayOf(cmtInjectKeys)[0].InjectTarget(), kForeground);
}

TEST(MessageStates, KeysTheTrayCouldNotTypeAreToldToTheOperatorBeforeTheMachineGoesOn)
{
    const std::string reasons[] = {
        "The POS window did not take the input focus within 5 s: nothing was typed.",
        "The POS window lost the input focus: 3 of 8 characters were typed, without Enter.",
    };
    for (std::uint8_t next : {stDoneTransaction, stReady}) {
        for (const std::string& reason : reasons) {
            SCOPED_TRACE(ZMainController::StateName(next) + ": " + reason);
            XStoreRig r(false);
            r.injectFailure = reason;
            Probe(r.c).Transaction.InjectData = "TOKEN678";
            Probe(r.c).Transaction.FInjectTarget = kForeground;
            Probe(r.c).NextState = next;
            Probe(r.c).State = stSendTrayInjectKeys;
            for (int i = 0; i < 10 && Probe(r.c).State != stReady; ++i) r.c->StepState();
            EXPECT_EQ(Probe(r.c).State, stReady);
            const std::vector<ZVuqControlBuf> shown = r.ToTrayOf(cmtInvokeMessage);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(SplitLines(shown[0].Messages()),
                      (std::vector<std::string>{"Typing into the POS window failed", reason}));
            EXPECT_EQ(r.h.CountLogged("INJECT KEYS failed (error 9025): " + reason), 1);
            EXPECT_EQ(r.h.CountLogged("Changing State from WaitTrayInjectKeys to SendTrayMessage \"InjectError\""), 1);
            if (next == stDoneTransaction) {
                EXPECT_EQ(r.h.CountLogged("Changing State from WaitTrayMessage to DoneTransaction"), 1);
            }
            EXPECT_TRUE(Probe(r.c).Transaction.InjectData.empty());
            EXPECT_TRUE(Probe(r.c).Transaction.FMessages.empty());
            EXPECT_EQ(Probe(r.c).NextState, stCount);
            r.ExpectNotLogged({"TOKEN678"});
        }
    }
    // Typed whole: no message.
    XStoreRig r(false);
    Probe(r.c).Transaction.InjectData = "TOKEN678";
    Probe(r.c).NextState = stDoneTransaction;
    Probe(r.c).State = stSendTrayInjectKeys;
    for (int i = 0; i < 10 && Probe(r.c).State != stReady; ++i) r.c->StepState();
    EXPECT_EQ(Probe(r.c).State, stReady);
    EXPECT_TRUE(r.ToTrayOf(cmtInvokeMessage).empty());
    EXPECT_EQ(r.h.CountLogged("INJECT KEYS failed"), 0);
}

// Only the answer of the message's or the injection's own type ends its wait: a hot key pressed meanwhile
// is dropped.
TEST(MessageStates, AnAnswerOfAnotherTypeDoesNotEndTheWait)
{
    for (std::uint8_t start : {stSendTrayMessage, stSendTrayInjectKeys}) {
        SCOPED_TRACE(ZMainController::StateName(start));
        XStoreRig r(false);
        r.answerTray = false;
        Probe(r.c).Transaction.FMessages = {"Bad swipe - Try again"};
        Probe(r.c).Transaction.InjectData = "TOKEN";
        Probe(r.c).NextState = stReady;
        Probe(r.c).State = start;
        r.h.Tick();
        const std::uint8_t waiting = Probe(r.c).State;
        r.AnswerTray(cmtHotkeyPressed);
        r.h.Tick();
        EXPECT_EQ(Probe(r.c).State, waiting);
        EXPECT_EQ(Probe(r.c).TrayRxBuf.ApiSignature.str(), "");
        r.AnswerTray(start == stSendTrayMessage ? cmtInvokeMessage : cmtInjectKeys);
        r.h.Tick();
        EXPECT_EQ(r.c->CurrentStateName(), "Ready");
    }
}

TEST(MessageStates, WithoutTheTrayOrItsAnswerTheMachineIsNotReady)
{
    for (std::uint8_t start : {stSendTrayMessage, stSendTrayInjectKeys}) {
        SCOPED_TRACE(ZMainController::StateName(start));
        {
            XStoreRig r(false);
            r.tray->connected = false;
            Probe(r.c).State = start;
            r.c->StepState();
            EXPECT_EQ(Probe(r.c).State, stNotReady);
            EXPECT_TRUE(r.ToTray().empty());
        }
        XStoreRig r(false);
        r.answerTray = false;
        Probe(r.c).State = start;
        r.c->StepState();
        const std::int64_t wait = start == stSendTrayMessage ? 120000 : 30000;
        r.h.clock->AdvanceMs(wait - 1000);
        EXPECT_FALSE(r.c->StepState());
        r.h.clock->AdvanceMs(1001);
        r.c->StepState();
        EXPECT_EQ(Probe(r.c).State, stNotReady);
    }
}

}  // namespace
