// Clerk management and the active menu: the manager menu, the get-clerk prompt with its PIN check, the CLERK
// COMMAND to the gateway and its answers, the active pass-through card's menu with POS logon and manual
// entry. The tray and the gateway are scripted peers behind the harness's fake threads (they answer on the
// thread, so a chain of steps runs within one tick); one test runs the service's own gateway client against
// the gateway emulator. Time-outs run on the fake clock.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "service/CardIdentification.h"
#include "service/controller/PromptLists.h"
#include "support/ControllerHarness.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

const std::string kSessionKey(32, 'm');
// A clerk number and PIN that appear nowhere else, so a log line holding them would be found.
constexpr const char* kClerk = "1357";
constexpr const char* kPin = "8642";
// SHA1Base64 of "1001/1234" (the serial number 1001, "/" and the PIN), worked out apart from the code.
constexpr const char* kHash1001Pin1234 = "mHefItFNZjq+O0hckTrHl/9T5Jx=";

ZVuqControlBuf ControlOf(const ZVuqApiBuf& record) { return ControlOfRecord(record, kSessionKey); }

ZVuqControlBuf Swipe(const std::string& track)
{
    ZVuqControlBuf swipe = ZVuqControlBuf::New(cmtTrackRead);
    swipe.SetTrackInfo(track);
    return swipe;
}

using XLines = std::vector<std::string>;

struct XManageRig {
    explicit XManageRig(std::vector<std::string> real = {})
    {
        P2PEActive = false;
        P2PEReaderType = 0;
        h.threads.real = std::move(real);
        h.processes.processes = {{100, "explorer.exe"}};
        c = &h.Create();
        c->StartThreads();
        client = h.threads.Made("Client");
        tray = h.threads.Made("TClient");
        tray->connected = true;
        Probe(c).Tray.TakeSessionKey(kSessionKey);
        Probe(c).FBuildManager = std::make_unique<ZBuildManager>(std::string("1.0.0.2345"));
        Probe(c).Tray.TakeTrayKey("", "", ZBigInt(), ZBigInt(), 321);
        Probe(c).Parameters.FKwbAddress = "10.20.30.40";
        Probe(c).Parameters.FKwbPort = 17476;
        Probe(c).Network.TakeAdapters({"0001MACAddress=00-11-22-33-44-55", "0001IPAddress01=10.20.30.5",
                                       "0001IPMask01=255.255.255.0"},
                                      1);
        Probe(c).Network.ChooseLocalAddress("10.20.30.40");
        Probe(c).Parameters.FSerialNumber = 1001;
        Parameters({"SERIALNUMBER=1001", "CLERKENTRYMODE=5"});
        Probe(c).Transaction.ClerkBuf.SetClerkIsManager(true);
        tray->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Tray(t, r); });
        if (client) client->SetResponder([this](FakeServiceThread& t, const ZVuqApiBuf& r) { Gateway(t, r); });
    }
    ~XManageRig()
    {
        h.Destroy();
        P2PEActive = false;
        P2PEReaderType = 0;
    }

    void Parameters(XLines lines) { Probe(c).Parameters.FLines = std::move(lines); }

    // The tray answers each prompt with the next scripted Responses; with none left it stays silent.
    void Tray(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        const ZVuqControlBuf in = ControlOf(request);
        if (in.FunctionCode == cmtHeartbeatFromService) return;
        XLines answer;
        {
            std::lock_guard guard(lock);
            trayCodes.push_back(request.FunctionCode.str());
            trayRequests.push_back(in);
            if (in.FunctionCode == cmtTrackData || answers.empty()) return;
            answer = answers.front();
            answers.pop_front();
        }
        t.OnApi2(SealedAnswer(in.FunctionCode, answer));
    }
    static ZVuqApiBuf SealedAnswer(std::int32_t type, const XLines& responses)
    {
        ZVuqControlBuf reply = ZVuqControlBuf::New(type);
        reply.SetResponses(ListText(responses));
        ZVuqApiBuf record = MakeApiRecord("01", "");
        ZTrayEnvelope envelope;
        record.SetControlText(envelope.Seal(reply.SaveToText(), kSessionKey));
        return record;
    }

    // The gateway answers CLERK COMMAND with the scripted refusal (control code and text), or accepts.
    void Gateway(FakeServiceThread& t, const ZVuqApiBuf& request)
    {
        std::lock_guard guard(lock);
        gatewayRecords.push_back(request);
        if (gatewaySilent) return;
        ZVuqApiBuf reply = MakeApiRecord(request.FunctionCode.str(), request.RequestorReference.str());
        if (apiError != 0) {
            reply.SetError(apiError, 0, "ERROR", "no gateway here");
        } else {
            ZVuqControlBuf answer = ZVuqControlBuf::New(ControlOf(request).FunctionCode);
            if (refusal != 0) answer.SetError(refusal, "Clerk not found");
            reply.SetControlText(URLEncode(answer.SaveToText()));
        }
        t.OnApi(reply);
    }

    void Answer(XLines lines)
    {
        std::lock_guard guard(lock);
        answers.push_back(std::move(lines));
    }
    std::vector<ZVuqControlBuf> TrayRequests()
    {
        std::lock_guard guard(lock);
        return trayRequests;
    }
    ZVuqControlBuf LastPrompt() { return TrayRequests().back(); }
    std::vector<ZVuqApiBuf> GatewayRecords()
    {
        std::lock_guard guard(lock);
        return gatewayRecords;
    }
    void Run(std::uint8_t from)
    {
        Probe(c).State = from;
        h.Tick();
    }
    bool Logged(const std::string& text)
    {
        for (const std::string& line : h.Texts())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    ControllerHarness h;
    ZMainController* c = nullptr;
    FakeServiceThread *client = nullptr, *tray = nullptr;
    std::mutex lock;
    std::deque<XLines> answers;
    std::vector<ZVuqControlBuf> trayRequests;
    std::vector<std::string> trayCodes;
    std::vector<ZVuqApiBuf> gatewayRecords;
    bool gatewaySilent = false;
    std::int32_t apiError = 0, refusal = 0;
};

XLines Lines(const std::string& text) { return SplitLines(text); }

const XLines kMenuWithChangePin = {"btn11=", "btn12=", "btn13=", "btn14=",       "btn15=Add Clerk",
                                   "btn21=", "btn22=", "btn23=", "btn24=Cancel", "btn25=Change PIN",
                                   "btn31=", "btn32=", "btn33=", "btn344=",      "btn35=Delete Clerk",
                                   "btn41=", "btn42=", "btn43=", "btn45="};

TEST(ManageStates, TheManagerMenuOffersChangePinOnlyWhenAPinIsAsked)
{
    for (const char* mode : {"5", "1"}) {
        XManageRig r;
        r.Parameters({"CLERKENTRYMODE=" + std::string(mode)});
        r.Run(stSendManagePrompt);
        ASSERT_EQ(Probe(r.c).State, stWaitManagePrompt) << mode;
        ASSERT_EQ(r.trayCodes.back(), "01");  // sealed
        const ZVuqControlBuf menu = r.LastPrompt();
        EXPECT_EQ(menu.FunctionCode, cmtInvokeManager);
        XLines buttons = kMenuWithChangePin;
        if (std::string(mode) == "1") buttons.erase(buttons.begin() + 9);  // no btn25 line at all
        EXPECT_EQ(Lines(menu.Buttons()), buttons) << mode;
        EXPECT_EQ(Lines(menu.Fields()), XLines{"Option=Select manager function=1"});
        EXPECT_EQ(Lines(menu.Controls()), XLines{"swipe=Done"});
        EXPECT_FALSE(menu.HasSection(14));  // no Responses
        EXPECT_FALSE(menu.HasSection(16));  // no Messages
    }
}

TEST(ManageStates, TheGetClerkPromptAsksForThePinTwiceForAddAndChange)
{
    const XLines number = {"ClerkCardNumber=Enter Clerk Card Number=32"};
    struct Case {
        const char* result;
        const char* mode;
        XLines pinLines;
    } cases[] = {
        {"ADD", "4", {"PIN=Enter PIN=-4", "PIN2=Verify PIN=-4"}},
        {"CHANGE", "4", {"PIN=Enter NEW PIN=-4", "PIN2=Verify NEW PIN=-4"}},
        {"REMOVE", "4", {}},
        {"ADD", "0", {}},
        {"CHANGE", "1", {}},
        {"REMOVE", "0", {}},
    };
    for (const Case& k : cases) {
        XManageRig r;
        r.Parameters({"CLERKENTRYMODE=" + std::string(k.mode), "KEYLAYOUT=P"});
        r.Answer({std::string("Result=") + k.result});
        r.Run(stSendManagePrompt);
        ASSERT_EQ(Probe(r.c).State, stWaitGetClerkPrompt) << k.result << k.mode;
        const ZVuqControlBuf prompt = r.LastPrompt();
        EXPECT_EQ(prompt.FunctionCode, cmtInvoke);
        XLines fields = number;
        fields.insert(fields.end(), k.pinLines.begin(), k.pinLines.end());
        EXPECT_EQ(Lines(prompt.Fields()), fields) << k.result << k.mode;
        EXPECT_EQ(Lines(prompt.Controls()), (XLines{"swipe=Next", "prior=Prior"}));
        EXPECT_EQ(Lines(prompt.Buttons()),
                  (XLines{"btn11=1", "btn12=2", "btn13=3", "btn14=Clear", "btn15=", "btn21=4", "btn22=5", "btn23=6",
                          "btn24=Cancel", "btn25=", "btn31=7", "btn32=8", "btn33=9", "btn344=Enter", "btn35=Alpha",
                          "btn41=0", "btn42=00", "btn43=<", "btn45=Prior"}));
        const std::string history = prompt.Activities();
        EXPECT_NE(history.find(std::string(k.result) == "ADD"      ? "add clerk card"
                               : std::string(k.result) == "CHANGE" ? "change clerk card"
                                                                   : "remove clerk card"),
                  std::string::npos);
    }
}

TEST(ManageStates, AddWithPinsThatDifferIsAskedAgainThenSentWithTheHash)
{
    XManageRig r;
    r.Answer({"Result=ADD"});
    r.Answer({"ClerkCardNumber=77", "PIN=1234", "PIN2=1235", "Result=OK"});
    r.Answer({"ClerkCardNumber=77", "PIN=1234", "PIN2=1234", "Result=OK"});
    r.Run(stSendManagePrompt);
    ASSERT_EQ(Probe(r.c).State, stReady) << r.c->CurrentStateName();

    const std::vector<ZVuqControlBuf> prompts = r.TrayRequests();
    ASSERT_EQ(prompts.size(), 3u);  // the menu and the get-clerk prompt twice
    EXPECT_NE(prompts[2].Activities().find("pin mismatch - retry"), std::string::npos);
    EXPECT_EQ(Lines(prompts[2].Fields()), Lines(prompts[1].Fields()));  // the same prompt again

    const std::vector<ZVuqApiBuf> sent = r.GatewayRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].FunctionCode, "CB");
    EXPECT_EQ(sent[0].RequestorReference.str().substr(0, 4), "Vuq-");
    const ZVuqControlBuf command = ControlOf(sent[0]);
    EXPECT_EQ(command.FunctionCode, cmtAddClerk);
    EXPECT_EQ(command.KwbAddress(), "10.20.30.40");  // section 000
    EXPECT_EQ(command.KwbPort(), 17476);
    EXPECT_EQ(command.IPAddress(), "10.20.30.5");  // section 003
    EXPECT_EQ(command.MACAddress(), "00-11-22-33-44-55");
    EXPECT_EQ(command.ServiceBuild(), 2345);
    EXPECT_EQ(command.TrayBuild(), 321);
    EXPECT_EQ(command.ClerkCardNumber(), "77");  // section 009
    EXPECT_EQ(command.ClerkHash(), kHash1001Pin1234);
    EXPECT_TRUE(command.ClerkPinRequired());
    // The dialogue is over: nothing of the clerk is left in the controller's records.
    EXPECT_TRUE(Probe(r.c).Transaction.ManageBuf.ClerkCardNumber().empty());
    EXPECT_TRUE(Probe(r.c).Transaction.ManageBuf.ClerkHash().empty());
    EXPECT_TRUE(Probe(r.c).Gateway.Tx.ClerkHash().empty());
    EXPECT_TRUE(Probe(r.c).Transaction.FResponses.empty());
}

TEST(ManageStates, AMistypedPinIsNotSentWhenTheRetryLeavesThePinEmpty)
{
    XManageRig r;
    r.Answer({"Result=CHANGE"});
    r.Answer({"ClerkCardNumber=77", "PIN=1234", "PIN2=9999", "Result=OK"});
    r.Answer({"ClerkCardNumber=77", "Result=OK"});
    r.Run(stSendManagePrompt);
    ASSERT_EQ(r.GatewayRecords().size(), 1u);
    const ZVuqControlBuf command = ControlOf(r.GatewayRecords()[0]);
    EXPECT_EQ(command.FunctionCode, cmtChangeClerk);
    EXPECT_TRUE(command.ClerkHash().empty());
}

TEST(ManageStates, RemoveTakesTheNumberOfASwipedClerkCard)
{
    // In encrypting-reader mode too the clerk card's track goes to the prompt, not the reader's block.
    for (const bool p2pe : {false, true}) {
        SCOPED_TRACE(p2pe ? "encrypting reader" : "plain reader");
        XManageRig r;
        r.Parameters({"BINCLERK0001=1000,1999,4", "CLERKENTRYMODE=4"});
        r.Answer({"Result=REMOVE"});
        r.Run(stSendManagePrompt);
        ASSERT_EQ(Probe(r.c).State, stWaitGetClerkPrompt);
        P2PEActive = p2pe;
        P2PEReaderType = p2pe ? 1 : 0;

        // A payment card is dropped, the clerk card goes to the open prompt as the reader gave it.
        Probe(r.c).Boxes.ReceiveSwipe(Swipe(";4111111111111111=2512?"));
        r.h.Tick();
        ZVuqControlBuf clerk = Swipe(";1234=?");
        if (p2pe) clerk.SetDeviceData("02XX0080FFFF");
        Probe(r.c).Boxes.ReceiveSwipe(clerk);
        r.h.Tick();
        std::vector<ZVuqControlBuf> seen = r.TrayRequests();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].FunctionCode, cmtTrackData);
        EXPECT_EQ(seen[2].TrackInfo(), ";1234=?");
        EXPECT_EQ(Probe(r.c).DriverBuf.ApiSignature, "");

        r.Answer({"ClerkCardNumber=", "TrackInfo=;1234=?", "Result=OK"});
        Probe(r.c).State = stSendGetClerkPrompt;  // the prompt again, now answered
        r.h.Tick();
        ASSERT_EQ(r.GatewayRecords().size(), 1u);
        const ZVuqControlBuf command = ControlOf(r.GatewayRecords()[0]);
        EXPECT_EQ(command.FunctionCode, cmtRemoveClerk);
        EXPECT_EQ(command.ClerkCardNumber(), "1234");
        EXPECT_TRUE(command.ClerkHash().empty());
        EXPECT_TRUE(command.ClerkPinRequired());
    }
}

TEST(ManageStates, ASwipeForwardedToThePromptKeepsTheAnswerAlreadyIn)
{
    XManageRig r;
    r.Parameters({"BINCLERK0001=1000,1999,4", "CLERKENTRYMODE=0"});
    r.Answer({"Result=ADD"});
    r.Run(stSendManagePrompt);
    ASSERT_EQ(Probe(r.c).State, stWaitGetClerkPrompt);
    Probe(r.c).Boxes.ReceiveSwipe(Swipe(";1234=?"));
    Probe(r.c).Boxes.ReceiveTrayMessage(XManageRig::SealedAnswer(cmtInvoke, {"ClerkCardNumber=77", "Result=OK"}));
    r.h.Tick();
    EXPECT_EQ(r.TrayRequests().back().FunctionCode, cmtTrackData);
    ASSERT_EQ(r.GatewayRecords().size(), 1u);
    EXPECT_EQ(ControlOf(r.GatewayRecords()[0]).ClerkCardNumber(), "77");
}

TEST(ManageStates, AnswersOfTheGatewayTakeTheirPaths)
{
    struct Case {
        std::int32_t apiError, refusal;
        bool silent;
        XLines messages;
        std::uint8_t next;
    } cases[] = {
        {0, 9852, false, {"Error=9852", "Clerk not found"}, stCount},  // refused: NotAvailable after the message
        {777, 0, false, {"Error=777", "no gateway here"}, stNotAvailable},
        {12001, 0, false, {"Error=12001", "no gateway here"}, stCantConnect},
        {0, 0, true, {"Timeout Error", "no response from the KWB for CLERK COMMAND"}, stNotAvailable},
    };
    for (const Case& k : cases) {
        XManageRig r;
        r.apiError = k.apiError;
        r.refusal = k.refusal;
        r.gatewaySilent = k.silent;
        Probe(r.c).Transaction.ManageBuf.FunctionCode = cmtAddClerk;
        Probe(r.c).Transaction.ManageBuf.SetClerkCardNumber(kClerk);
        r.Run(stSendKwbClerkCommand);
        if (k.silent) {
            ASSERT_EQ(Probe(r.c).State, stWaitKwbClerkCommand);
            r.h.clock->AdvanceMs(25001);
            r.h.Tick();
        }
        EXPECT_EQ(Probe(r.c).State, stWaitTrayMessage) << k.refusal << k.apiError;
        EXPECT_EQ(Probe(r.c).Transaction.FMessages, k.messages);
        EXPECT_EQ(Probe(r.c).NextState, k.next);
        EXPECT_TRUE(Probe(r.c).Transaction.ManageBuf.ClerkCardNumber().empty());
        if (k.refusal != 0) {
            EXPECT_NE(Probe(r.c).Tray.Tx.Activities().find("Clerk not found"), std::string::npos);
        }
    }
    XManageRig accepted;
    Probe(accepted.c).Transaction.ManageBuf.FunctionCode = cmtRemoveClerk;
    accepted.Run(stSendKwbClerkCommand);
    EXPECT_EQ(Probe(accepted.c).State, stReady);
    EXPECT_TRUE(Probe(accepted.c).Transaction.FMessages.empty());
}

TEST(ManageStates, TheMenuIsOnlyForAValidatedManagerAndEndsOnCancelOrTimeOut)
{
    XManageRig notManager;
    Probe(notManager.c).Transaction.ClerkBuf.SetClerkIsManager(false);
    notManager.Run(stSendManagePrompt);
    EXPECT_EQ(Probe(notManager.c).State, stReady);
    EXPECT_TRUE(notManager.TrayRequests().empty());

    XManageRig cancel;
    cancel.Answer({"Result=CANCEL"});
    cancel.Run(stSendManagePrompt);
    EXPECT_EQ(Probe(cancel.c).State, stReady);

    XManageRig swipe;
    swipe.Run(stSendManagePrompt);
    Probe(swipe.c).Boxes.ReceiveSwipe(Swipe(";1234=?"));
    swipe.h.Tick();
    EXPECT_EQ(swipe.TrayRequests().size(), 2u);  // the menu sent again
    EXPECT_TRUE(swipe.Logged("Operator error - swiped a card while waiting for menu selection"));
    swipe.h.clock->AdvanceMs(120001);
    swipe.h.Tick();
    EXPECT_EQ(Probe(swipe.c).State, stPause);  // NotReady, then its pause

    XManageRig noTray;
    noTray.tray->connected = false;
    noTray.Run(stSendManagePrompt);
    EXPECT_TRUE(noTray.TrayRequests().empty());
    EXPECT_TRUE(noTray.Logged("not ready"));
}

TEST(ManageStates, ClerkNumbersAndPinsReachNoLogLine)
{
    XManageRig r;
    r.Answer({"Result=ADD"});
    r.Answer({std::string("ClerkCardNumber=") + kClerk, std::string("PIN=") + kPin, std::string("PIN2=") + kPin,
              "Result=OK"});
    r.Run(stSendManagePrompt);
    ASSERT_EQ(Probe(r.c).State, stReady);
    ASSERT_EQ(r.GatewayRecords().size(), 1u);
    const std::string hash = ClerkPinHash(1001, kPin);
    for (const std::string& line : r.h.Texts()) {
        EXPECT_EQ(line.find(kClerk), std::string::npos) << line;
        EXPECT_EQ(line.find(kPin), std::string::npos) << line;
        EXPECT_EQ(line.find(hash), std::string::npos) << line;
    }
}

TEST(ActiveMenuStates, TheMenuAndItsChoices)
{
    const XLines params = {"BINPASSTHRU0001=6000,6999,4,A"};
    const std::string active = ";6123456789=4912?";
    {
        XManageRig r;
        r.Parameters(params);
        Probe(r.c).Transaction.ActiveBuf.SetTrackInfo(active);
        r.Answer({"Result=POSLOGON"});
        r.Run(stSendActiveMenuPrompt);
        const ZVuqControlBuf menu = r.TrayRequests()[0];
        EXPECT_EQ(menu.FunctionCode, cmtInvokeActiveMenu);
        EXPECT_EQ(Lines(menu.Buttons()), (XLines{"btn11=", "btn12=", "btn13=", "btn14=", "btn15=POS Logon",
                                                 "btn21=", "btn22=", "btn23=", "btn24=Cancel",
                                                 "btn31=", "btn32=", "btn33=", "btn344=", "btn35=Manual Entry",
                                                 "btn41=", "btn42=", "btn43=", "btn45="}));
        EXPECT_EQ(Lines(menu.Fields()), XLines{"Option=Select function=1"});
        EXPECT_EQ(Lines(menu.Controls()), XLines{"swipe=None"});
        EXPECT_EQ(Probe(r.c).State, stWaitTrayInjectKeys);
        EXPECT_EQ(Probe(r.c).NextState, stReady);
        EXPECT_EQ(Probe(r.c).Transaction.InjectData, active);
        EXPECT_EQ(Probe(r.c).Transaction.FInjectTarget, 0);
    }
    {
        XManageRig r;
        r.Parameters(params);
        Probe(r.c).Transaction.ActiveBuf.SetTrackInfo(active);
        Probe(r.c).Transaction.CardBuf.SetTrackInfo(active);
        r.Answer({"Result=MANUALENTRY"});
        r.Run(stSendActiveMenuPrompt);
        // The hot key's transaction starts (and runs on within the tick).
        EXPECT_TRUE(r.Logged("Changing State from WaitActiveMenuPrompt to StartTransactionHotKey"));
        EXPECT_TRUE(Probe(r.c).Transaction.ActiveBuf.TrackInfo().empty());
        EXPECT_TRUE(Probe(r.c).Transaction.CardBuf.TrackInfo().empty());
    }
    {
        XManageRig r;
        r.Answer({"Result=CANCEL"});
        r.Run(stSendActiveMenuPrompt);
        EXPECT_EQ(Probe(r.c).State, stReady);
    }
}

TEST(ActiveMenuStates, PosLogonTypesOnlyTheClearTrackOfAnActiveCard)
{
    struct Case {
        const char* why;
        bool p2pe;
        const char* track;   // ActiveBuf.TrackInfo
        const char* device;  // ActiveBuf.DeviceData
        const char* typed;   // nullptr: refused
    } cases[] = {
        {"a payment card's track", false, ";4111111111111111=2512?", "", nullptr},
        {"no track", false, "", "", nullptr},
        {"an active card", false, ";6123456789=4912?", "", ";6123456789=4912?"},
        // A type-1 reader's "83" block: its clear part (characters 21 on, 0x11 + 0 + 0 - 1 long).
        {"the clear part of a reader's block", true, "", "02XX0083001100000000;6123456789=491?Z", ";6123456789=491?"},
        {"a reader's block without a clear part", true, "", "02XX00C0001100000000;6123456789=491?Z", nullptr},
        // A reader that does not encrypt, in encrypting-reader mode: its clear track is read as Ready reads it.
        {"a clear reader's active card", true, ";6123456789=4912?", "", ";6123456789=4912?"},
        {"a clear reader's payment card", true, ";4111111111111111=2512?", "", nullptr},
    };
    for (const Case& k : cases) {
        XManageRig r;
        r.Parameters({"BINPASSTHRU0001=6000,6999,4,A"});
        P2PEActive = k.p2pe;
        P2PEReaderType = k.p2pe ? 1 : 0;
        Probe(r.c).Transaction.ActiveBuf.SetTrackInfo(k.track);
        Probe(r.c).Transaction.ActiveBuf.SetDeviceData(k.device);
        r.Answer({"Result=POSLOGON"});
        r.Run(stSendActiveMenuPrompt);
        if (k.typed) {
            EXPECT_EQ(Probe(r.c).State, stWaitTrayInjectKeys) << k.why;
            EXPECT_EQ(Probe(r.c).Transaction.InjectData, k.typed) << k.why;
        } else {
            EXPECT_EQ(Probe(r.c).State, stReady) << k.why;
            EXPECT_TRUE(Probe(r.c).Transaction.InjectData.empty()) << k.why;
        }
    }
}

TEST(CardClasses, TheCardRangeTablesDecide)
{
    struct Case {
        XLines params;
        const char* number;
        std::uint8_t cls;
    } cases[] = {
        {{}, "", ccPassivePassThru},
        {{}, "123", ccPassivePassThru},
        {{}, "4111111111111111", ccPayment},
        {{"BINCLERK0001=1000,1999,4"}, "1234", ccClerk},
        {{"BINCLERK0001=1000,1999,4"}, "12345", ccPayment},
        {{"BINCLERK0001=1000,1999,4"}, "2000", ccPayment},
        {{"BINSTANDARD0001=01400000004999999900002048"}, "4111111111111111", ccPayment},
        {{"BINSTANDARD0001=01400000004999999900002048"}, "5111111111111111", ccPassivePassThru},
        {{"BINSTANDARD0001=01400000004999999900002048"}, "411111111111111", ccPassivePassThru},
        {{"BINPASSTHRU0001=6000,6999,4,A"}, "6123456789", ccActivePassThru},
        {{"BINPASSTHRU0001=6000,6999,4"}, "6123456789", ccPassivePassThru},
        {{"BINPASSTHRU0001=6000,6999"}, "4111111111111111", ccPassivePassThru},
        {{}, "02XX0080FFFF", ccEncryptedBlock},
    };
    XManageRig r;
    for (const Case& k : cases) {
        r.Parameters(k.params);
        EXPECT_EQ(r.c->IdentifyCard(k.number), k.cls) << k.number << " " << (k.params.empty() ? "" : k.params[0]);
    }
}

// A manager adds a clerk with the service's own gateway client; the emulator's clerk table changes and a
// VALIDATE CLERK sees the new clerk, then the changed PIN, then no clerk after the removal.
TEST(ManageWithTheEmulator, AddChangeAndRemoveReachTheClerkTable)
{
    XManageRig r({"Client"});
    GatewayEmulator gateway;
    std::string why;
    ASSERT_TRUE(gateway.Start(why)) << why;
    Probe(r.c).Parameters.FKwbAddress = "127.0.0.1";
    Probe(r.c).Parameters.FKwbPort = gateway.Port();

    auto runUntil = [&](std::uint8_t state) {
        for (int i = 0; i < 4000 && Probe(r.c).State != state; ++i) {
            r.h.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Probe(r.c).State == state;
    };
    // VALIDATE CLERK as the clerk prompt sends it; the control code of its answer (0: accepted).
    auto validate = [&](const std::string& pin) {
        ZVuqControlBuf clerk;
        clerk.SetClerkCardNumber("4242");
        if (!pin.empty()) clerk.SetClerkHash(ClerkPinHash(1001, pin));
        r.c->BuildClerkCommand(cmtValidateClerk, clerk);
        r.c->SendKwbRequest(Probe(r.c).FKwbClient.get(), "CB", r.c->NextRequestorReference(), 25,
                            stWaitKwbClerkValidate);
        ZVuqApiBuf reply;
        for (int i = 0; i < 4000 && !Probe(r.c).Gateway.TakeAnswer(reply); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ZVuqControlBuf answer;
        ZTrayLink::Decode(reply, answer, nullptr, "RxKwb ");
        return answer.ErrorCode;
    };
    auto command = [&](const char* result, const std::string& pin) {
        r.Answer({std::string("Result=") + result});
        r.Answer({"ClerkCardNumber=4242", "PIN=" + pin, "PIN2=" + pin, "Result=OK"});
        Probe(r.c).Transaction.ClerkBuf.SetClerkIsManager(true);
        Probe(r.c).State = stSendManagePrompt;
        return runUntil(stReady);
    };

    EXPECT_EQ(validate("1111"), 9852);
    ASSERT_TRUE(command("ADD", "1111")) << r.c->CurrentStateName();
    ASSERT_EQ(gateway.Clerks().count("4242"), 1u);
    EXPECT_EQ(gateway.Clerks().at("4242").pinHash, ClerkPinHash(1001, "1111"));
    EXPECT_EQ(validate("1111"), 0);

    ASSERT_TRUE(command("CHANGE", "2222")) << r.c->CurrentStateName();
    EXPECT_EQ(validate("1111"), 9853);
    EXPECT_EQ(validate("2222"), 0);

    ASSERT_TRUE(command("REMOVE", "")) << r.c->CurrentStateName();
    EXPECT_EQ(gateway.Clerks().count("4242"), 0u);
    EXPECT_EQ(validate("2222"), 9852);

    const std::vector<GatewayClerkCommand> seen = gateway.ClerkCommands();
    std::vector<int> types;
    for (const GatewayClerkCommand& k : seen) {
        types.push_back(k.type);
        EXPECT_EQ(k.ipAddress, "10.20.30.5");
        EXPECT_EQ(k.macAddress, "00-11-22-33-44-55");
        EXPECT_EQ(k.serviceBuild, 2345);
        EXPECT_EQ(k.trayBuild, 321);
        EXPECT_EQ(k.pinRequired, true);
    }
    EXPECT_EQ(types, (std::vector<int>{16, 17, 16, 18, 16, 16, 19, 16}));
    for (const GatewayRequest& q : gateway.Requests()) {
        EXPECT_EQ(q.functionCode, "CB");
        EXPECT_EQ(q.kwbAddress, "127.0.0.1");
        EXPECT_EQ(q.kwbPort, gateway.Port());
    }
}

}  // namespace
