// The handlers of the service's requests with the real session, prompt forms (through the scripted modal
// host) and backdrop, the records they send caught where the server would take them: the handshake's
// answers and refusals, a form request answered with the form's responses, the foreground marker of
// INJECT KEYS and the answer of keys not typed whole, what a failed handling answers, and the records
// that cannot be sealed or sent.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/GlobalFlags.h"
#include "core/TrayEnvelope.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/TrayLinkPeer.h"
#include "tray/PromptForms.h"
#include "tray/RequestHandlers.h"
#include "tray/TrayBackdrop.h"
#include "tray/TrayKeys.h"
#include "tray/TraySession.h"
#include "support/tray/FormSteps.h"
#include "support/tray/ScriptedModalHost.h"

namespace {

constexpr std::uint64_t kConnection = 7;
const std::string kKey(32, 'k');

// Notes where keys were to go; types them whole unless told why not.
class NotingKeys : public XTrayKeys {
public:
    std::string InjectKeys(std::uint32_t window, const std::string&) override
    {
        windows.push_back(window);
        return failure;
    }
    void SetHotkeys(const std::string& keyText, std::int32_t) override { hotkeys.push_back(keyText); }

    std::string failure;
    std::vector<std::uint32_t> windows;
    std::vector<std::string> hotkeys;
};

// What the handlers handed to the server.
struct XSent {
    std::string Form;  // the transport record's function code: "00" plain, "01" sealed
    std::string Control;
    std::uint64_t Connection = 0;
};

class RequestHandlersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeGlobals();
        ASSERT_TRUE(session.MakeKeyPair());
    }
    void TearDown() override { FinalizeGlobals(); }

    // The HASH REQUEST and KEY REQUEST of the connection, each answered.
    void Handshake()
    {
        handlers.Handle(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs()), kConnection, true);
        handlers.Handle(TrayLinkPeer::KeyRequest(kKey, session.PublicExponentText(), session.ModulusText()),
                        kConnection, true);
        ASSERT_EQ(sent.size(), 2u);
        ASSERT_TRUE(session.Keyed(kConnection));
        sent.clear();
    }
    // The control record of what was sent, opened plain or under the session key as it was sent.
    static ZVuqControlBuf Opened(const XSent& s)
    {
        std::string text;
        if (s.Form == "00")
            text = ZTrayEnvelope::OpenPlain(s.Control);
        else
            EXPECT_TRUE(ZTrayEnvelope::Open(s.Control, kKey, text));
        ZVuqControlBuf record;
        record.LoadFromText(text);
        return record;
    }

    LogCapture log{3, "", "VuqTray", "TR"};
    ZTraySession session;
    ZScriptedHost operatorScript;
    ZPromptForms forms{&operatorScript};
    ZTrayBackdrop backdrop;
    NotingKeys keys;
    std::vector<XSent> sent;
    bool served = true;
    ZRequestHandlers handlers{
        session, forms, backdrop, keys, [this](const ZVuqApiBuf& record, std::uint64_t connection) {
            sent.push_back(XSent{std::string(record.FunctionCode), record.ControlText(), connection});
            return served;
        }};
};

TEST_F(RequestHandlersTest, TheHandshakeIsAnsweredPlainAndInOrder)
{
    // A KEY REQUEST before a valid HASH REQUEST, and a HASH REQUEST of another hour: no answer.
    handlers.Handle(TrayLinkPeer::KeyRequest(kKey, session.PublicExponentText(), session.ModulusText()), kConnection,
                    true);
    handlers.Handle(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs() - 3600LL * 1000000000LL), kConnection,
                    true);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log.Contains("KEY REQUEST before a valid HASH REQUEST on this connection - ignored"));
    EXPECT_TRUE(log.Contains("Hash failed validation"));

    handlers.Handle(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs()), kConnection, true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Form, "00");
    EXPECT_EQ(sent[0].Connection, kConnection);
    const ZVuqControlBuf hash = Opened(sent[0]);
    EXPECT_EQ(hash.FunctionCode, cmtHashResponse);
    EXPECT_EQ(hash.PublicKey(), session.PublicExponentText());
    EXPECT_EQ(hash.Modulus(), session.ModulusText());

    handlers.Handle(TrayLinkPeer::KeyRequest(kKey, session.PublicExponentText(), session.ModulusText()), kConnection,
                    true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Opened(sent[1]).FunctionCode, cmtKeyResponse);
    EXPECT_TRUE(session.Keyed(kConnection));
}

TEST_F(RequestHandlersTest, AFormRequestIsAnsweredSealedWithTheFormsResponsesAndTheBackdropHidden)
{
    Handshake();
    operatorScript.Then(ClickTag(35));
    ZVuqControlBuf menu = TrayLinkPeer::Request(cmtInvokeActiveMenu, "Vuq-00000061");
    menu.SetButtons("btn15=POS Logon\r\nbtn24=Cancel\r\nbtn35=Manual Entry");
    menu.SetFields("Option=Select function=1");
    handlers.Handle(menu, kConnection, true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Form, "01");
    const ZVuqControlBuf answer = Opened(sent[0]);
    EXPECT_EQ(answer.FunctionCode, cmtInvokeActiveMenu);
    EXPECT_EQ(std::string(answer.RequestorReference), "Vuq-00000061");
    EXPECT_EQ(answer.Responses(), "Result=MANUALENTRY");
    EXPECT_FALSE(backdrop.isVisible());
    EXPECT_TRUE(backdrop.Snapshot().isNull());
}

TEST_F(RequestHandlersTest, KeysGoToTheTargetOrForTheMarkerToTheWindowInFrontOfTheBackdrop)
{
    Handshake();
    const struct {
        const char* what;
        std::int32_t target;
        std::string failure;
    } cases[] = {
        {"a window", 0x00400005, ""},
        {"the foreground marker", static_cast<std::int32_t>(0xFFFFBEEFu), ""},
        {"not typed whole", 0x00400005, "The POS window lost the input focus: 3 of 8 characters were typed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keys.failure = c.failure;
        keys.windows.clear();
        sent.clear();
        ZVuqControlBuf inject = TrayLinkPeer::Request(cmtInjectKeys, "Vuq-00000062");
        inject.SetInjectTarget(c.target);
        inject.SetInjectData("12345678");
        handlers.Handle(inject, kConnection, true);
        // No window was in front when the backdrop was last shown (none has been): the marker names 0.
        EXPECT_EQ(keys.windows, std::vector<std::uint32_t>{c.target == static_cast<std::int32_t>(0xFFFFBEEFu)
                                                               ? backdrop.CapturedTarget()
                                                               : static_cast<std::uint32_t>(c.target)});
        ASSERT_EQ(sent.size(), 1u);
        const ZVuqControlBuf answer = Opened(sent[0]);
        EXPECT_EQ(std::string(answer.RequestorReference), "Vuq-00000062");
        EXPECT_EQ(std::string(answer.ErrorIndicator), c.failure.empty() ? "N" : "Y");
        if (!c.failure.empty()) {
            EXPECT_EQ(answer.ErrorCode, 9025);
            EXPECT_EQ(answer.LongError(), c.failure);
        }
    }
}

TEST_F(RequestHandlersTest, AFailedHandlingCancelsOnlyAFormRequestInItsForm)
{
    Handshake();
    const struct {
        std::int32_t type;
        bool inItsForm, answered;
    } cases[] = {
        {cmtInvoke, true, true},           {cmtInvokeManager, true, true}, {cmtInvokeMessage, true, true},
        {cmtInvokeActiveMenu, true, true}, {cmtInvoke, false, false},      {cmtInjectKeys, true, false},
        {cmtSetHotkeys, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ControlTypeName(c.type));
        sent.clear();
        backdrop.Show();
        handlers.EndFailed(TrayLinkPeer::Request(c.type, "Vuq-00000063"), kConnection, c.inItsForm, "what failed");
        EXPECT_FALSE(backdrop.isVisible());
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(sent[0].Form, "01");
            const ZVuqControlBuf answer = Opened(sent[0]);
            EXPECT_EQ(answer.FunctionCode, c.type);
            EXPECT_EQ(std::string(answer.RequestorReference), "Vuq-00000063");
            EXPECT_EQ(answer.Responses(), "Result=CANCEL");
        }
    }
    EXPECT_TRUE(log.Contains("EXCEPT what failed"));
    // A field line the form cannot read fails the request the same way.
    sent.clear();
    ZVuqControlBuf bad = TrayLinkPeer::Request(cmtInvokeManager, "Vuq-00000064");
    bad.SetButtons("btn24=Cancel");
    bad.SetFields("a=b=1=x");
    handlers.Handle(bad, kConnection, true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Opened(sent[0]).Responses(), "Result=CANCEL");
    EXPECT_TRUE(log.Contains("EXCEPT Invalid Element(3) in \"a=b=1=x\""));
}

TEST_F(RequestHandlersTest, WhatCannotBeSealedOrSentIsDroppedWithALine)
{
    // No session key on the connection: a sealed record is not handed over at all.
    handlers.Send(cmtInjectKeys, true, nullptr, kConnection);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log.Contains("INJECT KEYS not sent: the connection it answers has no session key"));
    // The connection has ended.
    served = false;
    handlers.Send(cmtHotkeyPressed, false, nullptr, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Connection, 0u);
    EXPECT_TRUE(log.Contains("not sent: the connection it answers has ended"));
    // A type the tray does not know, or a type that came in the other form, is logged and not answered.
    sent.clear();
    handlers.Handle(TrayLinkPeer::Request(cmtTrackData), kConnection, true);
    handlers.Handle(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000065"), kConnection, false);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log.Contains("??Rx 0021 TRACK DATA"));
    EXPECT_TRUE(log.Contains("??Rx 0010 INVOKE"));
}

}  // namespace
