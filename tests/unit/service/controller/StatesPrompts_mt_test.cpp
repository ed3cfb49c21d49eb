// The controller from Ready through a transaction's prompts: what starts a transaction and which prompt comes
// first, the card classes of swipes in Ready, the clerk, card and extra prompts with the lines the tray
// receives, the clerk's validation by the gateway, swipes during a prompt, and the card record the
// controller holds for STORE. The tray and the gateway are scripted peers behind the harness's fake threads;
// they answer on the thread, so a whole sequence runs within one tick.
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/GlobalFlags.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "service/controller/PromptLists.h"
#include "support/CardPrompt.h"
#include "support/ControllerHarness.h"
#include "support/RsaTestKeys.h"

namespace {

const std::string kSessionKey(32, 'k');
const char* const kVisa = "4111111111111111";
const std::string kVisaTrack = ";4111111111111111=2512101?";

using XLines = std::vector<std::string>;

ZVuqControlBuf ControlOf(const ZVuqApiBuf& record) { return ControlOfRecord(record, kSessionKey); }

struct XRig {
    XRig()
    {
        P2PEActive = false;
        P2PEReaderType = 0;
        h.processes.processes = {{100, "explorer.exe"}};
        c = &h.Create();
        c->StartThreads();
        client = h.threads.Made("Client");
        tray = h.threads.Made("TClient");
        if (!tray || !client) throw std::runtime_error("a thread is missing");
        tray->connected = true;
        Probe(c).Tray.TakeSessionKey(kSessionKey);
        Probe(c).Parameters.FKwbAddress = "127.0.0.1";
        Probe(c).Parameters.FKwbPort = 17476;
        Probe(c).Parameters.FSerialNumber = 4321;
        Probe(c).Parameters.FManualTrack = "2";
        Probe(c).Parameters.FLines = {"SERIALNUMBER=4321"};
        // Keys to protect a card with: a STORE goes out and waits for the gateway.
        for (int slot : {1, 2}) Probe(c).Gateway.TakeKey(slot, 0, "65537", TestRsaKey(512, 31).NDecimal);
        tray->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Tray(t, r); });
        client->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Gateway(t, r); });
        Probe(c).State = stReady;
    }
    ~XRig()
    {
        h.Destroy();
        P2PEActive = false;
        P2PEReaderType = 0;
    }

    // The tray answers each prompt (INVOKE) with the next list of responses, while there is one.
    void Tray(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const ZVuqControlBuf in = ControlOf(request);
        if (in.FunctionCode == cmtHeartbeatFromService) return;
        XLines answer;
        std::int32_t type = cmtInvoke;
        {
            std::lock_guard guard(lock);
            sent.push_back(in);
            if (in.FunctionCode != cmtInvoke || answers.empty()) return;
            answer = answers.front();
            answers.pop_front();
            if (!answerTypes.empty()) {
                type = answerTypes.front();
                answerTypes.pop_front();
            }
        }
        ZVuqControlBuf reply = ZVuqControlBuf::New(type);
        reply.SetResponses(ListText(answer));
        ZVuqApiBuf record = MakeApiRecord("01", "");
        ZTrayEnvelope envelope;
        record.SetControlText(envelope.Seal(reply.SaveToText(), kSessionKey));
        t.OnApi2(record);
    }

    // VALIDATE CLERK: accepted (manager and cache flags as set) or refused with the error code.
    void Gateway(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const ZVuqControlBuf in = ControlOf(request);
        ZVuqApiBuf reply = MakeApiRecord(request.FunctionCode.str(), request.RequestorReference.str());
        ZVuqControlBuf answer = ZVuqControlBuf::New(cmtValidateClerk);
        {
            std::lock_guard guard(lock);
            kwbSent.push_back(in);
            // A STORE stays unanswered: the card record is looked at while it waits.
            if (gatewaySilent || request.FunctionCode == "C9") return;
            if (clerkError != 0) answer.SetError(clerkError, "clerk refused");
            answer.SetClerkIsManager(manager);
            answer.SetClerkFromCache(fromCache);
        }
        reply.SetControlText(URLEncode(answer.SaveToText()));
        t.OnApi(reply);
    }

    void Answer(XLines responses, std::int32_t type = cmtInvoke)
    {
        std::lock_guard guard(lock);
        answers.push_back(std::move(responses));
        answerTypes.push_back(type);
    }
    std::vector<ZVuqControlBuf> Sent()
    {
        std::lock_guard guard(lock);
        return sent;
    }
    std::vector<ZVuqControlBuf> Prompts()
    {
        std::vector<ZVuqControlBuf> out;
        for (const ZVuqControlBuf& r : Sent()) {
            if (r.FunctionCode == cmtInvoke) out.push_back(r);
        }
        return out;
    }
    ZVuqControlBuf LastPrompt()
    {
        const auto p = Prompts();
        if (p.empty()) throw std::runtime_error("no prompt was sent");
        return p.back();
    }
    int TrackDataSent()
    {
        int n = 0;
        for (const ZVuqControlBuf& r : Sent()) n += r.FunctionCode == cmtTrackData ? 1 : 0;
        return n;
    }

    // ----- what starts a transaction -----
    void Invoke(const std::string& reference = "000000131072", std::int32_t flags = 0)
    {
        ZVuqApiBuf request = MakeApiRecord("20", reference);
        request.HeaderNumber2 = flags;
        Probe(c).Boxes.ReceiveInvokeRequest(request);
    }
    void TrayMessage(std::int32_t type, const char* code = "00")
    {
        ZVuqApiBuf record = MakeApiRecord(code, "");
        const std::string text = ZVuqControlBuf::New(type).SaveToText();
        ZTrayEnvelope envelope;
        record.SetControlText(std::string(code) == "00" ? ZTrayEnvelope::SealPlain(text)
                                                        : envelope.Seal(text, kSessionKey));
        Probe(c).Boxes.ReceiveTrayMessage(record);
    }
    void Swipe(const std::string& track, std::int32_t type = cmtTrackRead, const std::string& device = "")
    {
        ZVuqControlBuf swipe = ZVuqControlBuf::New(type);
        swipe.SetTrackInfo(track);
        if (!device.empty()) {
            swipe.SetDeviceData(device);
            swipe.SetDeviceDataLength(static_cast<std::int32_t>(device.size()));
        }
        Probe(c).Boxes.ReceiveSwipe(swipe);
    }
    void Params(XLines more)
    {
        Probe(c).Parameters.FLines = {"SERIALNUMBER=4321"};
        for (std::string& p : more) Probe(c).Parameters.FLines.push_back(std::move(p));
    }
    std::string State() { return c->CurrentStateName(); }
    bool DriverFull()
    {
        std::lock_guard guard(Probe(c).MainCS);
        return Probe(c).DriverBuf.ApiSignature == "4";
    }
    bool InvokeFull()
    {
        std::lock_guard guard(Probe(c).MainCS);
        return Probe(c).InvokeBuf.ApiSignature == "$";
    }

    ControllerHarness h;
    ZMainController* c = nullptr;
    FakeServiceThread *client = nullptr, *tray = nullptr;
    std::mutex lock;
    std::deque<XLines> answers;
    std::deque<std::int32_t> answerTypes;
    std::vector<ZVuqControlBuf> sent, kwbSent;
    bool manager = false, fromCache = false, gatewaySilent = false;
    std::int32_t clerkError = 0;
};

class PromptStates : public ::testing::Test, public XRig {};

const XLines kCardFields = {kCardPromptLine, "Expiration=Enter Expiration date (MMYY)=4"};

// ----- Ready: what starts which prompt -----

TEST_F(PromptStates, DispatchByClerkRequirement)
{
    enum XStart { Invoked, HotKey, ClerkCard, PaymentCard };
    struct XCase {
        int clerkRequired;
        XStart start;
        const char* state;  // where the tick ends while the tray is silent
    };
    const std::vector<XCase> cases = {
        {0, Invoked, "WaitCardPrompt"},     {0, HotKey, "WaitCardPrompt"},      {0, ClerkCard, "Ready"},
        {0, PaymentCard, "WaitCardPrompt"}, {1, Invoked, "WaitClerkPrompt"},    {1, HotKey, "WaitClerkPrompt"},
        {1, ClerkCard, "WaitClerkPrompt"},  {1, PaymentCard, "WaitCardPrompt"}, {2, Invoked, "WaitClerkPrompt"},
        {2, HotKey, "WaitClerkPrompt"},     {2, ClerkCard, "WaitClerkPrompt"},  {2, PaymentCard, "WaitClerkPrompt"},
    };
    for (const XCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "CLERKREQUIRED " << k.clerkRequired << " start " << k.start);
        Probe(c).State = stReady;
        Params({"CLERKREQUIRED=" + std::to_string(k.clerkRequired), "BINCLERK0001=1000,1999,4"});
        switch (k.start) {
        case Invoked: Invoke(); break;
        case HotKey: TrayMessage(cmtHotkeyPressed); break;
        case ClerkCard: Swipe(";1234=?"); break;
        case PaymentCard: Swipe(kVisaTrack); break;
        }
        h.Tick();
        EXPECT_EQ(State(), k.state);
        EXPECT_EQ(Probe(c).Transaction.ForegroundTarget,
                  k.start == Invoked || std::string(k.state) == "Ready" ? 0 : static_cast<std::int32_t>(0xFFFFBEEFu));
        if (k.start == Invoked) {
            EXPECT_EQ(Probe(c).Transaction.InvokeTarget, 131072);
        }
        if (k.start == ClerkCard && k.clerkRequired == 0) {
            EXPECT_TRUE(h.Logged("ClerkCard ignored - Clerk authentication not required"));
        }
        Probe(c).Transaction.ForegroundTarget = Probe(c).Transaction.InvokeTarget = 0;
    }
}

TEST_F(PromptStates, SwipesInReadyByClass)
{
    struct XCase {
        const char* name;
        XLines params;
        std::string track;
        std::int32_t type;
        const char* state;
        const char* message;
    };
    const std::vector<XCase> cases = {
        {"active pass-through",
         {"BINPASSTHRU0001=6000,6999,4,A"},
         ";6123456789012=2512?",
         cmtTrackRead,
         "WaitActiveMenuPrompt",
         nullptr},
        {"passive pass-through",
         {"BINPASSTHRU0001=6000,6999,4"},
         ";6123456789012=2512?",
         cmtTrackRead,
         "WaitTrayInjectKeys",
         nullptr},
        {"no account number", {}, "%ABC?", cmtTrackRead, "WaitTrayInjectKeys", nullptr},
        {"bad swipe", {}, "", cmtMsrReadFailed, "WaitTrayMessage", "Bad swipe - Try again"},
        {"encrypting block outside its mode",
         {},
         "02001A80ABCDEF",
         cmtMsrReadFailed,
         "WaitTrayMessage",
         "Invalid swipe - Attempting to use P2PE device when not P2PE Enabled"},
        {"another message type", {}, kVisaTrack, cmtIdentity, "Ready", nullptr},
    };
    for (const XCase& k : cases) {
        SCOPED_TRACE(k.name);
        Probe(c).State = stReady;
        Probe(c).NextState = stCount;
        Params(k.params);
        Swipe(k.track, k.type);
        h.Tick();
        EXPECT_EQ(State(), k.state);
        EXPECT_FALSE(DriverFull());
        if (std::string(k.state) == "WaitTrayInjectKeys") {
            EXPECT_EQ(Probe(c).Transaction.InjectData, k.track);
            EXPECT_EQ(Probe(c).NextState, stReady);
            EXPECT_EQ(Probe(c).Transaction.ForegroundTarget, 0);
        }
        if (k.message) {
            EXPECT_EQ(Probe(c).Transaction.FMessages, XLines{k.message});
            EXPECT_EQ(Probe(c).NextState, stReady);
        }
    }
}

// A track whose account number cannot be read is typed raw only when it holds no card number (a run of 13
// to 19 digits that passes the Luhn check): a payment card read badly is told as a bad swipe, and nothing of
// it reaches the POS window.
TEST_F(PromptStates, AnUnreadTrackHoldingACardNumberIsNeverTyped)
{
    struct XCase {
        const char* name;
        XLines params;
        std::string track;   // the reader's track
        std::string device;  // or a type-1 encrypting reader's block
        bool typed;
    };
    const std::string clear = "x;4111111111111111=2512101?";
    const std::vector<XCase> cases = {
        {"a stray byte before the start sentinel", {}, "x;4111111111111111=2512101?", "", false},
        {"a track 1 without its start sentinel", {}, "B4111111111111111^DOE/JOHN^2512101?", "", false},
        {"noise around a good track", {}, "~~;4111111111111111=2512101?~~", "", false},
        {"a 13-digit card after noise", {}, "#;4222222222222=2512?", "", false},
        {"a one-digit account number before the card's digits", {}, ";1=4111111111111111?", "", false},
        {"the clear part of a type-1 block",
         {},
         "",
         std::string("0200008300") + "1C0000" + "0000" + clear + "FFFF",
         false},
        {"a genuine pass-through card", {"BINPASSTHRU0001=6000,6999,4"}, ";6011000000000004=2512?", "", true},
        {"a loyalty track without a card number", {}, "=CLUB 1234567?", "", true},
        {"sixteen digits that fail the Luhn check", {}, "x;4111111111111112=2512?", "", true},
        {"twenty digits", {}, "x;41111111111111111113=2512?", "", true},
    };
    for (const XCase& k : cases) {
        SCOPED_TRACE(k.name);
        P2PEActive = !k.device.empty();
        P2PEReaderType = k.device.empty() ? 0 : 1;
        Probe(c).State = stReady;
        Probe(c).NextState = stCount;
        Params(k.params);
        const std::size_t sentBefore = Sent().size();
        Swipe(k.track, cmtTrackRead, k.device);
        h.Tick();
        std::vector<ZVuqControlBuf> injects;
        for (std::size_t i = sentBefore; i < Sent().size(); ++i)
            if (Sent()[i].FunctionCode == cmtInjectKeys) injects.push_back(Sent()[i]);
        EXPECT_EQ(Probe(c).NextState, stReady);
        if (k.typed) {
            EXPECT_EQ(State(), "WaitTrayInjectKeys");
            ASSERT_EQ(injects.size(), 1u);
            EXPECT_EQ(injects[0].InjectData(), k.track);
        } else {
            EXPECT_EQ(State(), "WaitTrayMessage");
            EXPECT_TRUE(injects.empty());
            EXPECT_TRUE(Probe(c).Transaction.InjectData.empty());
            EXPECT_TRUE(Probe(c).Transaction.FTrack.GetTrack().empty());
            EXPECT_EQ(Probe(c).Transaction.FMessages, XLines{"Bad swipe - Try again"});
        }
        Probe(c).Transaction.FMessages.clear();
    }
    P2PEActive = false;
    P2PEReaderType = 0;
}

// A swipe forwarded to the card prompt in the step at whose end the heartbeat falls due: the TRACK DATA that
// waits in the tray client's outbox is not replaced by the heartbeat.
TEST_F(PromptStates, TheHeartbeatLeavesATrackDataWaitingToBeSent)
{
    Invoke();
    h.Tick();
    ASSERT_EQ(State(), "WaitCardPrompt");
    tray->holdOutbox = true;
    h.clock->AdvanceMs(300 * 1000 + 1);
    Swipe(kVisaTrack);
    h.Tick();
    EXPECT_EQ(ControlOf(tray->Held()).FunctionCode, cmtTrackData);
    tray->SendHeld();
    tray->holdOutbox = false;
    EXPECT_EQ(TrackDataSent(), 1);
}

TEST_F(PromptStates, ReadyPriorities)
{
    // A swipe and an invoke request in one step: the swipe's transaction; the invoke request waits.
    Invoke();
    Swipe(kVisaTrack);
    h.Tick();
    EXPECT_EQ(State(), "WaitCardPrompt");
    EXPECT_TRUE(InvokeFull());
    EXPECT_EQ(SplitLines(LastPrompt().Responses()), XLines{"TrackInfo=" + kVisaTrack});

    // A hot key and a swipe: the hot key's transaction; the swipe is dropped.
    Probe(c).State = stReady;
    TrayMessage(cmtHotkeyPressed);
    Swipe(kVisaTrack);
    h.Tick();
    EXPECT_EQ(State(), "WaitCardPrompt");
    EXPECT_FALSE(DriverFull());
    EXPECT_EQ(SplitLines(LastPrompt().Fields()), kCardFields);

    // The parameter hot key fetches the parameters again.
    Probe(c).State = stReady;
    TrayMessage(cmtParameterHotkeyPressed);
    gatewaySilent = true;
    h.Tick();
    EXPECT_EQ(State(), "WaitKwbParameter");

    // A hot key in a sealed record is no request of the tray's: ignored.
    Probe(c).State = stReady;
    TrayMessage(cmtHotkeyPressed, "01");
    {
        std::lock_guard guard(Probe(c).MainCS);
        Probe(c).InvokeBuf.Clear();
    }
    h.Tick();
    EXPECT_EQ(State(), "Ready");
    EXPECT_TRUE(h.Logged("Unexpected packet received from Tray app - ignored"));

    // A reference that is no number: target 0.
    Invoke("12AB");
    gatewaySilent = false;
    h.Tick();
    EXPECT_EQ(State(), "WaitCardPrompt");
    EXPECT_EQ(Probe(c).Transaction.InvokeTarget, 0);
}

// ----- the prompts' lines -----

TEST_F(PromptStates, CardPromptLines)
{
    struct XCase {
        const char* name;
        XLines params;
        std::int32_t flags;
        bool p2pe;
        XLines buttonsTop;
        XLines fields;
        XLines controls;
    };
    const std::vector<XCase> cases = {
        {"calculator layout",
         {"MASKCARDINPUT=1"},
         0,
         false,
         {"btn11=7", "btn12=8", "btn13=9"},
         kCardFields,
         {"swipe=Done", "prior=Prior", "maskcardinput=1"}},
        {"phone layout",
         {"KEYLAYOUT=P"},
         0,
         false,
         {"btn11=1", "btn12=2", "btn13=3"},
         kCardFields,
         {"swipe=Done", "prior=Prior", "maskcardinput="}},
        {"lower-case p is calculator",
         {"KEYLAYOUT=p"},
         0,
         false,
         {"btn11=7", "btn12=8", "btn13=9"},
         kCardFields,
         {"swipe=Done", "prior=Prior", "maskcardinput="}},
        {"no expiry asked",
         {},
         1,
         false,
         {"btn11=7", "btn12=8", "btn13=9"},
         {kCardPromptLine},
         {"swipe=Done", "prior=Prior", "maskcardinput="}},
        {"encrypting reader",
         {},
         0,
         true,
         {"btn11=7", "btn12=8", "btn13=9"},
         {"CardNumber=Swipe Card - MCE Disabled For P2PE=32", "Expiration=Enter Expiration date (MMYY)=4"},
         {"swipe=Done", "prior=Prior", "maskcardinput="}},
    };
    for (const XCase& k : cases) {
        SCOPED_TRACE(k.name);
        Probe(c).State = stReady;
        P2PEActive = k.p2pe;
        Params(k.params);
        Invoke("000000000001", k.flags);
        h.Tick();
        ASSERT_EQ(State(), "WaitCardPrompt");
        const ZVuqControlBuf p = LastPrompt();
        const XLines buttons = SplitLines(p.Buttons());
        ASSERT_EQ(buttons.size(), 19u);
        EXPECT_EQ(XLines(buttons.begin(), buttons.begin() + 3), k.buttonsTop);
        EXPECT_EQ(buttons.back(), "btn15=");
        EXPECT_EQ(SplitLines(p.Fields()), k.fields);
        EXPECT_EQ(SplitLines(p.Controls()), k.controls);
        EXPECT_EQ(p.Responses(), "");
    }
}

TEST_F(PromptStates, ClerkPromptLines)
{
    struct XCase {
        const char* name;
        XLines params;
        bool swiped;
        XLines fields;
        XLines responses;
    };
    const std::vector<XCase> cases = {
        {"typed with PIN",
         {"CLERKENTRYMODE=5"},
         false,
         {"ClerkCardNumber=Enter Clerk Card Number=32", "PIN=Enter PIN=-4"},
         {}},
        {"swiped only", {"CLERKENTRYMODE=0"}, false, {"ClerkCardNumber=Swipe Clerk Card=32"}, {}},
        {"clerk card swiped in Ready",
         {"CLERKENTRYMODE=0", "BINCLERK0001=1000,1999,4"},
         true,
         {},
         {"TrackInfo=;1234=?"}},
        {"clerk card swiped, PIN needed",
         {"CLERKENTRYMODE=4", "BINCLERK0001=1000,1999,4"},
         true,
         {"PIN=Enter PIN=-4"},
         {"TrackInfo=;1234=?"}},
    };
    for (const XCase& k : cases) {
        SCOPED_TRACE(k.name);
        Probe(c).State = stReady;
        Params(k.params);
        Probe(c).Parameters.FLines.push_back("CLERKREQUIRED=1");
        Probe(c).Parameters.FLines.push_back("KEYLAYOUT=P");
        if (k.swiped) {
            Swipe(";1234=?");
        } else {
            TrayMessage(cmtHotkeyPressed);
        }
        h.Tick();
        ASSERT_EQ(State(), "WaitClerkPrompt");
        const ZVuqControlBuf p = LastPrompt();
        EXPECT_EQ(SplitLines(p.Buttons()), KeypadLines(XKeypad::Prior, true));
        EXPECT_EQ(SplitLines(p.Fields()), k.fields);
        EXPECT_EQ(SplitLines(p.Responses()), k.responses);
        EXPECT_EQ(SplitLines(p.Controls()), (XLines{"swipe=Next", "prior=Prior"}));
    }
}

// ----- clerks -----

TEST_F(PromptStates, ManagerValidatedGetsTheManageButton)
{
    Params({"CLERKREQUIRED=1", "CLERKENTRYMODE=5"});
    manager = true;
    Answer({"Result=OK", "ClerkCardNumber=1234", "PIN=9999"});
    Answer({"Result=MANAGE"});
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    EXPECT_EQ(State(), "WaitManagePrompt");
    ASSERT_EQ(kwbSent.size(), 1u);
    EXPECT_EQ(kwbSent[0].FunctionCode, cmtValidateClerk);
    EXPECT_EQ(kwbSent[0].ClerkCardNumber(), "1234");
    EXPECT_EQ(kwbSent[0].ClerkHash(), ClerkPinHash(4321, "9999"));
    EXPECT_TRUE(kwbSent[0].ClerkPinRequired());
    EXPECT_EQ(client->Outbox().at(0).FunctionCode.str(), "CB");
    const ZVuqControlBuf card = LastPrompt();
    EXPECT_EQ(SplitLines(card.Buttons()).back(), "btn15=Manage");
    EXPECT_NE(card.Activities().find("manager (4 digits) accepted"), std::string::npos);
    // Neither the PIN nor the clerk number is logged.
    for (const std::string& line : h.Texts()) {
        EXPECT_EQ(line.find("9999"), std::string::npos) << line;
    }
}

TEST_F(PromptStates, ACachedManagerIsNoManager)
{
    Params({"CLERKREQUIRED=1", "CLERKENTRYMODE=1"});
    manager = true;
    fromCache = true;
    Answer({"Result=OK", "ClerkCardNumber=1234"});
    Answer({"Result=MANAGE"});
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    // MANAGE without a manager validated in this transaction ends it like CANCEL.
    EXPECT_EQ(State(), "Ready");
    EXPECT_EQ(SplitLines(LastPrompt().Buttons()).back(), "btn15=");
    EXPECT_NE(LastPrompt().Activities().find("clerk (4 digits) accepted"), std::string::npos);
}

TEST_F(PromptStates, ClerkRefusals)
{
    // Refused by the gateway: the clerk prompt again, with the refusal in its history.
    Params({"CLERKREQUIRED=1", "CLERKENTRYMODE=1"});
    clerkError = 9852;
    Answer({"Result=OK", "ClerkCardNumber=1234"});
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    EXPECT_EQ(State(), "WaitClerkPrompt");
    ASSERT_EQ(Prompts().size(), 2u);
    EXPECT_NE(LastPrompt().Activities().find("clerk (4 digits) denied"), std::string::npos);
    EXPECT_EQ(Probe(c).Transaction.ClerkBuf.ClerkCardNumber(), "");

    // Another gateway error: the message, then NotAvailable.
    clerkError = 777;
    Answer({"Result=OK", "ClerkCardNumber=1234"});
    Probe(c).State = stReady;
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    EXPECT_EQ(State(), "WaitTrayMessage");
    EXPECT_EQ(Probe(c).NextState, stNotAvailable);
    EXPECT_EQ(Probe(c).Transaction.FMessages, (XLines{"Error=777", "clerk refused"}));

    // A typed number where only swiped clerk cards count.
    clerkError = 0;
    Params({"CLERKREQUIRED=1", "CLERKENTRYMODE=0"});
    Answer({"Result=OK", "ClerkCardNumber=1234"});
    Probe(c).State = stReady;
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    EXPECT_EQ(State(), "WaitClerkPrompt");
    EXPECT_NE(LastPrompt().Activities().find("clerk card denied - manually keyed"), std::string::npos);

    // No answer from the gateway.
    gatewaySilent = true;
    Params({"CLERKREQUIRED=1", "CLERKENTRYMODE=1"});
    Answer({"Result=OK", "ClerkCardNumber=1234"});
    Probe(c).State = stReady;
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    EXPECT_EQ(State(), "WaitKwbClerkValidate");
    h.clock->AdvanceMs(25001);
    h.Tick();
    EXPECT_EQ(State(), "WaitTrayMessage");
    EXPECT_EQ(Probe(c).Transaction.FMessages, (XLines{"Timeout", "no response from the KWB for CLERK COMMAND"}));
}

TEST_F(PromptStates, CardSwipedBeforeTheClerkGoesStraightToStore)
{
    Params({"CLERKREQUIRED=2", "BINCLERK0001=1000,1999,4"});
    Answer({"Result=OK", "TrackInfo=;1234=?"});
    Swipe(kVisaTrack);
    h.Tick();
    EXPECT_EQ(State(), "WaitKwbStore");
    EXPECT_EQ(kwbSent.at(0).ClerkCardNumber(), "1234");
    EXPECT_EQ(Probe(c).Transaction.FTrack.GetTrack(), kVisaTrack);
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.TrackInfo(), "");
    EXPECT_EQ(Probe(c).Transaction.CardBuf.ApiSignature, "");
}

// ----- the card record -----

TEST_F(PromptStates, KeyedCardRecord)
{
    Answer({"Result=OK", "CardNumber=4111111111111111", "Expiration=1225"});
    Invoke();
    h.Tick();
    EXPECT_EQ(State(), "WaitKwbStore");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.TrackInfo(), "M4111111111111111=2512?");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.CVV2Indicator(), "0");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.CVV2Code(), "");
    EXPECT_EQ(Probe(c).Transaction.FTrack.GetAccountNumber(), kVisa);
    // The swipe mailbox is not where the card lives: a later swipe leaves the record alone.
    Swipe(";5111111111111111=2612?");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.TrackInfo(), "M4111111111111111=2512?");
    for (const std::string& line : h.Texts()) EXPECT_EQ(line.find(kVisa), std::string::npos) << line;
}

TEST_F(PromptStates, ExtraPrompts)
{
    struct XCase {
        const char* name;
        XLines params;
        XLines cardAnswer;
        XLines extraFields;  // empty: no extra prompt
        XLines extraResponses;
    };
    const XLines keyed = {"Result=OK", "CardNumber=4111111111111111", "Expiration=1225"};
    const XLines swiped = {"Result=OK", "TrackInfo=" + kVisaTrack};
    const std::vector<XCase> cases = {
        {"keyed, security code",
         {"CVV2PROMPT=1"},
         keyed,
         {"CVV2=Enter Card Security Code=-4"},
         {"CardNumber=4111111111111111", "Expiration=1225"}},
        {"swiped, keyed-only security code", {"CVV2PROMPT=1"}, swiped, {}, {}},
        {"swiped, all three",
         {"CVV2PROMPT=2", "ADDRESSPROMPT=2", "ZIPCODEPROMPT=3"},
         swiped,
         {"CVV2=Enter Card Security Code=-4", "House=Enter Street Number=7", "BillingZip=Enter Postal Code=9"},
         {"TrackInfo=" + kVisaTrack}},
        {"keyed, address and zip",
         {"ADDRESSPROMPT=1", "ZIPCODEPROMPT=1"},
         keyed,
         {"House=Enter Street Number=7", "BillingZip=Enter Postal Code=9"},
         {"CardNumber=4111111111111111", "Expiration=1225"}},
    };
    for (const XCase& k : cases) {
        SCOPED_TRACE(k.name);
        Probe(c).State = stReady;
        Params(k.params);
        Answer(k.cardAnswer);
        Invoke();
        h.Tick();
        if (k.extraFields.empty()) {
            EXPECT_EQ(State(), "WaitKwbStore");
            continue;
        }
        ASSERT_EQ(State(), "WaitExtraPrompt");
        const ZVuqControlBuf p = LastPrompt();
        EXPECT_EQ(SplitLines(p.Fields()), k.extraFields);
        EXPECT_EQ(SplitLines(p.Responses()), k.extraResponses);
        EXPECT_EQ(SplitLines(p.Buttons()), KeypadLines(XKeypad::Extra, false));
        EXPECT_EQ(SplitLines(p.Controls()), (XLines{"swipe=none", "prior=Prior"}));
    }

    // The extra answers complete the record, cut to their field sizes.
    Probe(c).State = stReady;
    Params({"CVV2PROMPT=1", "ADDRESSPROMPT=1", "ZIPCODEPROMPT=1"});
    Answer(keyed);
    Answer({"Result=OK", "CardNumber=4111111111111111", "Expiration=1225", "CVV2=12345", "House=1234567",
            "BillingZip=1234567890"});
    Invoke();
    h.Tick();
    EXPECT_EQ(State(), "WaitKwbStore");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.TrackInfo(), "M4111111111111111=2512?");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.CVV2Indicator(), "1");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.CVV2Code(), "1234");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.StreetAddress(), "1234567");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.ZipCode(), "123456789");
}

// ----- swipes and answers during a prompt -----

TEST_F(PromptStates, SwipesDuringTheCardPrompt)
{
    Params({"BINCLERK0001=1000,1999,4"});
    Invoke();
    h.Tick();
    ASSERT_EQ(State(), "WaitCardPrompt");
    // Two payment cards are both forwarded; a clerk card is dropped.
    Swipe(kVisaTrack);
    h.Tick();
    Swipe(";5111111111111111=2612?");
    h.Tick();
    Swipe(";1234=?");
    h.Tick();
    EXPECT_EQ(TrackDataSent(), 2);
    EXPECT_EQ(Sent().back().TrackInfo(), ";5111111111111111=2612?");
    EXPECT_FALSE(DriverFull());
    EXPECT_EQ(State(), "WaitCardPrompt");

    // A prompt sent with a swiped track ignores further swipes.
    Probe(c).State = stReady;
    Swipe(kVisaTrack);
    h.Tick();
    ASSERT_EQ(State(), "WaitCardPrompt");
    Swipe(";5111111111111111=2612?");
    h.Tick();
    EXPECT_EQ(TrackDataSent(), 2);
    EXPECT_TRUE(h.Logged("@4217 swipe detected after 1st swipe was previously forwarded to the Tray - ignored"));
}

// An invoke request that waited longer than 30 s for its turn (the service was busy or not ready) is no
// longer the operator's: it is dropped instead of opening a prompt long after.
TEST_F(PromptStates, AnInvokeRequestTooOldWhenItsTurnComesIsDropped)
{
    const struct {
        std::int64_t waitedMs;
        const char* state;
    } cases[] = {{29000, "WaitCardPrompt"}, {31000, "Ready"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.waitedMs);
        Probe(c).State = stNotReady;
        Invoke();
        h.clock->AdvanceMs(k.waitedMs);
        Probe(c).State = stReady;
        h.Tick();
        EXPECT_EQ(State(), k.state);
        EXPECT_FALSE(InvokeFull());
        EXPECT_EQ(h.CountLogged("Invoke request dropped: it waited more than 30 s"), k.waitedMs > 30000 ? 1 : 0);
    }
}

// While the clerk prompt waits, only a clerk card is forwarded to it: a payment card is never a clerk number.
TEST_F(PromptStates, SwipesDuringTheClerkPrompt)
{
    Params({"CLERKREQUIRED=2", "CLERKENTRYMODE=0", "BINCLERK0001=1000,1999,4"});
    TrayMessage(cmtHotkeyPressed);
    h.Tick();
    ASSERT_EQ(State(), "WaitClerkPrompt");
    Swipe(kVisaTrack);
    h.Tick();
    EXPECT_EQ(TrackDataSent(), 0);
    EXPECT_FALSE(DriverFull());
    Swipe(";1234=?");
    h.Tick();
    ASSERT_EQ(TrackDataSent(), 1);
    EXPECT_EQ(Sent().back().TrackInfo(), ";1234=?");
    EXPECT_EQ(State(), "WaitClerkPrompt");
}

// A tray lost while a prompt waits ends the transaction, and the tray is looked for again as from Ready.
TEST_F(PromptStates, ATrayLostDuringAPromptEndsTheTransaction)
{
    for (const char* clerkRequired : {"0", "2"}) {
        SCOPED_TRACE(clerkRequired);
        Probe(c).State = stReady;
        Params({std::string("CLERKREQUIRED=") + clerkRequired});
        Invoke();
        h.Tick();
        ASSERT_EQ(State(), clerkRequired[0] == '0' ? "WaitCardPrompt" : "WaitClerkPrompt");
        tray->connected = false;
        Probe(c).Boxes.ReceiveTrayStatus(MakeApiRecord("00", "Disconnect"));
        h.Tick();
        EXPECT_EQ(h.CountLogged("tray link lost: the transaction ends"), clerkRequired[0] == '0' ? 1 : 2);
        EXPECT_TRUE(h.Logged("Changing State from Ready to SendHash \"TrayDisconnect\""));
        EXPECT_EQ(Probe(c).Transaction.InvokeTarget, 0);
        EXPECT_EQ(Probe(c).Transaction.FTrack.GetTrack(), "");
        tray->connected = true;
    }
}

TEST_F(PromptStates, AnswersOfAnotherTypeAndTimeouts)
{
    Answer({"Result=OK", "CardNumber=4111111111111111", "Expiration=1225"}, cmtTrackData);
    Invoke();
    h.Tick();
    EXPECT_EQ(State(), "WaitCardPrompt");
    EXPECT_TRUE(h.Logged("Answer TRACK DATA to the prompt INVOKE ignored"));
    h.clock->AdvanceMs(1800 * 1000 + 1);
    h.Tick();
    EXPECT_NE(State(), "WaitCardPrompt");
    EXPECT_TRUE(h.Logged("not ready"));

    // Cancel ends the transaction; nothing is stored.
    Probe(c).State = stReady;
    Answer({"Result=CANCEL"});
    Invoke();
    h.Tick();
    EXPECT_EQ(State(), "Ready");
    EXPECT_EQ(Probe(c).Transaction.FCardRecord.TrackInfo(), "");

    // Without a tray link no prompt goes out.
    Probe(c).State = stReady;
    tray->connected = false;
    Invoke();
    h.Tick();
    EXPECT_NE(State(), "WaitCardPrompt");
}

TEST_F(PromptStates, EncryptingReaderMode)
{
    P2PEActive = true;
    P2PEReaderType = 2;
    // A clear payment swipe from a reader that does not encrypt is refused.
    Swipe(kVisaTrack);
    h.Tick();
    EXPECT_EQ(State(), "WaitTrayMessage");
    EXPECT_EQ(Probe(c).Transaction.FMessages, XLines{"Invalid swipe - Card must be swiped on the P2PE device"});
    EXPECT_EQ(Probe(c).Transaction.FTrack.GetTrack(), "");

    // A reader's block goes to the card prompt as it is.
    Probe(c).State = stReady;
    const std::string block = "02001A80ABCDEF0123456789";
    Swipe("", cmtTrackRead, block);
    h.Tick();
    EXPECT_EQ(State(), "WaitCardPrompt");
    EXPECT_EQ(SplitLines(LastPrompt().Responses()), XLines{"TrackInfo=" + block});

    // A type-1 reader's "83" block is classified by the track of its clear part (21 characters less one, from
    // character 21): here a passive pass-through card, whose clear track is typed.
    P2PEReaderType = 1;
    Params({"BINPASSTHRU0001=6000,6999,4"});
    Probe(c).State = stReady;
    const std::string clear = ";6123456789012=2512?";
    Swipe("", cmtTrackRead, std::string("0200008300") + "150000" + "0000" + clear + "FFFF");
    h.Tick();
    EXPECT_EQ(State(), "WaitTrayInjectKeys");
    EXPECT_EQ(Probe(c).Transaction.InjectData, clear);

    // A "C0" block was keyed on the reader: a card-prompt answer carrying it is a keyed card.
    Probe(c).State = stReady;
    Params({"CVV2PROMPT=1"});
    const std::string keyed = "020000C0ABCDEF0123";
    Swipe("", cmtTrackRead, keyed);
    Answer({"Result=OK", "TrackInfo=" + keyed});
    h.Tick();
    ASSERT_EQ(State(), "WaitExtraPrompt");
    EXPECT_EQ(SplitLines(LastPrompt().Responses()), (XLines{"CardNumber=", "Expiration=", "TrackInfo=" + keyed}));
    EXPECT_FALSE(Probe(c).Transaction.FKeyedBlock);
}

// A card keyed on the encrypting reader marks its transaction as keyed; whichever way that transaction ends
// without the card prompt's answer (cancelled, timed out, the tray lost), the next card swiped is a swiped
// card again: it is not asked what only a keyed card is asked.
TEST_F(PromptStates, AKeyedBlockEndsWithItsTransaction)
{
    P2PEActive = true;
    P2PEReaderType = 2;
    Params({"CVV2PROMPT=1"});  // the security code of keyed cards only
    enum XRoad { Cancelled, TimedOut, TrayLost };
    for (XRoad road : {Cancelled, TimedOut, TrayLost}) {
        SCOPED_TRACE(road);
        Probe(c).State = stReady;
        if (road == Cancelled) Answer({"Result=CANCEL"});
        Swipe("", cmtTrackRead, "020000C0ABCDEF0123");
        h.Tick();
        if (road == TimedOut) {
            ASSERT_EQ(State(), "WaitCardPrompt");
            h.clock->AdvanceMs(1800 * 1000 + 1);
            h.Tick();
        } else if (road == TrayLost) {
            ASSERT_EQ(State(), "WaitCardPrompt");
            Probe(c).Boxes.ReceiveTrayStatus(MakeApiRecord("00", "Disconnect"));
            h.Tick();
            std::lock_guard guard(Probe(c).MainCS);
            Probe(c).TrayStatusBuf.Clear();
        }
        EXPECT_NE(State(), "WaitCardPrompt");

        // The next card: swiped, so it goes to STORE without the keyed card's prompt.
        Probe(c).State = stReady;
        const std::string block = "02001A80ABCDEF0123456789";
        Answer({"Result=OK", "TrackInfo=" + block});
        Swipe("", cmtTrackRead, block);
        h.Tick();
        EXPECT_EQ(State(), "WaitKwbStore");
        EXPECT_FALSE(Probe(c).Transaction.FKeyedBlock);
        Probe(c).State = stReady;
        h.Tick();
    }
}

}  // namespace
