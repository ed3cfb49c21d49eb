// The tray link on its own, through its public methods: the port search, what a handed record carries, and
// how the answers in the tray mailbox are matched, decoded and told. The tray client is a fake thread that
// keeps what it was given; the lines are read back from the real log.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "service/controller/TrayLink.h"
#include "support/ControllerHarness.h"
#include "support/LogCapture.h"
#include "support/RsaTestKeys.h"

namespace {

TEST(TraySessionPort, TheIndexNamesThePortAndOutsideTheyGiveNone)
{
    XMainMailboxes boxes;
    const ZServiceThreadPtr none;
    const std::unique_ptr<ZSysLogManager> noEvents;
    ZTrayLink s(boxes, none, noEvents);
    // The port after FirstPort and this many NextPort; past the last one (a search that failed on all of
    // them, and one asked to go on after that) there is none.
    const struct {
        int moves;
        std::int32_t port;
        bool left;  // what the last NextPort answered
    } cases[] = {{0, 8089, true}, {1, 12109, true}, {2, 42312, true}, {3, 18766, true}, {4, 0, false}, {5, 0, false}};
    for (const auto& k : cases) {
        s.FirstPort();
        bool left = true;
        for (int i = 0; i < k.moves; ++i) left = s.NextPort();
        EXPECT_EQ(s.CurrentTrayPort(), k.port) << k.moves;
        EXPECT_EQ(left, k.left) << k.moves;
    }
}

class TrayLinkTest : public ::testing::Test {
protected:
    TrayLinkTest() : client(fake = new FakeServiceThread("TClient", {})), link(boxes, client, noEvents)
    {
        fake->connected = true;
    }

    // An answer in the tray mailbox, as the tray client delivers it: its control record plain or sealed
    // under the session key.
    void Deliver(const std::string& reference, std::int32_t type, bool sealed)
    {
        const std::string text = ZVuqControlBuf::New(type).SaveToText();
        ZTrayEnvelope envelope;
        boxes.ReceiveTrayMessage(ZVuqApiBuf::New(sealed ? "01" : "00", reference,
                                                 sealed ? envelope.Seal(text, kKey) : ZTrayEnvelope::SealPlain(text),
                                                 "TzC/VuqTray"));
    }
    bool AnswerWaits()
    {
        std::lock_guard guard(boxes.Lock);
        return boxes.TrayRxBuf.ApiSignature == "$";
    }

    static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
    LogCapture log;
    XMainMailboxes boxes;
    FakeServiceThread* fake;
    ZServiceThreadPtr client;
    std::unique_ptr<ZSysLogManager> noEvents;
    ZTrayLink link;
};

TEST_F(TrayLinkTest, AHandedRecordCarriesTheControlPlainOrSealedAndEmptiesTheMailboxWhenAsked)
{
    link.TakeSessionKey(kKey);
    const struct {
        bool sealed, emptyAnswers;
        const char* code;
    } cases[] = {{false, true, "00"}, {true, true, "01"}, {true, false, "01"}, {false, false, "00"}};
    std::size_t sent = 0;
    for (const auto& k : cases) {
        Deliver("earlier", cmtHashResponse, false);
        link.Tx = ZVuqControlBuf::New(cmtHashRequest);
        link.Hand("TxTray ", k.sealed, "Vuq-00000007", false, k.emptyAnswers);
        const std::vector<ZVuqApiBuf> out = fake->Outbox();
        ASSERT_EQ(out.size(), ++sent);
        EXPECT_EQ(out.back().FunctionCode.str(), k.code);
        EXPECT_EQ(out.back().RequestorReference.str(), "Vuq-00000007");
        EXPECT_EQ(out.back().SenderId(), "TzC/Vuq.revA");
        EXPECT_EQ(ControlOfRecord(out.back(), kKey).FunctionCode, cmtHashRequest) << k.code;
        EXPECT_EQ(AnswerWaits(), !k.emptyAnswers) << k.code << " " << k.emptyAnswers;
    }
    EXPECT_TRUE(log.Contains("TxTray "));
}

TEST_F(TrayLinkTest, WithoutAConnectedClientTheLinkIsRequiredInVain)
{
    EXPECT_TRUE(link.RequireLink(false));
    fake->connected = false;
    EXPECT_FALSE(link.Connected());
    EXPECT_FALSE(link.RequireLink(true));  // no event log here: the line only
    EXPECT_EQ(log.CountLines("not ready"), 1);
}

TEST_F(TrayLinkTest, AWaitComesToItsOutcomeByTheAnswerAndTheDeadline)
{
    link.TakeSessionKey(kKey);
    using A = ZTrayLink::XAnswer;
    const struct {
        const char* name;
        const char* reference;  // of the answer delivered; none: no answer
        std::int32_t type;
        bool deadlinePassed;
        A outcome;
    } cases[] = {
        {"no answer yet", nullptr, 0, false, A::None},
        {"no answer by the deadline", nullptr, 0, true, A::TimedOut},
        {"the answer waited for", "Vuq-00000003", cmtKeyResponse, false, A::Expected},
        {"the answer waited for, late but there", "Vuq-00000003", cmtKeyResponse, true, A::Expected},
        {"an answer of another type", "Vuq-00000003", cmtHashResponse, false, A::Unexpected},
        {"a reply to an earlier request", "Vuq-00000002", cmtKeyResponse, false, A::None},
    };
    for (const auto& k : cases) {
        if (k.reference) Deliver(k.reference, k.type, true);
        TDeadline deadline;
        SetDeadline(deadline, k.deadlinePassed ? 0 : 60);
        if (k.deadlinePassed) deadline -= 1;
        ZVuqApiBuf answer;
        EXPECT_EQ(link.Await("Vuq-00000003", true, "RxTray ", cmtKeyResponse, "Tray Application", deadline, &answer),
                  k.outcome)
            << k.name;
        if (k.outcome == A::Expected || k.outcome == A::Unexpected) {
            EXPECT_EQ(link.Rx.FunctionCode, k.type) << k.name;
            EXPECT_EQ(answer.RequestorReference.str(), k.reference) << k.name;
        }
        link.EmptyAnswers();
    }
    EXPECT_EQ(log.CountLines("unexpected response(" + ControlTypeName(cmtHashResponse) + ") from the Tray Application"),
              1);
    EXPECT_TRUE(log.Contains("Dropped a stale reply Vuq-00000002 (waiting for Vuq-00000003)"));
}

TEST_F(TrayLinkTest, AnAnswerOfAnotherTypeIsNoAnswerToThePromptAndIsDropped)
{
    link.TakeSessionKey(kKey);
    Deliver("", cmtHashResponse, true);
    EXPECT_FALSE(link.TakeAnswerOfType(cmtInvoke));
    EXPECT_FALSE(AnswerWaits());
    EXPECT_EQ(link.Rx.FunctionCode, 0);
    EXPECT_TRUE(log.Contains("Answer " + ControlTypeName(cmtHashResponse) + " to the prompt " +
                             ControlTypeName(cmtInvoke) + " ignored"));
    Deliver("", cmtInvoke, true);
    EXPECT_TRUE(link.TakeAnswerOfType(cmtInvoke));
    EXPECT_EQ(link.Rx.FunctionCode, cmtInvoke);
}

TEST_F(TrayLinkTest, TheSessionKeyGoesToTheTrayUnderItsPublicKeyOnly)
{
    link.TakeSessionKey(kKey);
    EXPECT_EQ(link.SessionKey(), kKey);
    const XRsaTestKey& tray = TestRsaKey(512);
    link.TakeTrayKey(tray.EDecimal, tray.NDecimal, tray.E, tray.N, 4711);
    EXPECT_EQ(link.TrayBuild(), 4711);
    EXPECT_EQ(link.TrayModulus(), tray.NDecimal);
    const std::string sealed = link.SessionKeyForTray();
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find(kKey), std::string::npos);
}

}  // namespace
