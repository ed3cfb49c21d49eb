// The transaction on its own: its message lines (only the last ones are kept), the prompt record built from
// its lists, and what it wipes and clears.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/controller/Transaction.h"

namespace {

TEST(TransactionMessages, KeepsTheLastLinesInTheirOrder)
{
    ZTransaction t;
    t.AddMessage("one");
    t.AddMessage("two");
    EXPECT_EQ(t.FMessages, (std::vector<std::string>{"one", "two"}));
    for (std::size_t i = 0; i < ZTransaction::kMaxMessageLines; ++i) t.AddMessage("line " + std::to_string(i));
    ASSERT_EQ(t.FMessages.size(), ZTransaction::kMaxMessageLines);
    EXPECT_EQ(t.FMessages.front(), "line 0");
    EXPECT_EQ(t.FMessages.back(), "line " + std::to_string(ZTransaction::kMaxMessageLines - 1));
}

TEST(TransactionPrompt, TheRecordCarriesTheSixListsEachLineEndingInCrLf)
{
    ZTransaction t;
    t.FButtons = {"btn11=1", "btn12=2"};
    t.FFields = {"CardNumber=Swipe Card=32"};
    t.FControls = {"swipe=None"};
    t.FResponses = {"Result=OK"};
    t.FMessages = {"Error", "no answer"};
    const ZVuqControlBuf r = t.PromptRecord(cmtInvoke);
    EXPECT_EQ(r.FunctionCode, cmtInvoke);
    EXPECT_EQ(r.Buttons(), "btn11=1\r\nbtn12=2\r\n");
    EXPECT_EQ(r.Fields(), "CardNumber=Swipe Card=32\r\n");
    EXPECT_EQ(r.Controls(), "swipe=None\r\n");
    EXPECT_EQ(r.Responses(), "Result=OK\r\n");
    EXPECT_EQ(r.Messages(), "Error\r\nno answer\r\n");
    EXPECT_EQ(r.Activities(), "");
}

TEST(TransactionPrompt, WhatGoesIsEmptiedAndWhatStaysIsKept)
{
    ZTransaction t;
    t.FResponses = {"CardNumber=4111111111111111"};
    t.WipeResponses();
    EXPECT_TRUE(t.FResponses.empty());

    t.TakeInjectData("first");
    t.TakeInjectData("token");
    t.FInjectTarget = 7;
    EXPECT_EQ(t.InjectData, "token");
    t.EndInjection();
    EXPECT_TRUE(t.InjectData.empty());
    EXPECT_EQ(t.FInjectTarget, 0);

    t.InvokeTarget = 1, t.InvokeFlags = 2, t.ForegroundTarget = 3;
    t.ClearTargets();
    EXPECT_EQ(t.InvokeTarget + t.InvokeFlags + t.ForegroundTarget, 0);

    t.FCardRecord.SetTrackInfo("4111111111111111=2512");
    t.CardBuf.SetTrackInfo("4111111111111111=2512");
    t.ClerkBuf.SetClerkCardNumber("1001");
    t.FKeyedBlock = true;
    t.FMessages = {"kept"};
    t.ClearCardRecords();
    EXPECT_EQ(t.FCardRecord.TrackInfo(), "");
    EXPECT_EQ(t.CardBuf.TrackInfo(), "");
    EXPECT_EQ(t.ClerkBuf.ClerkCardNumber(), "");
    EXPECT_FALSE(t.FKeyedBlock);
    EXPECT_EQ(t.FMessages, (std::vector<std::string>{"kept"}));
}

}  // namespace
