// The gateway link on its own, through its public methods: the key slots (each text beside the number it
// stands for), what a prepared and handed request carries, how the answer is taken, and what a failed
// exchange leaves in the transaction's messages and the log.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BigInt.h"
#include "service/controller/GatewayLink.h"
#include "support/ControllerHarness.h"
#include "support/LogCapture.h"
#include "support/RsaTestKeys.h"

namespace {

bool Same(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2; }

// A link with parts of its own: the mailboxes, the parameters, the transaction and no event log.
struct XLinkParts {
    XMainMailboxes boxes;
    XGatewayParameters params;
    ZTransaction transaction;
    std::unique_ptr<ZSysLogManager> noEvents;
    ZGatewayLink link{boxes, params, transaction, noEvents};
};

TEST(GatewaySession, BothSlotsStartWithTheBuildsKey)
{
    const XLinkParts p;
    const ZGatewayLink& s = p.link;
    EXPECT_EQ(s.Key1Id(), 0);
    EXPECT_EQ(s.Key2Id(), 0);
    EXPECT_EQ(s.Key1Exponent(), "65537");
    EXPECT_EQ(s.Key2Exponent(), "65537");
    EXPECT_EQ(s.Key1Modulus(), s.Key2Modulus());
    EXPECT_TRUE(Same(s.Key1ExponentBig(), BigFromDecimal("65537")));
    EXPECT_TRUE(Same(s.Key2ExponentBig(), BigFromDecimal("65537")));
    EXPECT_FALSE(s.FKeysFromGateway);
}

TEST(GatewaySession, ATakenKeyFillsItsSlotOnly)
{
    XLinkParts p;
    ZGatewayLink& s = p.link;
    s.TakeKey(2, 31, "3", "3233");
    EXPECT_EQ(s.Key2Id(), 31);
    EXPECT_EQ(s.Key2Exponent(), "3");
    EXPECT_EQ(s.Key2Modulus(), "3233");
    EXPECT_TRUE(Same(s.Key2ExponentBig(), BigFromDecimal("3")));
    EXPECT_TRUE(Same(s.Key2ModulusBig(), BigFromDecimal("3233")));
    EXPECT_EQ(s.Key1Id(), 0);
    EXPECT_EQ(s.Key1Exponent(), "65537");

    s.TakeKey(1, 7, "17", "", BigFromDecimal("17"), ZBigInt());
    EXPECT_EQ(s.Key1Id(), 7);
    EXPECT_TRUE(Same(s.Key1ExponentBig(), BigFromDecimal("17")));
    EXPECT_TRUE(s.Key1Modulus().empty());
    EXPECT_TRUE(Same(s.Key1ModulusBig(), ZBigInt()));
    EXPECT_EQ(s.Key2Modulus(), "3233");
}

TEST(GatewayLink, KeysOfAReplyAreTakenOnlyWhenBothAreUsable)
{
    LogCapture log;
    XLinkParts p;
    const XRsaTestKey &k1 = TestRsaKey(512, 3), &k2 = TestRsaKey(512, 4);
    ZVuqApiBuf reply;
    reply.SetGatewayKey1Id(31);
    reply.SetGatewayKey1Exponent(k1.EDecimal);
    reply.SetGatewayKey1Modulus(k1.NDecimal);
    reply.SetGatewayKey2Id(32);
    reply.SetGatewayKey2Exponent(k2.EDecimal);
    reply.SetGatewayKey2Modulus("12");  // no key
    EXPECT_FALSE(p.link.TakeUsableKeys(reply));
    EXPECT_EQ(p.link.Key1Id(), 0);
    EXPECT_FALSE(p.link.FKeysFromGateway);
    ASSERT_EQ(p.transaction.FMessages.size(), 2u);
    EXPECT_EQ(p.transaction.FMessages[0], "Error");
    EXPECT_EQ(p.transaction.FMessages[1].rfind("unusable public key from the KWB, key 2: ", 0), 0u);
    EXPECT_EQ(p.transaction.FActivities.size(), 1u);

    reply.SetGatewayKey2Modulus(k2.NDecimal);
    std::string problem;
    EXPECT_TRUE(p.link.TakeKeys(reply, problem));
    EXPECT_EQ(p.link.Key1Id(), 31);
    EXPECT_EQ(p.link.Key2Modulus(), k2.NDecimal);
    EXPECT_TRUE(p.link.FKeysFromGateway);
    EXPECT_FALSE(log.Contains("Gateway keys changed"));
    reply.SetGatewayKey1Id(41);
    EXPECT_TRUE(p.link.TakeKeys(reply, problem));
    EXPECT_TRUE(log.Contains("Gateway keys changed: key 1 id 31 modulus "));
}

TEST(GatewayLink, APreparedRequestCarriesTheControlAndItsAnswerIsTakenWhateverItsReference)
{
    LogCapture log;
    XLinkParts p;
    auto* thread = new FakeServiceThread("Client", {});
    const ZServiceThreadPtr client(thread);
    ZVuqApiBuf base = ZVuqApiBuf::New("00", "", "", "");
    base.SetClerkCardNumber("1001");
    const struct {
        const ZVuqApiBuf* base;
        bool broadcast;
    } cases[] = {{nullptr, false}, {&base, false}, {nullptr, true}};
    for (const auto& k : cases) {
        p.boxes.ReceiveKwbReply(ZVuqApiBuf::New("C8", "earlier", "", ""));
        p.link.Tx = ZVuqControlBuf::New(cmtIdentity);
        p.link.Tx.SetKwbPort(17476);
        p.link.Prepare("C4", "Vuq-00000005", k.broadcast, k.base);
        p.link.Hand(thread, k.broadcast);
        ZVuqApiBuf reply;
        EXPECT_FALSE(p.link.TakeAnswer(reply));  // the mailbox was emptied
        const ZVuqApiBuf sent = thread->Outbox().back();
        EXPECT_EQ(sent.FunctionCode.str(), "C4");
        EXPECT_EQ(sent.RequestorReference.str(), "Vuq-00000005");
        EXPECT_EQ(sent.SenderId(), "TzC/Vuq.revA");
        EXPECT_EQ(sent.ClerkCardNumber(), k.base ? "1001" : "");
        ZVuqControlBuf control;
        control.LoadFromText(URLDecode(sent.ControlText()));
        EXPECT_EQ(control.KwbPort(), 17476);
    }
    p.boxes.ReceiveKwbReply(ZVuqApiBuf::New("C4", "Vuq-00000004", "", ""));
    ZVuqApiBuf reply;
    EXPECT_TRUE(p.link.TakeAnswer(reply));
    EXPECT_EQ(reply.RequestorReference.str(), "Vuq-00000004");
    EXPECT_TRUE(log.Contains("Reply reference Vuq-00000004 differs from Vuq-00000005"));
    EXPECT_TRUE(log.Contains("TxKwb "));
}

TEST(GatewayLink, AFailedExchangeLeavesItsLinesInTheMessages)
{
    LogCapture log;
    XLinkParts p;
    p.link.NoteTimeout("no response to GETPARAMETERS from KWB", "no response from the KWB to GETPARAMETERS");
    ZVuqApiBuf reply = ZVuqApiBuf::New("C4", "", "", "");
    reply.SetErrorIndicator("Y");
    reply.ErrorCode = ZGatewayLink::kCantConnectCode;
    reply.SetLongError("Cannot connect");
    p.link.NoteError(reply);
    EXPECT_TRUE(ZGatewayLink::CouldNotConnect(reply));
    reply.ErrorCode = 7;
    EXPECT_FALSE(ZGatewayLink::CouldNotConnect(reply));
    EXPECT_EQ(p.transaction.FMessages, (std::vector<std::string>{"Timeout", "no response from the KWB to GETPARAMETERS",
                                                                 "Error=12001", "Cannot connect"}));
    EXPECT_EQ(log.CountLines("no response to GETPARAMETERS from KWB"), 1);
}

TEST(GatewayLink, AnotherGatewayThanAKnownOneIsLogged)
{
    LogCapture log;
    XLinkParts p;
    p.link.TakeAddress("10.0.0.1", 17476, "the prompt");
    EXPECT_EQ(p.params.FKwbAddress, "10.0.0.1");
    EXPECT_FALSE(log.Contains("Gateway changed"));
    p.link.TakeAddress("10.0.0.2", 17476, "discovery");
    EXPECT_EQ(p.params.FKwbAddress, "10.0.0.2");
    EXPECT_TRUE(log.Contains("Gateway changed from 10.0.0.1 17476 to 10.0.0.2 17476 (discovery)"));
}

}  // namespace
